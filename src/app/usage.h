// The usage text and the version banner.
#pragma once

namespace app {

void PrintUsage();
void PrintVersionBanner();

}  // namespace app
