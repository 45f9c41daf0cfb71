// The image layout table (ILT) at the start of a multi-boot image (MBI) file:
// its header, region entries, timestamp slot and card-type lists; whether an
// MBI fits an adapter (signature, table version, chip revision, card type);
// the flash layout table locator after a boot-code chain; the timestamp step
// that rewrites the table before it goes to flash.
//
// Every reader takes the whole MBI buffer and checks each count, offset and
// length it finds there against the table and the buffer: a table that cannot
// be walked is refused, never read past.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mbi {

// Statuses of the header checks.
inline constexpr int kIltOk = 0;
inline constexpr int kIltBadSignature = 450;
inline constexpr int kIltNotForAdapter = 451;       // file shorter than a header; no card type for the adapter
inline constexpr int kIltBadComponents = 452;       // validated count differs from the expected count
inline constexpr int kIltNoChipRevisionMatch = 505;  // a wanted region has no entry for the chip revision
inline constexpr int kIltBadTableVersion = 506;
inline constexpr int kIltBadRegionTable = 507;      // the region table cannot be walked

// Results of ValidateImageChipRevision and ValidateILTRegionLen.
inline constexpr int kChipRevisionMismatch = -3;
inline constexpr int kRegionTooLarge = -4;
inline constexpr int kChipRevisionCrbinit = -12;
inline constexpr int kChipRevisionFirmware = -13;
inline constexpr int kChipRevisionB1 = -15;
inline constexpr int kChipRevisionA3 = -16;

// Region numbers of the CNA flash.
inline constexpr uint16_t UNCPMPRESSED_FW_FCOE = 0x01;
inline constexpr uint16_t OPT_ROM_REGION_NESSA_FW_IMAGE_FC = 0x01;
inline constexpr uint16_t BOOT_CODE_FCOE = 0x07;
inline constexpr uint16_t ORIN_FCOE_BOOT_CODE = 0x07;
inline constexpr uint16_t OPT_ROM_REGION_NESSA_BOOT_CODE_FC = 0x07;
inline constexpr uint16_t kRegionFcVpd0 = 0x14;
inline constexpr uint16_t kRegionFcVpd1 = 0x16;
inline constexpr uint16_t kRegionNicVpd0 = 0x2C;
inline constexpr uint16_t kRegionNicVpd1 = 0x2D;
inline constexpr uint16_t NIC_BOOT_CODE_FCOE = 0x2E;
inline constexpr uint16_t ORIN_NIC_BOOT_CODE = 0x2E;
inline constexpr uint16_t OPT_ROM_REGION_NESSA_BOOT_CODE_NIC = 0x2E;
inline constexpr uint16_t MPI_RISC_FW_FCOE = 0x40;
inline constexpr uint16_t MPI_CONFIG_PARAMS = 0x41;
inline constexpr uint16_t EDC_PHY_FW_FCOE = 0x45;
inline constexpr uint16_t ORIN_ISCSI_BOOT_CODE = 0x4F;
inline constexpr uint16_t OPT_ROM_REGION_NESSA_BOOT_CODE_ISCSI = 0x4F;
inline constexpr uint16_t ORIN_CRBINIT = 0x70;
inline constexpr uint16_t OPT_ROM_REGION_NESSA_CRBINIT = 0x70;
inline constexpr uint16_t ORIN_BOARD_CONFIG = 0x71;
inline constexpr uint16_t ORIN_BOOTLOADER = 0x72;
inline constexpr uint16_t OPT_ROM_REGION_NESSA_BOOTLOADER = 0x72;
inline constexpr uint16_t ORIN_PEGTUNE = 0x73;
inline constexpr uint16_t OPT_ROM_REGION_NESSA_PEGTUNE = 0x73;
inline constexpr uint16_t kRegionOrinFirmwareRev54 = 0x74;  // ORIN_FW_IMAGE for chip revision 0x54
inline constexpr uint16_t kRegionOrinBootFunction0 = 0x78;  // 0x78 to 0x7F: boot code of functions 0 to 7
inline constexpr uint16_t kRegionOrinBootFunction7 = 0x7F;
inline constexpr uint16_t kRegionCnaVpd = 0x81;
inline constexpr uint16_t ORIN_FW_IMAGE = 0x97;
inline constexpr uint16_t OPT_ROM_REGION_NESSA_FW_IMAGE = 0x97;
inline constexpr uint16_t OPT_ROM_REGION_NESSA_BOOT_CODE_FCOE = 0xA2;
inline constexpr uint16_t OPT_ROM_REGION_NESSA_FW_IMAGE_FCOE = 0xA4;
inline constexpr uint16_t kRegionOpFirmware = 0xD1;  // the card-type mask selects the OP firmware kind

