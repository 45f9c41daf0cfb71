// The adapter driver's version text and the driver tests made on it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/hba_list.h"

namespace inventory {

// The driver version text of the entry's port; empty when the HBA list lacks it.
std::string DriverVersionOf(const AdapterEntry& entry);

// The inbox driver of Windows Server 2008 ("9.1.4.5", "9.1.4.6" and the like).
bool IsWindowsServer2008InboxDriver(std::string_view driverVersion);

// `text` cut at every character of `separators` (empty fields kept).
std::vector<std::string> SplitVersionFields(std::string_view text, std::string_view separators);

}  // namespace inventory
