/*
 * Turns text board-configuration data files into packed binary blocks, and checks and rewrites the
 * binary header blocks the adapter keeps. PackDataFile splits the text into lines. ParseFieldLine
 * turns each "[range] = value" line into a DataFileField, and PackField applies the identity
 * rules, hands the value to a BitPacker and notes where checksum words fall. The block functions
 * share one header layout, read by HeaderDataLength and ValidHeaderBlock: a signature, a length in
 * 32-bit words, and words that sum to zero, which StoreWordChecksum restores after each edit.
 * Per-ispType firmware-preload facts come from one static table.
 */
#include "formats/board_config_file.h"

#include <algorithm>
#include <bit>
#include <cctype>

#include "formats/checksum.h"
#include "log/log.h"
#include "sdm/sdm_api.h"

namespace boardcfg {
namespace {

// ---- Reading lines ------------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Leading zeros are dropped first, so the digit cap counts only significant digits. At most 8
// hexadecimal digits fit 32 bits, and 10 decimal digits fit the 64-bit sum, which leaves the
// caller to reject values above UINT32_MAX. Example: "000FF" in base 16 gives 255; an empty string
// or any other character gives nothing.
std::optional<uint64_t> ParseDigits(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > (base == 16 ? 8u : 10u)) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && IsHexDigit(c)) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return value;
}

// A bracket number: hexadecimal with a trailing h ("FFFFh"), else decimal.
std::optional<uint32_t> ParseBracketNumber(std::string_view text) {
  text = TrimBlanks(text);
  std::optional<uint64_t> value;
  if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
    value = ParseDigits(text.substr(0, text.size() - 1), 16);
  } else {
    value = ParseDigits(text, 10);
  }
  // "4294967296" has 10 digits and passes ParseDigits, so the range is checked here.
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

// The value after "=": always hexadecimal; blanks before it and anything
// after its last hexadecimal digit are dropped. Anything else that is not a
// hexadecimal digit refuses the value (an optional 0x is allowed).
std::optional<uint32_t> ParseFieldValue(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && !IsHexDigit(text.back())) text.remove_suffix(1);
  // Example: "  0x1F;" becomes "0x1F" after trimming, then "1F", which gives 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::optional<uint64_t> value = ParseDigits(text, 16);
  if (!value) return std::nullopt;
  // ParseDigits allowed at most 8 hexadecimal digits, so the cast loses nothing.
  return static_cast<uint32_t>(*value);
}

// A width of 32 or more would make the shift undefined, and any 32-bit value fits such a width.
bool FitsWidth(uint32_t value, uint32_t width) { return width >= 32 || (value >> width) == 0; }

// Fields are packed from byte 0, numeric ones least significant bit first:
// a byte is stored once it is complete, so a partial byte collects the bits
// of the fields that follow. Nothing is ever written past the block.
class BitPacker {
 public:
  explicit BitPacker(std::span<uint8_t> block) : block_(block) {}

  std::size_t BitOffset() const { return bitPos_; }

  bool PutBits(uint32_t value, uint32_t width) {
    // Checks the whole field against the block before any bit is placed, so a refused field
    // changes nothing.
    if ((bitPos_ + width + 7) / 8 > block_.size()) return false;
    // Example: 5 in 3 bits followed by 0x2A in 6 bits stores byte 0 as 0x55 and leaves bit 0 of
    // byte 1 set in partial_. That byte reaches the block only when it completes or Flush runs.
    for (uint32_t i = 0; i < width; ++i) {
      partial_ = static_cast<uint8_t>(partial_ | (((value >> i) & 1u) << (bitPos_ % 8)));
      ++bitPos_;
      if (bitPos_ % 8 == 0) {
        block_[bitPos_ / 8 - 1] = partial_;
        partial_ = 0;
      }
    }
    return true;
  }

