// The flash control file "kelvara.properties".
#pragma once

#include <string>

namespace update {

// 0 read (also without entries), 4 the file cannot be opened, 10 out of memory.
int BuildFlashCtrListFromFile(const std::string& path);

void DeleteFlashCtrVersionList();

}  // namespace update
