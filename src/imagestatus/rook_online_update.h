// The KGxx online update: every component of a multi-boot image written into
// the region set the adapter is not running, read back, then the memo block
// of that set, the aux and image status switches and, when asked, online
// activation, all inside one flash update session.
#pragma once

#include <cstdint>
#include <string>

#include "inventory/hba_list.h"

namespace imagestatus {

// Results besides the library codes and the shared validation results.
inline constexpr int kRookUpdated = 0;
inline constexpr int kRookUpdatedRebootNeeded = 201;
inline constexpr int kRookStatusSwitchFailed = 203;
inline constexpr int kRookAuxSwitchFailed = 204;
inline constexpr int kRookActivatedRebootAdvised = 523;
inline constexpr int kRookActivationFailed = 524;
inline constexpr int kRookSessionBusy = 525;
// The set the adapter runs cannot be told, so no set is safe to write.
inline constexpr int kRookRunningSetUnknown = 534;

int RookOnlineFlashUpdate(const inventory::AdapterEntry* entry, const std::string& imagePath,
                          uint16_t forceDisableReset);

}  // namespace imagestatus
