/*
 * Parses chained PCI expansion ROM images, personalises them for one adapter and checks that a
 * chain fits an adapter. Each image has a 0x55 0xAA header that points to a "PCIR" data structure.
 * ReadRomImage decodes one header, ReadChainImage adds the length checks a walk needs, and
 * WalkRomChain steps from image to image by each image's length until one carries the last-image
 * indicator, handing each image to a handler. The personalisation and validation entry points
 * supply handlers that dispatch on code type: common x86 images get several fields and their
 * checksum rewritten, while EFI and FCode images get their device id rewritten or compared. A
 * personalised x86 image must have its checksum recomputed before it is validated.
 */
#include "formats/pci_rom_image.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <vector>

#include "formats/chip_table.h"
#include "log/log.h"
#include "sdm/sdm_api.h"

namespace update {
namespace {

// First two bytes of every ROM image header; ReadRomImage and ReadRomHeaderFromFile refuse any
// image that lacks them.
constexpr uint8_t kRomSignature0 = 0x55;
constexpr uint8_t kRomSignature1 = 0xAA;
// Four characters that must open the PCI data structure the header points to.
constexpr std::string_view kPcirSignature = "PCIR";
// Text at rom::kModelMarker that tells a common x86 image, whose personalisation fields may be
// rewritten, from a standard one.
constexpr std::string_view kCommonBiosMarker = "MODL";
// Prefix that HardwareTypeText strips from a chip name, so "ISPD005S" becomes "D005S".
constexpr std::string_view kChipTypePrefix = "ISP";
constexpr std::size_t kHardwareTypeMax = 9;
// Length of the chip code, the first four characters of a hardware type; it is also the width of
// the hardware type field in a common x86 image.
constexpr std::size_t kChipCodeSize = 4;
// A name of rom::kModelNameSize characters or more loses its tail, so the field's final byte is
// left for the blank.
constexpr std::size_t kModelNameMax = rom::kModelNameSize - 1;  // then a blank
// A common x86 image must hold every field the personalisation writes.
constexpr std::size_t kCommonFieldsEnd = rom::kModelName + rom::kModelNameSize;

// ---- Tables ------------------------------------------------------------------

struct AdapterTypeCode {
  // Full hardware type text as HardwareTypeText returns it, compared whole, so "D005S" and "D005"
  // are separate rows.
  std::string_view hardwareType;
  // Byte that PersonaliseX86 writes at rom::kAdapterTypeCode.
  uint8_t code;
};

// Adapter type code that a common x86 image carries, by the adapter's hardware type.
constexpr auto kAdapterTypeCodes = std::to_array<AdapterTypeCode>({
    {"D002", 0x15}, {"D004", 0x1A}, {"D005", 0x1D}, {"D005S", 0x21}, {"D00A", 0x22}, {"D00B", 0x25},
    {"D008", 0x1F}, {"D009", 0x20}, {"D00D", 0x29}, {"D00E", 0x28}, {"D00F", 0x2F}, {"D010", 0x31},
    {"D011", 0x32}, {"D013", 0x33}, {"D016", 0x40}, {"D01C", 0x40}, {"D01D", 0x40}, {"D01E", 0x40},
    {"D01F", 0x40}, {"D020", 0x40}, {"D021", 0x40}, {"D022", 0x40}, {"D023", 0x40}, {"D024", 0x40},
    {"D025", 0x40}, {"D026", 0x40}, {"D027", 0x40}, {"D028", 0x40}, {"D029", 0x40}, {"D02A", 0x40},
    {"D02B", 0x40}, {"D02C", 0x40}, {"D033", 0x40}, {"D034", 0x40}, {"D035", 0x40}, {"D019", 0x41},
    {"D01B", 0x44},
});

// The same for the iSCSI chips.
constexpr auto kIscsiAdapterTypeCodes = std::to_array<AdapterTypeCode>({
    {"D013", 0x33}, {"D014", 0x35}, {"D017", 0x40}, {"D01A", 0x42},
});
// Device ids that the iSCSI personalisation writes.
constexpr auto kIscsiDeviceIds = std::to_array<uint16_t>({0xD011, 0xD013, 0xD014, 0xD017, 0xD01A});

// Which adapter type codes a common x86 image may carry for an adapter. The
// first row whose hardware types match decides.
enum class CodeRule {
  kRejectListed,    // the codes listed are refused
  kRejectUnlisted,  // only the codes listed are accepted
  kAcceptAll,
  // Used by the last row, so a hardware type no other row names has every code refused.
  kRejectAll,
};
// One row of the table that Validate consults for a common x86 image; RuleFor takes the first row
// that RuleApplies to the adapter.
struct AdapterTypeRule {
  std::vector<std::string_view> hardwareTypes;  // empty: any other
  bool wholeText;                               // match the whole text, not its chip code
  CodeRule rule;
  // Codes that kRejectListed and kRejectUnlisted look up; ignored by kAcceptAll and kRejectAll.
  std::vector<uint8_t> codes;
  // When the row refuses a code, Validate logs the hardware type and the refused code.
  bool traceRejectedCode;
};

// Built once on first call as a function-local static and shared by every later Validate call.
const std::vector<AdapterTypeRule>& AdapterTypeRules() {
  using enum CodeRule;
  // Whole-text rows compare the entire text, so "D005X" matches neither D005 row; since no
  // chip-code row lists D005, it falls to the last row and every code is refused.
  static const std::vector<AdapterTypeRule> rules = {
      {{"D005S", "D005s"}, true, kRejectUnlisted, {0x21}, false},
      {{"D005"}, true, kRejectUnlisted, {0x1F, 0x1D}, false},
      {{"D002", "D003", "D004", "D020", "D028", "D02C"}, false, kRejectListed, {0x1F, 0x20}, false},
      {{"D00A", "D00B", "D00C", "D00D", "D00E"}, false, kRejectListed, {0x1F, 0x20, 0x1D, 0x21, 0x31}, false},
      {{"D008", "D009"}, false, kRejectUnlisted, {0x1F, 0x20}, false},
      {{"D00F"}, false, kRejectListed, {0x1F, 0x20, 0x1D, 0x21, 0x22, 0x25, 0x28, 0x29, 0x31}, false},
      {{"D010"}, false, kRejectListed, {0x1F, 0x20, 0x1D, 0x21, 0x22, 0x25, 0x28, 0x29}, false},
      {{"D011"}, false, kRejectListed, {0x1F, 0x20, 0x1D, 0x21, 0x22, 0x25, 0x28, 0x29, 0x31, 0x2F}, false},
      {{"D013", "D014"},
       false,
       kRejectListed,
       {0x1F, 0x20, 0x1D, 0x21, 0x22, 0x25, 0x28, 0x29, 0x31, 0x2F, 0x32},
       true},
      {{"D01C", "D016", "D017"}, false, kAcceptAll, {}, false},
      {{"D019", "D01A", "D01B"},
       false,
       kRejectListed,
       {0x1F, 0x20, 0x1D, 0x21, 0x22, 0x25, 0x28, 0x29, 0x31, 0x2F, 0x32, 0x33, 0x40},
       false},
      // Every KFxx and KGxx chip but the three that fall in the D002 row above.
      {{"D01D", "D01E", "D01F", "D021", "D022", "D023", "D024", "D025", "D026", "D027", "D029", "D02A", "D02B",
        "D033", "D034", "D035"},
       false,
       kRejectListed,
       {0x1F, 0x20, 0x1D, 0x21, 0x22, 0x25, 0x28, 0x29, 0x31, 0x2F, 0x32, 0x33},
       false},
      {{}, false, kRejectAll, {}, false},
  };
  return rules;
}

// Chips for which the maker ships a common EFI or FCode image.
constexpr auto kCommonEfiChips = std::to_array<uint16_t>({
    0xD00A, 0xD00B, 0xD009, 0xD00D, 0xD00E, 0xD00F, 0xD010, 0xD011, 0xD013, 0xD016, 0xD01D, 0xD01E,
    0xD01F, 0xD020, 0xD021, 0xD022, 0xD023, 0xD024, 0xD025, 0xD027, 0xD029, 0xD02B,
});
// Not the same set as kCommonEfiChips: D019, D01B, D026 and D02A appear only here, while D021,
// D022 and D024 appear only there.
constexpr auto kCommonFCodeChips = std::to_array<uint16_t>({
    0xD00A, 0xD00B, 0xD009, 0xD00D, 0xD00E, 0xD00F, 0xD010, 0xD011, 0xD013, 0xD016, 0xD019, 0xD01B,
    0xD01D, 0xD01E, 0xD01F, 0xD020, 0xD023, 0xD025, 0xD026, 0xD027, 0xD029, 0xD02A, 0xD02B,
});

// The FCode images of the D01C, KFxx and KGxx chips carry a device id of
// their own instead of the chip's: the chip code with its leading D made F.
struct FCodeDeviceId {
  uint16_t chipDeviceId;
  uint16_t fcodeDeviceId;
};
// Looked up by FCodeDeviceIdOfChip; a chip missing here keeps its own device id in FCode images.
constexpr auto kFCodeDeviceIds = std::to_array<FCodeDeviceId>({
    {0xD01C, 0xF01C},                                                                      // KExx
    {0xD01D, 0xF01D}, {0xD01E, 0xF01E}, {0xD01F, 0xF01F}, {0xD020, 0xF020}, {0xD021, 0xF021},  // KFxx
    {0xD022, 0xF022}, {0xD023, 0xF023}, {0xD024, 0xF024}, {0xD033, 0xF033}, {0xD034, 0xF034},
    {0xD025, 0xF025}, {0xD026, 0xF026}, {0xD027, 0xF027}, {0xD028, 0xF028}, {0xD029, 0xF029},  // KGxx
    {0xD02A, 0xF02A}, {0xD02B, 0xF02B}, {0xD02C, 0xF02C}, {0xD035, 0xF035},
});

// Indexed in DumpRomHeader by device id minus kDataImageVpd, for the ids that IsThisPciImage
// treats as data images.
constexpr auto kDataImageNames = std::to_array<const char*>({"(VPD data)", "(D001 firmware)", "(D002 firmware)"});
// Indexed in DumpRomHeader by code type; a code type past the table prints no name.
constexpr auto kCodeTypeNames =
    std::to_array<const char*>({"(Intel X86 PC compatible)", "(PCI Open firmware)", "(HP PA RISC)", "(EFI driver)"});

// ---- Small helpers -----------------------------------------------------------

// The chip code part of a hardware type ("D005" of "D005S").
std::string_view ChipCode(std::string_view hardwareType) { return hardwareType.substr(0, kChipCodeSize); }

// The device id that the first 4 characters of a hardware type spell in
// hexadecimal; nothing when they do not.
std::optional<uint16_t> ParseChipDeviceId(std::string_view hardwareType) {
  // "D005S" gives "D005"; a text shorter than four characters fails here.
  const std::string_view code = ChipCode(hardwareType);
  if (code.size() != kChipCodeSize) return std::nullopt;
  uint16_t id = 0;
  // Base 16 accepts upper and lower case digits, so "d01c" and "D01C" both give 0xD01C.
  const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), id, 16);
  // The whole chip code must be digits: "D0X5" stops at the X and is refused.
  if (error != std::errc() || end != code.data() + code.size()) return std::nullopt;
  return id;
}

