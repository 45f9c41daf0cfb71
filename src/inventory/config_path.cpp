/*
 * Works out the directory that holds the site files and checks at start-up that the adapter
 * properties file there can be opened. BuildConfigurationPath fills a single string held for the
 * whole run. ConfigurationPath and AdaptersPropertiesPath only read that string, so they give the
 * right answer only after BuildConfigurationPath has run. getConfigPath checks that the file is
 * there and is a regular file, then opens it once.
 */
#include "inventory/config_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "log/log.h"
#include "oss/oss.h"

namespace inventory {
namespace {

std::string g_configurationPath;

// Adds exactly one separator, and only when the text does not already end with one; an empty
// directory becomes just the separator.
std::string WithSeparator(std::string directory) {
  if (directory.empty() || directory.back() != OSSPathSeparator()) directory += OSSPathSeparator();
  return directory;
}

}  // namespace

const std::string& BuildConfigurationPath(const char* programPath) {
  std::optional<std::string> current = OSSGetCurrentDirectory();
  // Only the current directory gets a separator added here; the program-directory fallback is used
  // exactly as OSSProgramDirectory returns it.
  g_configurationPath = current ? WithSeparator(*current) : OSSProgramDirectory(programPath);
  klog::CoreTrace(klog::kDebug, "Configuration Path (%s)...", g_configurationPath.c_str());
  return g_configurationPath;
}

const std::string& ConfigurationPath() { return g_configurationPath; }

// Plain concatenation, so it relies on the stored path ending in a separator; before
// BuildConfigurationPath runs it is just the bare file name.
std::string AdaptersPropertiesPath() { return g_configurationPath + "adapters.properties"; }

int getConfigPath() {
  const std::string path = AdaptersPropertiesPath();
  std::string reason;
  // A missing file and a path that is not a regular file both end in 5, but only the second logs
  // the reason the OS call gave.
  switch (OSSGetFileKind(path, reason)) {
    case OSSFileKind::Missing:
      klog::ConsolePrint("Configuration files not found in default path!");
      return 5;
    case OSSFileKind::NotRegular:
      klog::AppLog(klog::kError, "Unable to read %s (%s)!", path.c_str(), reason.c_str());
      return 5;
    case OSSFileKind::Regular:
      break;
  }
  // A file that is there but cannot be read would make every adapter
  // unsupported: it is the configuration error it is.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  // The stream exists only to prove the file opens; the unique_ptr closes it when the function
  // returns, whichever return is taken.
  if (!file) {
    klog::AppLog(klog::kError, "Unable to read %s (%s)!", path.c_str(), std::strerror(errno));
    return 5;
  }
  return 0;
}

}  // namespace inventory
