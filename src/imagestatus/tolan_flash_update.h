// The two KFxx multi-boot image updates. The offline update writes region
// set 1 and then makes it the active set; the secured online update writes
// the set the adapter is not running, reads every region back, switches the
// image status to that set and, when asked, activates it, all inside one
// flash update session.
#pragma once

#include <cstdint>
#include <string>

#include "inventory/hba_list.h"

namespace imagestatus {

// Results besides the shared validation results and those of
// imagestatus/two_set_update.h.
inline constexpr int kTolanNoMemory = 115;
inline constexpr int kTolanBootCodeNotWritten = 458;
inline constexpr int kTolanRiscNotWritten = 459;
inline constexpr int kTolanSignatureNotWritten = 510;
inline constexpr int kTolanMpiNotWritten = 511;
inline constexpr int kTolanPepNotWritten = 512;
inline constexpr int kTolanTrunkingPepNotWritten = 513;
inline constexpr int kTolanPrimaryStatusNotWritten = 514;
inline constexpr int kTolanSecondaryStatusNotWritten = 515;
inline constexpr int kTolanMemoBlockNotWritten = 526;
// More regions written than the update records.
inline constexpr int kTolanMaxRegions = 10;

int TolanFlashUpdate(const inventory::AdapterEntry* entry, const std::string& imagePath, uint16_t forceDisableReset);
int TolanOnlineFlashUpdate(const inventory::AdapterEntry* entry, const std::string& imagePath,
                           uint16_t forceDisableReset);

}  // namespace imagestatus
