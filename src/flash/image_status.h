// The image status records of the two-set adapters read and written through
// the library: the active set from the driver or from flash, the status and
// aux status switches, and the status region write and read-back that every
// image status write goes through.
#pragma once

#include <cstdint>
#include <span>

#include "formats/image_status_record.h"
#include "inventory/hba_list.h"

namespace imagestatus {

// Results of the operations here.
inline constexpr int kImageStatusOk = 0;
inline constexpr int kImageStatusFailed = -1;
inline constexpr int kImageStatusNoMemory = -17;
inline constexpr int kImageStatusReadBackFailed = -18;
inline constexpr int kImageStatusRegionUnreadable = -20;
inline constexpr int kImageStatusReadBackDiffers = -21;
inline constexpr int kImageStatusNotKGxx = -52;
// GetAdapterFlashActiveRegionInfo.
inline constexpr int kImageStatusRecordInvalid = 35;
inline constexpr int kImageStatusRegionNotStatus = 36;

// Attempts and waits of the library calls.
inline constexpr int kActiveRegionsAttempts = 8;
inline constexpr uint32_t kActiveRegionsWaitMs = 8000;
inline constexpr int kStatusWriteAttempts = 30;
inline constexpr uint32_t kStatusWriteWaitMs = 10000;
inline constexpr int kReadBackAttempts = 30;
inline constexpr uint32_t kReadBackWaitMs = 1000;

// What the status records in flash select (ispType 25 and above): 0; -1 for
// an older adapter; -20 a status region cannot be read (or is smaller than a
// record); -17 no memory.
int CoreGetAdapterFlashActiveRegions(const inventory::AdapterEntry& entry, FlashActiveRegionInfo& info);

// The image set the two image status records select (1 or 2), and whether
// either record was valid; 0, or the results of CoreGetAdapterFlashActiveRegions.
int GetFlashActiveImageSet(const inventory::AdapterEntry& entry, uint8_t& set, bool& decided);

// The active sets: the driver's answer when it names a set, else what the
// status records in flash select when at least one of them is valid. -1 when
// neither can say (the selectors are then all 0) and for adapters below
// ispType 25.
int CoreGetActiveRegions(const inventory::AdapterEntry& entry, ActiveRegions& active);

// Writes a whole status region buffer (waiting while the adapter resets); the
// 0x20000100 answer sets `forceDisableReset`. 0, or -1.
int CoreUpdateOptionRomEx(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer, uint32_t region,
                          uint16_t& forceDisableReset);

// Reads `size` bytes of `region` and compares them with `expected`: 0 equal;
// -21 different; -18 the lengths differ or the region cannot be read; -17 a
// size of 0.
int CoreCheckOptionRomData(const inventory::AdapterEntry& entry, uint32_t region, uint32_t size,
                           std::span<const uint8_t> expected);

// Switches the image status of a KGxx adapter to the set that is not active
// (`active.ActiveGlobalRegions` 1 or 2): the target region is written and read
// back first, then the other. -52 below ispType 27; -1 an unknown active set
// or a record that cannot be made valid; -20 a region unreadable; else the
// first failing write or read-back.
int CoreUpdateImageStatus(const inventory::AdapterEntry& entry, const ActiveRegions& active,
                          uint16_t& forceDisableReset);

// Puts the FC board config copy that is not in force (by
// `active.ActiveBoardConfig`) in force through the aux status records: the
// new active record goes to region 0x125, the previous one, inactive, to
// 0x126; both are read back. Results as CoreUpdateImageStatus.
int CoreUpdateAuxImageStatus(const inventory::AdapterEntry& entry, const ActiveRegions& active,
                             uint16_t& forceDisableReset);

// Whether image status region 0x95 or 0x96 is the active one, and its
// generation: 0 (outputs set only for a valid active record); 36 another
// region; -1 the region cannot be sized or read; 35 invalid record.
int GetAdapterFlashActiveRegionInfo(const inventory::AdapterEntry& entry, uint32_t region, bool& active,
                                    uint16_t& generation);

// The version of the adapter's flash layout table (region 0x1C); 0 when the
// region cannot be read or holds no table header.
uint16_t GetAdapterFlashLayoutVersion(const inventory::AdapterEntry& entry);

}  // namespace imagestatus
