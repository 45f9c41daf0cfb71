// Until discovery sorts devices into it, the HBA list stays empty.
#include "inventory/hba_list.h"

#include "log/log.h"

namespace inventory {

int BuildHBADevices() { return 0; }

std::size_t HbaListCount() { return 0; }

void FreeHbaList() {}

void ClearAdapterEntryList() {}

int PrintAdapterListBlock() {
  if (HbaListCount() == 0) {
    klog::ConsolePrint("Corvane HBA not found!");
    return -1;
  }
  return 0;
}

}  // namespace inventory
