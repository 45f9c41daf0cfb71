/*
 * Reads and rewrites the 16-byte image status records that choose between two flash region sets.
 * SelectActiveRegions validates each record through ReadStatusRecord, picks the global set with
 * SelectActiveSet and, for KGxx, the component copies from the aux records' bitmap.
 * CoreGetAlternateRegion maps a region number to its partner through the kAlternateRegions table,
 * steered by the current selectors. The two Prepare functions build new records in local arrays
 * through CopyRecords, MakeActiveRecord and MakeInactiveRecord. They write both back only after
 * the target validates, so a refusal leaves the caller's buffers untouched.
 */
#include "formats/image_status_record.h"

#include <algorithm>
#include <array>

#include "formats/checksum.h"
#include "formats/chip_table.h"
#include "log/log.h"
#include "sdm/sdm_api.h"

namespace imagestatus {
namespace {


// Each accessor below checks this first, so a span shorter than a record reads as 0 instead of
// being indexed past its end.
bool HoldsRecord(std::span<const uint8_t> record) { return record.size() >= kImageStatusRecordSize; }

template <typename T>
T Traced(const char* name, T value) {
  // The value is widened to unsigned for %x and passed back, so each getter logs and returns in
  // one expression.
  klog::CoreTrace(klog::kDebug, "%s: 0x%x", name, static_cast<unsigned>(value));
  return value;
}

uint8_t ByteAt(std::span<const uint8_t> record, std::size_t offset) {
  return HoldsRecord(record) ? record[offset] : uint8_t{0};
}

uint16_t Le16At(std::span<const uint8_t> record, std::size_t offset) {
  // A failed read from sdm also yields 0, so callers cannot tell it from a stored 0.
  return HoldsRecord(record) ? sdm::ReadLe16(record, offset).value_or(0) : uint16_t{0};
}

uint32_t Le32At(std::span<const uint8_t> record, std::size_t offset) {
  return HoldsRecord(record) ? sdm::ReadLe32(record, offset).value_or(0) : 0u;
}

// One row of the alternate-region table.
struct AlternatePair {
  // Region number of the pair's set-1 member.
  uint32_t set1;
  uint32_t set2;
  bool byBoardConfig;  // chosen by ActiveBoardConfig, else by ActiveGlobalRegions
  bool swaps;          // either member maps to the other
};

// Only the first row naming the region counts, and a region in no row maps to itself. Example:
// 0x01 with ActiveGlobalRegions 1 gives 0x02, with 2 gives 0x01; for a swapping row, 0x96 with the
// global selector 1 gives 0x95.
constexpr std::array<AlternatePair, 16> kAlternateRegions = {{
    {0x01, 0x02, false, false},   // FC RISC firmware
    {0x07, 0x09, false, false},   // FC boot code
    {0x11, 0x0A, false, false},   // FC boot code expansion
    {0x13, 0x107, false, false},  // firmware preload area
    {kRegionPrimaryImageStatus, kRegionSecondaryImageStatus, false, true},
    {0x9E, 0x9F, false, false},   // signature region
    {0xBA, 0x10B, true, false},   // FC board config
    {0xCF, 0x106, false, false},  // PEP board config
    {0xD1, 0xF1, false, false},   // PEP firmware
    {0xD2, 0x105, false, false},  // PEP softROM
    {0xD3, 0xF0, false, false},   // MPI firmware
    {kRegionFlashMemoBlock, kRegionSecondaryFlashMemoBlock, false, true},
    {0x101, 0x108, false, false},  // MPI softROM
    {0x102, 0x109, false, false},  // PCIe serdes
    {0x103, 0x10A, false, false},  // FC softROM
    {kRegionPrimaryAuxImageStatus, kRegionSecondaryAuxImageStatus, false, true},
}};

// Sets the active bit and stores generation, signature and checksum; true
// when the record then validates.
bool MakeActiveRecord(std::span<uint8_t> record, uint16_t generation, uint32_t signature) {
  // The active bit, generation and signature are all stored before the checksum, because the
  // checksum covers all 16 bytes and a later write would spoil the zero sum.
  record[record::kStatusMask] |= record::kActiveBit;
  sdm::WriteLe16(record, record::kGeneration, generation);
  sdm::WriteLe32(record, record::kSignature, signature);
  CoreCalculateChecksum32(record, kImageStatusRecordSize);
  // Validation checks both the signature and the zero sum, so a refused target is never copied
  // back.
  return CoreIsImageStatusRegionValid(record, signature) == 1;
}

// Clears the active bit and keeps the record's generation below the new
// one: after a wrap to 1 the record left gets 0, for kept at 65534 it would
// outrank the new record wherever the masks tie, and every later switch
// would wrap again.
void MakeInactiveRecord(std::span<uint8_t> record, uint16_t newGeneration) {
  record[record::kStatusMask] &= static_cast<uint8_t>(~record::kActiveBit);
  // newGeneration comes from NextImageStatusGeneration and is at least 1, so newGeneration - 1
  // cannot wrap. Example: new 1 with a stored 65534 stores 0; new 8 with a stored 5 keeps 5.
  if (Le16At(record, record::kGeneration) >= newGeneration) {
    sdm::WriteLe16(record, record::kGeneration, static_cast<uint16_t>(newGeneration - 1));
  }
  CoreCalculateChecksum32(record, kImageStatusRecordSize);
}

// The two records a switch starts from. A target that is no valid record
// starts from the other record when that one is valid, else from zeros, so
// that no erased byte ends up in the record written.
void CopyRecords(std::span<const uint8_t> targetBuffer, std::span<const uint8_t> leftBuffer, uint32_t signature,
                 std::array<uint8_t, kImageStatusRecordSize>& target, std::array<uint8_t, kImageStatusRecordSize>& left) {
  // The left record is always copied as it stands; only the target gets the fallbacks below. Both
  // callers check that each buffer holds a full record first.
  std::copy_n(leftBuffer.begin(), left.size(), left.begin());
  if (CoreIsImageStatusRegionValid(targetBuffer, signature) == 1) {
    std::copy_n(targetBuffer.begin(), target.size(), target.begin());
  } else if (CoreIsImageStatusRegionValid(leftBuffer, signature) == 1) {
    target = left;
  } else {
    target.fill(0);
  }
}

// Example: bitmap 0x05 with bit kNvramVpd (0x02) gives primary, and with bit kNpivConfig01 (0x04)
// gives secondary.
uint8_t SelectorFromBit(uint8_t bitmap, uint8_t bit) { return (bitmap & bit) != 0 ? kSetSecondary : kSetPrimary; }

}  // namespace

ActiveRegions ToActiveRegions(const FlashActiveRegionInfo& info) {
  // Field order follows ActiveRegions: global set, board config, VPD/NVRAM, NPIV 0/1, NPIV 2/3;
  // generation and tool id are dropped.
  return {info.activeRegion, info.activeFcBoardConfig, info.activeNvramVpd, info.activeNpiv01, info.activeNpiv23};
}

uint8_t CoreGetImageStatusMask(std::span<const uint8_t> record) {
  // Only bit 0 is returned, so other bits of the status byte never show.
  return Traced("CoreGetImageStatusMask", static_cast<uint8_t>(ByteAt(record, record::kStatusMask) & 1));
}
uint16_t CoreGetImageStatusGenerationNumber(std::span<const uint8_t> record) {
  return Traced("CoreGetImageStatusGenerationNumber", Le16At(record, record::kGeneration));
}
uint16_t CoreGetImageStatusVersion(std::span<const uint8_t> record) {
  return Traced("CoreGetImageStatusVersion", Le16At(record, record::kStructureVersion));
}
uint8_t CoreGetImageStatusComponentsBitMap(std::span<const uint8_t> record) {
  return Traced("CoreGetImageStatusComponentsBitMap", ByteAt(record, record::kComponentsBitmap));
}
uint8_t CoreGetImageStatusToolId(std::span<const uint8_t> record) {
  return Traced("CoreGetImageStatusToolId", ByteAt(record, record::kToolId));
}
uint32_t CoreGetImageStatusCheckSum(std::span<const uint8_t> record) {
  return Traced("CoreGetImageStatusCheckSum", Le32At(record, record::kChecksum));
}
uint32_t CoreGetImageStatusSignature(std::span<const uint8_t> record) {
  return Traced("CoreGetImageStatusSignature", Le32At(record, record::kSignature));
}

uint32_t CoreCalculateChecksum32(std::span<uint8_t> record, std::size_t size) {
  if (size < kImageStatusRecordSize || size % 4 != 0 || size > record.size()) return 0;
  // The checksum field is zeroed first so the old checksum is left out of the sum.
  sdm::WriteLe32(record, record::kChecksum, 0);
  // The stored value is the two's complement of the word sum, so the four words then sum to 0
  // modulo 2^32. Example: if the other words sum to 0x10, the checksum is 0xFFFFFFF0. A failed sum
  // stores 0.
  const uint32_t checksum = 0u - mbi::HLPR_Sum32(record, size / 4).value_or(0);
  sdm::WriteLe32(record, record::kChecksum, checksum);
  return checksum;
}

int CoreValidateChecksum32(std::span<const uint8_t> record, std::size_t size) {
  if (size % 4 != 0) return -1;
  const std::optional<uint32_t> sum = mbi::HLPR_Sum32(record, size / 4);
  // A sum that cannot be taken counts as a failure, like a non-zero sum.
  return sum && *sum == 0 ? 0 : -1;
}

int CoreIsImageStatusRegionValid(std::span<const uint8_t> record, uint32_t signature) {
  if (!HoldsRecord(record)) return 0;
  // The length is checked, then the signature, and only then the sum is taken.
  if (Le32At(record, record::kSignature) != signature) return 0;
  return CoreValidateChecksum32(record, kImageStatusRecordSize) == 0 ? 1 : 0;
}

std::optional<uint32_t> ImageStatusSignatureFor(int ispType) {
  if (ispType == inventory::kIspTypeKFxx) return kTolanImageStatusSignature;
  if (ispType == inventory::kIspTypeKGxx) return kRookImageStatusSignature;
  return std::nullopt;
}

StatusRecordState ReadStatusRecord(std::span<const uint8_t> region, std::optional<uint32_t> signature) {
  // An ispType with no signature gives default states (mask 0, generation 0) for both records, so
  // they tie and set 1 is chosen.
  if (!signature || CoreIsImageStatusRegionValid(region, *signature) != 1) return {};
  return {true, static_cast<uint8_t>(region[record::kStatusMask] & record::kActiveBit),
          Le16At(region, record::kGeneration), region[record::kComponentsBitmap], region[record::kToolId]};
}

uint8_t SelectActiveSet(const StatusRecordState& primary, const StatusRecordState& secondary) {
  // Example: masks 1 and 1 with generations 5 and 7 give set 2; masks 0 and 0 (for instance both
  // invalid) with generations 0 and 0 give set 1.
  if (primary.mask != secondary.mask) return primary.mask == 1 ? kSetPrimary : kSetSecondary;
  return secondary.generation > primary.generation ? kSetSecondary : kSetPrimary;
}

FlashActiveRegionInfo SelectActiveRegions(int ispType, std::span<const uint8_t> primary,
                                          std::span<const uint8_t> secondary, std::span<const uint8_t> auxPrimary,
                                          std::span<const uint8_t> auxSecondary) {
  const std::optional<uint32_t> signature = ImageStatusSignatureFor(ispType);
  const StatusRecordState p = ReadStatusRecord(primary, signature);
  const StatusRecordState s = ReadStatusRecord(secondary, signature);
  FlashActiveRegionInfo info;
  info.activeRegion = SelectActiveSet(p, s);
  // With both records invalid, set 1 is chosen and the reported generation is 0.
  info.activeGenerationNumber = info.activeRegion == kSetPrimary ? p.generation : s.generation;
  // For other types the four component selectors stay kSetUnknown and toolId stays 0.
  if (ispType != inventory::kIspTypeKGxx) return info;

  const StatusRecordState ap = ReadStatusRecord(auxPrimary, kAuxImageStatusSignature);
  const StatusRecordState as = ReadStatusRecord(auxSecondary, kAuxImageStatusSignature);
  std::optional<uint8_t> bitmap;
  // Only an aux pair with exactly one active record supplies the bitmap. Both active, or both
  // inactive (including both invalid), falls through to the main records.
  if (ap.mask == 1 && as.mask == 0) {
    bitmap = ap.bitmap;
    info.toolId = ap.toolId;
  } else if (ap.mask == 0 && as.mask == 1) {
    bitmap = as.bitmap;
    info.toolId = as.toolId;
  }
  if (bitmap) {
    info.activeFcBoardConfig = SelectorFromBit(*bitmap, record::kFcBoardConfig);
    info.activeNvramVpd = SelectorFromBit(*bitmap, record::kNvramVpd);
    info.activeNpiv01 = SelectorFromBit(*bitmap, record::kNpivConfig01);
    info.activeNpiv23 = SelectorFromBit(*bitmap, record::kNpivConfig23);
    return info;
  }
  // Unlike SelectActiveSet, unequal masks give set 1 here; set 2 is chosen only when the masks
  // match and its generation is strictly higher.
  const bool secondaryNewer = p.mask == s.mask && s.generation > p.generation;
  const uint8_t all = secondaryNewer ? kSetSecondary : kSetPrimary;
  info.activeFcBoardConfig = info.activeNvramVpd = info.activeNpiv01 = info.activeNpiv23 = all;
  // The tool id comes from the aux record on the chosen side and is 0 when that record is invalid.
  info.toolId = secondaryNewer ? as.toolId : ap.toolId;
  return info;
}

uint32_t CoreGetAlternateRegion(uint32_t region, const ActiveRegions& active) {
  for (const AlternatePair& pair : kAlternateRegions) {
    if (region != pair.set1 && !(pair.swaps && region == pair.set2)) continue;
    const uint8_t selector = pair.byBoardConfig ? active.ActiveBoardConfig : active.ActiveGlobalRegions;
    // With the selector at 2 or unknown, the region is returned unchanged; only selector 1 maps it
    // to its partner.
    if (selector != kSetPrimary) return region;
    return region == pair.set1 ? pair.set2 : pair.set1;
  }
  return region;
}

uint16_t NextImageStatusGeneration(uint16_t primary, uint16_t secondary) {
  // The sum is taken in 32 bits so a stored 65535 plus 1 does not wrap to 0. Example: max 65534 or
  // 65535 gives 1, max 0 gives 1, max 7 gives 8.
  const uint32_t next = uint32_t{std::max(primary, secondary)} + 1;
  return next > kMaxGeneration ? uint16_t{1} : static_cast<uint16_t>(next);
}

int PrepareImageStatusSwitch(std::span<uint8_t> primary, std::span<uint8_t> secondary, uint8_t activeGlobal,
                             uint32_t signature, uint8_t& targetSet) {
  // Sizes are checked before any read or write, so every later index within 16 bytes is in range.
  if (!HoldsRecord(primary) || !HoldsRecord(secondary)) return kRecordRefused;
  if (activeGlobal != kSetPrimary && activeGlobal != kSetSecondary) return kRecordRefused;
  // Invalid records count as generation 0 here.
  const uint16_t generation = NextImageStatusGeneration(ReadStatusRecord(primary, signature).generation,
                                                        ReadStatusRecord(secondary, signature).generation);
  std::array<uint8_t, kImageStatusRecordSize> target{};
  std::array<uint8_t, kImageStatusRecordSize> left{};
  // The target is always the set not active now.
  targetSet = activeGlobal == kSetPrimary ? kSetSecondary : kSetPrimary;
  const std::span<uint8_t> targetBuffer = targetSet == kSetSecondary ? secondary : primary;
  const std::span<uint8_t> leftBuffer = targetSet == kSetSecondary ? primary : secondary;
  CopyRecords(targetBuffer, leftBuffer, signature, target, left);
  // On refusal only the local arrays have changed, so both buffers keep their old contents.
  if (!MakeActiveRecord(target, generation, signature)) return kRecordRefused;
  MakeInactiveRecord(left, generation);
  // Only the first 16 bytes of each buffer are overwritten.
  std::ranges::copy(target, targetBuffer.begin());
  std::ranges::copy(left, leftBuffer.begin());
  return kRecordPrepared;
}

int PrepareAuxImageStatusSwitch(std::span<uint8_t> primary, std::span<uint8_t> secondary, uint8_t activeBoardConfig,
                                uint8_t& targetSet) {
  if (!HoldsRecord(primary) || !HoldsRecord(secondary)) return kRecordRefused;
  const StatusRecordState p = ReadStatusRecord(primary, kAuxImageStatusSignature);
  const StatusRecordState s = ReadStatusRecord(secondary, kAuxImageStatusSignature);
  // If exactly one record is active, the other becomes the target. Otherwise the lower generation
  // is the target, and a tie (including both invalid at 0) gives set 2.
  if (p.mask == 1 && s.mask == 0) {
    targetSet = kSetSecondary;
  } else if (p.mask == 0 && s.mask == 1) {
    targetSet = kSetPrimary;
  } else {
    targetSet = p.generation < s.generation ? kSetPrimary : kSetSecondary;
  }
  // The new bitmap starts from the record that is in force now.
  const uint8_t base = targetSet == kSetSecondary ? p.bitmap : s.bitmap;
  // The flip is the default. A selector of 1 forces the bit on (the set-2 copy in force), and 2
  // forces it off. Example: base 0x06 gives 0x07 for 1, 0x06 for 2 and 0x07 for 0.
  uint8_t bitmap = static_cast<uint8_t>(base ^ record::kFcBoardConfig);
  if (activeBoardConfig == kSetPrimary) bitmap |= record::kFcBoardConfig;
  if (activeBoardConfig == kSetSecondary) bitmap &= static_cast<uint8_t>(~record::kFcBoardConfig);

  std::array<uint8_t, kImageStatusRecordSize> target{};
  std::array<uint8_t, kImageStatusRecordSize> left{};
  const std::span<uint8_t> targetBuffer = targetSet == kSetSecondary ? secondary : primary;
  const std::span<uint8_t> leftBuffer = targetSet == kSetSecondary ? primary : secondary;
  CopyRecords(targetBuffer, leftBuffer, kAuxImageStatusSignature, target, left);
  // These two fields are set after CopyRecords, which would otherwise carry over the old tool id
  // and bitmap.
  target[record::kToolId] = 0;
  target[record::kComponentsBitmap] = bitmap;
  // The generations come from the states read before the copy, and an invalid record counts as 0.
  const uint16_t generation = NextImageStatusGeneration(p.generation, s.generation);
  if (!MakeActiveRecord(target, generation, kAuxImageStatusSignature)) return kRecordRefused;
  MakeInactiveRecord(left, generation);
  std::ranges::copy(target, targetBuffer.begin());
  std::ranges::copy(left, leftBuffer.begin());
  return kRecordPrepared;
}

}  // namespace imagestatus