template <std::size_t N>
bool Contains(const std::array<uint16_t, N>& ids, uint16_t id) {
  return std::ranges::find(ids, id) != ids.end();
}

// Whether `text` stands at `offset`; false when it would reach past the buffer.
bool HasTextAt(std::span<const uint8_t> buffer, std::size_t offset, std::string_view text) {
  // The subtraction form keeps offset plus size from overflowing; an offset right at the end still
  // matches an empty text.
  if (offset > buffer.size() || buffer.size() - offset < text.size()) return false;
  return std::equal(text.begin(), text.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

// Up to `size` characters at `offset`, cut at the first zero byte.
std::optional<std::string_view> CTextAt(std::span<const uint8_t> buffer, std::size_t offset, std::size_t size) {
  // Same guard as HasTextAt: all size bytes must exist, even when a zero ends the text early.
  if (offset > buffer.size() || buffer.size() - offset < size) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(buffer.data() + offset), size);
  // With no zero byte, find gives npos and the whole size is kept.
  return text.substr(0, text.find('\0'));
}

std::string_view CutAtZero(std::string_view text) { return text.substr(0, text.find('\0')); }

// The size of the x86 image at `offset` by its length byte; nothing when the
// image is empty or reaches past the buffer.
std::optional<std::size_t> X86ImageSize(std::span<const uint8_t> buffer, std::size_t offset) {
  // The length byte at rom::kX86Length must itself lie inside the buffer, hence the strict
  // comparison.
  if (offset >= buffer.size() || buffer.size() - offset <= rom::kX86Length) return std::nullopt;
  // A length byte of 3 gives 3 * rom::kUnit bytes; a zero byte gives zero and is refused below, as
  // is an image longer than the rest of the buffer.
  const std::size_t size = std::size_t{buffer[offset + rom::kX86Length]} * rom::kUnit;
  if (size == 0 || buffer.size() - offset < size) return std::nullopt;
  return size;
}

// The value of the last byte that makes the x86 image's bytes sum to 0.
std::optional<uint8_t> X86ChecksumByte(std::span<const uint8_t> buffer, std::size_t offset) {
  const std::optional<std::size_t> size = X86ImageSize(buffer, offset);
  if (!size) return std::nullopt;
  const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(offset);
  // Sums every byte but the last with wrapping 8-bit addition, then negates. For example, bytes
  // summing to 0x1F3 leave a running total of 0xF3, and the result 0x0D makes the full sum 0x100,
  // which wraps to 0.
  const auto sum = std::accumulate(first, first + static_cast<std::ptrdiff_t>(*size - 1), uint8_t{0},
                                   [](uint8_t total, uint8_t byte) { return static_cast<uint8_t>(total + byte); });
  return static_cast<uint8_t>(-sum);
}

bool X86ChecksumRight(std::span<const uint8_t> buffer, std::size_t offset) {
  const std::optional<uint8_t> checksum = X86ChecksumByte(buffer, offset);
  // Reached only when X86ChecksumByte succeeded, so X86ImageSize succeeds too and the index stays
  // inside the buffer.
  return checksum && buffer[offset + *X86ImageSize(buffer, offset) - 1] == *checksum;
}

// ---- x86 personalisation -----------------------------------------------------

// What differs between the FC and the iSCSI personalisation of a common x86 image.
struct X86Personality {
  // Function name used in log lines.
  const char* name;
  // Table that supplies the adapter type code.
  std::span<const AdapterTypeCode> codes;
  // Decides whether the parsed device id may be written: FC asks the chip table, iSCSI accepts
  // only kIscsiDeviceIds.
  bool (*isKnownDevice)(uint16_t deviceId);
};

bool IsChipTableDevice(uint16_t deviceId) { return inventory::FindChipType(deviceId) != nullptr; }
bool IsIscsiDevice(uint16_t deviceId) { return Contains(kIscsiDeviceIds, deviceId); }

constexpr X86Personality kFcPersonality{"UpdateImage", kAdapterTypeCodes, &IsChipTableDevice};
constexpr X86Personality kIscsiPersonality{"UpdateiSCSIImage", kIscsiAdapterTypeCodes, &IsIscsiDevice};

void WriteModelName(std::span<uint8_t> image, std::string_view modelName) {
  // The whole field is rewritten: zeroed, then up to kModelNameMax characters, then a blank right
  // after them. An empty name leaves a blank in the first byte and zeros after it, and a name is
  // cut at its first zero byte.
  const std::span<uint8_t> field = image.subspan(rom::kModelName, rom::kModelNameSize);
  std::ranges::fill(field, uint8_t{0});
  const std::string_view name = CutAtZero(modelName).substr(0, kModelNameMax);
  std::ranges::copy(name, field.begin());
  field[name.size()] = ' ';
}

// `image` starts at the image; its fields were checked to fit.
int PersonaliseX86(const X86Personality& personality, uint16_t ssvid, std::span<uint8_t> image,
                   std::string_view modelName, std::string_view chipType) {
  // The image must reach past the model name field, the furthest field written; a shorter image is
  // refused before any byte changes.
  if (image.size() < kCommonFieldsEnd) return kRomUnknownHardware;
  int status = kRomOk;
  WriteModelName(image, modelName);

  // "ISPD005S" gives hardwareType "D005S" and code "D005", which fills the four-byte field; a
  // shorter code leaves zero padding.
  const std::string hardwareType = HardwareTypeText(chipType);
  const std::string_view code = CutAtZero(ChipCode(hardwareType));
  std::ranges::fill(image.subspan(rom::kHardwareType, kChipCodeSize), uint8_t{0});
  std::ranges::copy(code, image.begin() + rom::kHardwareType);

  // Searched by whole text, so "D005S" finds its own code 0x21 rather than the 0x1D of D005.
  const auto row = std::ranges::find(personality.codes, std::string_view(hardwareType), &AdapterTypeCode::hardwareType);
  if (row != personality.codes.end()) {
    image[rom::kAdapterTypeCode] = row->code;
  } else {
    // The unknown type is logged, but the remaining fields are still written and the status
    // carries the failure.
    klog::AppLog(klog::kError, "%s: Unknown hardware type (%s)!", personality.name, hardwareType.c_str());
    status = kRomUnknownHardware;
  }

  // The subsystem vendor id is written little-endian even when the hardware type was unknown.
  sdm::WriteLe16(image, rom::kSubsystemVendorId, ssvid);
  // "D005S" is a D005 board: the device id comes from the chip code.
  const std::optional<uint16_t> deviceId = ParseChipDeviceId(hardwareType);
  // The device id is written only when the chip code parses and the personality knows it;
  // otherwise the old id stays and the result is kRomUnknownHardware.
  if (deviceId && personality.isKnownDevice(*deviceId)) {
    sdm::WriteLe16(image, rom::kPciDeviceId, *deviceId);
  } else {
    status = kRomUnknownHardware;
  }
  return status;
}

// ---- Adapter type rules ------------------------------------------------------

bool RuleApplies(const AdapterTypeRule& rule, std::string_view hardwareType) {
  // An empty list marks the catch-all row.
  if (rule.hardwareTypes.empty()) return true;
  // Whole-text rows compare exact text, case included; the D005S row lists both spellings.
  const std::string_view compared = rule.wholeText ? hardwareType : ChipCode(hardwareType);
  return std::ranges::find(rule.hardwareTypes, compared) != rule.hardwareTypes.end();
}

bool RuleRejects(const AdapterTypeRule& rule, uint8_t code) {
  const bool listed = std::ranges::find(rule.codes, code) != rule.codes.end();
  switch (rule.rule) {
    case CodeRule::kRejectListed: return listed;
    case CodeRule::kRejectUnlisted: return !listed;
    case CodeRule::kAcceptAll: return false;
    case CodeRule::kRejectAll: return true;
  }
  // Reached by none of the four enumerators; any other value is refused.
  return true;
}

const AdapterTypeRule& RuleFor(std::string_view hardwareType) {
  const std::vector<AdapterTypeRule>& rules = AdapterTypeRules();
  // Dereferenced without an end check because the final row of AdapterTypeRules has no hardware
  // types, so find_if always stops on some row. For example, "D01C" stops at the accept-all row
  // and "D0FF" at the last row.
  return *std::ranges::find_if(rules, [&](const AdapterTypeRule& rule) { return RuleApplies(rule, hardwareType); });
}

// ---- Chain walk --------------------------------------------------------------


enum class ChainEnd { kLastImage, kNoLastImage, kStopped };

// Result of WalkRomChain. The next field depends on end: past the last image for kLastImage, the
// offset of the image whose handler failed for kStopped, and the offset where no further image
// could be read for kNoLastImage.
struct ChainWalk {
  ChainEnd end = ChainEnd::kNoLastImage;
  int status = kRomOk;         // of the handler that stopped the walk
  std::size_t next = 0;        // after the last image
};

// Hands every image of the chain at `start` to `handle` (int(const RomImage&)),
// which stops the walk with a status other than 0.
template <typename Handler>
ChainWalk WalkRomChain(std::span<const uint8_t> buffer, std::size_t start, Handler&& handle) {
  std::size_t position = start;
  // ReadChainImage refuses zero-length images, so each pass advances position and the loop ends.
  while (const std::optional<RomImage> image = ReadChainImage(buffer, position)) {
    const int status = handle(*image);
    if (status != kRomOk) return {ChainEnd::kStopped, status, position};
    // The length comes from the header read before the handler ran, so a handler that rewrites the
    // image does not change where the walk goes next.
    position += image->Length();
    // The indicator is checked after the handler, so the last image is handled too.
    if (image->IsLast()) return {ChainEnd::kLastImage, kRomOk, position};
  }
  return {ChainEnd::kNoLastImage, kRomOk, position};
}

std::string HardwareTypeOfChip(uint16_t chipDeviceId) {
  // Passes the chip table name through HardwareTypeText, dropping an ISP prefix and cutting the
  // result to kHardwareTypeMax characters.
  return HardwareTypeText(inventory::ChipNameUpper(chipDeviceId));
}

// ---- Chain personalisation ---------------------------------------------------

struct ChainPersonality {
  const char* name;
  // Refers to one of the two constexpr x86 personalities, chosen by the public entry point.
  const X86Personality& x86;
};

// The fields that decide how a chain is walked; personalising an image must
// not change them.
bool SameChainFields(const RomImage& before, const std::optional<RomImage>& after) {
  // These four fields set where the PCI data lies, the image length and whether the walk stops; an
  // empty after, meaning no readable header, counts as changed.
  return after && after->dataOffset == before.dataOffset && after->lengthUnits == before.lengthUnits &&
         after->codeType == before.codeType && after->indicator == before.indicator;
}

int PersonaliseX86InChain(const ChainPersonality& chain, std::span<uint8_t> buffer, const RomImage& image,
                          uint16_t ssvid, const std::string& chipType, std::string_view modelName) {
  // Computed once and shared by both Validate calls below.
  const std::string hardwareType = HardwareTypeText(chipType);
  // A standard image holds code where a common one holds the fields: it is
  // checked, never rewritten.
  if (!isCommonBIOSImage(buffer, image.offset)) {
    const int status = Validate(buffer, hardwareType, image.offset);
    if (status != kRomOk) klog::CoreTrace(klog::kDebug, "%s: Unable to Validate for BIOS", chain.name);
    return status;
  }
  // The checksum byte must lie in this image, not in what follows it.
  const std::optional<std::size_t> x86Size = X86ImageSize(buffer, image.offset);
  // X86ImageSize refuses an image cut short by the buffer end; the second test also refuses an x86
  // length byte larger than the chain header's length.
  if (!x86Size || *x86Size > image.Length()) {
    klog::CoreTrace(klog::kDebug, "%s: Unable to Compute Checksum for BIOS", chain.name);
    return kRomBadChecksum;
  }
  // The span runs from the image to the buffer's end; PersonaliseX86 only needs it to hold the
  // common fields.
  int status = PersonaliseX86(chain.x86, ssvid, buffer.subspan(image.offset), modelName, chipType);
  if (status != kRomOk) {
    klog::CoreTrace(klog::kDebug, "%s: Unable to update BIOS boot code", chain.name);
    return status;
  }
  // Must come after personalisation: the fields just written change the byte sum, and the last
  // byte is recomputed so the image sums to zero again.
  if (!ComputeChecksum(true, buffer, image.offset)) {
    klog::CoreTrace(klog::kDebug, "%s: Unable to Compute Checksum for BIOS", chain.name);
    return kRomBadChecksum;
  }
  // Rechecks the adapter type code just written against the rules, and the new checksum.
  status = Validate(buffer, hardwareType, image.offset);
  if (status != kRomOk) {
    klog::CoreTrace(klog::kDebug, "%s: Unable to Validate for BIOS", chain.name);
    return status;
  }
  // Rereads the header from the bytes just written; a changed header would make the walk's next
  // step wrong.
  if (!SameChainFields(image, ReadRomImage(buffer, image.offset))) {
    klog::CoreTrace(klog::kDebug, "%s: Unable to update BIOS boot code", chain.name);
    return kRomNotPciImage;
  }
  klog::CoreTrace(klog::kDebug, "%s: BIOS image header/data updated successfully.", chain.name);
  return kRomOk;
}

int PersonaliseChain(const ChainPersonality& chain, std::span<uint8_t> buffer, std::size_t start, uint16_t ssvid,
                     uint16_t ssdid, uint16_t chipDeviceId, std::string_view modelName) {
  // The start must hold a readable image of an accepted kind, otherwise nothing is written.
  if (!IsThisPciImage(buffer, start)) return kRomNotPciImage;
  // The uppercase chip name goes both to x86 personalisation and to the EFI and FCode writers.
  const std::string chipType = inventory::ChipNameUpper(chipDeviceId);
  const ChainWalk walk = WalkRomChain(buffer, start, [&](const RomImage& image) {
    int status = kRomOk;
    // A nonzero status from any branch stops the walk; PXE images and unknown code types pass
    // untouched.
    switch (image.codeType) {
      case kCodeTypeX86:
        return PersonaliseX86InChain(chain, buffer, image, ssvid, chipType, modelName);
      case kCodeTypePxe:
        klog::CoreTrace(klog::kDebug, "%s: Not Updating PXE Image", chain.name);
        return kRomOk;
      case kCodeTypeEfi:
        status = UpdateImageEFI(ssdid, ssvid, buffer, chipType, image.offset);
        if (status != kRomOk) klog::CoreTrace(klog::kDebug, "%s: Unable to update EFI boot code", chain.name);
        return status;
      case kCodeTypeFCode:
        status = updateImageFCode(ssdid, ssvid, buffer, chipType, image.offset);
        if (status != kRomOk) klog::CoreTrace(klog::kDebug, "%s: Unable to update FCode boot code", chain.name);
        return status;
      default:
        return kRomOk;
    }
  });
  // A stopped walk reports the handler's status. A chain that ends without a last-image indicator
  // gives kRomNotPciImage, though earlier images may already have been rewritten.
  switch (walk.end) {
    case ChainEnd::kLastImage: return kRomOk;
    case ChainEnd::kStopped: return walk.status;
    case ChainEnd::kNoLastImage: break;
  }
  klog::CoreTrace(klog::kDebug, "%s: Last Image not found", chain.name);
  return kRomNotPciImage;
}

// ---- Chain validation --------------------------------------------------------

struct ChainValidation {
  const char* name;
  bool traceFailures;  // name checksum and device failures in the trace
};

template <typename ImageValidator>
int ValidateChain(const ChainValidation& chain, std::span<const uint8_t> buffer, std::size_t start,
                  ImageValidator&& validate) {
  // Returns 1 only when the walk reaches an image marked last with every image accepted. A
  // rejected image or a broken chain gives 0, and the status itself survives only in the trace.
  const ChainWalk walk = WalkRomChain(buffer, start, [&](const RomImage& image) {
    const int status = validate(image);
    if (chain.traceFailures && status == kRomBadChecksum) {
      klog::CoreTrace(klog::kDebug, "%s: [ERROR] ERROR_MISMATCH_CHECKSUM", chain.name);
    } else if (chain.traceFailures && status == kRomNotForAdapter) {
      klog::CoreTrace(klog::kDebug, "%s: [ERROR] ERROR_INVALID_SSID", chain.name);
    }
    return status;
  });
  if (walk.end == ChainEnd::kNoLastImage) klog::CoreTrace(klog::kDebug, "%s: Last Image not found\n", chain.name);
  return walk.end == ChainEnd::kLastImage ? 1 : 0;
}

// FC and iSCSI chains: x86 images as they are, EFI and FCode images by device.
int ValidateBootCodeChain(const ChainValidation& chain, std::span<const uint8_t> buffer, std::size_t start,
                          uint16_t chipDeviceId) {
  // Built once from the chip id and reused for every image of the chain.
  const std::string hardwareType = HardwareTypeOfChip(chipDeviceId);
  return ValidateChain(chain, buffer, start, [&](const RomImage& image) {
    // x86 and PXE images fall to the default branch and are accepted without checks.
    switch (image.codeType) {
      case kCodeTypeEfi: return validateEFI(buffer, hardwareType, image.offset);
      case kCodeTypeFCode: return validateFCode(buffer, hardwareType, image.offset);
      default: return kRomOk;
    }
  });
}

// D015 boards accept boot code of any device id.
constexpr uint16_t kAnyDeviceNicChip = 0xD015;

int ValidateNicFCode(const RomImage& image, uint16_t chipDeviceId) {
  // Any FCode image passes on these boards; otherwise the header device id must equal the chip id
  // exactly, with no FCode id mapping.
  if (chipDeviceId == kAnyDeviceNicChip) return kRomOk;
  return image.deviceId == chipDeviceId ? kRomOk : kRomWrongDevice;
}

}  // namespace

