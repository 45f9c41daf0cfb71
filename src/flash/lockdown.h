// Firmware lockdown: an adapter in lockdown mode refuses firmware updates.
// The update driver asks before it starts an update.
#pragma once

#include <cstdint>

#include "inventory/hba_list.h"
#include "sdm/sdm_api.h"

namespace imagestatus {

// Results of CoreGetAdapterLockDownState.
inline constexpr int kLockdownStateNoAdapter = -1;
inline constexpr int kLockdownStateFirmwareUnsupported = -55;
inline constexpr int kLockdownStateDriverUnsupported = -56;

// Results of GetAdapterLockdownMode.
inline constexpr int kLockdownModeNoAdapter = 8;
inline constexpr int kLockdownModeChipUnsupported = 121;
inline constexpr int kLockdownModeFirmwareUnsupported = 222;
inline constexpr int kLockdownModeDriverUnsupported = 223;

// Fills `record` from the library. 0; -1 no adapter (nothing is asked); -55
// the firmware has no lockdown feature; -56 the driver has none. The library's
// "refused by lockdown" answer still counts as an answer.
int CoreGetAdapterLockDownState(const inventory::AdapterEntry* entry, sdm::LockdownRecord& record);

// `locked` becomes 1 when firmware updates of the adapter are locked down.
// 0; 8 no adapter; 121 a chip older than KFxx; 222 firmware and 223 driver
// without the feature.
int GetAdapterLockdownMode(const inventory::AdapterEntry* entry, uint8_t& locked);

}  // namespace imagestatus
