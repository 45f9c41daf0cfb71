/*
 * Reads and writes the image status records that choose which of an adapter's two flash image sets
 * is in force, all through the library's entry points. Every read goes through ReadStatusRegion,
 * which fetches a whole region at its layout size. ReadImageStatusPair and ReadFlashSelection
 * build on it, and SelectActiveRegions and ReadStatusRecord turn the buffers into a selection.
 * CoreGetActiveRegions asks the driver first and falls back to the flash records. The status and
 * aux switches prepare both records in memory and then write each region through WriteAndCheck,
 * which pairs CoreUpdateOptionRomEx with a CoreCheckOptionRomData read-back; `forceDisableReset`
 * is carried in and out across all the writes of one switch.
 */
#include "flash/image_status.h"

#include <algorithm>
#include <vector>

#include "flash/option_rom_region.h"
#include "formats/chip_table.h"
#include "formats/ilt.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"

namespace imagestatus {
namespace {

using Buffer = std::vector<uint8_t>;

int IspTypeOf(const inventory::AdapterEntry& entry) { return inventory::GetIspType(entry.deviceId); }

// The two waiting-for-reset answers are the only ones the write and read-back loops below treat as
// passing: they sleep and try again instead of failing.
bool IsResetting(sdm::Status status) {
  return status == sdm::kStatusWaitingForReset || status == sdm::kStatusWaitingForIspReset;
}

// A whole status region, its size from the layout. 0; -17 no memory; -20 the
// region cannot be read or is smaller than the record it must hold.
int ReadStatusRegion(const inventory::AdapterEntry& entry, uint32_t region, Buffer& buffer) {
  // Cleared first, so no bytes from an earlier use of the buffer survive into this read.
  buffer.clear();
  uint32_t size = 0;
  const int status = update::GetOptionROMRegionData(entry, buffer, region, size);
  if (status == update::kRegionNoBuffer) return kImageStatusNoMemory;
  // A region smaller than one status record, or a buffer shorter than the size the layout reports,
  // is treated the same as a failed read.
  if (status != update::kRegionOk || size < kImageStatusRecordSize || buffer.size() < size) {
    klog::CoreTrace(klog::kDebug, "ReadStatusRegion: Unable to read region 0x%x (%d, size 0x%x)", region, status,
                    size);
    return kImageStatusRegionUnreadable;
  }
  // Trimmed to exactly the layout size, so buffer.size() is the region size;
  // CoreUpdateAuxImageStatus relies on this when it sizes its write buffers.
  buffer.resize(size);
  return kImageStatusOk;
}

// The two image status records of an adapter of ispType 25 and above.
int ReadImageStatusPair(const inventory::AdapterEntry& entry, Buffer& primary, Buffer& secondary) {
  // Chips below KFxx have no image status records, so this fails before anything is read.
  if (IspTypeOf(entry) < inventory::kIspTypeKFxx) return kImageStatusFailed;
  // The primary region is read first; if that read fails, the secondary region is never read.
  if (const int status = ReadStatusRegion(entry, kRegionPrimaryImageStatus, primary); status != kImageStatusOk) {
    return status;
  }
  return ReadStatusRegion(entry, kRegionSecondaryImageStatus, secondary);
}

// The selection of the status regions, and whether any image status record
// was valid (without one the flash cannot say which set is active).
int ReadFlashSelection(const inventory::AdapterEntry& entry, FlashActiveRegionInfo& info, bool& decided) {
  const int ispType = IspTypeOf(entry);
  Buffer primary, secondary, auxPrimary, auxSecondary;
  if (const int status = ReadImageStatusPair(entry, primary, secondary); status != kImageStatusOk) return status;
  // Only KGxx also reads the two aux status regions. Other chips pass empty aux buffers to
  // SelectActiveRegions.
  if (ispType == inventory::kIspTypeKGxx) {
    // The pairs hold pointers, so each read fills the named local buffer. The loop stops at the
    // first aux read that fails.
    for (auto [region, buffer] : {std::pair{kRegionPrimaryAuxImageStatus, &auxPrimary},
                                  std::pair{kRegionSecondaryAuxImageStatus, &auxSecondary}}) {
      if (const int status = ReadStatusRegion(entry, region, *buffer); status != kImageStatusOk) return status;
    }
  }
  info = SelectActiveRegions(ispType, primary, secondary, auxPrimary, auxSecondary);
  const std::optional<uint32_t> signature = ImageStatusSignatureFor(ispType);
  // Only the two main records decide this; the aux records never count. If neither record
  // validates against the chip's signature, `info` is still filled, but `decided` is false.
  decided = ReadStatusRecord(primary, signature).valid || ReadStatusRecord(secondary, signature).valid;
  klog::CoreTrace(klog::kDebug,
                  "CoreGetAdapterFlashActiveRegions: active %u (generation %u), board config %u, VPD %u, "
                  "NPIV %u %u, tool id %u",
                  info.activeRegion, info.activeGenerationNumber, info.activeFcBoardConfig, info.activeNvramVpd,
                  info.activeNpiv01, info.activeNpiv23, info.toolId);
  return kImageStatusOk;
}

// Writes a status region and reads it back.
int WriteAndCheck(const inventory::AdapterEntry& entry, uint32_t region, const Buffer& buffer,
                  uint16_t& forceDisableReset) {
  // The read-back runs only when the write reported success. That includes the reset-disabled
  // answer, which CoreUpdateOptionRomEx also reports as 0.
  if (const int status = CoreUpdateOptionRomEx(entry, buffer, region, forceDisableReset); status != kImageStatusOk) {
    return status;
  }
  // The read-back covers exactly the bytes that were written.
  return CoreCheckOptionRomData(entry, region, static_cast<uint32_t>(buffer.size()), buffer);
}

}  // namespace

int CoreGetAdapterFlashActiveRegions(const inventory::AdapterEntry& entry, FlashActiveRegionInfo& info) {
  bool decided = false;
  // `decided` is dropped here, so this returns 0 even when neither record was valid; `info` then
  // holds whatever SelectActiveRegions made of the two records.
  return ReadFlashSelection(entry, info, decided);
}

int GetFlashActiveImageSet(const inventory::AdapterEntry& entry, uint8_t& set, bool& decided) {
  Buffer primary, secondary;
  // Reads only the main pair. Aux regions play no part in the set chosen here.
  if (const int status = ReadImageStatusPair(entry, primary, secondary); status != kImageStatusOk) return status;
  const std::optional<uint32_t> signature = ImageStatusSignatureFor(IspTypeOf(entry));
  const StatusRecordState p = ReadStatusRecord(primary, signature);
  const StatusRecordState s = ReadStatusRecord(secondary, signature);
  set = SelectActiveSet(p, s);
  decided = p.valid || s.valid;
  return kImageStatusOk;
}

int CoreGetActiveRegions(const inventory::AdapterEntry& entry, ActiveRegions& active) {
  // Zeroed first, so every failing return leaves all the selectors at 0.
  active = {};
  if (IspTypeOf(entry) < inventory::kIspTypeKFxx) return kImageStatusFailed;
  const sdm::EntryPoints& api = sdm::Api();
  sdm::ActiveRegionsRecord record{};
  sdm::Status status = sdm::kStatusNotSupported;
  // When the entry point is missing, the loop never runs: `status` stays not-supported and
  // `record` stays zero, which leads straight to the flash fallback. Otherwise there are at most 8
  // attempts with 8000 ms waits between them, so up to 56 s of waiting.
  for (int attempt = 1; api.SDGetActiveRegions != nullptr && attempt <= kActiveRegionsAttempts; ++attempt) {
    status = api.SDGetActiveRegions(entry.sdmHandle, 0, record.data());
    // A success or either not-supported answer is final; any other answer is retried.
    if (status == sdm::kStatusSuccess || status == sdm::kStatusNotSupported ||
        status == sdm::kStatusNotSupportedByDriver) {
      break;
    }
    if (attempt < kActiveRegionsAttempts) OSSSleep(kActiveRegionsWaitMs);
  }
  const uint8_t global = record[sdm::active::kGlobal];
  // Success alone is not enough. The global byte must also name the primary or the secondary set,
  // or the flash records are consulted instead.
  if (status == sdm::kStatusSuccess && (global == kSetPrimary || global == kSetSecondary)) {
    active = {global, record[sdm::active::kBoardConfig], record[sdm::active::kVpdNvram],
              record[sdm::active::kNpivConfig01], record[sdm::active::kNpivConfig23]};
    return kImageStatusOk;
  }
  klog::CoreTrace(klog::kDebug, "CoreGetActiveRegions: driver answer 0x%x (global %u), reading the flash", status,
                  global);
  FlashActiveRegionInfo info;
  bool decided = false;
  // The flash selection is used only when the regions could be read and at least one main record
  // was valid.
  if (ReadFlashSelection(entry, info, decided) == kImageStatusOk && decided) {
    active = ToActiveRegions(info);
    return kImageStatusOk;
  }
  klog::CoreTrace(klog::kDebug, "CoreGetActiveRegions: No valid image status, the active set is unknown");
  return kImageStatusFailed;
}

int CoreUpdateOptionRomEx(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer, uint32_t region,
                          uint16_t& forceDisableReset) {
  const sdm::EntryPoints& api = sdm::Api();
  sdm::FlashUpdateCapabilitiesRecord capabilities{};
  // An empty buffer, a missing entry point or a failed capability query refuses the write before
  // anything reaches the adapter.
  if (buffer.empty() || api.SDGetFlashUpdateCapabilities == nullptr || api.SDUpdateOptionRomEx2 == nullptr ||
      api.SDGetFlashUpdateCapabilities(entry.sdmHandle, 0, capabilities.data()) != sdm::kStatusSuccess) {
    return kImageStatusFailed;
  }
  // Up to 30 attempts with 10000 ms waits and no wait after the last one, so as much as 290 s
  // while the adapter keeps answering that it is waiting for a reset.
  for (int attempt = 1; attempt <= kStatusWriteAttempts; ++attempt) {
    const sdm::Status status = api.SDUpdateOptionRomEx2(entry.sdmHandle, forceDisableReset, buffer.data(),
                                                        static_cast<uint32_t>(buffer.size()), region);
    if (status == sdm::kStatusSuccess) return kImageStatusOk;
    // The reset-disabled answer counts as a completed write. It sets `forceDisableReset` to 1, so
    // later writes of the same switch pass that flag.
    if (status == sdm::kStatusResetDisabled) {
      forceDisableReset = 1;
      return kImageStatusOk;
    }
    // Any answer other than success, reset-disabled or waiting-for-reset fails at once, with no
    // retry.
    if (!IsResetting(status)) {
      klog::CoreTrace(klog::kDebug, "CoreUpdateOptionRomEx: Region 0x%x write failed (0x%x %s)", region, status,
                      sdm::ErrorText(status).c_str());
      return kImageStatusFailed;
    }
    if (attempt < kStatusWriteAttempts) OSSSleep(kStatusWriteWaitMs);
  }
  return kImageStatusFailed;
}

int CoreCheckOptionRomData(const inventory::AdapterEntry& entry, uint32_t region, uint32_t size,
                           std::span<const uint8_t> expected) {
  const sdm::EntryPoints& api = sdm::Api();
  // A size of 0 or one above kMaxRegionSize returns -17 before any library call is made.
  if (size == 0 || size > update::kMaxRegionSize) return kImageStatusNoMemory;
  if (api.SDGetOptionRomEx == nullptr) return kImageStatusReadBackFailed;
  Buffer readBack(size, 0);
  for (int attempt = 1; attempt <= kReadBackAttempts; ++attempt) {
    const sdm::Status status = api.SDGetOptionRomEx(entry.sdmHandle, 0, readBack.data(), size, region);
    if (status == sdm::kStatusSuccess) {
      // The lengths are compared only after a successful read. A length mismatch gives -18, while
      // -21 is kept for equal lengths with different bytes.
      if (expected.size() != size) return kImageStatusReadBackFailed;
      if (std::ranges::equal(readBack, expected)) return kImageStatusOk;
      klog::CoreTrace(klog::kDebug, "CoreCheckOptionRomData: Region 0x%x reads back different data", region);
      return kImageStatusReadBackDiffers;
    }
    // Only waiting-for-reset answers are retried: 30 attempts with 1000 ms waits.
    if (!IsResetting(status)) return kImageStatusReadBackFailed;
    if (attempt < kReadBackAttempts) OSSSleep(kReadBackWaitMs);
  }
  return kImageStatusReadBackFailed;
}

int CoreUpdateImageStatus(const inventory::AdapterEntry& entry, const ActiveRegions& active,
                          uint16_t& forceDisableReset) {
  // Needs KGxx or later. Older chips, KFxx included, get -52.
  if (IspTypeOf(entry) < inventory::kIspTypeKGxx) return kImageStatusNotKGxx;
  Buffer primary, secondary;
  if (const int status = ReadImageStatusPair(entry, primary, secondary); status != kImageStatusOk) return status;
  uint8_t target = kSetUnknown;
  // PrepareImageStatusSwitch edits both buffers in place and sets `target`. The Rook signature is
  // always used here, because only KGxx and later reach this point.
  if (PrepareImageStatusSwitch(primary, secondary, active.ActiveGlobalRegions, kRookImageStatusSignature, target) !=
      kRecordPrepared) {
    klog::CoreTrace(klog::kDebug, "CoreUpdateImageStatus: Unable to prepare the records (active set %u)",
                    active.ActiveGlobalRegions);
    return kImageStatusFailed;
  }
  const bool toSecondary = target == kSetSecondary;
  // The target set's region comes first and the other region second. A failed write or read-back
  // of the first region returns before the second region is touched.
  const std::pair<uint32_t, const Buffer*> order[] = {
      {toSecondary ? kRegionSecondaryImageStatus : kRegionPrimaryImageStatus, toSecondary ? &secondary : &primary},
      {toSecondary ? kRegionPrimaryImageStatus : kRegionSecondaryImageStatus, toSecondary ? &primary : &secondary},
  };
  for (const auto& [region, buffer] : order) {
    if (const int status = WriteAndCheck(entry, region, *buffer, forceDisableReset); status != kImageStatusOk) {
      return status;
    }
  }
  return kImageStatusOk;
}

int CoreUpdateAuxImageStatus(const inventory::AdapterEntry& entry, const ActiveRegions& active,
                             uint16_t& forceDisableReset) {
  // Reads the two aux regions directly; the main image status pair is not read at all.
  if (IspTypeOf(entry) < inventory::kIspTypeKGxx) return kImageStatusNotKGxx;
  Buffer primary, secondary;
  if (const int status = ReadStatusRegion(entry, kRegionPrimaryAuxImageStatus, primary); status != kImageStatusOk) {
    return status;
  }
  if (const int status = ReadStatusRegion(entry, kRegionSecondaryAuxImageStatus, secondary);
      status != kImageStatusOk) {
    return status;
  }
  uint8_t target = kSetUnknown;
  // The switch is chosen from ActiveBoardConfig, not from the global active set.
  if (PrepareAuxImageStatusSwitch(primary, secondary, active.ActiveBoardConfig, target) != kRecordPrepared) {
    return kImageStatusFailed;
  }
  // The record in force always goes to 0x125, the previous one to 0x126,
  // each in a buffer of its destination region's size.
  Buffer inForce = target == kSetSecondary ? secondary : primary;
  Buffer previous = target == kSetSecondary ? primary : secondary;
  // resize truncates or pads with 0xFF to the destination's size. For example, with target
  // secondary, a 0x1000-byte secondary and a 0x800-byte primary, inForce is the secondary record
  // cut to 0x800 bytes, and previous is the primary record padded to 0x1000 bytes.
  inForce.resize(primary.size(), 0xFF);
  previous.resize(secondary.size(), 0xFF);
  // The record in force is written and read back first. If that fails, the previous record is not
  // written.
  if (const int status = WriteAndCheck(entry, kRegionPrimaryAuxImageStatus, inForce, forceDisableReset);
      status != kImageStatusOk) {
    return status;
  }
  return WriteAndCheck(entry, kRegionSecondaryAuxImageStatus, previous, forceDisableReset);
}

int GetAdapterFlashActiveRegionInfo(const inventory::AdapterEntry& entry, uint32_t region, bool& active,
                                    uint16_t& generation) {
  // Any region other than the two main status regions returns 36 without a read.
  if (region != kRegionPrimaryImageStatus && region != kRegionSecondaryImageStatus) {
    return kImageStatusRegionNotStatus;
  }
  Buffer buffer;
  // Every read failure, -17 included, is collapsed to -1 here.
  if (ReadStatusRegion(entry, region, buffer) != kImageStatusOk) return kImageStatusFailed;
  // The signature is chosen here by KFxx or not, instead of through ImageStatusSignatureFor.
  const uint32_t signature =
      IspTypeOf(entry) == inventory::kIspTypeKFxx ? kTolanImageStatusSignature : kRookImageStatusSignature;
  const StatusRecordState record = ReadStatusRecord(buffer, signature);
  if (!record.valid) return kImageStatusRecordInvalid;
  // The outputs are written only for a record whose mask is 1. A valid record that is not active
  // returns 0 with both outputs left as the caller set them, so callers must initialise them.
  if (record.mask == 1) {
    active = true;
    generation = record.generation;
  }
  return kImageStatusOk;
}

uint16_t GetAdapterFlashLayoutVersion(const inventory::AdapterEntry& entry) {
  std::vector<uint8_t> table;
  uint32_t size = 0;
  // Any read failure gives version 0.
  if (update::GetOptionROMRegionData(entry, table, update::kRegionFlashLayoutVersion, size) != update::kRegionOk) {
    return 0;
  }
  // Only ever shrinks the table, to the reported size when that is smaller than what was read.
  table.resize(std::min<std::size_t>(table.size(), size));
  return mbi::GetFlashLayoutVersion(table);
}

}  // namespace imagestatus