// ---- Reading images ----------------------------------------------------------

std::optional<RomImage> ReadRomImage(std::span<const uint8_t> buffer, std::size_t offset) {
  // A whole header must lie at offset before the signature and data pointer are read.
  if (offset > buffer.size() || buffer.size() - offset < rom::kHeaderSize) return std::nullopt;
  if (buffer[offset] != kRomSignature0 || buffer[offset + 1] != kRomSignature1) return std::nullopt;
  const std::size_t dataOffset = *sdm::ReadLe16(buffer, offset + rom::kDataOffset);
  // The data pointer is relative to the image start; data is its absolute offset in the buffer.
  const std::size_t data = offset + dataOffset;
  // Both checks use the subtraction form so a large pointer cannot overflow; the whole PCI data
  // structure must fit in the buffer for the reads below.
  if (buffer.size() - offset < dataOffset || buffer.size() - data < pcir::kSize) return std::nullopt;
  if (!HasTextAt(buffer, data, kPcirSignature)) return std::nullopt;
  RomImage image;
  image.offset = offset;
  image.dataOffset = dataOffset;
  image.vendorId = *sdm::ReadLe16(buffer, data + pcir::kVendorId);
  image.deviceId = *sdm::ReadLe16(buffer, data + pcir::kDeviceId);
  image.lengthUnits = *sdm::ReadLe16(buffer, data + pcir::kImageLength);
  image.revision = *sdm::ReadLe16(buffer, data + pcir::kRevision);
  // The code type and indicator are single bytes; the other fields are little-endian 16-bit
  // values.
  image.codeType = buffer[data + pcir::kCodeType];
  image.indicator = buffer[data + pcir::kIndicator];
  return image;
}

