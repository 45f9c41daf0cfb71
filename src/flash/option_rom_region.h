// Region access: the layout of an adapter's flash regions, a region's size,
// and reads and writes of a whole region that wait while the adapter resets.
// These helpers know nothing of what a region holds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "inventory/hba_list.h"
#include "sdm/sdm_api.h"

namespace update {

// Region numbers used by name.
inline constexpr uint32_t kRegionWholeOptionRom = 0x00;
inline constexpr uint32_t kRegionFirmware = 0x01;               // SDM_OPT_ROM_REGION_FW
inline constexpr uint32_t kRegionBootCodeAndFirmware = 0x05;    // SDM_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI_FW
inline constexpr uint32_t kRegionBootCode = 0x07;               // SDM_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI
inline constexpr uint32_t kRegionFirmwarePreloadTable = 0x13;
inline constexpr uint32_t kRegionFcVpd0 = 0x14;
inline constexpr uint32_t kRegionFcVpd1 = 0x16;
inline constexpr uint32_t kRegionFlashDescriptorTable = 0x1A;
inline constexpr uint32_t kRegionFlashLayoutVersion = 0x1C;
inline constexpr uint32_t kRegionNicVpd0 = 0x2C;
inline constexpr uint32_t kRegionNicVpd1 = 0x2D;
inline constexpr uint32_t kRegionIscsiBootConfig = 0x65;
inline constexpr uint32_t kRegionNessaBoardConfig = 0x71;
inline constexpr uint32_t kRegionPrimaryImageStatus = 0x95;
inline constexpr uint32_t kRegionSecondaryImageStatus = 0x96;
inline constexpr uint32_t kRegionFcBoardConfig = 0xBA;
inline constexpr uint32_t kRegionSecondaryFcBoardConfig = 0x10B;  // KGxx: the second copy
inline constexpr uint32_t kRegionPepBoardConfig = 0xCF;
inline constexpr uint32_t kRegionLayoutSize = 0xFF;  // the size GetOptionRomLayout reports
inline constexpr uint32_t kRegionPrimaryAuxImageStatus = 0x125;
inline constexpr uint32_t kRegionSecondaryAuxImageStatus = 0x126;

// Results of the readers. A code's meaning differs a little between the
// readers; each reader's comment says which it gives when.
inline constexpr int kRegionOk = 0;
inline constexpr int kRegionNoAdapter = 8;
inline constexpr int kRegionOutOfMemory = 10;
inline constexpr int kRegionUnavailable = 36;
inline constexpr int kRegionMissing = 37;
inline constexpr int kRegionLayoutUnreadable = 38;
inline constexpr int kRegionNoBuffer = 115;

// Reset waits: every read or write answered "resetting" is retried after a
// pause, at most this many times in all.
inline constexpr int kResetWaitAttempts = 30;
inline constexpr uint32_t kResetWaitMs = 1000;

// Sizes beyond these are refused as out of memory before anything is
// allocated: no adapter flash comes near them.
inline constexpr uint32_t kMaxRegionSize = 64u << 20;
inline constexpr uint32_t kMaxLayoutRegions = 0x10000;

struct RegionLayoutEntry {
  uint32_t region = 0;
  uint32_t size = 0;
};
using RegionLayout = std::vector<RegionLayoutEntry>;

// Size of `region`, proven readable by one trial read of the whole region,
// inside the process critical section. 0 (a layout of no regions also gives 0
// with size 0); 36 the region cannot be read or no memory for the trial read;
// 37 the layout does not list the region; 38 layout unreadable; 115 no memory
// for the layout. `size` is set once the region is found.
int GetOptionROMRegionSize(const inventory::AdapterEntry& entry, uint32_t region, uint32_t& size);

// Reads the whole of `region` into `buffer`, inside the process critical
// section. `size` is set to the region size before the read, so it holds it
// also when the read fails. `buffer` is grown to the region size when it is
// smaller; bytes beyond the region are left alone. 0; 36 region not in the
// layout or unreadable; 37 the layout lists no regions; 38 layout unreadable;
// 115 no memory for the layout or the buffer.
int GetOptionROMRegionData(const inventory::AdapterEntry& entry, std::vector<uint8_t>& buffer, uint32_t region,
                           uint32_t& size);

// The same read without the critical section and without a size. 0 (also
// when the layout does not list the region: `buffer` is then untouched);
// 10 no memory; 37 the layout lists no regions, or the read failed; 38 layout
// unreadable.
int getHBAOptionROMInfos(const inventory::AdapterEntry& entry, std::vector<uint8_t>& buffer, uint32_t region);

// Writes the first `size` bytes of `buffer` to `region`, waiting while the
// adapter resets. Returns the SDM status of the last attempt: 0x20000100
// (written, adapter not reset) comes back at once. A `size` beyond the buffer
// is refused with sdm::kStatusInvalidParameter and nothing is written.
uint32_t AppUpdateOptionRomEx2(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer,
                               uint32_t region, uint32_t size, uint16_t forceDisableReset);

// The region write of the older adapters (SDUpdateOptionRomEx, which has no
// ForceDisableReset), with the same reset waits and the same size check as
// AppUpdateOptionRomEx2.
uint32_t AppUpdateOptionRomEx(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer, uint32_t region,
                              uint32_t size);

// As AppUpdateOptionRomEx2; on 0x20000100 `forceDisableReset` becomes 1, so
// the later writes of the same update leave the adapter alone too.
uint32_t AppUpdateOptionRomEx3(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer,
                               uint32_t region, uint32_t size, uint16_t& forceDisableReset);

// The whole layout, and in `size` the size of region 0xFF (left as it was
// when there is none). 0, or 36 when the layout cannot be read or held; then
// `libraryStatus`, when given, holds the library's answer (0 when it was
// memory that failed).
int GetOptionRomLayout(const inventory::AdapterEntry& entry, RegionLayout& layout, uint32_t& size,
                       sdm::Status* libraryStatus = nullptr);

// The process critical section the size query and the reads run in; the
// default pair is OSSEnterCriticalSection and OSSLeaveCriticalSection. Tests
// put their own pair here to watch it.
struct CriticalSectionCalls {
  int (*enter)();
  int (*leave)();
};
void SetRegionCriticalSection(const CriticalSectionCalls& calls);
void RestoreRegionCriticalSection();

}  // namespace update
