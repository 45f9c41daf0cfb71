// The update-all driver and the image-file updates of /b.
#pragma once

#include <cstdint>
#include <string>

namespace update {

int updateOptionROMAllHBAs();

int DoFlashUpdateAllAdaptersFromFile(const std::string& imagePath, int fromImage, uint32_t familyFilter,
                                     bool allPorts);

}  // namespace update
