// The KGxx online update: every component of a multi-boot image written into
// the region set the adapter is not running, read back, then the memo block
// of that set, the aux and image status switches and, when asked, online
// activation, all inside one flash update session.
#pragma once

#include <cstdint>
#include <string>

#include "imagestatus/two_set_update.h"
#include "inventory/hba_list.h"

namespace imagestatus {

// Results besides the library codes and the shared validation results.
inline constexpr int kRookUpdated = kTwoSetUpdated;
inline constexpr int kRookUpdatedRebootNeeded = kTwoSetUpdatedRebootNeeded;
inline constexpr int kRookStatusSwitchFailed = 203;
inline constexpr int kRookAuxSwitchFailed = 204;
inline constexpr int kRookActivatedRebootAdvised = kTwoSetActivatedRebootAdvised;
inline constexpr int kRookActivationFailed = kTwoSetActivationFailed;
inline constexpr int kRookSessionBusy = kTwoSetSessionBusy;
inline constexpr int kRookRunningSetUnknown = kTwoSetRunningSetUnknown;

int RookOnlineFlashUpdate(const inventory::AdapterEntry* entry, const std::string& imagePath,
                          uint16_t forceDisableReset);

}  // namespace imagestatus
