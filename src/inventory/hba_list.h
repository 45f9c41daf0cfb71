// The HBA list: the ports every command walks, by serial number then WWPN.
#pragma once

#include <cstddef>

namespace inventory {

// Start-up: sorts the opened devices into the HBA list and the adapter entry list.
int BuildHBADevices();

std::size_t HbaListCount();

// Shutdown: frees the HBA list and the adapter entry list.
void FreeHbaList();
void ClearAdapterEntryList();

// Second part of /l. With no port: "Corvane HBA not found!" and -1.
int PrintAdapterListBlock();

}  // namespace inventory
