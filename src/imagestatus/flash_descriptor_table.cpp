// The table patch itself is not built yet: every board reports a failure, so
// /fdt never claims a change it did not make.
#include "imagestatus/flash_descriptor_table.h"

namespace imagestatus {

int ModifyFlashDescriptorTable(inventory::HBADeviceRecord&) { return -1; }

}  // namespace imagestatus
