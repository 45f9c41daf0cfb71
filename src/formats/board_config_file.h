// Board configuration data files and the flash blocks they fill: the text
// format (labelled bit fields packed least significant bit first, with
// keyword-classified signature, version, checksum and subsystem id lines),
// the word checksums of the blocks, their version fields, and the block
// fix-ups that personalise a board configuration taken from an image.
//
// Pure code over text and byte buffers: nothing here reads a file or calls
// the SDM library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace boardcfg {

// Statuses of the data file readers (the console texts go with them).
inline constexpr int kBcOk = 0;
inline constexpr int kBcFileMissing = 1;
inline constexpr int kBcReadError = 2;
inline constexpr int kBcBlockTooSmall = 6;   // the file's fields do not fit the block
inline constexpr int kBcWrongIds = 11;       // subsystem ids of the file are another board's
inline constexpr int kBcEmptyFile = 13;
inline constexpr int kBcBadChecksum = 14;
inline constexpr int kBcInvalidData = 15;
inline constexpr int kBcWrongSignature = 35;
inline constexpr int kBcNoMemory = 115;

// Results of the block fix-ups.
inline constexpr int kFixupNoIds = 9;
inline constexpr int kFixupInvalidBlock = 22;

// Block signatures, as little-endian 32-bit words.
inline constexpr uint32_t kPepSignature = 0x5F4C545F;        // "_TL_"
inline constexpr uint32_t kPepKgxxSignature = 0x4D414349;    // "ICAM"
inline constexpr uint32_t kFwaKgxxSignature = 0x4D41434A;    // "JCAM"
inline constexpr uint32_t kFbcSignature = 0x28464243;        // "CBF("
inline constexpr uint32_t kFbcSerdesSignature = 0x28534C55;  // "ULS("
inline constexpr uint32_t kFirmwarePreloadFcSignature = 0xCABA3821;
inline constexpr uint32_t kFirmwarePreloadFcoeSignature = 0xCABA4821;
inline constexpr uint32_t kNessaFirmwarePreloadSignature = 0xCABAD015;
inline constexpr uint32_t kTolanFirmwarePreloadSignature = 0x5041554C;  // "LUAP"
inline constexpr uint32_t kTolanSerdesSignature = 0x27534C55;
inline constexpr uint32_t kSerdesSignature = 0x53434643;                // "CFCS"

// ---- The data file format ---------------------------------------------------

// What a line is, by the first of its keywords found (case-insensitive).
enum class FieldKind {
  kPlain,
  kChecksum,
  kVersion,
  kFeatureExclusive,
  kSubsystemVendorId,
  kSubsystemDeviceId,
  kSignature,
};
FieldKind ClassifyDataFileLine(std::string_view line);

// Longest text field of the PEP, preload and FC files, and of the Nessa file.
inline constexpr std::size_t kMaxTextField = 128;
inline constexpr std::size_t kMaxNessaTextField = 512;
// A line longer than this refuses the file (no field needs more).
inline constexpr std::size_t kMaxLineLength = 1024;

// How the lines of one kind of file are read.
struct DataFileRules {
  std::size_t maxTextLength = kMaxTextField;
  // Signature and subsystem id lines are checked, checksum lines remembered.
  // Off for the Nessa file, whose such lines are plain fields.
  bool identityFields = true;
  std::vector<uint32_t> signatures;  // accepted signature values
  uint16_t ssvid = 0;                // the adapter's, for the subsystem id rules
  uint16_t ssdid = 0;
  bool checkIds = true;    // false: subsystem id lines are plain fields
  bool replaceIds = true;  // false: keep the file's own ids (still checked)
  const char* traceName = "PackDataFile";  // operation name of the trace lines
};

// One field of a file, as read.
struct DataFileField {
  FieldKind kind = FieldKind::kPlain;
  bool isText = false;
  uint32_t width = 0;   // bits (numeric) or bytes (text)
  uint32_t value = 0;   // numeric value as written (after the id rules)
  std::string text;     // text value
  std::size_t bitOffset = 0;  // from byte 0 of the block
};

struct PackResult {
  int status = kBcOk;
  std::size_t end = 0;  // bytes written from byte 0 (a partial last byte counts)
  std::vector<std::size_t> checksumOffsets;  // byte offsets of the checksum fields
  std::optional<uint32_t> fileChecksum;      // the first checksum line's value
  std::vector<DataFileField> fields;
};

// Reads `text` line by line and writes its fields over `block` from byte 0.
// Nothing is written past the block: a file whose fields do not fit gives
// kBcBlockTooSmall. On any status other than kBcOk the block may hold part of
// the file; callers work on a copy. An empty text gives kBcEmptyFile.
PackResult PackDataFile(std::string_view text, std::span<uint8_t> block, const DataFileRules& rules);

// ---- Word checksums ---------------------------------------------------------

// Makes the little-endian 32-bit words of block[0, length) sum to 0 by
// storing the two's complement of their sum (taken with the field zero) at
// `checksumOffset`. False, and nothing changed, when the words or the field
// lie outside the block, `length` is not a whole number of words, or the
// field is not one of the words.
bool StoreWordChecksum(std::span<uint8_t> block, std::size_t checksumOffset, std::size_t length);

// The little-endian words of block[0, length) sum to 0 (false when they do
// not fit or `length` is not a whole number of words).
bool WordsSumToZero(std::span<const uint8_t> block, std::size_t length);

