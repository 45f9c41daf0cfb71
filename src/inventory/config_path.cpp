#include "inventory/config_path.h"

#include <filesystem>
#include <system_error>

#include "log/log.h"
#include "oss/oss.h"

namespace inventory {
namespace {

std::string g_configurationPath;

std::string WithSeparator(std::string directory) {
  if (directory.empty() || directory.back() != OSSPathSeparator()) directory += OSSPathSeparator();
  return directory;
}

}  // namespace

const std::string& BuildConfigurationPath(const char* programPath) {
  std::optional<std::string> current = OSSGetCurrentDirectory();
  g_configurationPath = current ? WithSeparator(*current) : OSSProgramDirectory(programPath);
  klog::CoreTrace(klog::kDebug, "Configuration Path (%s)...", g_configurationPath.c_str());
  return g_configurationPath;
}

const std::string& ConfigurationPath() { return g_configurationPath; }

std::string AdaptersPropertiesPath() { return g_configurationPath + "adapters.properties"; }

int getConfigPath() {
  std::error_code error;
  if (!std::filesystem::is_regular_file(AdaptersPropertiesPath(), error)) {
    klog::ConsolePrint("Configuration files not found in default path!");
    return 5;
  }
  return 0;
}

}  // namespace inventory