  // Stores a partial byte (its unused bits zero); the next field starts at
  // the next byte.
  void Flush() {
    // Otherwise bitPos_ / 8 is still below the block size, because PutBits checked the rounded-up
    // byte count, so the write stays inside.
    if (bitPos_ % 8 == 0) return;
    block_[bitPos_ / 8] = partial_;
    partial_ = 0;
    bitPos_ = (bitPos_ / 8 + 1) * 8;
  }

  bool PutText(std::string_view text, std::size_t length) {
    Flush();
    const std::size_t start = bitPos_ / 8;
    // Flush leaves start at most the block size, so the subtraction cannot underflow.
    if (length > block_.size() - start) return false;
    // The zero fill pads text shorter than its declared length; ParseFieldLine has made sure the
    // text is never longer.
    std::fill_n(block_.begin() + static_cast<std::ptrdiff_t>(start), length, uint8_t{0});
    std::copy(text.begin(), text.end(), block_.begin() + static_cast<std::ptrdiff_t>(start));
    bitPos_ += length * 8;
    return true;
  }

 private:
  std::span<uint8_t> block_;
  std::size_t bitPos_ = 0;
  uint8_t partial_ = 0;
};

struct LineParse {
  int status = kBcOk;
  DataFileField field;
};

LineParse ParseFieldLine(std::string_view line, std::size_t maxTextLength) {
  LineParse result;
  const std::size_t open = line.find('[');
  // '[', ']' and '=' must appear in that order. Each search starts past the previous find, and a
  // missing one carries npos through to the check below.
  const std::size_t close = open == std::string_view::npos ? open : line.find(']', open + 1);
  const std::size_t equals = close == std::string_view::npos ? close : line.find('=', close + 1);
  if (equals == std::string_view::npos) {
    result.status = kBcInvalidData;
    return result;
  }
  const std::string_view bracket = TrimBlanks(line.substr(open + 1, close - open - 1));
  const std::string_view value = line.substr(equals + 1);
  DataFileField& field = result.field;
  // The kind comes from the whole line, including the value and any trailing text.
  field.kind = ClassifyDataFileLine(line);
  if (!bracket.empty() && bracket.front() == '"') {
    const std::size_t lengthEnd = bracket.find('"', 1);
    const std::optional<uint32_t> declared =
        lengthEnd == std::string_view::npos ? std::nullopt : ParseBracketNumber(bracket.substr(1, lengthEnd - 1));
    // A missing closing quote or an unreadable length becomes maxTextLength + 1, which the check
    // below refuses. Example: [ "16" ] = "ABC" is a 16-byte text field holding ABC.
    const std::size_t length = declared.has_value() ? *declared : maxTextLength + 1;
    const std::size_t textStart = value.find('"');
    const std::size_t textEnd = textStart == std::string_view::npos ? textStart : value.find('"', textStart + 1);
    if (length > maxTextLength || textEnd == std::string_view::npos || textEnd - textStart - 1 > length) {
      result.status = kBcInvalidData;
      return result;
    }
    field.isText = true;
    field.width = static_cast<uint32_t>(length);
    field.text = std::string(value.substr(textStart + 1, textEnd - textStart - 1));
    return result;
  }
  const std::size_t dash = bracket.find('-');
  const std::optional<uint32_t> maximum =
      dash == std::string_view::npos ? std::nullopt : ParseBracketNumber(bracket.substr(dash + 1));
  const std::optional<uint32_t> number = ParseFieldValue(value);
  if (!maximum || !number) {
    result.status = kBcInvalidData;
    return result;
  }
  // The width is the bit count of the range's upper bound: [0-255] gives 8 bits, [0-1] one bit,
  // and [0-0] zero bits, which leaves room only for the value 0. Only the part after the dash is
  // read.
  field.width = static_cast<uint32_t>(std::bit_width(*maximum));
  field.value = *number;
  if (!FitsWidth(field.value, field.width)) result.status = kBcInvalidData;
  return result;
}