// The chip revision whose Orin firmware lives in region 0x74.
inline constexpr uint16_t kOrinChipRevision54 = 0x54;

// Layout of the table.
namespace ilt {
inline constexpr std::size_t kSlotSize = 32;
inline constexpr std::size_t kSignature = 0;      // "CFIM" or "CILT"
inline constexpr std::size_t kTableVersion = 4;   // u16
inline constexpr std::size_t kTableLength = 6;    // u16, bytes
inline constexpr std::size_t kChecksum = 8;       // u16: the table's words sum to 0
inline constexpr std::size_t kRegionCount = 10;   // u16: N, the region entries plus the timestamp entry
inline constexpr std::size_t kImageVersion = 13;  // major, minor, subminor
inline constexpr std::size_t kBuildMonth = 16;
inline constexpr std::size_t kBuildDay = 17;
inline constexpr std::size_t kBuildYear = 18;     // u16
inline constexpr std::size_t kFfvVersion = 21;    // 4 bytes
inline constexpr uint16_t kMaxTableVersion = 4;

// Region entry (from its slot's start).
inline constexpr std::size_t kEntryRegion = 0;        // u16
inline constexpr std::size_t kEntryVersion = 3;       // major, minor, subminor
inline constexpr std::size_t kEntryOffset = 6;        // u32
inline constexpr std::size_t kEntryLength = 10;       // u32
inline constexpr std::size_t kEntryCardTypeMask = 14; // u16
inline constexpr std::size_t kEntryChipRevision = 16; // u16

// Timestamp entry (slot N).
inline constexpr std::size_t kStampYear = 6;  // u16
inline constexpr std::size_t kStampMonth = 8;
inline constexpr std::size_t kStampDay = 9;
inline constexpr std::size_t kStampHour = 10;
inline constexpr std::size_t kStampMinute = 11;
inline constexpr std::size_t kStampZero = 12;
inline constexpr std::size_t kStampFour = 13;

// Card-type area (at slot N + 1) and its lists.
inline constexpr std::size_t kCardAreaHeaderSize = 8;  // u16 number of lists, 6 bytes not interpreted
inline constexpr std::size_t kCardListHeaderSize = 8;  // u16 card type, u16 entry count, 4 bytes
inline constexpr std::size_t kCardEntrySize = 8;       // vendor, device, ssvid, ssdid
}  // namespace ilt

struct IltHeader {
  std::array<char, 4> signature{};
  uint16_t tableVersion = 0;
  uint16_t tableLength = 0;
  uint16_t checksum = 0;
  uint16_t regionCount = 0;  // N
  std::array<uint8_t, 3> imageVersion{};
  uint8_t buildMonth = 0;
  uint8_t buildDay = 0;
  uint16_t buildYear = 0;
  std::array<uint8_t, 4> ffvVersion{};
};

struct IltRegionEntry {
  std::size_t index = 0;  // 0 .. N - 2
  uint16_t regionNumber = 0;
  uint8_t regionVerMajor = 0;
  uint8_t regionVerMinor = 0;
  uint8_t regionVerSubminor = 0;
  uint32_t offset = 0;  // of the component in the file
  uint32_t length = 0;
  uint16_t swapModeCardType = 0;  // card-type mask
  uint16_t chipRevision = 0;      // 0: any
};

struct IltTimestamp {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0;
};

