// One VPD field of a port, read through the library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "formats/vpd_format.h"
#include "inventory/hba_list.h"

namespace mbi {

// Reads the port's VPD with SDGetVpd (512 bytes below ispType 16, else 1024)
// and looks `keyword` up in it as FindVpdField does. A failed read gives
// kVpdKeywordNotFound.
int RetrieveSpecificVPDField(const inventory::HBADeviceRecord& port, const char keyword[2], std::string& value,
                             std::size_t maxLength);

// The same, for callers that only need the text: nothing when the field
// cannot be had.
std::optional<std::string> RetrieveSpecificVPDField(const inventory::HBADeviceRecord& port, const char keyword[2],
                                                    std::size_t maxLength);

}  // namespace mbi
