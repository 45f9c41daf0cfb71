// The reader proper arrives with the update policy; until then the file is
// only checked for readability and yields no entries.
#include "update/flash_control_file.h"

#include <fstream>

#include "log/log.h"

namespace update {

int BuildFlashCtrListFromFile(const std::string& path) {
  klog::CoreTrace(klog::kDebug, "BuildFlashCtrListFromFile: Enter...");
  std::ifstream file(path, std::ios::binary);
  if (!file) return 4;
  klog::CoreTrace(klog::kDebug, "BuildFlashCtrListFromFile: Exit");
  return 0;
}

void DeleteFlashCtrVersionList() {}

}  // namespace update