// The signature and subsystem id rules; a replaced id is written in place of
// the file's value.
int ApplyIdentityRules(DataFileField& field, const DataFileRules& rules) {
  const bool isId = field.kind == FieldKind::kSubsystemVendorId || field.kind == FieldKind::kSubsystemDeviceId;
  // With checkIds off, ids pass untouched and unchecked.
  if (isId && !rules.checkIds) return kBcOk;
  switch (field.kind) {
    case FieldKind::kSignature:
      // An empty signature list accepts any signature.
      if (!rules.signatures.empty() &&
          std::find(rules.signatures.begin(), rules.signatures.end(), field.value) == rules.signatures.end()) {
        return kBcWrongSignature;
      }
      return kBcOk;
    case FieldKind::kSubsystemVendorId:
      // A value of 0 (and, for the device id, also 0xFFFF) is taken as blank. It is replaced with
      // the adapter's id only when replaceIds is set, and otherwise kept. Any other value must
      // equal the adapter's id.
      if (field.value == 0) {
        klog::CoreTrace(klog::kDebug, "%s: detected special case.", rules.traceName);
        if (rules.replaceIds) field.value = rules.ssvid;
      } else if (field.value != rules.ssvid) {
        klog::CoreTrace(klog::kDebug, "%s: ssvid of HBA does not match ssvid of input file!", rules.traceName);
        return kBcWrongIds;
      }
      break;
    case FieldKind::kSubsystemDeviceId:
      if (field.value == 0 || field.value == 0xFFFF) {
        klog::CoreTrace(klog::kDebug, "%s: detected special case.", rules.traceName);
        if (rules.replaceIds) field.value = rules.ssdid;
      } else if (field.value != rules.ssdid) {
        klog::CoreTrace(klog::kDebug, "%s: ssdid of HBA does not match ssdid of serdes input file!",
                        rules.traceName);
        return kBcWrongIds;
      }
      break;
    default:
      return kBcOk;
  }
  // A replaced id may be wider than the field the file declared, so the width is checked again.
  return FitsWidth(field.value, field.width) ? kBcOk : kBcInvalidData;
}

int PackField(DataFileField& field, BitPacker& packer, PackResult& result, const DataFileRules& rules) {
  if (field.isText) {
    // Flushed here so that the recorded offset is the byte where the text starts.
    packer.Flush();
    field.bitOffset = packer.BitOffset();
    return packer.PutText(field.text, field.width) ? kBcOk : kBcBlockTooSmall;
  }
  if (rules.identityFields) {
    if (int status = ApplyIdentityRules(field, rules); status != kBcOk) return status;
    if (field.kind == FieldKind::kChecksum) {
      // The checksum is stored as one little-endian word.
      if (field.width != 32 || packer.BitOffset() % 8 != 0) return kBcInvalidData;
      // Every checksum line adds its byte offset, but fileChecksum keeps only the first line's
      // value; the file's own value is what gets packed.
      result.checksumOffsets.push_back(packer.BitOffset() / 8);
      if (!result.fileChecksum) result.fileChecksum = field.value;
    }
  }
  field.bitOffset = packer.BitOffset();
  return packer.PutBits(field.value, field.width) ? kBcOk : kBcBlockTooSmall;
}

// A line of the file without its line end, and whether it had one.
struct TextLine {
  std::string_view text;
  bool ended = false;
};