std::optional<RomImage> ReadChainImage(std::span<const uint8_t> buffer, std::size_t offset) {
  if (!IsThisPciImage(buffer, offset)) return std::nullopt;
  // IsThisPciImage has already parsed this header, so image holds a value here.
  std::optional<RomImage> image = ReadRomImage(buffer, offset);
  const std::size_t length = image->Length();
  // A zero length would stop the walk from advancing, and a length past the buffer end would give
  // no valid next offset.
  if (length == 0 || buffer.size() - offset < length) return std::nullopt;
  // The PCI data must lie within the image itself, not just within the buffer.
  if (image->dataOffset > length || length - image->dataOffset < pcir::kSize) return std::nullopt;
  return image;
}

int IsThisPciImage(std::span<const uint8_t> buffer, std::size_t offset) {
  const std::optional<RomImage> image = ReadRomImage(buffer, offset);
  if (!image) return 0;
  // Device ids from kDataImageVpd to kDataImageD002Firmware mark data images, which are accepted
  // whatever their code type.
  const bool dataImage = image->deviceId >= kDataImageVpd && image->deviceId <= kDataImageD002Firmware;
  // Other images are accepted only with a code type up to kCodeTypeEfi.
  return dataImage || image->codeType <= kCodeTypeEfi ? 1 : 0;
}

