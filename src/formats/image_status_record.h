// The image status records of the two-set adapters (KFxx, KGxx): which of the
// two region sets the adapter boots, which copy of the board configuration,
// NVRAM/VPD and NPIV configuration is in force, and the rules that rewrite
// them. Pure code over the bytes of the status regions.
//
// A record is the first 16 bytes of its region (little-endian):
//   0 status mask (bit 0: this set is the active one)   1 u16 generation
//   3 u16 structure version   5 components bitmap (aux records)   6 kept
//   7 tool id   8 u32 checksum (the four words sum to 0)   12 u32 signature
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace imagestatus {

// Region numbers of the status records and memo blocks.
inline constexpr uint32_t kRegionPrimaryImageStatus = 0x95;
inline constexpr uint32_t kRegionSecondaryImageStatus = 0x96;
inline constexpr uint32_t kRegionPrimaryAuxImageStatus = 0x125;
inline constexpr uint32_t kRegionSecondaryAuxImageStatus = 0x126;
inline constexpr uint32_t kRegionFlashMemoBlock = 0xDF;
inline constexpr uint32_t kRegionSecondaryFlashMemoBlock = 0x124;
inline constexpr uint32_t kRegionKExxFlashMemoBlock = 0x89;
inline constexpr uint32_t kRegionFlashLayoutTable = 0x1C;

inline constexpr std::size_t kImageStatusRecordSize = 16;
// Status regions are read and written as buffers of this size.
inline constexpr uint32_t kStatusRegionBufferSize = 0x10000;

inline constexpr uint32_t kTolanImageStatusSignature = 0xFACEFADE;  // KFxx
inline constexpr uint32_t kRookImageStatusSignature = 0xFACEFADF;   // KGxx
inline constexpr uint32_t kAuxImageStatusSignature = 0xFACEFAED;

namespace record {
inline constexpr std::size_t kStatusMask = 0;
inline constexpr std::size_t kGeneration = 1;
inline constexpr std::size_t kStructureVersion = 3;
inline constexpr std::size_t kComponentsBitmap = 5;
inline constexpr std::size_t kToolId = 7;
inline constexpr std::size_t kChecksum = 8;
inline constexpr std::size_t kSignature = 12;
inline constexpr uint8_t kActiveBit = 0x01;
// Components bitmap: a set bit puts the set-2 copy in force.
inline constexpr uint8_t kFcBoardConfig = 0x01;
inline constexpr uint8_t kNvramVpd = 0x02;
inline constexpr uint8_t kNpivConfig01 = 0x04;
inline constexpr uint8_t kNpivConfig23 = 0x08;
}  // namespace record

// Generations run 1..65534; the next after 65534 is 1.
inline constexpr uint16_t kMaxGeneration = 65534;

// Region sets: 1 primary, 2 secondary, 0 unknown.
inline constexpr uint8_t kSetUnknown = 0;
inline constexpr uint8_t kSetPrimary = 1;
inline constexpr uint8_t kSetSecondary = 2;

// The five selectors, in the order the library's record starts with them.
struct ActiveRegions {
  uint8_t ActiveGlobalRegions = kSetUnknown;
  uint8_t ActiveBoardConfig = kSetUnknown;
  uint8_t ActiveVpdNvram = kSetUnknown;
  uint8_t ActiveNpivConfig01 = kSetUnknown;
  uint8_t ActiveNpivConfig23 = kSetUnknown;
  bool operator==(const ActiveRegions&) const = default;
};

// What the records in flash select.
struct FlashActiveRegionInfo {
  uint8_t activeRegion = kSetUnknown;
  uint8_t activeFcBoardConfig = kSetUnknown;
  uint8_t activeNvramVpd = kSetUnknown;
  uint8_t activeNpiv01 = kSetUnknown;
  uint8_t activeNpiv23 = kSetUnknown;
  uint16_t activeGenerationNumber = 0;
  uint8_t toolId = 0;
  bool operator==(const FlashActiveRegionInfo&) const = default;
};

ActiveRegions ToActiveRegions(const FlashActiveRegionInfo& info);

// Record accessors (traced); 0 for a span shorter than a record.
uint8_t CoreGetImageStatusMask(std::span<const uint8_t> record);  // bit 0 only
uint16_t CoreGetImageStatusGenerationNumber(std::span<const uint8_t> record);
uint16_t CoreGetImageStatusVersion(std::span<const uint8_t> record);
uint8_t CoreGetImageStatusComponentsBitMap(std::span<const uint8_t> record);
uint8_t CoreGetImageStatusToolId(std::span<const uint8_t> record);
uint32_t CoreGetImageStatusCheckSum(std::span<const uint8_t> record);
uint32_t CoreGetImageStatusSignature(std::span<const uint8_t> record);

// Stores the checksum that makes the first `size` bytes (whole words, at most
// the span) sum to 0 and returns it; 0 and nothing stored when `size` is not
// a whole number of words that fits, or is shorter than a record.
uint32_t CoreCalculateChecksum32(std::span<uint8_t> record, std::size_t size);
// 0 when the first `size` bytes sum to 0, else -1 (also when they do not fit).
int CoreValidateChecksum32(std::span<const uint8_t> record, std::size_t size);
// 1 when the record carries `signature` and sums to 0, else 0.
int CoreIsImageStatusRegionValid(std::span<const uint8_t> record, uint32_t signature);

// The image status signature of an ispType: KFxx and KGxx; none for others.
std::optional<uint32_t> ImageStatusSignatureFor(int ispType);

// One record as the selection rules see it: an invalid record counts as
// mask 0, generation 0, bitmap 0, tool id 0.
struct StatusRecordState {
  bool valid = false;
  uint8_t mask = 0;
  uint16_t generation = 0;
  uint8_t bitmap = 0;
  uint8_t toolId = 0;
};
// Validated against `signature`; without a signature it is not validated and
// counts as invalid.
StatusRecordState ReadStatusRecord(std::span<const uint8_t> region, std::optional<uint32_t> signature);

// The set a pair of image status records selects: the only one active wins;
// with equal masks the strictly higher generation wins, a tie gives set 1.
uint8_t SelectActiveSet(const StatusRecordState& primary, const StatusRecordState& secondary);

// Everything the status regions select for an adapter of `ispType` (the aux
// records are consulted for KGxx only and may be empty spans otherwise).
FlashActiveRegionInfo SelectActiveRegions(int ispType, std::span<const uint8_t> primary,
                                          std::span<const uint8_t> secondary, std::span<const uint8_t> auxPrimary,
                                          std::span<const uint8_t> auxSecondary);

// The region to write when the set in force is to be left alone.
uint32_t CoreGetAlternateRegion(uint32_t region, const ActiveRegions& active);

// The generation a switch stores: the higher of the two plus 1, 1 after 65534.
uint16_t NextImageStatusGeneration(uint16_t primary, uint16_t secondary);

inline constexpr int kRecordPrepared = 0;
inline constexpr int kRecordRefused = -1;

// Prepares both image status records for a switch away from `activeGlobal`
// (1: to set 2; 2: to set 1): the target record becomes a complete valid
// record (signature, active bit, new generation, checksum), the other loses
// its active bit, is kept below the new generation (0 after a wrap to 1) and
// gets its checksum. A target that is no valid record is
// built from the other valid record (else from zeros), never from erased
// bytes. `targetSet` tells which set it is.
// -1 and nothing changed when `activeGlobal` is not 1 or 2, a buffer is
// shorter than a record, or a prepared target does not validate.
int PrepareImageStatusSwitch(std::span<uint8_t> primary, std::span<uint8_t> secondary, uint8_t activeGlobal,
                             uint32_t signature, uint8_t& targetSet);

// Prepares both aux records for putting the other FC board config copy in
// force. The record to become active gets the new generation, tool id 0, the
// bitmap of the record in force with its board config bit naming the copy not
// in force (`activeBoardConfig` 1 or 2; else the bit is inverted), the active
// bit, the signature and its checksum; the other loses its active bit and is
// kept below the new generation, as in PrepareImageStatusSwitch.
// `targetSet` is the set whose buffer becomes active. -1 and nothing changed
// on a short buffer or a target that does not validate.
int PrepareAuxImageStatusSwitch(std::span<uint8_t> primary, std::span<uint8_t> secondary, uint8_t activeBoardConfig,
                                uint8_t& targetSet);

}  // namespace imagestatus
