/*
 * Builds the texts of the adapter displays (the /l list block, the /i general information and the
 * MBI version) from the raw property records held in each HBADeviceRecord. Fixed tables map codes
 * to texts for data rates, PCIe width and speed, supported speeds by ispType or board ids, and
 * device status. Small helpers cut NUL-terminated texts and byte arrays out of the records by
 * offset. GetAdapterStatus is the only routine that asks the library again: it folds fresh link
 * fields into port.deviceStatus through RefreshDeviceStatus and then picks a text, so every
 * display that shows a status also updates the record.
 */
#include "inventory/info_display.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <new>
#include <span>

#include "formats/chip_table.h"
#include "inventory/host_info.h"
#include "log/log.h"
#include "sdm/sdm_library.h"

namespace inventory {
namespace {

constexpr const char* kDashLine = "----------------------------------------------------------------------";
constexpr const char* kNotAvailable = "N/A";
constexpr int kStatusOutOfMemory = 10;

// ---- Device status bits ---------------------------------------------------------

constexpr uint32_t kStatusDown = 0x0001;
// Cleared when the port comes up, together with the down bit.
constexpr uint32_t kStatusSendDownUpdate = 0x1000;
constexpr uint32_t kStatusDiagnostic = 0x0200;
// Down plus diagnostic and nothing else. StatusTextWhenDown compares the whole status for equality
// with this value and with kStatusDown, so any extra bit sends a status down another branch.
constexpr uint32_t kStatusDownDiagnostic = kStatusDown | kStatusDiagnostic;

constexpr uint16_t kPortUp = 1;
constexpr uint16_t kPortDown = 2;
constexpr uint16_t kPortDownOther = 3;
constexpr uint16_t kLinkState2Diagnostic = 2;
// Bit 15 of linkState3; only up ports test it, and only for newer chips with firmware 8 or later.
constexpr uint16_t kLinkState3Fec = 0x8000;

struct LinkStatusBit {
  uint16_t linkState;
  uint32_t bit;
};
// Each link state here owns one device-status bit. RefreshDeviceStatus keeps at most the bit of
// the current link state; for example, linkState 4 keeps 0x40.
constexpr std::array<LinkStatusBit, 4> kLinkStatusBits = {{{1, 0x20}, {4, 0x40}, {5, 0x80}, {6, 0x100}}};

// ORs the bit of every row whose link state matches. A link state with no row, such as 2, gives 0.
uint32_t LinkBitsMatching(uint16_t linkState) {
  uint32_t bits = 0;
  for (const LinkStatusBit& entry : kLinkStatusBits) {
    if (entry.linkState == linkState) bits |= entry.bit;
  }
  return bits;
}

// The union of the four link bits, 0x1E0.
uint32_t AllLinkBits() {
  uint32_t bits = 0;
  for (const LinkStatusBit& entry : kLinkStatusBits) bits |= entry.bit;
  return bits;
}

// ---- Status texts ------------------------------------------------------------------

// Device status values with one text each (first-generation FC, later chips).
struct FixedStatusText {
  uint32_t deviceStatus;
  const char* firstGeneration;
  const char* later;
};
// A row is used only when the whole device status equals its value. A status with two bits set,
// such as 0x000C, finds no row and falls through to StatusTextWhenDown.
constexpr std::array<FixedStatusText, 8> kFixedStatusTexts = {{
    {0x0002, "System Error", "System Error"},
    {0x0004, "Lip occurred", "Lip occurred"},
    {0x0008, "Loop up", "Link Up"},
    {0x0010, "Port update", "Port update"},
    {0x1000, "Send loop down update", "Send link down update"},
    {0x2000, "Alt WWN active", "Alt WWN active"},
    {0x4000, "Disable", "Disable"},
    {0x8000, "Currently up", "Currently up"},
}};

constexpr uint16_t kLinkSfpNotInstalled = 1;
constexpr uint16_t kLinkSfpInvalid = 6;

// A down port shows the diagnostic text only for these link states; every other link state reads
// Link Down.
bool IsDiagnosticCapableLinkState(uint16_t linkState) {
  return linkState == 2 || linkState == 3 || linkState == 7;
}

// For a zero status the text follows the port state alone. An up port reports FEC only when
// ispType is at least kIspTypeKExx, the firmware major is 8 or more and bit 15 of linkState3 is
// set. Port state 2 uses the caller's linkDownWhenDown choice, and port state 3 uses the chip
// generation.
std::string StatusTextWhenStatusZero(const StatusTextInputs& in) {
  switch (in.link.portState) {
    case kPortUp: {
      const bool fec = in.ispType >= kIspTypeKExx && in.firmwareMajor >= 8 &&
                       (in.link.linkState3 & kLinkState3Fec) != 0;
      return fec ? "Online (FEC)" : "Online";
    }
    case kPortDown:
      return in.linkDownWhenDown ? "Link Down" : "Loop down";
    case kPortDownOther:
      return IsFirstGenerationFc(in.ispType) ? "Loop down" : "Link Down";
    default:
      return "Unknown";
  }
}

// Reached for a non-zero status that matches no fixed text. First-generation FC chips always read
// Loop down. Otherwise the SFP link states win. Next, an exact kStatusDown or a link state without
// diagnostics gives Link Down. An exact down-diagnostic status shows the diagnostic text unless
// the board lacks the feature. Any other status falls back to the port state.
std::string StatusTextWhenDown(const StatusTextInputs& in) {
  if (IsFirstGenerationFc(in.ispType)) return "Loop down";
  const uint16_t link = in.link.linkState;
  if (link == kLinkSfpNotInstalled) return "SFP not installed";
  if (link == kLinkSfpInvalid) return "SFP Invalid";
  if (in.deviceStatus == kStatusDown || !IsDiagnosticCapableLinkState(link)) return "Link Down";
  if (in.deviceStatus == kStatusDownDiagnostic) {
    return in.vavodozUnsupported ? "Link Down" : "Loop Down, Diagnostic Mode";
  }
  return in.link.portState == kPortUp ? "Online" : "Link Down";
}

// ---- Data rates, speeds, PCIe ------------------------------------------------------

struct CodeText {
  uint32_t code;
  const char* text;
};

// Speed codes as the port property reports them. A code is not the rate: 16 reads 10 Gbps and 22
// reads 16 Gbps.
constexpr std::array<CodeText, 12> kDataRates = {{
    {1, "1 Gbps"},
    {2, "2 Gbps"},
    {3, "Auto"},
    {4, "4 Gbps"},
    {8, "8 Gbps"},
    {16, "10 Gbps"},
    {22, "16 Gbps"},
    {32, "20 Gbps"},
    {50, "32 Gbps"},
    {100, "64 Gbps"},
    {296, "128 Gbps"},
    {598, "256 Gbps"},
}};

// Keyed by the width field of a PCIe link word; PcieWidthText extracts that field.
constexpr std::array<CodeText, 5> kPcieWidths = {{{1, "x1"}, {2, "x2"}, {4, "x4"}, {8, "x8"}, {16, "x16"}}};
constexpr std::array<CodeText, 4> kPcieSpeeds = {
    {{1, "2.5 Gbps"}, {2, "5.0 Gbps"}, {3, "8.0 Gbps"}, {4, "16.0 Gbps"}}};

// Linear search in which the first row with the code wins; `otherwise` when no row matches.
template <std::size_t N>
const char* TextOf(const std::array<CodeText, N>& table, uint32_t code, const char* otherwise) {
  for (const CodeText& entry : table) {
    if (entry.code == code) return entry.text;
  }
  return otherwise;
}

// Device ids whose chip property carries PCIe link data; PrintPci prints the four PCIe lines only
// for these.
constexpr std::array<uint16_t, 25> kPcieLinkDataDeviceIds = {
    0xD00E, 0xD00B, 0xD00F, 0xD010, 0xD011, 0xD013, 0xD016, 0xD031, 0xD01C, 0xD019, 0xD01B, 0xD01D, 0xD01E,
    0xD01F, 0xD020, 0xD023, 0xD00C, 0xD025, 0xD026, 0xD027, 0xD028, 0xD029, 0xD02A, 0xD02B, 0xD036};

// A port counts as multi-boot when either its ispType or its device id appears in these lists.
constexpr std::array<int, 7> kMultiBootIspTypes = {12, 15, 17, 21, 24, 25, 26};
constexpr std::array<uint16_t, 5> kMultiBootDeviceIds = {0xD00A, 0xD00B, 0xD00D, 0xD00E, 0xD010};

// Supported speeds fixed by ispType; the types 10, 11, 24 to 27 have board rules.
struct IspTypeSpeeds {
  int firstIspType;
  int lastIspType;
  const char* text;
};
// Rows are searched in order by inclusive ispType range. An empty text is returned as it is, so
// the line shows nothing after the colon. ispTypes above 24 have no row, so those below
// kIspTypeKFxx read Unknown.
constexpr std::array<IspTypeSpeeds, 12> kSpeedsByIspType = {{
    {0, 0, "1 Gbps"},
    {1, 7, "1 2 Gbps"},
    {8, 9, "2 Gbps"},
    {10, 11, "1 2 4 Gbps"},
    {12, 12, "2 4 8 Gbps"},
    {13, 13, "4 Gbps"},
    {14, 15, "10 Gbps"},
    {16, 16, ""},
    {17, 17, "10 Gbps"},
    {18, 21, ""},
    {22, 23, "Unknown"},
    {24, 24, "4 8 16 Gbps"},
}};

// Bits 0 to 7 of the supported-speed mask, in bit order.
constexpr std::array<const char*, 8> kSpeedMaskWords = {"1 ", "2 ", "10 ", "4 ", "8 ", "16 ", "32 ", "64 "};
// The mask text is cut to this many characters.
constexpr std::size_t kSpeedTextMax = 127;

// Boards by chip subsystem ids (ssdid, ssvid) with their own speeds.
struct BoardSpeeds {
  uint16_t ssdid;
  uint16_t ssvid;
  const char* text;
  bool fcOnly16G = false;  // traced as such
};
// A board matches only when both the chip ssdid and the chip ssvid are equal to its row.
constexpr std::array<BoardSpeeds, 3> kKExxBoardSpeeds = {{
    {0x1939, 0x103C, "8 16 Gbps", true},
    {0x0255, kCorvaneVendorId, "8 16 Gbps", true},
    {0x8002, 0x103C, "16 Gbps"},
}};
constexpr std::array<BoardSpeeds, 2> kKFxxBoardSpeeds = {{
    {0x02B9, kCorvaneVendorId, "16 32 Gbps"},
    {0x02B8, kCorvaneVendorId, "16 Gbps"},
}};
// Compared with the NVRAM ids, not the chip ids. A matching board with ispType 10 or 11 reads "1 2
// Gbps" instead of its range text.
constexpr uint16_t kDellVendorId = 0x1028;
constexpr uint16_t kDell2GBoard = 0x0170;

// Returns the first row whose ssdid and ssvid are both equal, else nullptr.
template <std::size_t N>
const BoardSpeeds* FindBoardSpeeds(const std::array<BoardSpeeds, N>& table, uint16_t ssdid, uint16_t ssvid) {
  for (const BoardSpeeds& board : table) {
    if (board.ssdid == ssdid && board.ssvid == ssvid) return &board;
  }
  return nullptr;
}

// Appends the word of each set bit from bit 0 upward, then "Gbps". Mask 0x38 (bits 3 to 5) gives
// "4 8 16 Gbps". Mask 0x06 gives "2 10 Gbps", because bit 2 is the 10 Gbps word. Bits above 7 are
// ignored.
std::string SpeedMaskText(uint32_t mask) {
  std::string text;
  for (std::size_t bit = 0; bit < kSpeedMaskWords.size(); ++bit) {
    if ((mask & (1u << bit)) != 0) text += kSpeedMaskWords[bit];
  }
  text += "Gbps";
  return text.substr(0, kSpeedTextMax);
}

// Used for ispTypes from kIspTypeKFxx when the mask is absent or has no low bit set. KGxx gets a
// fixed text and listed KFxx boards get their row. Other KFxx boards reach 32 Gbps only through
// the D01D or D023 board checks. Any other type reads Unknown.
std::string DefaultImageStatusFlashSpeeds(const SupportedSpeedInputs& in) {
  klog::AppLog(klog::kDebug, "Current driver does not have supported speed info. Use default value!");
  if (in.ispType == kIspTypeKGxx) return "16 32 64 Gbps";
  if (in.ispType != kIspTypeKFxx) return "Unknown";
  if (const BoardSpeeds* board = FindBoardSpeeds(kKFxxBoardSpeeds, in.chipSsdid, in.chipSsvid)) {
    return board->text;
  }
  const bool to32G = IsD01DBoardOtherThan16G(in.deviceId, in.chipSsdid, in.chipSsvid) != 0 ||
                     (in.deviceId == 0xD023 && !IsD023BoardLimitedTo16G(in.chipSsdid, in.chipSsvid));
  return to32G ? "8 16 32 Gbps" : "4 8 16 Gbps";
}

// ---- Record fields -------------------------------------------------------------

// A NUL-terminated text inside a fixed-size field.
template <std::size_t Offset, std::size_t Size, std::size_t N>
std::string RecordText(const std::array<uint8_t, N>& record) {
  // Stops at the first NUL; a field with no NUL yields all Size bytes.
  const auto field = sdm::Field<Offset, Size>(record);
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

template <std::size_t Offset, std::size_t Count, std::size_t N>
std::array<unsigned, Count> RecordNumbers(const std::array<uint8_t, N>& record) {
  const auto field = sdm::Field<Offset, Count>(record);
  std::array<unsigned, Count> numbers{};
  std::copy(field.begin(), field.end(), numbers.begin());
  return numbers;
}

// The same order as PortLinkFields: port state, link state, link state 2 and link state 3, each
// read little-endian.
PortLinkFields LinkFieldsOf(const sdm::PortPropertyRecord& property) {
  return {sdm::Le16<sdm::port::kPortState>(property), sdm::Le16<sdm::port::kLinkState>(property),
          sdm::Le16<sdm::port::kLinkState2>(property), sdm::Le16<sdm::port::kLinkState3>(property)};
}

std::string ThreePartVersion(const std::array<unsigned, 3>& v) {
  // For example, {8, 5, 3} gives "8.05.03".
  return klog::FormatCut(31, "%u.%02u.%02u", v[0], v[1], v[2]);
}

std::string TwoPartVersion(unsigned major, unsigned minor) {
  return klog::FormatCut(31, "%u.%02u", major, minor);
}

uint32_t ValidFlags(const HBADeviceRecord& port) { return sdm::Le32<sdm::node::kValidFlags>(port.nodeProperty); }

// Only the digits 1 to 9 count, so a text such as "0.00" or "v0" counts as zero.
bool HasNonZeroDigit(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '1' && c <= '9'; });
}

// The boot-code version text; "N/A" when every number in it is zero.
std::string BootCodeVersionText(const HBADeviceRecord& port) {
  std::string text = RecordText<sdm::node::kBootCodeVersion, sdm::node::kBootCodeVersionSize>(port.nodeProperty);
  return HasNonZeroDigit(text) ? text : kNotAvailable;
}

// Matches anywhere in the model, so the suffix is never appended twice.
bool ContainsSunSuffix(const std::string& model) { return model.find("-S") != std::string::npos; }

// The model as the displays show it, with the suffix of the Sun boards.
std::string DisplayModelText(const HBADeviceRecord& port) {
  std::string model = CleanModelText(port);
  const SubsystemIds ids = NvramSubsystemIds(port);
  // The Sun board test uses the NVRAM subsystem ids.
  if (GetSunBoardType(ids.ssdid, ids.ssvid) != 0 && !ContainsSunSuffix(model)) model += "-S";
  return model;
}

std::string SerialNumberText(const HBADeviceRecord& port) {
  std::string serial = SerialNumberOf(port);
  return serial.empty() ? kNotAvailable : serial;
}

std::string HostNqnText(const HBADeviceRecord& port) {
  // The library entry may be absent. In that case, or on any status other than success, the line
  // reads N/A.
  const auto query = sdm::Api().SDGetNVMeHostInfo;
  sdm::NvmeHostInfoRecord record{};
  if (query == nullptr || query(port.sdmHandle, 0, record.data()) != sdm::kStatusSuccess) return kNotAvailable;
  // The NQN runs from its offset to the end of the record.
  return RecordText<sdm::nvme::kHostNqn, sdm::kNvmeHostInfoSize - sdm::nvme::kHostNqn>(record);
}

std::string DriverVersionText(const HBADeviceRecord& port) {
  const std::string version =
      RecordText<sdm::driver::kVersionText, sdm::driver::kVersionTextSize>(port.driverProperty);
  // Driver types 1 and 2 have their own texts; any other value is shown as SCSI Miniport.
  switch (sdm::Le32<sdm::driver::kDriverType>(port.driverProperty)) {
    case 1:
      return "STOR Miniport " + version;
    case 2:
      return version;
    default:
      return "SCSI Miniport " + version;
  }
}

SupportedSpeedInputs SpeedInputsOf(const HBADeviceRecord& port) {
  SupportedSpeedInputs in;
  in.ispType = IspTypeOf(port);
  in.deviceId = port.DeviceId();
  const SubsystemIds chip = ChipSubsystemIds(port);
  const SubsystemIds nvram = NvramSubsystemIds(port);
  in.chipSsvid = chip.ssvid;
  in.chipSsdid = chip.ssdid;
  in.nvramSsvid = nvram.ssvid;
  in.nvramSsdid = nvram.ssdid;
  const std::string driverVersion =
      RecordText<sdm::driver::kVersionText, sdm::driver::kVersionTextSize>(port.driverProperty);
  // The mask is filled only for drivers from major version 9. Otherwise reportedMask stays empty
  // and SupportedSpeedsText falls back to its tables.
  if (DriverReportsSupportedSpeeds(driverVersion)) {
    in.reportedMask = sdm::Le32<sdm::port::kSupportedSpeeds>(port.portProperty);
  }
  return in;
}

// ---- /i sections ----------------------------------------------------------------

void PrintIdentity(const HBADeviceRecord& port, const std::string& model) {
  klog::ConsolePrint("%s", kDashLine);
  klog::ConsolePrint("Host Name                      : %s", CurrentHostInformation().hostName.c_str());
  klog::ConsolePrint("HBA Instance                   : %d", static_cast<int>(port.instance));
  klog::ConsolePrint("Host NQN                       : %s", HostNqnText(port).c_str());
  if (port.PortKind() == sdm::node::kPortKindFcoeEngine) {
    klog::ConsolePrint("CNA Model                      : %s", model.c_str());
  } else {
    klog::ConsolePrint("HBA Model                      : %s", model.c_str());
  }
  // The description reads N/A both when no adapter entry matches and when the entry's description
  // is empty.
  const AdapterEntry* entry = FindAdapterEntry(port);
  const std::string description =
      entry != nullptr && !entry->description.empty() ? entry->description : kNotAvailable;
  klog::ConsolePrint("HBA Description                : %s", description.c_str());
  klog::ConsolePrint("HBA ID                         : %d-%s", static_cast<int>(port.instance), model.c_str());
  // Virtual ports show their virtual port id in place of the physical port number.
  if (port.PortKind() == sdm::node::kPortKindVirtual) {
    klog::ConsolePrint("Virtual Port                   : %d",
                       int{sdm::Le16<sdm::node::kVirtualPortId>(port.nodeProperty)});
  } else {
    klog::ConsolePrint("HBA Port                       : %d", static_cast<int>(PhysicalPortNumberOf(port)));
  }
}

void PrintAddresses(const HBADeviceRecord& port, int ispType) {
  klog::ConsolePrint("Node Name                      : %s", WwnHyphenText(port.WWNN()).c_str());
  klog::ConsolePrint("Port Name                      : %s", WwnHyphenText(port.WWPN()).c_str());
  // Only ispTypes 15 and 17 show an ENode MAC, read from the first NVRAM record.
  if (ispType == 15 || ispType == 17) {
    const auto mac = RecordNumbers<sdm::nvram::kEnodeMac, 6>(port.nvram1);
    klog::ConsolePrint("ENode MAC Address              : %02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                       mac[3], mac[4], mac[5]);
  }
  const auto id = port.FcPortId();
  klog::ConsolePrint("Port ID                        : %02X-%02X-%02X", unsigned{id[0]}, unsigned{id[1]},
                     unsigned{id[2]});
  klog::ConsolePrint("Serial Number                  : %s", SerialNumberText(port).c_str());
}

// N/A unless the version's bit is set in the node property's valid flags.
std::string ValidVersion(uint32_t validFlags, uint32_t bit, const std::string& version) {
  return (validFlags & bit) != 0 ? version : kNotAvailable;
}

// On an IA64 host a multi-boot card shows EFI Version in place of BIOS Version. The flash lines
// start at ispType 5, the flash firmware line at 8, and the MPI and PEP lines at kIspTypeKFxx.
void PrintVersions(const HBADeviceRecord& port, int ispType, bool multiBoot) {
  namespace node = sdm::node;
  const uint32_t valid = ValidFlags(port);
  const auto efi = RecordNumbers<node::kEfiVersion, 2>(port.nodeProperty);
  const std::string efiText = ValidVersion(valid, node::kValidEfi, TwoPartVersion(efi[0], efi[1]));
  const std::string bootCode = BootCodeVersionText(port);

  klog::ConsolePrint("Driver Version                 : %s", DriverVersionText(port).c_str());
  if (IsIA64Host() && multiBoot) {
    klog::ConsolePrint("EFI Version                    : %s", efiText.c_str());
  } else {
    klog::ConsolePrint("BIOS Version                   : %s", bootCode.c_str());
  }
  if (ispType >= kIspTypeKFxx) {
    const auto mpi = RecordNumbers<node::kRunningMpiVersion, 3>(port.nodeProperty);
    const auto pep = RecordNumbers<node::kRunningPepVersion, 3>(port.nodeProperty);
    // Major and minor both 255 mean not running: 255.255.0 reads Not Running, while 255.0.0 prints
    // as a version.
    const bool mpiRunning = !(mpi[0] == 255 && mpi[1] == 255);
    klog::ConsolePrint("Running MPI Firmware Version   : %s",
                       mpiRunning ? ThreePartVersion(mpi).c_str() : "Not Running");
    klog::ConsolePrint("Running PEP Firmware Version   : %s", ThreePartVersion(pep).c_str());
  }
  klog::ConsolePrint("Firmware Version               : %s",
                     RecordText<node::kFirmwareVersion, node::kFirmwareVersionSize>(port.nodeProperty).c_str());
  if (ispType >= 5) {
    const auto fcode = RecordNumbers<node::kFcodeVersion, 3>(port.nodeProperty);
    // Multi-boot cards show the FCode version in two parts; other cards show three.
    const std::string fcodeText = multiBoot ? TwoPartVersion(fcode[0], fcode[1]) : ThreePartVersion(fcode);
    klog::ConsolePrint("Flash BIOS Version             : %s", bootCode.c_str());
    klog::ConsolePrint("Flash FCode Version            : %s",
                       ValidVersion(valid, node::kValidFcode, fcodeText).c_str());
    klog::ConsolePrint("Flash EFI Version              : %s", efiText.c_str());
    if (ispType >= 8) {
      const auto firmware = RecordNumbers<node::kFlashFirmwareVersion, 3>(port.nodeProperty);
      klog::ConsolePrint("Flash Firmware Version         : %s",
                         ValidVersion(valid, node::kValidFlashFirmware, ThreePartVersion(firmware)).c_str());
    }
  }
  if (ispType >= kIspTypeKFxx) {
    const auto mpi = RecordNumbers<node::kFlashMpiVersion, 3>(port.nodeProperty);
    const auto pep = RecordNumbers<node::kFlashPepVersion, 3>(port.nodeProperty);
    klog::ConsolePrint("Flash MPI Firmware Version     : %s",
                       ValidVersion(valid, node::kValidMpi, ThreePartVersion(mpi)).c_str());
    klog::ConsolePrint("Flash PEP Firmware Version     : %s",
                       ValidVersion(valid, node::kValidPep, ThreePartVersion(pep)).c_str());
  }
}

void PrintLink(const HBADeviceRecord& port, int ispType) {
  // Modes 1 and 2 drive both the connection-mode line and the port-type line. Any other mode reads
  // Unknown and Unidentified.
  const uint16_t mode = sdm::Le16<sdm::port::kConnectionMode>(port.portProperty);
  klog::ConsolePrint("Actual Connection Mode         : %s",
                     mode == 1 ? "Point to Point" : mode == 2 ? "Loop" : "Unknown");
  klog::ConsolePrint("Actual Data Rate               : %s",
                     DataRateText(sdm::Le16<sdm::port::kSpeed>(port.portProperty)));
  klog::ConsolePrint("Supported Speed(s)             : %s", SupportedSpeedsText(SpeedInputsOf(port)).c_str());
  klog::ConsolePrint("Device ISP ID                  : %s", ChipNameLower(port.DeviceId()).c_str());
  if (ispType >= 15) {
    // The chip type stands for the revision name.
    klog::ConsolePrint("Chip Revision                  : 0x%04X",
                       unsigned{sdm::Le16<sdm::chip::kChipType>(port.chipProperty)});
  }
  klog::ConsolePrint("PortType (Topology)            : %s",
                     mode == 1 ? "NPort" : mode == 2 ? "NLPort" : "Unidentified");
}

void PrintPci(const HBADeviceRecord& port) {
  // The device number is the low four bits of the location word and the function is bits 5 to 7.
  // For example, 0x0043 gives device 3 and function 2.
  const uint16_t location = sdm::Le16<sdm::chip::kPciLocation>(port.chipProperty);
  klog::ConsolePrint("Target Count                   : %d", static_cast<int>(port.targets.size()));
  klog::ConsolePrint("PCI Bus Number                 : %d", int{sdm::Le16<sdm::chip::kPciBus>(port.chipProperty)});
  klog::ConsolePrint("PCI Device Number              : %d", location & 0x0F);
  klog::ConsolePrint("Function Number                : %d", (location >> 5) & 0x07);
  const SubsystemIds nvram = NvramSubsystemIds(port);
  klog::ConsolePrint("Subsystem Vendor ID            : 0x%04x", unsigned{nvram.ssvid});
  klog::ConsolePrint("Subsystem Device ID            : 0x%04x", unsigned{nvram.ssdid});
  // The capability word gives the maximum values and the status word the negotiated ones; both are
  // decoded by the same width and speed fields.
  if (ReportsPcieLinkData(port.DeviceId())) {
    const uint16_t capability = sdm::Le16<sdm::chip::kPcieLinkCapability>(port.chipProperty);
    const uint16_t status = sdm::Le16<sdm::chip::kPcieLinkStatus>(port.chipProperty);
    klog::ConsolePrint("PCIe Max Bus Width             : %s", PcieWidthText(capability));
    klog::ConsolePrint("PCIe Negotiated Width          : %s", PcieWidthText(status));
    klog::ConsolePrint("PCIe Max Bus Speed             : %s", PcieSpeedText(capability));
    klog::ConsolePrint("PCIe Negotiated Speed          : %s", PcieSpeedText(status));
  }
}

// Only an out-of-memory result from the reader stops the display. Other results are not checked.
// The array starts zeroed, so an array the reader left untouched prints N/A.
int ShowMbiVersion(HBADeviceRecord& port, InstalledMbiVersionReader readInstalled) {
  std::array<uint8_t, 3> mbiVersion{};
  if (readInstalled(port, mbiVersion) == kStatusOutOfMemory) {
    klog::ConsolePrint("Memory allocation error!");
    return kStatusOutOfMemory;
  }
  // Each part is printed as two digits: {2, 1, 10} gives "02.01.10".
  std::string version = klog::FormatCut(31, "%02d.%02d.%02d", int{mbiVersion[0]}, int{mbiVersion[1]},
                                        int{mbiVersion[2]});
  if (version == "00.00.00") version = kNotAvailable;
  klog::ConsolePrint("%s", kDashLine);
  klog::ConsolePrint("HBA Instance                   : %d", static_cast<int>(port.instance));
  klog::ConsolePrint("HBA Model                      : %s", DisplayModelText(port).c_str());
  klog::ConsolePrint("Port Name                      : %s", WwnHyphenText(port.WWPN()).c_str());
  klog::ConsolePrint("Flash Image (MBI) Version      : %s", version.c_str());
  return 0;
}

}  // namespace

// ---- Status ----------------------------------------------------------------------

uint32_t RefreshDeviceStatus(uint32_t deviceStatus, const PortLinkFields& link) {
  // Port up clears the down and send-down-update bits and every link bit except the current one,
  // which is kept but not added. Port state 2 or 3 replaces the link bits with the matching bit
  // and sets down. Other states return the status untouched and skip the diagnostic step. For
  // example, up with linkState 4 turns 0x0020 into 0, and port state 2 with linkState 6 turns
  // 0x0008 into 0x0109.
  const uint32_t matching = LinkBitsMatching(link.linkState);
  if (link.portState == kPortUp) {
    deviceStatus &= ~(kStatusDown | kStatusSendDownUpdate);
    deviceStatus &= ~(AllLinkBits() & ~matching);
  } else if (link.portState == kPortDown || link.portState == kPortDownOther) {
    deviceStatus = (deviceStatus & ~AllLinkBits()) | kStatusDown | matching;
  } else {
    return deviceStatus;
  }
  // The diagnostic bit follows linkState2 for up and down ports alike.
  if (link.linkState2 == kLinkState2Diagnostic) {
    deviceStatus |= kStatusDiagnostic;
  } else {
    deviceStatus &= ~kStatusDiagnostic;
  }
  return deviceStatus;
}

// Zero has its own rules. A non-zero status must equal a fixed value exactly to use its text.
std::string AdapterStatusText(const StatusTextInputs& in) {
  if (in.deviceStatus == 0) return StatusTextWhenStatusZero(in);
  for (const FixedStatusText& entry : kFixedStatusTexts) {
    if (entry.deviceStatus == in.deviceStatus) {
      return IsFirstGenerationFc(in.ispType) ? entry.firstGeneration : entry.later;
    }
  }
  return StatusTextWhenDown(in);
}

// Skips leading spaces and dots, then reads digits up to the first non-digit. " 8.07.00" gives 8,
// "v9" gives 0, and an empty or separator-only text gives 0.
int FirmwareMajorVersion(const std::string& firmwareVersion) {
  std::size_t at = firmwareVersion.find_first_not_of(" .");
  int major = 0;
  for (; at < firmwareVersion.size() && std::isdigit(static_cast<unsigned char>(firmwareVersion[at])); ++at) {
    major = major * 10 + (firmwareVersion[at] - '0');
    if (major > 9999) break;  // a version number, not an overflow
  }
  return major;
}

std::string GetAdapterStatus(HBADeviceRecord& port, std::size_t bufferSize) {
  // Queries into a copy, so the stored port property is never overwritten here.
  sdm::PortPropertyRecord fresh = port.portProperty;
  const auto query = sdm::Api().SDGetHbaDevicePortProperty;
  const bool queried = query != nullptr && query(port.sdmHandle, 0, fresh.data()) == sdm::kStatusSuccess;
  PortLinkFields link = LinkFieldsOf(queried ? fresh : port.portProperty);
  // After a failed query the stored link fields are used, but the port is treated as down.
  if (!queried) link.portState = kPortDown;
  // Written back into the record, so the status bits carry over to the next call.
  port.deviceStatus = RefreshDeviceStatus(port.deviceStatus, link);

  const SubsystemIds nvram = NvramSubsystemIds(port);
  const SubsystemIds chip = ChipSubsystemIds(port);
  const uint16_t deviceId = port.DeviceId();
  StatusTextInputs in;
  in.ispType = IspTypeOf(port);
  in.deviceStatus = port.deviceStatus;
  in.link = link;
  in.firmwareMajor = FirmwareMajorVersion(
      RecordText<sdm::node::kFirmwareVersion, sdm::node::kFirmwareVersionSize>(port.nodeProperty));
  // Port state 2 reads Link Down for CNA chips and for one NVRAM board on device 0xD010. Other
  // chips show Loop down.
  in.linkDownWhenDown = IsCnaChipDeviceId(deviceId) ||
                        (nvram.ssdid == 0x010E && nvram.ssvid == kCorvaneVendorId && deviceId == 0xD010);
  // Set only for an exact down-diagnostic status, the only case in which StatusTextWhenDown reads
  // it.
  in.vavodozUnsupported = in.deviceStatus == kStatusDownDiagnostic &&
                          isVavodozFeatureUnSupportedAdapters(in.ispType, chip.ssdid, chip.ssvid) != 0;
  std::string text = AdapterStatusText(in);
  // bufferSize counts a terminator as a C buffer would. Zero gives an empty text; otherwise at
  // most bufferSize - 1 characters are kept. The status refresh above happens either way.
  if (bufferSize == 0) return {};
  if (text.size() >= bufferSize) text.resize(bufferSize - 1);
  return text;
}

// ---- Tables ------------------------------------------------------------------------

const char* DataRateText(uint32_t speed) { return TextOf(kDataRates, speed, "Unknown"); }

// Width is bits 4 to 9 and speed is bits 0 to 3, so 0x0083 reads x8 and 8.0 Gbps.
const char* PcieWidthText(uint16_t linkWord) {
  return TextOf(kPcieWidths, (linkWord >> 4) & 0x3Fu, "Unknown Width");
}

const char* PcieSpeedText(uint16_t linkWord) { return TextOf(kPcieSpeeds, linkWord & 0x0Fu, "Unknown Speed"); }

bool ReportsPcieLinkData(uint16_t deviceId) {
  return std::find(kPcieLinkDataDeviceIds.begin(), kPcieLinkDataDeviceIds.end(), deviceId) !=
         kPcieLinkDataDeviceIds.end();
}

// Drivers from major version 9 on fill the supported-speed mask.
bool DriverReportsSupportedSpeeds(const std::string& driverVersion) {
  constexpr int kFirstDriverWithSpeedMask = 9;
  // Uses the firmware-version parser, so "9.1.2" passes, while a text that starts with a letter
  // gives major 0 and counts as having no mask.
  return FirmwareMajorVersion(driverVersion) >= kFirstDriverWithSpeedMask;
}

bool HasMultiBootCardClass(int ispType, uint16_t deviceId) {
  return std::find(kMultiBootIspTypes.begin(), kMultiBootIspTypes.end(), ispType) != kMultiBootIspTypes.end() ||
         std::find(kMultiBootDeviceIds.begin(), kMultiBootDeviceIds.end(), deviceId) != kMultiBootDeviceIds.end();
}

// The order decides the result: newer types through the mask or the defaults, then the NVRAM board
// override for types 10 and 11, then the KExx board table, then the ispType ranges. For example,
// ispType 12 with no special ids gives "2 4 8 Gbps".
std::string SupportedSpeedsText(const SupportedSpeedInputs& in) {
  if (in.ispType >= kIspTypeKFxx) {
    // A mask without any bit says nothing; the defaults apply as for old drivers.
    if (in.reportedMask.has_value() && (*in.reportedMask & 0xFFu) != 0) return SpeedMaskText(*in.reportedMask);
    return DefaultImageStatusFlashSpeeds(in);
  }
  if ((in.ispType == 10 || in.ispType == 11) && in.nvramSsdid == kDell2GBoard && in.nvramSsvid == kDellVendorId) {
    return "1 2 Gbps";
  }
  if (in.ispType == kIspTypeKExx) {
    if (const BoardSpeeds* board = FindBoardSpeeds(kKExxBoardSpeeds, in.chipSsdid, in.chipSsvid)) {
      if (board->fcOnly16G) {
        klog::AppLog(klog::kDebug, "is16GN4FCOnlyHBA detected (SSVID/SSDID = 0x%04x/0x%04x)",
                     unsigned{in.chipSsvid}, unsigned{in.chipSsdid});
      }
      return board->text;
    }
  }
  for (const IspTypeSpeeds& row : kSpeedsByIspType) {
    if (in.ispType >= row.firstIspType && in.ispType <= row.lastIspType) return row.text;
  }
  return "Unknown";
}

// ---- Displays --------------------------------------------------------------------

int PrintAdapterListBlock() {
  // Walks the list in its sorted order and prints a board header only when a port's serial differs
  // from the previous port's. Ports of one board are therefore grouped only when they are
  // adjacent. Each port's status query also refreshes its deviceStatus.
  HbaList& ports = MutableHbaList();
  if (ports.empty()) {
    klog::ConsolePrint("Corvane HBA not found!");
    return -1;
  }
  klog::ConsolePrint("%s", kDashLine);
  std::string previousSerial;
  int continuingPorts = 0;
  for (HBADeviceRecord& port : ports) {
    const std::string serial = SerialNumberOf(port);
    const std::string status = GetAdapterStatus(port, kStatusTextBufferDisplay);
    // Ports without a serial number are never shown as sharing a board.
    if (SameBoard(serial, previousSerial)) {
      ++continuingPorts;
    } else {
      klog::ConsolePrint("HBA Model %s (SN %s):", CleanModelText(port).c_str(),
                         serial.empty() ? kNotAvailable : serial.c_str());
    }
    const Wwn wwpn = port.WWPN();
    klog::ConsolePrint("  Port %d WWPN %02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X (HBA %ld) %s",
                       static_cast<int>(PhysicalPortNumberOf(port)), wwpn[0], wwpn[1], wwpn[2], wwpn[3], wwpn[4],
                       wwpn[5], wwpn[6], wwpn[7], static_cast<long>(port.instance), status.c_str());
    previousSerial = serial;
    // Flushed after each port, so its lines are written before the next port's library query.
    klog::FlushConsole();
  }
  klog::ConsolePrint("%s", kDashLine);
  // Counts boards, not ports: ports on boards A, A, B, C give 4 - 1 = 3.
  klog::ConsolePrint("Total Corvane HBA(s) : %d", static_cast<int>(ports.size()) - continuingPorts);
  klog::AppLog(klog::kDebug, "Total adapter with dual port : %d", continuingPorts);
  return 0;
}

// The sections print in a fixed order. The status line comes last, and its query updates the
// port's deviceStatus. Always returns 0.
int PrintHBAGenInfos(HBADeviceRecord& port) {
  const int ispType = IspTypeOf(port);
  const bool multiBoot = HasMultiBootCardClass(ispType, port.DeviceId());
  const std::string model = DisplayModelText(port);
  PrintIdentity(port, model);
  PrintAddresses(port, ispType);
  PrintVersions(port, ispType, multiBoot);
  PrintLink(port, ispType);
  PrintPci(port);
  klog::ConsolePrint("HBA Status                     : %s",
                     GetAdapterStatus(port, kStatusTextBufferDisplay).c_str());
  return 0;
}

// An allocation failure while building the texts is reported like the reader's own out-of-memory
// result, with status 10.
int DisplayHBAMBIVersion(HBADeviceRecord& port, InstalledMbiVersionReader readInstalled) {
  try {
    return ShowMbiVersion(port, readInstalled);
  } catch (const std::bad_alloc&) {
    klog::ConsolePrint("Memory allocation error!");
    return kStatusOutOfMemory;
  }
}

}  // namespace inventory