std::optional<std::size_t> FindRomChainEnd(std::span<const uint8_t> buffer, std::size_t start) {
  // The handler accepts everything, so only the chain structure decides the result.
  const ChainWalk walk = WalkRomChain(buffer, start, [](const RomImage&) { return kRomOk; });
  // A chain with no image marked last has no end offset.
  if (walk.end != ChainEnd::kLastImage) return std::nullopt;
  return walk.next;
}

// Returns 1 when both the header and the PCI data structure are read and their signatures match.
// Otherwise it logs the step that failed and returns 0, with out holding whatever was read up to
// then.
int ReadRomHeaderFromFile(std::istream& file, RomHeaderBytes& out, std::streamoff base) {
  auto readInto = [&file](auto& bytes) {
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Exactly the array's size must be read; a short read counts as failure.
    return file.gcount() == static_cast<std::streamsize>(bytes.size());
  };
  if (!readInto(out.header)) {
    klog::AppLog(klog::kError, "Failed to read header from file!");
    return 0;
  }
  if (out.header[0] != kRomSignature0 || out.header[1] != kRomSignature1) {
    klog::AppLog(klog::kError, "Failed to recognize header signature!");
    return 0;
  }
  // The pointer is relative to base, the file offset where the image begins; the seek is absolute,
  // so the current read position does not matter.
  const uint16_t pointer = *sdm::ReadLe16(out.header, rom::kDataOffset);
  if (!file.seekg(base + pointer)) {
    klog::AppLog(klog::kError, "Failed to wind file to data!");
    return 0;
  }
  if (!readInto(out.data)) {
    klog::AppLog(klog::kError, "Failed to read data from file!");
    return 0;
  }
  // The signature is expected at pcir::kSignature within the data bytes just read.
  if (!HasTextAt(out.data, pcir::kSignature, kPcirSignature)) {
    klog::AppLog(klog::kError, "Failed to recognize data signature!");
    return 0;
  }
  return 1;
}

