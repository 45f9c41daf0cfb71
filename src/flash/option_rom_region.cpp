/*
 * Reads and writes adapter flash regions through the SDM library, and knows nothing of what a
 * region holds. Every reader starts with ReadLayout, which fetches the region list in two library
 * calls. FindRegion then picks the entry, EnsureRoom sizes the buffer, and ReadWholeRegion reads
 * the region, retrying while the adapter answers that it is resetting. The size query and the data
 * read hold the process critical section through CriticalSectionGuard, whose enter and leave pair
 * is the shared g_criticalSection that tests may swap. All three write entry points go through
 * WriteWithResetWait, which applies the same size check and reset waits.
 */
#include "flash/option_rom_region.h"

#include <algorithm>
#include <new>
#include <optional>

#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"

namespace update {
namespace {

// Shared by every guard; SetRegionCriticalSection replaces it and RestoreRegionCriticalSection
// puts the OSS pair back.
CriticalSectionCalls g_criticalSection{OSSEnterCriticalSection, OSSLeaveCriticalSection};

// Holds the process critical section for its lifetime, so every exit leaves it.
class CriticalSectionGuard {
 public:
  // The leave call is taken from the pair at construction, so a guard leaves through the same pair
  // it entered even if the pair is swapped while the guard is alive.
  CriticalSectionGuard() : leave_(g_criticalSection.leave) { g_criticalSection.enter(); }
  ~CriticalSectionGuard() { leave_(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  int (*leave_)();
};

// Only these two codes count as transient; WithResetWait retries on them and stops on anything
// else.
bool IsResetting(sdm::Status status) {
  return status == sdm::kStatusWaitingForReset || status == sdm::kStatusWaitingForIspReset;
}

// Read also covers a layout of zero regions, which leaves `regions` empty.
enum class LayoutOutcome { Read, Unreadable, NoMemory };

struct LayoutRead {
  LayoutOutcome outcome = LayoutOutcome::Read;
  sdm::Status status = sdm::kStatusSuccess;  // the library's answer when unreadable
  RegionLayout regions;
};

// The layout in two calls: a zeroed record with room for one entry yields the
// count, then a record with room for that many entries yields them.
LayoutRead ReadLayout(uint32_t handle) {
  const auto& api = sdm::Api();
  LayoutRead result;
  // The zeroed record carries a count of 0 and room for one entry; the library answers with the
  // real count in it.
  std::vector<uint8_t> probe(sdm::layout::SizeFor(1), 0);
  result.status = api.SDGetOptionRomLayout(handle, 0, probe.data());
  if (result.status != sdm::kStatusSuccess) {
    result.outcome = LayoutOutcome::Unreadable;
    return result;
  }
  // A count field that cannot be read counts as 0, which gives an empty layout with outcome Read
  // and a success status.
  const uint32_t count = sdm::ReadLe32(probe, sdm::layout::kCount).value_or(0);
  if (count == 0) return result;
  // An oversized count is refused as NoMemory before anything is allocated.
  if (count > kMaxLayoutRegions) {
    result.outcome = LayoutOutcome::NoMemory;
    return result;
  }
  std::vector<uint8_t> record;
  // A failed allocation is caught here and reported as NoMemory, so nothing throws to the callers.
  try {
    record.assign(sdm::layout::SizeFor(count), 0);
    result.regions.reserve(count);
  } catch (const std::bad_alloc&) {
    result.outcome = LayoutOutcome::NoMemory;
    return result;
  }
  // The count written here tells the second call how many entries the record has room for.
  sdm::WriteLe32(record, sdm::layout::kCount, count);
  result.status = api.SDGetOptionRomLayout(handle, 0, record.data());
  if (result.status != sdm::kStatusSuccess) {
    result.outcome = LayoutOutcome::Unreadable;
    return result;
  }
  // The library may report more regions than the record has room for.
  const uint32_t listed = std::min(count, sdm::ReadLe32(record, sdm::layout::kCount).value_or(0));
  for (uint32_t i = 0; i < listed; ++i) {
    // Entries start at kEntries and lie kEntrySize bytes apart: first the region number, then the
    // size 4 bytes on. Because `listed` never exceeds `count`, each entry falls within the room
    // the record was given.
    const std::size_t at = sdm::layout::kEntries + sdm::layout::kEntrySize * i;
    result.regions.push_back({*sdm::ReadLe32(record, at), *sdm::ReadLe32(record, at + 4)});
  }
  return result;
}

// When a region is listed twice, the first entry wins; the entry is returned by value.
std::optional<RegionLayoutEntry> FindRegion(const RegionLayout& layout, uint32_t region) {
  const auto found = std::ranges::find(layout, region, &RegionLayoutEntry::region);
  if (found == layout.end()) return std::nullopt;
  return *found;
}

// Makes `buffer` hold at least `size` bytes; false when that cannot be had.
bool EnsureRoom(std::vector<uint8_t>& buffer, uint32_t size) {
  // Sizes over 64 MiB are refused before any allocation, whatever the buffer already holds.
  if (size > kMaxRegionSize) return false;
  // The buffer is never shrunk, so bytes past the region keep their old contents.
  if (buffer.size() >= size) return true;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Runs `attempt` until it answers something other than "resetting", pausing
// after each resetting answer; gives up after kResetWaitAttempts attempts.
template <typename Attempt>
sdm::Status WithResetWait(const char* operation, Attempt&& attempt) {
  // Every attempt overwrites this. If all 30 answers are "resetting", the last resetting code is
  // returned after about 30 × 1000 ms of sleeping, because a pause follows even the final answer.
  sdm::Status status = sdm::kStatusSuccess;
  for (int tries = 0; tries < kResetWaitAttempts; ++tries) {
    status = attempt();
    if (!IsResetting(status)) return status;
    klog::CoreTrace(klog::kDebug, "%s: Waiting for ISP reset (0x%x - %s)\n", operation, status,
                    sdm::ErrorText(status).c_str());
    OSSSleep(kResetWaitMs);
  }
  return status;
}

// Reads the whole region (its size is the layout's) into the start of `buffer`.
sdm::Status ReadWholeRegion(const char* operation, uint32_t handle, std::vector<uint8_t>& buffer,
                            const RegionLayoutEntry& region) {
  // Reads region.size bytes at offset 0 into buffer.data(), so the caller must first have made
  // room with EnsureRoom.
  return WithResetWait(operation, [&] {
    return sdm::Api().SDGetOptionRomEx(handle, 0, buffer.data(), region.size, region.region);
  });
}

void TraceLayoutCount(const char* operation, const LayoutRead& layout) {
  klog::CoreTrace(klog::kDebug, "%s: Number of regions=%zu", operation, layout.regions.size());
}

void TraceFound(const char* operation, const RegionLayoutEntry& region) {
  klog::CoreTrace(klog::kDebug, "%s: Found region=0x%x size=%u", operation, region.region, region.size);
}

// Passes the result through unchanged, so each return of the readers is traced with its code.
int Exit(const char* operation, int result) {
  klog::CoreTrace(klog::kDebug, "%s: exit %d", operation, result);
  return result;
}

// `forceDisableReset` absent: the older entry point, which has none.
uint32_t WriteWithResetWait(const char* operation, const inventory::AdapterEntry& entry,
                            std::span<const uint8_t> buffer, uint32_t region, uint32_t size,
                            std::optional<uint16_t> forceDisableReset) {
  // Checked before any library call or trace, so a too-large size never reaches the library.
  if (size > buffer.size()) {
    klog::CoreTrace(klog::kDebug, "%s: size %u is beyond the buffer of %zu bytes", operation, size,
                    buffer.size());
    return sdm::kStatusInvalidParameter;
  }
  // The optional flag decides both the trace and which library entry point each retry uses.
  if (forceDisableReset) {
    klog::CoreTrace(klog::kDebug, "%s: Enter with region=0x%x size=%u ForceDisableReset=%u...", operation, region,
                    size, static_cast<unsigned>(*forceDisableReset));
  } else {
    klog::CoreTrace(klog::kDebug, "%s: Enter with region=0x%x size=%u...", operation, region, size);
  }
  klog::FlushConsole();  // what was printed shows before the write
  // Every retry repeats the same call with the same arguments.
  const sdm::Status status = WithResetWait(operation, [&] {
    return forceDisableReset
               ? sdm::Api().SDUpdateOptionRomEx2(entry.sdmHandle, *forceDisableReset, buffer.data(), size, region)
               : sdm::Api().SDUpdateOptionRomEx(entry.sdmHandle, 0, buffer.data(), size, region);
  });
  klog::CoreTrace(klog::kDebug, "%s: exit 0x%x", operation, status);
  return status;
}

}  // namespace

int GetOptionROMRegionSize(const inventory::AdapterEntry& entry, uint32_t region, uint32_t& size) {
  static constexpr const char* kOperation = "GetOptionROMRegionSize";
  // Held until the function returns, covering both the layout read and the trial read.
  CriticalSectionGuard guard;
  klog::CoreTrace(klog::kDebug, "%s: Enter with region=0x%x...", kOperation, region);
  const LayoutRead layout = ReadLayout(entry.sdmHandle);
  if (layout.outcome == LayoutOutcome::Unreadable) {
    klog::AppLog(klog::kError, "GetOptionROMRegionSize: Unable to get Option ROM region layout 0x%x (%s)!",
                 layout.status, sdm::ErrorText(layout.status).c_str());
    return Exit(kOperation, kRegionLayoutUnreadable);
  }
  if (layout.outcome == LayoutOutcome::NoMemory) return Exit(kOperation, kRegionNoBuffer);
  TraceLayoutCount(kOperation, layout);
  // An empty layout counts as success with size 0, not as a missing region.
  if (layout.regions.empty()) {
    size = 0;
    return Exit(kOperation, kRegionOk);
  }
  const auto found = FindRegion(layout.regions, region);
  if (!found) return Exit(kOperation, kRegionMissing);
  TraceFound(kOperation, *found);
  // Set before the trial read, so the caller has the size even when that read fails.
  size = found->size;

  // The trial buffer is thrown away; the read only proves the region can be read.
  std::vector<uint8_t> trial;
  // Both a region over kMaxRegionSize and a failed allocation end here with 36.
  if (!EnsureRoom(trial, found->size)) {
    klog::AppLog(klog::kError, "GetOptionROMRegionSize: Unable to find matching region!");
    return Exit(kOperation, kRegionUnavailable);
  }
  const sdm::Status status = ReadWholeRegion(kOperation, entry.sdmHandle, trial, *found);
  return Exit(kOperation, status == sdm::kStatusSuccess ? kRegionOk : kRegionUnavailable);
}

int GetOptionROMRegionData(const inventory::AdapterEntry& entry, std::vector<uint8_t>& buffer, uint32_t region,
                           uint32_t& size) {
  static constexpr const char* kOperation = "GetOptionROMRegionData";
  CriticalSectionGuard guard;
  klog::CoreTrace(klog::kDebug, "%s: Enter with region=0x%x...", kOperation, region);
  const LayoutRead layout = ReadLayout(entry.sdmHandle);
  if (layout.outcome == LayoutOutcome::Unreadable) return Exit(kOperation, kRegionLayoutUnreadable);
  if (layout.outcome == LayoutOutcome::NoMemory) return Exit(kOperation, kRegionNoBuffer);
  TraceLayoutCount(kOperation, layout);
  // An empty layout gives 37 and an unlisted region gives 36, the reverse of
  // GetOptionROMRegionSize.
  if (layout.regions.empty()) return Exit(kOperation, kRegionMissing);
  const auto found = FindRegion(layout.regions, region);
  if (!found) return Exit(kOperation, kRegionUnavailable);
  TraceFound(kOperation, *found);
  size = found->size;
  // `size` already holds the region size when this fails with 115.
  if (!EnsureRoom(buffer, found->size)) return Exit(kOperation, kRegionNoBuffer);
  const sdm::Status status = ReadWholeRegion(kOperation, entry.sdmHandle, buffer, *found);
  return Exit(kOperation, status == sdm::kStatusSuccess ? kRegionOk : kRegionUnavailable);
}

int getHBAOptionROMInfos(const inventory::AdapterEntry& entry, std::vector<uint8_t>& buffer, uint32_t region) {
  // Takes no critical section, unlike the two readers above.
  static constexpr const char* kOperation = "getHBAOptionROMInfos";
  klog::CoreTrace(klog::kDebug, "%s: Enter with region=0x%x...", kOperation, region);
  const LayoutRead layout = ReadLayout(entry.sdmHandle);
  if (layout.outcome == LayoutOutcome::Unreadable) return Exit(kOperation, kRegionLayoutUnreadable);
  if (layout.outcome == LayoutOutcome::NoMemory) return Exit(kOperation, kRegionOutOfMemory);
  TraceLayoutCount(kOperation, layout);
  if (layout.regions.empty()) return Exit(kOperation, kRegionMissing);
  const auto found = FindRegion(layout.regions, region);
  // An unlisted region is success with `buffer` untouched, so callers cannot tell it from a read
  // unless they check the layout.
  if (!found) return Exit(kOperation, kRegionOk);
  TraceFound(kOperation, *found);
  if (!EnsureRoom(buffer, found->size)) return Exit(kOperation, kRegionOutOfMemory);
  const sdm::Status status = ReadWholeRegion(kOperation, entry.sdmHandle, buffer, *found);
  // A failed read is reported as 37, the code also used for an empty layout.
  return Exit(kOperation, status == sdm::kStatusSuccess ? kRegionOk : kRegionMissing);
}

uint32_t AppUpdateOptionRomEx2(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer,
                               uint32_t region, uint32_t size, uint16_t forceDisableReset) {
  return WriteWithResetWait("AppUpdateOptionRomEx2", entry, buffer, region, size, forceDisableReset);
}

uint32_t AppUpdateOptionRomEx(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer, uint32_t region,
                              uint32_t size) {
  return WriteWithResetWait("AppUpdateOptionRomEx", entry, buffer, region, size, std::nullopt);
}

uint32_t AppUpdateOptionRomEx3(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer,
                               uint32_t region, uint32_t size, uint16_t& forceDisableReset) {
  const uint32_t status = WriteWithResetWait("AppUpdateOptionRomEx3", entry, buffer, region, size, forceDisableReset);
  // kStatusResetDisabled means written without a reset; setting the flag makes the caller's later
  // writes ask for the same.
  if (status == sdm::kStatusResetDisabled) forceDisableReset = 1;
  return status;
}

int GetOptionRomLayout(const inventory::AdapterEntry& entry, RegionLayout& layout, uint32_t& size,
                       sdm::Status* libraryStatus) {
  LayoutRead read = ReadLayout(entry.sdmHandle);
  // Written on every path. After a NoMemory outcome it holds the last library answer, which was
  // success, so 0.
  if (libraryStatus != nullptr) *libraryStatus = read.status;
  // Unreadable and NoMemory both map to 36, and `layout` is then left as it was.
  if (read.outcome != LayoutOutcome::Read) {
    klog::CoreTrace(klog::kDebug, "Unable to get option rom flash layout of HBA instance %d!",
                    static_cast<int>(entry.instance));
    return kRegionUnavailable;
  }
  for (const RegionLayoutEntry& region : read.regions) {
    klog::CoreTrace(klog::kDebug, "GetOptionRomLayout: Region No=0x%02x Size=%d.", region.region,
                    static_cast<int>(region.size));
  }
  // When the layout lists no region 0xFF, `size` keeps the caller's value.
  if (const auto whole = FindRegion(read.regions, kRegionLayoutSize)) size = whole->size;
  // Moved out, replacing whatever `layout` held before.
  layout = std::move(read.regions);
  return kRegionOk;
}

// Tests install their own enter and leave pair here to watch the critical section.
void SetRegionCriticalSection(const CriticalSectionCalls& calls) { g_criticalSection = calls; }

void RestoreRegionCriticalSection() {
  g_criticalSection = {OSSEnterCriticalSection, OSSLeaveCriticalSection};
}

}  // namespace update
