// The flash memo block of an adapter read and written through the library.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "formats/flash_memo_block.h"
#include "inventory/hba_list.h"

namespace imagestatus {

// The version this program stamps into the memo block: 2.3.0 build 1, as the
// version banner shows it.
inline constexpr std::array<uint8_t, 4> kToolVersion = {2, 3, 0, 1};

// Results of the memo block operations.
inline constexpr int kMemoRegionFailed = 526;
inline constexpr int kMemoNotSupported = 7;
inline constexpr int kMemoRegionUnreadable = 37;
inline constexpr int kMemoBadSignature = 35;

// The local time now (KELVARA_FIXED_TIME fixes it).
MemoTime CurrentMemoTime();

// Rewrites the memo block at the start of `region` with the image versions
// (when given), the tool and the time now. 0; 115 for an empty buffer or one
// shorter than the block.
int UpdateFlashMemoBlockData(const inventory::AdapterEntry& entry, std::span<uint8_t> region,
                             const ImageVersions* versions);

// Reads, rewrites and writes the memo block region (0x89 for ispType 24, else
// 0xDF), printing "Updating Adapter Flash Memo Block... " and "Success" or
// "Failed". 0, or 526.
int UpdateFlashMemoBlockRegion(const inventory::AdapterEntry& entry, const ImageVersions* versions,
                               uint16_t& forceDisableReset);

// The same into the memo block of the set that is not running (0x124 while
// set 1 runs, 0xDF while set 2 runs).
int UpdateRookFlashMemoBlockRegion(const inventory::AdapterEntry& entry, const ImageVersions* versions,
                                   uint16_t& forceDisableReset);

// The same into `region`, a memo block region the caller chose (the one of
// the set it is writing).
int UpdateFlashMemoBlockRegionOf(const inventory::AdapterEntry& entry, uint32_t region, const ImageVersions* versions,
                                 uint16_t& forceDisableReset);
// The adapter's memo block (KGxx: of the set its status records select):
// 0; 7 below ispType 24; the size query's code;
// 37 unreadable; 35 no "FMBS" block.
int GetAdapterFlashMemoBlock(const inventory::AdapterEntry& entry, SFlashMemoBlock& block);

}  // namespace imagestatus