void DumpRomHeader(const RomHeaderBytes& image, int imageNumber) {
  const std::span<const uint8_t> data = image.data;
  // Every field is read from the PCI data bytes; the header bytes are not used.
  const unsigned deviceId = *sdm::ReadLe16(data, pcir::kDeviceId);
  const unsigned revision = *sdm::ReadLe16(data, pcir::kRevision);
  const uint8_t codeType = data[pcir::kCodeType];
  const bool last = (data[pcir::kIndicator] & pcir::kLastImage) != 0;
  const char* dataImageName =
      deviceId >= kDataImageVpd && deviceId <= kDataImageD002Firmware ? kDataImageNames[deviceId - kDataImageVpd] : "";
  const char* codeTypeName = codeType < kCodeTypeNames.size() ? kCodeTypeNames[codeType] : "";

  klog::CoreTrace(klog::kDebug, "Image %d  %s", imageNumber, last ? "(Last)" : "(More)");
  klog::CoreTrace(klog::kDebug, "Signature %.4s", reinterpret_cast<const char*>(data.data()));
  klog::CoreTrace(klog::kDebug, "Vendor Id %04X", unsigned{*sdm::ReadLe16(data, pcir::kVendorId)});
  klog::CoreTrace(klog::kDebug, "Device Id %04X %s", deviceId, dataImageName);
  // The high byte prints as major and the low byte as minor, so 0x0102 prints "01.02".
  klog::CoreTrace(klog::kDebug, "Revision  %02d.%02d", static_cast<int>(revision >> 8),
                  static_cast<int>(revision & 0xFF));
  // The length field counts units of rom::kUnit: a field of 4 prints 4 * rom::kUnit bytes.
  klog::CoreTrace(klog::kDebug, "Length    %d bytes",
                  static_cast<int>(std::size_t{*sdm::ReadLe16(data, pcir::kImageLength)} * rom::kUnit));
  klog::CoreTrace(klog::kDebug, "Code Type %02X  %s", unsigned{codeType}, codeTypeName);
}

