// The flash descriptor table of KExx boards (/fdt).
#pragma once

#include "inventory/core_devices.h"

namespace imagestatus {

// Patches the flash descriptor table of the port's board. 0, 201 and 430 are success.
int ModifyFlashDescriptorTable(inventory::HBADeviceRecord& port);

}  // namespace imagestatus