// After a file is applied: the checksum field holds the two's complement of
// the words that cover the written bytes (the last word completed with the
// bytes that follow). False when those words or the field are not inside the
// block or the field is not word aligned.
bool StoreWrittenBytesChecksum(std::span<uint8_t> block, std::size_t end, std::size_t checksumOffset);

// ---- Versions ---------------------------------------------------------------

// Major, minor, sub-minor and test (PEP) or major, minor, sub-minor (others).
using BlockVersion = std::array<uint8_t, 4>;

// PEP block: "_TL_" (KGxx: "ICAM") at 0, version bytes 7 (major), 6, 5, 4 (test).
std::optional<BlockVersion> PepBlockVersion(std::span<const uint8_t> block);
// FC board configuration: the serdes version at 0x1207, 0x1206, 0x1205 of a
// serdes sub-block ("ULS(" or the KFxx serdes signature at 0x1200).
std::optional<BlockVersion> SerdesBlockVersion(std::span<const uint8_t> block);
// Firmware preload block of a chip generation; nothing for a generation
// without a version or a block too short.
std::optional<BlockVersion> FwPreloadBlockVersion(std::span<const uint8_t> block, int ispType);
// The subsystem ids the adapter's firmware preload block carries, when the
// generation keeps them.
struct BlockIds {
  uint16_t ssvid = 0;
  uint16_t ssdid = 0;
};
std::optional<BlockIds> FwPreloadBlockIds(std::span<const uint8_t> block, int ispType);

// 0x8002 the file is newer, 0x8001 equal, 0x8000 the adapter is newer or a
// version is missing. The first `fields` bytes are compared in order.
inline constexpr int kFileNewer = 0x8002;
inline constexpr int kVersionsEqual = 0x8001;
inline constexpr int kAdapterNewer = 0x8000;
int CompareBlockVersions(const std::optional<BlockVersion>& adapter, const std::optional<BlockVersion>& file,
                         std::size_t fields);

// ---- Firmware preload tables by chip generation -----------------------------

// The data file name of a generation, nullptr when it keeps no table.
const char* FwPreloadFileName(int ispType);
// The block signatures a generation's table may carry.
std::vector<uint32_t> FwPreloadSignatures(int ispType);

// Signatures a FC board configuration file may carry in its signature lines.
std::vector<uint32_t> FcBoardConfigSignatures();

// ---- Nessa board configuration block (region 0x71) --------------------------

inline constexpr std::size_t kNessaBlockSize = 0x5000;
inline constexpr std::size_t kNessaChecksumOffset = 0x1C;
inline constexpr std::size_t kNessaAddressArea = 0x400;
inline constexpr std::size_t kNessaAddressAreaSize = 0x80;
inline constexpr std::size_t kNessaIdWords = 0x1800;
inline constexpr std::size_t kNessaIdWordsSize = 32;

// Stores the checksum at 0x1C over the 0x5000-byte block and returns it;
// nothing for a block shorter than that.
std::optional<uint32_t> ComputeFeatureConfigAreaChecksum(std::span<uint8_t> block);
// 0 when the block's 5120 words sum to 0, else -1 (also for a short block).
int ValidateNessaBrdConfigChecksum(std::span<const uint8_t> block);

// ---- Fix-ups of blocks taken from an image ----------------------------------

// KGxx PEP block ("ICAM"): the adapter's ids at 16/18 and again at 264/266,
// then the checksum at 8 over the block's data length (word at 12). 0, or
// kFixupInvalidBlock (block unchanged) when the signature is wrong or the data
// length does not fit the block.
int UpdatePEPBrdCfgBuffer(std::span<uint8_t> block, uint16_t ssvid, uint16_t ssdid);

// KGxx firmware preload block ("JCAM"): validated over its data length, then
// the ids at 16/18 and a new checksum at 8. kFixupNoIds when both ids are 0.
int UpdateFWAPreloadBuffer(std::span<uint8_t> block, uint16_t ssvid, uint16_t ssdid);

// FC board configuration block ("CBF(" with its "ULS(" serdes sub-block at
// 0x1200): both validated first, then the ids and checksums of the serdes
// sub-block and of the block. kFixupNoIds when both ids are 0.
int UpdateFBCBuffer(std::span<uint8_t> block, uint16_t ssvid, uint16_t ssdid);

// Carries the adapter-specific settings of the running FC board
// configuration (`current`) into `next`: the SFP temperature poll time and
// enable bit, each port's BBCR and FEC bit; then the ids and checksum of
// `next`. Settings are carried only from a current block that has the
// signature and a good checksum. 0, or -1 (ispType below 25, no block, a
// wrong signature, a data length outside the block, a bad checksum after).
int CorePreserveFCBrdCfgData(int ispType, uint16_t ssvid, uint16_t ssdid, std::span<const uint8_t> current,
                             std::span<uint8_t> next);

// FC board configuration layout.
inline constexpr std::size_t kFbcChecksumOffset = 8;
inline constexpr std::size_t kFbcLengthOffset = 12;
inline constexpr std::size_t kFbcSsvidOffset = 16;
inline constexpr std::size_t kFbcSsdidOffset = 18;
inline constexpr std::size_t kFbcSerdesOffset = 0x1200;

// Recomputes the checksums of an FC board configuration block after a data
// file was applied: the serdes sub-block's (when it is there), then the
// block's. kBcOk, kBcWrongSignature when the block lacks "CBF(", or
// kBcInvalidData when a data length does not fit the block.
int RecomputeFbcChecksums(std::span<uint8_t> block);

}  // namespace boardcfg