// ---- Checksum and common images ----------------------------------------------

int ComputeChecksum(bool update, std::span<uint8_t> buffer, std::size_t offset) {
  // Returns 0 when the x86 length byte gives an empty or out-of-range image. With update true the
  // last byte is overwritten and the result is 1; with update false the stored byte is only
  // compared.
  const std::optional<uint8_t> checksum = X86ChecksumByte(buffer, offset);
  if (!checksum) return 0;
  // The checksum is the last byte of the image as measured by its x86 length byte, not by the PCI
  // data length.
  uint8_t& last = buffer[offset + *X86ImageSize(buffer, offset) - 1];
  if (update) last = *checksum;
  return last == *checksum ? 1 : 0;
}

int isCommonBIOSImage(std::span<const uint8_t> buffer, std::size_t offset) {
  // Returns 1 only when the marker lies fully inside the buffer at offset plus rom::kModelMarker.
  return offset <= buffer.size() && HasTextAt(buffer, offset + rom::kModelMarker, kCommonBiosMarker) ? 1 : 0;
}

std::string HardwareTypeText(std::string_view chipType) {
  // Only a leading prefix is removed: "ISPD005S" becomes "D005S", "D005S" stays as it is, and a
  // longer result is cut to kHardwareTypeMax characters.
  if (chipType.starts_with(kChipTypePrefix)) chipType.remove_prefix(kChipTypePrefix.size());
  return std::string(chipType.substr(0, kHardwareTypeMax));
}

// ---- x86 personalisation and validation ---------------------------------------

int UpdateImage(uint16_t /*ssdid*/, uint16_t ssvid, std::span<uint8_t> buffer, std::string_view modelName,
                std::string_view chipType, std::size_t offset) {
  // Keeps the subspan offset in range; ssdid is ignored, and an offset at the very end gives an
  // empty span that PersonaliseX86 refuses by size.
  if (offset > buffer.size()) return kRomUnknownHardware;
  return PersonaliseX86(kFcPersonality, ssvid, buffer.subspan(offset), modelName, chipType);
}

int UpdateiSCSIImage(uint16_t /*ssdid*/, uint16_t ssvid, std::span<uint8_t> image, std::string_view modelName,
                     std::string_view chipType) {
  // The span must already start at the image; no offset is applied.
  return PersonaliseX86(kIscsiPersonality, ssvid, image, modelName, chipType);
}

int Validate(std::span<const uint8_t> buffer, std::string_view hardwareTypeText, std::size_t offset) {
  // The argument may carry the ISP prefix; it is normalised before either check.
  const std::string hardwareType = HardwareTypeText(hardwareTypeText);
  klog::CoreTrace(klog::kDebug, "Validate: Adapter HW Type: %s", hardwareType.c_str());
  if (!isCommonBIOSImage(buffer, offset)) {
    klog::CoreTrace(klog::kDebug, "Validate: Standard BIOS file detected.");
    // For a standard image, the four stored bytes, cut at a zero, must equal the adapter's chip
    // code exactly, so "D005S" is compared as "D005".
    const std::optional<std::string_view> stored = CTextAt(buffer, offset + rom::kHardwareType, kChipCodeSize);
    return stored && *stored == CutAtZero(ChipCode(hardwareType)) ? kRomOk : kRomNotForAdapter;
  }
  const uint8_t code = buffer[offset + rom::kAdapterTypeCode];
  // For a common image, the first matching rule decides whether the stored adapter type code is
  // allowed. For example, for "D008" (kRejectUnlisted with 0x1F and 0x20) a stored 0x1F goes on to
  // the checksum check, while 0x1D is refused.
  const AdapterTypeRule& rule = RuleFor(hardwareType);
  if (RuleRejects(rule, code)) {
    // A refusal is logged only for the catch-all row and for rows with traceRejectedCode set.
    if (rule.rule == CodeRule::kRejectAll) {
      klog::CoreTrace(klog::kDebug, "Validate: Unknown ISP %s", hardwareType.c_str());
    } else if (rule.traceRejectedCode) {
      klog::CoreTrace(klog::kDebug, "Validate: ERROR_INVALID_SSID %s ADAPTER_TYPE_CODE_OFFSET 0X%X",
                      hardwareType.c_str(), unsigned{code});
    }
    return kRomNotForAdapter;
  }
  // An image cut short cannot sum to zero: its checksum is wrong.
  return X86ChecksumRight(buffer, offset) ? kRomOk : kRomBadChecksum;
}

// ---- EFI and FCode images ------------------------------------------------------

bool HasCommonEfiImage(std::string_view hardwareType) {
  // HardwareTypeText runs first, so a prefix or a suffix letter does not matter: "ISPD005S" is
  // looked up as 0xD005.
  const std::optional<uint16_t> id = ParseChipDeviceId(HardwareTypeText(hardwareType));
  return id && Contains(kCommonEfiChips, *id);
}

bool HasCommonFCodeImage(std::string_view hardwareType) {
  const std::optional<uint16_t> id = ParseChipDeviceId(HardwareTypeText(hardwareType));
  return id && Contains(kCommonFCodeChips, *id);
}

std::optional<uint16_t> FCodeDeviceIdOfChip(std::string_view hardwareType) {
  // For example, "ISPD01D" gives 0xF01D, while "ISPD00A" has no row and gives nothing.
  const std::optional<uint16_t> id = ParseChipDeviceId(HardwareTypeText(hardwareType));
  if (!id) return std::nullopt;
  const auto row = std::ranges::find(kFCodeDeviceIds, *id, &FCodeDeviceId::chipDeviceId);
  if (row == kFCodeDeviceIds.end()) return std::nullopt;
  return row->fcodeDeviceId;
}

