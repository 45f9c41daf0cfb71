// The configuration path: the directory of the site files.
#pragma once

#include <string>

namespace inventory {

constexpr std::size_t kMaxPathLength = 260;

// The current directory with a separator, else the program file's directory.
// Kept for the run; traced as "Configuration Path (%s)...".
const std::string& BuildConfigurationPath(const char* programPath);
const std::string& ConfigurationPath();

// Start-up check: "adapters.properties" must be in the configuration path.
// Returns 0, or 5 after "Configuration files not found in default path!".
int getConfigPath();

std::string AdaptersPropertiesPath();

}  // namespace inventory
