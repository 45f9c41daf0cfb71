/*
 * Reads and rewrites the adapter's flash memo block, which records the image versions, the tool
 * and the time of the last write. Every write goes through WriteMemoBlockRegion. It reads the
 * region whole, rewrites the block at its start through UpdateFlashMemoBlockData, then writes it
 * back, passing the reset flag through. The public update functions differ only in which region
 * they give it: one chosen by ispType, the set not running, or the caller's own.
 * GetAdapterFlashMemoBlock reads the block back, choosing the region by ispType and by the set a
 * KGxx boots next. It checks the size and signature before copying.
 */
#include "flash/flash_memo.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "flash/image_status.h"
#include "flash/option_rom_region.h"
#include "formats/chip_table.h"
#include "formats/image_status_record.h"
#include "log/log.h"
#include "oss/oss.h"

namespace imagestatus {
namespace {

// Printed before the read; "Success" or "Failed" then follows on the same line.
constexpr const char* kMemoProgress = "Updating Adapter Flash Memo Block... ";

int IspTypeOf(const inventory::AdapterEntry& entry) { return inventory::GetIspType(entry.deviceId); }

int MemoFailed() {
  klog::ConsolePrint("%s", "Failed");
  return kMemoRegionFailed;
}

// Reads `region` whole (its size from the layout), rewrites its memo block and
// writes it back.
int WriteMemoBlockRegion(const inventory::AdapterEntry& entry, uint32_t region, const ImageVersions* versions,
                         uint16_t& forceDisableReset) {
  klog::ProgressPrint(kMemoProgress);
  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  // A reported size beyond the buffer counts as failure, so the resize below can only trim the
  // buffer to the region's size.
  if (update::GetOptionROMRegionData(entry, buffer, region, size) != update::kRegionOk || size > buffer.size()) {
    return MemoFailed();
  }
  buffer.resize(size);
  if (UpdateFlashMemoBlockData(entry, buffer, versions) != kMemoOk) return MemoFailed();
  const sdm::Status status = update::AppUpdateOptionRomEx3(entry, buffer, region, size, forceDisableReset);
  // A reset-disabled status is accepted as success.
  if (status != sdm::kStatusSuccess && status != sdm::kStatusResetDisabled) return MemoFailed();
  klog::ConsolePrint("%s", "Success");
  return kMemoOk;
}

// Whether the KGxx adapter boots set 2 next: what its status records select,
// which an online update switches before the adapter reboots; the running
// set when the records cannot say. So a second update finds the versions it
// wrote, not those of the set still running until the reboot.
bool BootsSecondarySet(const inventory::AdapterEntry& entry) {
  // Records that answer without a decision fall through to the active regions.
  uint8_t set = kSetUnknown;
  bool decided = false;
  if (GetFlashActiveImageSet(entry, set, decided) == kImageStatusOk && decided) return set == kSetSecondary;
  ActiveRegions active;
  return CoreGetActiveRegions(entry, active) == kImageStatusOk && active.ActiveGlobalRegions == kSetSecondary;
}

}  // namespace

// A zero time is returned when the local time cannot be read.
MemoTime CurrentMemoTime() {
  std::tm local{};
  if (!OSSGetCurrentLocalTime(local)) return {};
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted.
  return {static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint8_t>(local.tm_mon + 1),
          static_cast<uint8_t>(local.tm_mday),         static_cast<uint8_t>(local.tm_hour),
          static_cast<uint8_t>(local.tm_min),          static_cast<uint8_t>(local.tm_sec)};
}

int UpdateFlashMemoBlockData(const inventory::AdapterEntry&, std::span<uint8_t> region,
                             const ImageVersions* versions) {
  // Taken once, so the trace shows the same time that was written.
  const MemoTime now = CurrentMemoTime();
  const int status = RewriteFlashMemoBlock(region, versions, now, kToolVersion);
  if (status == kMemoOk) {
    klog::CoreTrace(klog::kDebug, "UpdateFlashMemoBlockData: %02d:%02d:%02d %02d/%02d/%04d", now.hour, now.minute,
                    now.second, now.day, now.month, now.year);
  }
  return status;
}

int UpdateFlashMemoBlockRegion(const inventory::AdapterEntry& entry, const ImageVersions* versions,
                               uint16_t& forceDisableReset) {
  const uint32_t region =
      IspTypeOf(entry) == inventory::kIspTypeKExx ? kRegionKExxFlashMemoBlock : kRegionFlashMemoBlock;
  return WriteMemoBlockRegion(entry, region, versions, forceDisableReset);
}

int UpdateRookFlashMemoBlockRegion(const inventory::AdapterEntry& entry, const ImageVersions* versions,
                                   uint16_t& forceDisableReset) {
  // The memo block of the set that does not run; when the records cannot say,
  // the set-2 block (set 1 runs on a tie).
  uint8_t running = kSetPrimary;
  bool decided = false;
  // When the records fail, set 1 is taken as running and the set-2 block is written. A result with
  // no decision is used as returned.
  if (GetFlashActiveImageSet(entry, running, decided) != kImageStatusOk) running = kSetPrimary;
  const uint32_t region = running == kSetSecondary ? kRegionFlashMemoBlock : kRegionSecondaryFlashMemoBlock;
  return WriteMemoBlockRegion(entry, region, versions, forceDisableReset);
}

int UpdateFlashMemoBlockRegionOf(const inventory::AdapterEntry& entry, uint32_t region, const ImageVersions* versions,
                                 uint16_t& forceDisableReset) {
  return WriteMemoBlockRegion(entry, region, versions, forceDisableReset);
}

int GetAdapterFlashMemoBlock(const inventory::AdapterEntry& entry, SFlashMemoBlock& block) {
  const int ispType = IspTypeOf(entry);
  // Every ispType below KExx has no memo block.
  if (ispType < inventory::kIspTypeKExx) return kMemoNotSupported;
  uint32_t region = kRegionFlashMemoBlock;
  if (ispType == inventory::kIspTypeKExx) {
    region = kRegionKExxFlashMemoBlock;
  } else if (ispType == inventory::kIspTypeKGxx && BootsSecondarySet(entry)) {
    region = kRegionSecondaryFlashMemoBlock;
  }
  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  const int status = update::GetOptionROMRegionData(entry, buffer, region, size);
  // Missing-region and unreadable-layout codes are passed back unchanged; any other failure, or a
  // size beyond the buffer, gives 37.
  if (status == update::kRegionMissing || status == update::kRegionLayoutUnreadable) return status;
  if (status != update::kRegionOk || size > buffer.size()) return kMemoRegionUnreadable;
  const std::span<const uint8_t> stored(buffer.data(), size);
  // A region shorter than the block, or one without the signature, gives 35; otherwise the block's
  // bytes are copied from the region's start.
  if (size < kFlashMemoBlockSize || !isCorrectFlashMemoBlockSignature(stored, size)) return kMemoBadSignature;
  std::copy_n(stored.begin(), kFlashMemoBlockSize, block.begin());
  return kMemoOk;
}

}  // namespace imagestatus