namespace {

// The device id an EFI (`fcode` false) or FCode image of the chip carries.
std::optional<uint16_t> BootCodeDeviceId(std::string_view chipType, bool fcode) {
  // FCode images take the table id when there is one, so D01D gives 0xF01D. Otherwise, and always
  // for EFI, the chip's own parsed id is used, so D00A gives 0xD00A either way.
  if (fcode) {
    if (const std::optional<uint16_t> id = FCodeDeviceIdOfChip(chipType)) return id;
  }
  return ParseChipDeviceId(HardwareTypeText(chipType));
}

int WriteBootCodeDeviceId(std::span<uint8_t> buffer, std::string_view chipType, std::size_t offset, bool fcode) {
  // The PCI data structure is located through the header's own pointer; a header that cannot be
  // read gives kRomNoRomSignature.
  const std::optional<RomImage> image = ReadRomImage(buffer, offset);
  if (!image) return kRomNoRomSignature;
  const std::optional<uint16_t> deviceId = BootCodeDeviceId(chipType, fcode);
  if (!deviceId) return kRomUnknownHardware;
  // Only the device id field changes; the length and indicator are untouched, so a walk over the
  // chain is unaffected.
  sdm::WriteLe16(buffer, offset + image->dataOffset + pcir::kDeviceId, *deviceId);
  return kRomOk;
}

int ValidateBootCodeDeviceId(std::span<const uint8_t> buffer, std::string_view hardwareType, std::size_t offset,
                             bool fcode, int wrongDevice) {
  const std::optional<RomImage> image = ReadRomImage(buffer, offset);
  if (!image) return kRomNoRomSignature;
  const std::optional<uint16_t> expected = BootCodeDeviceId(hardwareType, fcode);
  // A chip text that parses to no id also yields wrongDevice.
  return expected && *expected == image->deviceId ? kRomOk : wrongDevice;
}

}  // namespace

int UpdateImageEFI(uint16_t /*ssdid*/, uint16_t /*ssvid*/, std::span<uint8_t> buffer, std::string_view chipType,
                   std::size_t offset) {
  // ssdid and ssvid are ignored; only the device id is written.
  return WriteBootCodeDeviceId(buffer, chipType, offset, false);
}

int updateImageFCode(uint16_t /*ssdid*/, uint16_t /*ssvid*/, std::span<uint8_t> buffer, std::string_view chipType,
                     std::size_t offset) {
  return WriteBootCodeDeviceId(buffer, chipType, offset, true);
}

int validateEFI(std::span<const uint8_t> buffer, std::string_view hardwareType, std::size_t offset) {
  // EFI mismatches report kRomNotForAdapter, while FCode mismatches report kRomWrongDevice.
  return ValidateBootCodeDeviceId(buffer, hardwareType, offset, false, kRomNotForAdapter);
}

int validateFCode(std::span<const uint8_t> buffer, std::string_view hardwareType, std::size_t offset) {
  return ValidateBootCodeDeviceId(buffer, hardwareType, offset, true, kRomWrongDevice);
}

// ---- Chains ------------------------------------------------------------------

int UpdateAllPciHeaders(std::span<uint8_t> buffer, std::size_t start, uint16_t ssvid, uint16_t ssdid,
                        uint16_t chipDeviceId, std::string_view modelName) {
  // FC personality: the adapter type codes come from kAdapterTypeCodes, and a device id is written
  // when the chip table knows it.
  return PersonaliseChain({"UpdateAllPciHeaders", kFcPersonality}, buffer, start, ssvid, ssdid, chipDeviceId,
                          modelName);
}

int UpdateiSCSIPciHeaders(std::span<uint8_t> buffer, std::size_t start, uint16_t ssvid, uint16_t ssdid,
                          uint16_t chipDeviceId, std::string_view modelName) {
  // iSCSI personality: the codes come from kIscsiAdapterTypeCodes, and only the device ids in
  // kIscsiDeviceIds are written.
  return PersonaliseChain({"UpdateiSCSIPciHeaders", kIscsiPersonality}, buffer, start, ssvid, ssdid,
                          chipDeviceId, modelName);
}

int ValidateFCoEPciHeaders(std::span<const uint8_t> buffer, std::size_t start, uint16_t chipDeviceId) {
  // Returns ValidateChain's 1 or 0; the checks match ValidateiSCSIPciHeaders and only the trace
  // name differs.
  return ValidateBootCodeChain({"ValidateFCoEPciHeaders", true}, buffer, start, chipDeviceId);
}

int ValidateiSCSIPciHeaders(std::span<const uint8_t> buffer, std::size_t start, uint16_t chipDeviceId) {
  return ValidateBootCodeChain({"ValidateiSCSIPciHeaders", true}, buffer, start, chipDeviceId);
}

int ValidateNICPciHeaders(std::span<const uint8_t> buffer, std::size_t start, uint16_t chipDeviceId) {
  // Failures are not traced for NIC chains.
  const std::string hardwareType = HardwareTypeOfChip(chipDeviceId);
  return ValidateChain({"ValidateNICPciHeaders", false}, buffer, start, [&](const RomImage& image) {
    switch (image.codeType) {
      case kCodeTypeX86:
      case kCodeTypePxe:
        // x86 and PXE headers must carry the chip's own device id, unless the chip is D015.
        return chipDeviceId == kAnyDeviceNicChip || image.deviceId == chipDeviceId ? kRomOk : kRomNotForAdapter;
      case kCodeTypeEfi: return validateEFI(buffer, hardwareType, image.offset);
      // FCode images use the plain header id check rather than the mapped id that validateFCode
      // expects.
      case kCodeTypeFCode: return ValidateNicFCode(image, chipDeviceId);
      default: return kRomOk;
    }
  });
}

}  // namespace update
