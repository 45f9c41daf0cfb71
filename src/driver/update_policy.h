// The update decision: an adapter's installed versions against its line of
// the flash control file, under the policy mode of the command line.
#pragma once

#include <cstdint>

#include "inventory/core_devices.h"
#include "driver/flash_control_file.h"

namespace update {

// Policy modes (g_iFlashMode).
constexpr int32_t kPolicyStandard = 0;        // only older components are updated
constexpr int32_t kPolicyForceWrite = 1;      // -f: every adapter with a line
constexpr int32_t kPolicyForceRewrite = 2;    // -e: older or equal
constexpr int32_t kPolicyForceDowngrade = 3;  // -g: any difference

// Returns 1 when the adapter is to be updated, else 0. `port` may be null
// (ispType 2 is then assumed). Versions are compared as their texts, byte by
// byte: "%d.%02d" for BIOS, EFI and FCode, "%d.%02d.%02d" for firmware,
// "%02d%02d%02d" for the multi-boot image, so 10.00 sorts before 9.00.
int GetFlashUpdatePolicy(const inventory::HBADeviceRecord* port, const FlashCtrEntry& adapter,
                         const FlashCtrEntry& file, int32_t flashMode);

}  // namespace update
