// The walks proper arrive with discovery and the update policy; with an empty
// adapter list both end here, as they will then.
#include "update/update_driver.h"

#include "inventory/hba_list.h"
#include "log/log.h"

namespace update {

int updateOptionROMAllHBAs() {
  if (inventory::HbaListCount() == 0) {
    klog::AppLog(klog::kInfo, "Corvane HBA not found!");
    return 8;
  }
  return 8;
}

int DoFlashUpdateAllAdaptersFromFile(const std::string& /*imagePath*/, int /*fromImage*/,
                                     uint32_t /*familyFilter*/, bool /*allPorts*/) {
  klog::ConsolePrint("No compatible HBA(s) found in current system !");
  return 8;
}

}  // namespace update
