/*
 * Maps PCI device ids to a chip generation number (ispType) and family by a linear scan of one
 * constant table, and classifies boards by their PCI subsystem ids against constant lists. Several
 * device ids share an ispType, so lookups by ispType take the first row that matches. The maker's
 * own board lists count only when the subsystem vendor id is 0x1D6A; the OEM lists pair a device
 * id with a vendor, and both must match. Nothing here keeps state; the log calls are the only side
 * effects.
 */
#include "formats/chip_table.h"

#include <algorithm>
#include <array>

#include "log/log.h"

namespace inventory {
namespace {

// clang-format off
constexpr auto kChipTypes = std::to_array<ChipTypeRow>({
    {0xD02E, 0, "D02E", "KLxx"},
    {0xD001, 1, "D001", "KAxx"},
    {0xD002, 2, "D002", "KBxx"},
    {0xD003, 3, "D003", "KBxx"},
    {0xD004, 4, "D004", "KBxx"},
    {0xD005, 5, "D005", "KBxx"},
    {0xD008, 6, "D008", "KJxx"},
    {0xD009, 7, "D009", "KJxx"},
    {0xD00D, 8, "D00D", "KHxx"},
    {0xD00E, 9, "D00E", "KHxx"},
    {0xD00A, 10, "D00A", "KCxx"},
    {0xD00B, 11, "D00B", "KCxx"},
    {0xD00F, 12, "D00F", "KDxx"},
    {0xD010, 13, "D010", "NExx"},
    {0xD02D, 14, "D02D", "NAxx"},
    {0xD011, 15, "D011", "NBxx"},
    {0xD012, 16, "D012", "NCxx"},
    {0xD013, 17, "D013", "NCxx"},
    {0xD014, 18, "D014", "NCxx"},
    {0xD02F, 19, "D02F", "NCxx"},
    {0xD015, 20, "D015", "NDxx"},
    {0xD016, 21, "D016", "NDxx"},
    {0xD031, 21, "D031", "NDxx"},
    {0xD017, 22, "D017", "NDxx"},
    {0xD030, 23, "D030", "NDxx"},
    {0xD01C, 24, "D01C", "KExx"},
    {0xD032, 24, "D032", "KExx"},
    {0xD01D, 25, "D01D", "KFxx"},
    {0xD01E, 25, "D01E", "KFxx"},
    {0xD01F, 25, "D01F", "KFxx"},
    {0xD020, 25, "D020", "KFxx"},
    {0xD021, 25, "D021", "KFxx"},
    {0xD022, 25, "D022", "KFxx"},
    {0xD023, 25, "D023", "KFxx"},
    {0xD024, 25, "D024", "KFxx"},
    {0xD033, 25, "D033", "KFxx"},
    {0xD034, 25, "D034", "KFxx"},
    {0xD019, 26, "D019", "NExx"},
    {0xD01B, 26, "D01B", "NExx"},
    {0xD025, 27, "D025", "KGxx"},
    {0xD026, 27, "D026", "KGxx"},
    {0xD027, 27, "D027", "KGxx"},
    {0xD028, 27, "D028", "KGxx"},
    {0xD029, 27, "D029", "KGxx"},
    {0xD02A, 27, "D02A", "KGxx"},
    {0xD02B, 27, "D02B", "KGxx"},
    {0xD02C, 27, "D02C", "KGxx"},
    {0xD035, 27, "D035", "KGxx"},
});
// clang-format on

constexpr auto kCnaChipDeviceIds = std::to_array<uint16_t>(
    {0xD02D, 0xD011, 0xD012, 0xD013, 0xD014, 0xD02F, 0xD015, 0xD016, 0xD031, 0xD017, 0xD030});
// These are the ispType 16 to 19 rows, and each of them is also in kCnaChipDeviceIds.
constexpr auto kNcxxCnaDeviceIds = std::to_array<uint16_t>({0xD012, 0xD013, 0xD014, 0xD02F});

// Subsystem device ids of the maker's own boards (subsystem vendor id 0x1D6A),
// consulted by exact match. An id may stand in more than one list.
constexpr auto kPortClass3Boards = std::to_array<uint16_t>(  // list A
    {0x0100, 0x0101, 0x0103, 0x0104, 0x0105, 0x0106, 0x0107, 0x0108, 0x0110, 0x0111, 0x0112, 0x0113,
     0x0114, 0x0115, 0x0116, 0x0117, 0x0118});
constexpr auto kSun2G4GBoards = std::to_array<uint16_t>(  // list B
    {0x0120, 0x0121, 0x0122, 0x0123, 0x0124, 0x0125, 0x0126, 0x0127, 0x0128, 0x0129, 0x012A, 0x012B,
     0x012C});
constexpr auto kSun8GBoards = std::to_array<uint16_t>(  // list C
    {0x0140, 0x0141, 0x0142, 0x0143, 0x0144, 0x0145, 0x0146, 0x0147, 0x0148, 0x0149});
constexpr auto kEdcUpdateBoards = std::to_array<uint16_t>(  // list D
    {0x0160, 0x0161, 0x0162, 0x0163, 0x0164, 0x0165, 0x0166, 0x0167, 0x0168, 0x0169});
constexpr auto kTolan16GBoards = std::to_array<uint16_t>(  // list E
    {0x0240, 0x0241, 0x0242, 0x0243, 0x0244, 0x0245, 0x0246, 0x0247, 0x0248, 0x0249, 0x024A, 0x024B,
     0x024C, 0x024D});
constexpr auto kNoVavodozBoards = std::to_array<uint16_t>(  // list F
    {0x0280, 0x0281, 0x0282, 0x0283});
constexpr auto kD023Limited16GBoards = std::to_array<uint16_t>(  // list G
    {0x0290, 0x0291, 0x0292, 0x0293, 0x0294, 0x0295, 0x0296, 0x0297, 0x0298, 0x0299, 0x029A, 0x029B,
     0x029C, 0x029D, 0x029E, 0x029F});
// The sizes pin each list's length, so adding or removing an id also means changing its count
// here; the seven lists hold 84 ids in all.
static_assert(kPortClass3Boards.size() == 17 && kSun2G4GBoards.size() == 13 &&
              kSun8GBoards.size() == 10 && kEdcUpdateBoards.size() == 10 &&
              kTolan16GBoards.size() == 14 && kNoVavodozBoards.size() == 4 &&
              kD023Limited16GBoards.size() == 16);

// The device id comes first, so a brace initializer such as {0x027D, kVendorIbm} gives the ssdid
// before the vendor.
struct SubsystemIds {
  uint16_t ssdid;
  uint16_t ssvid;
};

// portClass is returned as it stands when both ids of the pair match.
struct OemPortClassBoard {
  SubsystemIds ids;
  int portClass;
};

// Subsystem vendor ids, compared only with the ssvid parameters.
constexpr uint16_t kVendorCompaq = 0x0E11;
constexpr uint16_t kVendorIbm = 0x1014;
constexpr uint16_t kVendorDell = 0x1028;
constexpr uint16_t kVendorHp = 0x103C;
constexpr uint16_t kVendorHpe = 0x1590;
constexpr uint16_t kVendorFujitsu = 0x1734;
constexpr uint16_t kVendor1749 = 0x1749;
constexpr uint16_t kVendorIntel = 0x8086;

// Seven exact (ssdid, ssvid) pairs; the same ssdid under another vendor is not listed.
constexpr auto kSingleBiosChipBoards = std::to_array<SubsystemIds>({
    {0x027D, kVendorIbm},
    {0x02FB, kVendorIbm},
    {0x1051, kVendorFujitsu},
    {0x34BA, kVendorIntel},
    {0x0102, kVendor1749},
    {0x0170, kVendorDell},
    {0x018A, kVendorDell},
});
// The non-zero result of IsSingleBiosChipBoard; an unlisted pair gives 0.
constexpr int kSingleBiosChipBoard = 12;

// Only 0x027D gets a new model text; the other three make ApplyOemModelRename return 1 with the
// model left as it was.
constexpr auto kRenamedModelBoards = std::to_array<uint16_t>({0x027D, 0x02FB, 0x1051, 0x34BA});
constexpr uint16_t kRenamedToFcecD004 = 0x027D;

// List A (port class 3) is consulted after these.
constexpr auto kOemPortClassBoards = std::to_array<OemPortClassBoard>({
    {{0x027D, kVendorIbm}, 1},
    {{0x02FB, kVendorIbm}, 1},
    {{0x34BA, kVendorIntel}, 1},
    {{0x34A0, kVendorIntel}, 1},
    {{0x0102, kVendor1749}, 1},
    {{0x0170, kVendorDell}, 2},
    {{0x34BC, kVendorIntel}, 2},
    {{0x12D7, kVendorHp}, 3},
    {{0x7041, kVendorHp}, 3},
    {{0x1705, kVendorHp}, 3},
    {{0x0109, kVendorCompaq}, 3},
});

// Five of the ten ispType 25 (KFxx) device ids.
constexpr auto kTolanDeviceIds = std::to_array<uint16_t>({0xD01D, 0xD01E, 0xD01F, 0xD020, 0xD023});
// The one non-maker board, besides list F, that isVavodozFeatureUnSupportedAdapters reports.
constexpr SubsystemIds kNoVavodozHpBoard = {0x1939, kVendorHp};
// Matched only together with the vendor id kVendorHpe.
constexpr auto kD023Limited16GHpeBoards = std::to_array<uint16_t>({0x00F9, 0x00FA, 0x02BC});

// A linear search; each list holds at most 17 ids.
template <typename List>
bool Contains(const List& list, uint16_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The vendor test comes first, so an ssdid from a maker list under any other vendor is not
// matched.
template <typename List>
bool IsCorvaneBoardIn(const List& list, uint16_t ssdid, uint16_t ssvid) {
  return ssvid == kCorvaneVendorId && Contains(list, ssdid);
}

}  // namespace

// The span views the namespace-scope constexpr table, which has static storage duration and
// outlives every caller.
std::span<const ChipTypeRow> ChipTypeTable() { return kChipTypes; }

const ChipTypeRow* FindChipType(uint16_t deviceId) {
  // The first row with the device id wins.
  const auto* row =
      std::find_if(kChipTypes.begin(), kChipTypes.end(),
                   [deviceId](const ChipTypeRow& r) { return r.deviceId == deviceId; });
  return row == kChipTypes.end() ? nullptr : row;
}

int GetIspType(uint16_t deviceId) {
  const ChipTypeRow* row = FindChipType(deviceId);
  // An unknown id and the listed 0xD00F both give 12; only FindChipType tells them apart.
  return row == nullptr ? kIspTypeDefault : row->ispType;
}

const char* GetChipFamily(int ispType) {
  // Several rows share an ispType, so the first one decides; for example 21 finds 0xD016 and gives
  // "NDxx".
  const auto* row = std::find_if(kChipTypes.begin(), kChipTypes.end(),
                                 [ispType](const ChipTypeRow& r) { return r.ispType == ispType; });
  // An unknown ispType gives an empty string rather than nullptr, so the result can always be
  // printed.
  return row == kChipTypes.end() ? "" : row->family;
}

std::string ChipNameLower(uint16_t deviceId) {
  // %04x pads to four digits and a uint16_t never needs more, so the text is seven characters;
  // 0xD02E gives ISPd02e.
  return klog::FormatCut(7, "ISP%04x", unsigned{deviceId});
}

std::string ChipNameUpper(uint16_t deviceId) {
  // The same with upper-case digits: 0xD02E gives ISPD02E.
  return klog::FormatCut(7, "ISP%04X", unsigned{deviceId});
}

// ispType 0 to 7 are the KLxx, KAxx, KBxx and KJxx rows.
bool IsFirstGenerationFc(int ispType) { return ispType < 8; }
// The exact complement of IsFirstGenerationFc.
bool HasVpdSerialNumber(int ispType) { return ispType >= 8; }
// Covers the rows 0xD010 through 0xD030, but not ispType 26, whose family is also NExx.
bool IsCnaIspType(int ispType) { return ispType >= 13 && ispType <= 23; }
bool CarriesEnodeMacAddress(int ispType) { return ispType >= 15; }
// ispType 25 and 27 only.
bool IsImageStatusFlashType(int ispType) {
  return ispType == kIspTypeKFxx || ispType == kIspTypeKGxx;
}
bool IsCnaChipDeviceId(uint16_t deviceId) { return Contains(kCnaChipDeviceIds, deviceId); }
bool IsNcxxCnaDeviceId(uint16_t deviceId) { return Contains(kNcxxCnaDeviceIds, deviceId); }

int IsSingleBiosChipBoard(uint16_t ssdid, uint16_t ssvid) {
  // Both ids must match the same pair: (0x0170, kVendorDell) gives 12, but (0x0170, kVendorIbm)
  // gives 0.
  const bool listed = std::any_of(
      kSingleBiosChipBoards.begin(), kSingleBiosChipBoards.end(),
      [&](const SubsystemIds& ids) { return ids.ssdid == ssdid && ids.ssvid == ssvid; });
  return listed ? kSingleBiosChipBoard : 0;
}

int ApplyOemModelRename(uint16_t ssdid, std::string& model) {
  // No vendor is tested here, so ssdid 0x027D is renamed whatever the board's vendor.
  if (ssdid == kRenamedToFcecD004) model = "FCEC-D004";
  return Contains(kRenamedModelBoards, ssdid) ? 1 : 0;
}

int GetOemPortClass(uint16_t ssdid, uint16_t ssvid) {
  // The OEM pairs are tried in order before list A; for example (0x34BC, kVendorIntel) gives 2.
  for (const OemPortClassBoard& board : kOemPortClassBoards) {
    if (board.ids.ssdid == ssdid && board.ids.ssvid == ssvid) return board.portClass;
  }
  // (0x0105, 0x1D6A) gives 3, while the same ssdid under kVendorHp gives 0.
  return IsCorvaneBoardIn(kPortClass3Boards, ssdid, ssvid) ? 3 : 0;
}

int GetSunBoardType(uint16_t ssdid, uint16_t ssvid) {
  // Widened to unsigned so that the values match the %04x conversions of the log format.
  const unsigned vendor = ssvid;
  const unsigned device = ssdid;
  // Lists B and C share no id, so only one of the two messages can be logged.
  if (IsCorvaneBoardIn(kSun2G4GBoards, ssdid, ssvid)) {
    klog::AppLog(klog::kDebug, "SUN 2G/4G adapter detected (SSVID/SSDID = 0x%04x/0x%04x)", vendor,
                 device);
    return 1;
  }
  if (IsCorvaneBoardIn(kSun8GBoards, ssdid, ssvid)) {
    klog::AppLog(klog::kDebug, "SUN 8G adapter (HBA/CNA) detected (SSVID/SSDID = 0x%04x/0x%04x)",
                 vendor, device);
    return 2;
  }
  return 0;
}

int isEDCUpdateSupported(int ispType, uint16_t ssdid, uint16_t ssvid) {
  // Both tests must hold: the right generation and a maker board in list D.
  if ((ispType == 14 || ispType == 15) && IsCorvaneBoardIn(kEdcUpdateBoards, ssdid, ssvid)) {
    klog::AppLog(klog::kDebug, "isEDCUpdateSupported: isEDCUpdateSupported (ispType=%d) = 1",
                 ispType);
    return 1;
  }
  // Logged on every rejection, whether the generation or the ids failed.
  klog::AppLog(klog::kDebug, "isEDCUpdateSupported: isEDCUpdateSupported returns 0");
  return 0;
}

int isTolan16GHBA(uint16_t deviceId, uint16_t chipSsdid, uint16_t chipSsvid) {
  // The device id must be one of the five KFxx ids, and the chip's subsystem ids must name a maker
  // board in list E.
  return Contains(kTolanDeviceIds, deviceId) &&
                 IsCorvaneBoardIn(kTolan16GBoards, chipSsdid, chipSsvid)
             ? 1
             : 0;
}

int IsD01DBoardOtherThan16G(uint16_t deviceId, uint16_t chipSsdid, uint16_t chipSsvid) {
  // 0xD01D with (0x0240, 0x1D6A) is a 16G board and gives 0, with (0x0200, 0x1D6A) it gives 1, and
  // any other device id gives 0.
  return deviceId == 0xD01D && isTolan16GHBA(deviceId, chipSsdid, chipSsvid) == 0 ? 1 : 0;
}

int isVavodozFeatureUnSupportedAdapters(int ispType, uint16_t chipSsdid, uint16_t chipSsvid) {
  // Below 21 the subsystem ids are not looked at and nothing is logged.
  if (ispType < 21) return 1;
  if (IsCorvaneBoardIn(kNoVavodozBoards, chipSsdid, chipSsvid) ||
      (chipSsdid == kNoVavodozHpBoard.ssdid && chipSsvid == kNoVavodozHpBoard.ssvid)) {
    klog::AppLog(klog::kDebug,
                 "isVavodozFeatureUnSupportedAdapters detected (SSVID/SSDID = 0x%04x/0x%04x)",
                 unsigned{chipSsvid}, unsigned{chipSsdid});
    return 1;
  }
  return 0;
}

bool IsD023BoardLimitedTo16G(uint16_t chipSsdid, uint16_t chipSsvid) {
  // No device id is a parameter, so only the subsystem ids decide: three HPE boards or the maker's
  // list G.
  return (chipSsvid == kVendorHpe && Contains(kD023Limited16GHpeBoards, chipSsdid)) ||
         IsCorvaneBoardIn(kD023Limited16GBoards, chipSsdid, chipSsvid);
}

}  // namespace inventory