struct CardTypeEntry {
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
  uint16_t ssvid = 0;
  uint16_t ssdid = 0;
};

struct CardTypeList {
  uint16_t cardType = 0;  // 0: a default card list
  std::vector<CardTypeEntry> entries;
};

// The header, or nothing when the buffer is shorter than one slot.
std::optional<IltHeader> ReadIltHeader(std::span<const uint8_t> mbi);

// Whether the table can be walked: N is at least 1 (the timestamp entry), the
// table length holds the header and all N slots, and the table lies inside
// the buffer. Every other reader answers nothing for a table that cannot.
bool IsIltWalkable(std::span<const uint8_t> mbi);

// "CFIM" or "CILT".
bool ILT_Header_CompareSignature(std::span<const uint8_t> mbi);
// Table version at most 4.
bool ILT_Header_IsTableVersionMatched(std::span<const uint8_t> mbi);
// N; 0 when there is no header.
uint16_t ILT_Header_GetNumOfRegionEntries(std::span<const uint8_t> mbi);

// The region entry of `index` (0 .. N - 2), or nothing beyond or when the
// table cannot be walked.
std::optional<IltRegionEntry> ILT_Region_GetRegionByIndex(std::span<const uint8_t> mbi, std::size_t index);
// Every region entry in index order; empty when the table cannot be walked.
std::vector<IltRegionEntry> ReadIltRegionEntries(std::span<const uint8_t> mbi);
// The timestamp entry (slot N) when the table can be walked.
std::optional<IltTimestamp> ReadIltTimestamp(std::span<const uint8_t> mbi);
// The card-type lists; nothing when the table cannot be walked or a list
// reaches past the table length.
std::optional<std::vector<CardTypeList>> ReadCardTypeLists(std::span<const uint8_t> mbi);
// Whether the table's words sum to 0 (the header's checksum holds).
bool IltChecksumHolds(std::span<const uint8_t> mbi);

// The bytes of an entry's component; nothing when it reaches past the buffer.
std::optional<std::span<const uint8_t>> ComponentBytes(std::span<const uint8_t> mbi, const IltRegionEntry& entry);

// The regions an Orin adapter of `chipRevision` updates, in order (0x74 for
// chip revision 0x54, else 0x97, as firmware region), and the 13 of a Nessa
// adapter. These are also the region update sequences.
std::vector<uint16_t> ILT_InitOrinRegionsToUpdate(uint16_t chipRevision);
std::vector<uint16_t> ILT_InitNessaRegionsToUpdate();

// 0 when the component of `entry` may be used on an adapter of
// `chipRevision`; -3, -12, -13, -15 or -16 otherwise (-3 for no entry).
int ValidateImageChipRevision(const IltRegionEntry* entry, uint16_t chipRevision);

// The entry the chip-revision step picks for region `region`: the first in
// index order with that number that passes ValidateImageChipRevision.
std::optional<IltRegionEntry> FindRegionEntryForChip(std::span<const uint8_t> mbi, uint16_t region,
                                                     uint16_t chipRevision);

// The first region of `sequence` (zero slots match nothing) that the table
// holds only in entries for another chip revision, neither 0 nor
// `chipRevision`: an image made for other chips. Nothing when every region
// the table holds has an entry for the adapter, or the table cannot be walked.
std::optional<uint16_t> FindRegionOnlyForOtherChipRevision(std::span<const uint8_t> mbi,
                                                            std::span<const uint16_t> sequence,
                                                            uint16_t chipRevision);

// Why a header check failed, for tools that explain a refusal.
struct IltCheckDetail {
  int status = kIltOk;
  std::string reason;                  // one line; empty on success
  std::vector<uint16_t> regionsToUpdate;  // the wanted regions found for the chip revision
};

// 0, 450, 451, 505, 506 or 507. A chip revision of 0 (first generation)
// skips the table version and region steps. `detail` gets the reason.
int ValidateILTImageHeader(uint16_t ssdid, uint16_t ssvid, std::span<const uint8_t> mbi, uint16_t chipRevision,
                           IltCheckDetail* detail = nullptr);