// Splits on '\n' and drops one '\r' before it. Text that ends in a line end yields no empty last
// line, but empty lines inside the text are kept.
std::vector<TextLine> SplitLines(std::string_view text) {
  std::vector<TextLine> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    TextLine line{text.substr(0, end), end != std::string_view::npos};
    if (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::optional<std::size_t> CheckedLength(std::span<const uint8_t> block, std::size_t lengthOffset,
                                         std::size_t minimum) {
  const std::optional<uint32_t> words = sdm::ReadLe32(block, lengthOffset);
  // The word count is checked against the block before it is multiplied, so the byte length stays
  // inside the block. A length of 5 words (20 bytes) is the least that covers the 20-byte header.
  if (!words || *words > block.size() / 4) return std::nullopt;
  const std::size_t length = std::size_t{*words} * 4;
  if (length < minimum) return std::nullopt;
  return length;
}

// A header block (signature at 0, checksum at 8, data length in words at 12,
// ids at 16 and 18): its data length when it has `signature` and a data
// length inside the block that covers the header.
constexpr std::size_t kHeaderSize = 20;
std::optional<std::size_t> HeaderDataLength(std::span<const uint8_t> block, uint32_t signature) {
  if (sdm::ReadLe32(block, 0) != signature) return std::nullopt;
  return CheckedLength(block, kFbcLengthOffset, kHeaderSize);
}

// The same, and its words sum to 0.
std::optional<std::size_t> ValidHeaderBlock(std::span<const uint8_t> block, uint32_t signature) {
  std::optional<std::size_t> length = HeaderDataLength(block, signature);
  if (!length || !WordsSumToZero(block, *length)) return std::nullopt;
  return length;
}

void WriteIds(std::span<uint8_t> block, uint16_t ssvid, uint16_t ssdid) {
  sdm::WriteLe16(block, kFbcSsvidOffset, ssvid);
  sdm::WriteLe16(block, kFbcSsdidOffset, ssdid);
}

bool HasNoIds(uint16_t ssvid, uint16_t ssdid) { return ssvid == 0 || ssdid == 0; }

std::optional<BlockVersion> VersionAt(std::span<const uint8_t> block, std::size_t major, std::size_t count) {
  // Bytes are read downward, with version[0] at `major`: the PEP version, with major 7 and count
  // 4, is bytes 7, 6, 5 and 4. The second test keeps major - i from going below zero.
  if (major >= block.size() || major + 1 < count) return std::nullopt;
  BlockVersion version{};
  for (std::size_t i = 0; i < count; ++i) version[i] = block[major - i];
  return version;
}

struct PreloadGeneration {
  int ispType;
  const char* fileName;
  std::optional<std::size_t> versionMajor;  // the version's bytes run down from here
  std::optional<std::size_t> idsOffset;
  std::vector<uint32_t> signatures;
};

// Looked up by exact ispType. Types 17 and 27 have no version offset, and only 21, 24 and 25 give
// an ids offset.
const std::vector<PreloadGeneration>& PreloadGenerations() {
  static const std::vector<PreloadGeneration> generations = {
      {12, "fwarea.dat", 26, std::nullopt, {kFirmwarePreloadFcSignature}},
      {15, "fwareaNA.dat", 50, std::nullopt, {kFirmwarePreloadFcoeSignature, kFirmwarePreloadFcSignature}},
      {17, "fwareaNC.dat", std::nullopt, std::nullopt, {kFirmwarePreloadFcoeSignature, kFirmwarePreloadFcSignature}},
      {21, "FWANDxxB.DAT", 7, 0x29F8, {kNessaFirmwarePreloadSignature}},
      {24, "FWANDxxB.DAT", 7, 0x29F8, {kNessaFirmwarePreloadSignature}},
      {25, "CKFFWA.dat", 7, 16, {kTolanFirmwarePreloadSignature, kTolanSerdesSignature, kSerdesSignature}},
      {27, "CKGFWA.dat", std::nullopt, std::nullopt, {kFwaKgxxSignature}},
  };
  return generations;
}

const PreloadGeneration* FindPreloadGeneration(int ispType) {
  for (const PreloadGeneration& generation : PreloadGenerations()) {
    if (generation.ispType == ispType) return &generation;
  }
  return nullptr;
}

// FC board configuration settings that belong to the adapter.
constexpr std::size_t kSfpPollTime = 0x1C0;
constexpr std::size_t kSfpPollEnable = 0x1C1;
constexpr std::size_t kPortBbcr = 0x332;
constexpr std::size_t kPortFec = 0x336;
constexpr std::size_t kPortStride = 0x3C0;
constexpr int kPortBlocks = 4;
// One past the FEC byte of the fourth port: 0x336 + 3 × 0x3C0 + 1 = 0xE77, the least size both
// blocks need.
constexpr std::size_t kSettingsEnd = kPortFec + (kPortBlocks - 1) * kPortStride + 1;

// Bits set in `mask` come from `from`; the rest stay as they are in `to`.
void CopyBits(std::span<const uint8_t> from, std::span<uint8_t> to, std::size_t offset, uint8_t mask) {
  to[offset] = static_cast<uint8_t>((to[offset] & ~mask) | (from[offset] & mask));
}

void CarryFcSettings(std::span<const uint8_t> current, std::span<uint8_t> next) {
  CopyBits(current, next, kSfpPollTime, 0xFF);
  CopyBits(current, next, kSfpPollEnable, 0x01);
  for (int port = 0; port < kPortBlocks; ++port) {
    CopyBits(current, next, kPortBbcr + static_cast<std::size_t>(port) * kPortStride, 0xFF);
    // Only bit 1 of each port's FEC byte and bit 0 of the SFP poll enable byte are carried; the
    // poll time and BBCR bytes are copied whole.
    CopyBits(current, next, kPortFec + static_cast<std::size_t>(port) * kPortStride, 0x02);
  }
}

}  // namespace

FieldKind ClassifyDataFileLine(std::string_view line) {
  // A case-insensitive substring match where the first keyword in this order wins: a line
  // mentioning both "checksum" and "version" is a checksum field.
  static constexpr std::pair<const char*, FieldKind> kKeywords[] = {
      {"checksum", FieldKind::kChecksum},
      {"version", FieldKind::kVersion},
      {"feature_exclusive", FieldKind::kFeatureExclusive},
      {"subsystem vendor id", FieldKind::kSubsystemVendorId},
      {"subsystem device id", FieldKind::kSubsystemDeviceId},
      {"signature", FieldKind::kSignature},
  };
  const std::string lower = Lower(line);
  for (const auto& [keyword, kind] : kKeywords) {
    if (lower.find(keyword) != std::string::npos) return kind;
  }
  return FieldKind::kPlain;
}

PackResult PackDataFile(std::string_view text, std::span<uint8_t> block, const DataFileRules& rules) {
  PackResult result;
  if (text.empty()) {
    result.status = kBcEmptyFile;
    return result;
  }
  BitPacker packer(block);
  for (const TextLine& raw : SplitLines(text)) {
    // Measured before blanks are stripped and without the line end.
    if (raw.text.size() > kMaxLineLength) {
      result.status = kBcInvalidData;
      return result;
    }
    std::string_view line = raw.text;
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    // Comments and short lines (the line end counts as a character) are skipped.
    if ((!line.empty() && line.front() == ';') || line.size() + (raw.ended ? 1 : 0) < 11) continue;
    LineParse parsed = ParseFieldLine(line, rules.maxTextLength);
    if (parsed.status == kBcOk) parsed.status = PackField(parsed.field, packer, result, rules);
    // The first failing line ends packing. Fields before it stay in result.fields, and any bytes
    // they completed are already in the block.
    if (parsed.status != kBcOk) {
      result.status = parsed.status;
      return result;
    }
    result.fields.push_back(std::move(parsed.field));
  }
  // The last partial byte counts toward `end`, so end is the number of bytes the fields use.
  packer.Flush();
  result.end = packer.BitOffset() / 8;
  return result;
}

bool StoreWordChecksum(std::span<uint8_t> block, std::size_t checksumOffset, std::size_t length) {
  // The checksum word must be word-aligned and inside the summed range, or the negated sum could
  // not cancel the rest.
  if (length % 4 != 0 || length > block.size() || checksumOffset % 4 != 0 || checksumOffset >= length) {
    return false;
  }
  // Zeroed before summing so that the old checksum does not count; the stored negation then makes
  // the words sum to 0 modulo 2^32. Example: words summing to 0x10 get a checksum of 0xFFFFFFF0.
  sdm::WriteLe32(block, checksumOffset, 0);
  const uint32_t sum = mbi::HLPR_Sum32(block, length / 4).value_or(0);
  sdm::WriteLe32(block, checksumOffset, static_cast<uint32_t>(0u - sum));
  return true;
}

bool WordsSumToZero(std::span<const uint8_t> block, std::size_t length) {
  if (length % 4 != 0) return false;
  return mbi::HLPR_Sum32(block, length / 4) == uint32_t{0};
}

bool StoreWrittenBytesChecksum(std::span<uint8_t> block, std::size_t end, std::size_t checksumOffset) {
  // Rounds up to whole words: an end of 13 covers 16 bytes.
  const std::size_t covered = (end + 3) / 4 * 4;
  return covered <= block.size() && StoreWordChecksum(block, checksumOffset, covered);
}

std::optional<BlockVersion> PepBlockVersion(std::span<const uint8_t> block) {
  const std::optional<uint32_t> signature = sdm::ReadLe32(block, 0);
  if (signature != kPepSignature && signature != kPepKgxxSignature) return std::nullopt;
  return VersionAt(block, 7, 4);
}

std::optional<BlockVersion> SerdesBlockVersion(std::span<const uint8_t> block) {
  const std::optional<uint32_t> signature = sdm::ReadLe32(block, kFbcSerdesOffset);
  if (signature != kFbcSerdesSignature && signature != kTolanSerdesSignature) return std::nullopt;
  return VersionAt(block, kFbcSerdesOffset + 7, 3);
}

std::optional<BlockVersion> FwPreloadBlockVersion(std::span<const uint8_t> block, int ispType) {
  const PreloadGeneration* generation = FindPreloadGeneration(ispType);
  if (generation == nullptr || !generation->versionMajor) return std::nullopt;
  const std::optional<uint32_t> signature = sdm::ReadLe32(block, 0);
  if (!signature || std::find(generation->signatures.begin(), generation->signatures.end(), *signature) ==
                        generation->signatures.end()) {
    return std::nullopt;
  }
  return VersionAt(block, *generation->versionMajor, 3);
}

std::optional<BlockIds> FwPreloadBlockIds(std::span<const uint8_t> block, int ispType) {
  const PreloadGeneration* generation = FindPreloadGeneration(ispType);
  // Unlike FwPreloadBlockVersion, no signature is checked here; ssvid is at idsOffset and ssdid
  // two bytes after it.
  if (generation == nullptr || !generation->idsOffset) return std::nullopt;
  const std::optional<uint16_t> ssvid = sdm::ReadLe16(block, *generation->idsOffset);
  const std::optional<uint16_t> ssdid = sdm::ReadLe16(block, *generation->idsOffset + 2);
  if (!ssvid || !ssdid) return std::nullopt;
  return BlockIds{*ssvid, *ssdid};
}

int CompareBlockVersions(const std::optional<BlockVersion>& adapter, const std::optional<BlockVersion>& file,
                         std::size_t fields) {
  // A version missing on either side reports the adapter as newer, so a file counts as newer only
  // when both versions are readable.
  if (!adapter || !file) return kAdapterNewer;
  // Byte 0 is the most significant: adapter {2,1,0} against file {2,3,0} stops at byte 1 and
  // reports the file as newer.
  for (std::size_t i = 0; i < fields && i < adapter->size(); ++i) {
    if ((*file)[i] != (*adapter)[i]) return (*file)[i] > (*adapter)[i] ? kFileNewer : kAdapterNewer;
  }
  return kVersionsEqual;
}

const char* FwPreloadFileName(int ispType) {
  const PreloadGeneration* generation = FindPreloadGeneration(ispType);
  return generation != nullptr ? generation->fileName : nullptr;
}

std::vector<uint32_t> FwPreloadSignatures(int ispType) {
  const PreloadGeneration* generation = FindPreloadGeneration(ispType);
  return generation != nullptr ? generation->signatures : std::vector<uint32_t>{};
}

std::vector<uint32_t> FcBoardConfigSignatures() {
  return {kSerdesSignature, kTolanSerdesSignature, kFbcSerdesSignature, kFbcSignature};
}

std::optional<uint32_t> ComputeFeatureConfigAreaChecksum(std::span<uint8_t> block) {
  // Stores the checksum over exactly kNessaBlockSize bytes and returns the word it stored; a
  // shorter block gives nothing.
  if (block.size() < kNessaBlockSize || !StoreWordChecksum(block, kNessaChecksumOffset, kNessaBlockSize)) {
    return std::nullopt;
  }
  return sdm::ReadLe32(block, kNessaChecksumOffset);
}

int ValidateNessaBrdConfigChecksum(std::span<const uint8_t> block) {
  return block.size() >= kNessaBlockSize && WordsSumToZero(block, kNessaBlockSize) ? 0 : -1;
}

int UpdatePEPBrdCfgBuffer(std::span<uint8_t> block, uint16_t ssvid, uint16_t ssdid) {
  constexpr std::size_t kSecondIds = 264;
  const std::optional<std::size_t> length = HeaderDataLength(block, kPepKgxxSignature);
  // Only the signature and length are checked, not the word sum, since the checksum is rewritten
  // below. The second id pair at 264 stores ssdid before ssvid and needs 268 bytes.
  if (!length || block.size() < kSecondIds + 4) {
    klog::CoreTrace(klog::kDebug, "UpdatePEPBrdCfgBuffer: validation failed!");
    return kFixupInvalidBlock;
  }
  WriteIds(block, ssvid, ssdid);
  sdm::WriteLe16(block, kSecondIds, ssdid);
  sdm::WriteLe16(block, kSecondIds + 2, ssvid);
  StoreWordChecksum(block, kFbcChecksumOffset, *length);
  return kBcOk;
}

int UpdateFWAPreloadBuffer(std::span<uint8_t> block, uint16_t ssvid, uint16_t ssdid) {
  // Unlike UpdatePEPBrdCfgBuffer, a zero id is refused here, and the block must already sum to
  // zero before it is changed.
  if (HasNoIds(ssvid, ssdid)) {
    klog::CoreTrace(klog::kDebug, "UpdateFBCBuffer:  Invalid SSVID/SSDID");
    return kFixupNoIds;
  }
  const std::optional<std::size_t> length = ValidHeaderBlock(block, kFwaKgxxSignature);
  if (!length) {
    klog::CoreTrace(klog::kDebug, "UpdateFWAPreloadBuffer: FWA preload validation failed!");
    return kFixupInvalidBlock;
  }
  WriteIds(block, ssvid, ssdid);
  StoreWordChecksum(block, kFbcChecksumOffset, *length);
  klog::CoreTrace(klog::kDebug, "UpdateFWAPreloadBuffer: FWA  preload calculated checksum=0x%x",
                  *sdm::ReadLe32(block, kFbcChecksumOffset));
  return kBcOk;
}

int UpdateFBCBuffer(std::span<uint8_t> block, uint16_t ssvid, uint16_t ssdid) {
  if (HasNoIds(ssvid, ssdid)) {
    klog::CoreTrace(klog::kDebug, "UpdateFBCBuffer:  Invalid SSVID/SSDID");
    return kFixupNoIds;
  }
  const std::optional<std::size_t> length = ValidHeaderBlock(block, kFbcSignature);
  if (!length) {
    klog::CoreTrace(klog::kDebug, "UpdateFBCBuffer: FBC validation failed!");
    return kFixupInvalidBlock;
  }
  // A block that is too short gives an empty serdes span rather than an out-of-range subspan.
  const std::span<uint8_t> serdes =
      block.size() > kFbcSerdesOffset ? block.subspan(kFbcSerdesOffset) : std::span<uint8_t>{};
  const std::optional<std::size_t> serdesLength = ValidHeaderBlock(serdes, kFbcSerdesSignature);
  if (!serdesLength) {
    klog::CoreTrace(klog::kDebug, "UpdateFBCBuffer: FC Serdes validation failed!");
    return kFixupInvalidBlock;
  }
  // The serdes sub-block first: the block's own data may cover it.
  WriteIds(serdes, ssvid, ssdid);
  StoreWordChecksum(serdes, kFbcChecksumOffset, *serdesLength);
  klog::CoreTrace(klog::kDebug, "UpdateFBCBuffer: FC Serdes calculated checksum=0x%x",
                  *sdm::ReadLe32(serdes, kFbcChecksumOffset));
  WriteIds(block, ssvid, ssdid);
  StoreWordChecksum(block, kFbcChecksumOffset, *length);
  klog::CoreTrace(klog::kDebug, "UpdateFBCBuffer: FBC calculated checksum=0x%x",
                  *sdm::ReadLe32(block, kFbcChecksumOffset));
  return kBcOk;
}

int RecomputeFbcChecksums(std::span<uint8_t> block) {
  if (sdm::ReadLe32(block, 0) != kFbcSignature) return kBcWrongSignature;
  // The serdes is recomputed only when its signature is found; only its length is checked first,
  // not its stored sum.
  if (SerdesBlockVersion(block)) {
    const std::span<uint8_t> serdes = block.subspan(kFbcSerdesOffset);
    const std::optional<std::size_t> serdesLength = CheckedLength(serdes, kFbcLengthOffset, kHeaderSize);
    if (!serdesLength) return kBcInvalidData;
    StoreWordChecksum(serdes, kFbcChecksumOffset, *serdesLength);
  }
  const std::optional<std::size_t> length = CheckedLength(block, kFbcLengthOffset, kHeaderSize);
  if (!length) return kBcInvalidData;
  StoreWordChecksum(block, kFbcChecksumOffset, *length);
  return kBcOk;
}

int CorePreserveFCBrdCfgData(int ispType, uint16_t ssvid, uint16_t ssdid, std::span<const uint8_t> current,
                             std::span<uint8_t> next) {
  if (ispType < 25) {
    klog::CoreTrace(klog::kDebug, "CorePreserveFCBrdCfgData: Unsupported operation");
    return -1;
  }
  if (current.empty() || next.empty()) return -1;
  if (sdm::ReadLe32(next, 0) != kFbcSignature) {
    klog::CoreTrace(klog::kDebug, "CorePreserveFCBrdCfgData: Signature not match!");
    return -1;
  }
  const std::optional<std::size_t> length = CheckedLength(next, kFbcLengthOffset, kHeaderSize);
  // `next` must be large enough to hold every carried setting, 0xE77 bytes; its own word sum is
  // not checked, since it is rewritten below.
  if (!length || next.size() < kSettingsEnd) return -1;
  // A blank or damaged running copy has no settings worth keeping.
  if (current.size() >= kSettingsEnd && ValidHeaderBlock(current, kFbcSignature)) {
    CarryFcSettings(current, next);
  } else {
    klog::CoreTrace(klog::kDebug, "CorePreserveFCBrdCfgData: Current FBC is not valid, its settings are not kept.");
  }
  // The ids are written as given; unlike UpdateFBCBuffer, zero ids are not refused.
  WriteIds(next, ssvid, ssdid);
  StoreWordChecksum(next, kFbcChecksumOffset, *length);
  klog::CoreTrace(klog::kDebug, "CorePreserveFCBrdCfgData: File FBC new checksum 0x%x",
                  *sdm::ReadLe32(next, kFbcChecksumOffset));
  // Re-sums the rewritten block as a final check: 0 means the words sum to zero, -1 means they do
  // not.
  const int validation = WordsSumToZero(next, *length) ? 0 : -1;
  if (validation == 0) {
    klog::CoreTrace(klog::kDebug, "CorePreserveFCBrdCfgData: Checksum OK (%d).", validation);
  } else {
    klog::CoreTrace(klog::kDebug, "CorePreserveFCBrdCfgData: Checksum error (%d)!", validation);
  }
  return validation;
}

}  // namespace boardcfg