// The same with the table version always checked and the Nessa region list.
int ValidateNessaILTImageHeader(uint16_t ssdid, uint16_t ssvid, std::span<const uint8_t> mbi,
                                uint16_t chipRevision, IltCheckDetail* detail = nullptr);

// The pre-check: 0 without an ILT, 450 bad signature, 506 table version above
// 4; otherwise traces how many of the first 7 (Orin) or 10 (Nessa) regions of
// the sequence the table holds, and gives 0.
int ValidateILTImageRegionsToUpdate(std::span<const uint8_t> mbi, std::span<const uint16_t> sequence,
                                    uint16_t chipRevision);
int ValidateNessaILTImageRegionsToUpdate(std::span<const uint8_t> mbi, std::span<const uint16_t> sequence,
                                         uint16_t chipRevision);

// 1 when a region's card-type mask takes the card type: a mask without any of
// bits 0 to 14 takes every card type, else they share one of those bits.
int CardTypeComapre(uint16_t mask, uint16_t cardType);

// 1 when the card-type entry names the adapter. The Pell and Orin card types
// take 0xFFFF as any subsystem id; every other entry must match exactly.
int ILT_CardTypeList_CompareSignature(const CardTypeEntry* entry, uint16_t ssdid, uint16_t ssvid);
int ILT_NessaCardTypeList_CompareSignature(const CardTypeEntry* entry, uint16_t ssdid, uint16_t ssvid);

// 1 when a default card list (card type 0) names the adapter.
int SearchSignatureInDefaultCardList(std::span<const uint8_t> mbi, uint16_t ssdid, uint16_t ssvid);

// The card type of the first list that names the adapter (lists of card type
// 0 only when there is a single list); -1 when none does.
int16_t ILT_CardTypeList_GetMyCardTypeFromCardList(std::span<const uint8_t> mbi, uint16_t ssdid, uint16_t ssvid);
int16_t ILT_OrinCardTypeList_GetMyCardTypeFromCardList(std::span<const uint8_t> mbi, uint16_t ssdid,
                                                       uint16_t ssvid);
int16_t ILT_NessaCardTypeList_GetMyCardTypeFromCardList(std::span<const uint8_t> mbi, uint16_t ssdid,
                                                        uint16_t ssvid);

// The region entries of a card type (0 for a negative card type); the generic
// form counts only entries of chip revision 0 or the adapter's.
int HowManyImagesForCardType(std::span<const uint8_t> mbi, int16_t cardType);
int HowManyImagesForCardTypeGeneric(std::span<const uint8_t> mbi, int16_t cardType, uint16_t chipRevision);

// -4 when the first entry of `region` is larger than the flash region, else 0.
int ValidateILTRegionLen(std::span<const uint8_t> mbi, uint16_t region, uint32_t regionSize);

// The flash layout table locator after a boot-code chain.
namespace flt {
inline constexpr std::size_t kLocatorSize = 16;  // "CFLT", 0, ...; its 8 words sum to 0
inline constexpr std::size_t kHeaderSize = 6;    // u16 version, u16 table length, u16 checksum
inline constexpr std::size_t kChecksumSpan = 24;  // the sum covers table length + 24 bytes
}  // namespace flt

// 1 when the boot-code chain at the start of `bootCode` has no last image (so
// no locator) or is followed by a valid locator; 0 when the locator is bad or
// does not fit in `bootCode`.
int ValidateFLTLocator(std::span<const uint8_t> bootCode);

// The version of a flash layout table header; 0 when there is none. A bad sum
// is traced only.
uint16_t GetFlashLayoutVersion(std::span<const uint8_t> flashLayoutTable);

// Copies the table (its table length) to the start of `updateBuffer`, fills
// the copy's timestamp slot from `now` and makes its words sum to 0. 1 done;
// 0 when the MBI has no walkable table or `updateBuffer` cannot hold it.
int UdpateTimeStamp(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, const std::tm& now);
// The same with the local time (KELVARA_FIXED_TIME fixes it, as for the memo block).
int UdpateTimeStamp(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi);

}  // namespace mbi
