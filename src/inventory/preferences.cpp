/*
 * Reads key=value lines from the preference file named by g_configurationFileName and applies the
 * quiet-mode value to the log's silent flag. ReadPreferences sets that file name before anything
 * else, so a PrefGetProperty call without a file depends on it having run first. Each lookup
 * rescans the file from its start.
 */
#include "inventory/preferences.h"

#include <cstring>
#include <memory>

#include "inventory/config_path.h"
#include "log/log.h"
#include "oss/oss.h"

std::string g_configurationFileName;

namespace inventory {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::size_t kPreferenceLineMax = 511;

FilePointer PrefOpenPreferenceFile() {
  FilePointer file;
  // A path that is not a regular file is never opened, and the warning below covers that case as
  // well as a failing fopen.
  if (!OSSIsNotRegularFile(g_configurationFileName)) file.reset(std::fopen(g_configurationFileName.c_str(), "r+"));
  if (!file) {
    klog::CoreTrace(klog::kWarning, "PrefOpenPreferenceFile: Failed to open preference file (%s).",
                    g_configurationFileName.c_str());
  }
  return file;
}

// A line splits into the pieces between "=" and line ends; empty pieces vanish.
std::optional<std::string> ValueInLine(const char* line, const std::string& key) {
  const char* delimiters = "=\r\n";
  std::string text = line;
  std::size_t start = text.find_first_not_of(delimiters);
  bool keyFound = false;
  while (start != std::string::npos) {
    std::size_t end = text.find_first_of(delimiters, start);
    std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The piece right after the first piece equal to the key is the value, whatever it holds: with
    // key a, "a==b" gives "b" and "b=a=c" gives "c".
    if (keyFound) return piece;
    keyFound = piece == key;
    start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
  }
  if (keyFound) return std::string();  // the key with nothing after it
  return std::nullopt;
}

// Blanks around the value are no part of it: a hand-edited "1 " reads as 1.
std::optional<int> DecimalValue(std::string text) {
  const std::size_t first = text.find_first_not_of(" \t");
  text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t") - first + 1);
  // Nine digits at most keep std::stoi below INT_MAX; signs, a "0x" prefix and inner blanks fail
  // the digit check below.
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoi(text);
}

}  // namespace

std::optional<std::string> PrefGetProperty(std::FILE* file, const std::string& key) {
  FilePointer ownFile;
  if (file == nullptr) {
    ownFile = PrefOpenPreferenceFile();
    file = ownFile.get();
    if (file == nullptr) return std::nullopt;
  }
  std::rewind(file);
  // fgets takes at most 511 characters per call, so a longer line is scanned as several lines.
  char line[kPreferenceLineMax + 1];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::optional<std::string> value = ValueInLine(line, key);
    if (value) {
      // A key with an empty value ends the search with no value; later lines that hold the same
      // key are never looked at.
      if (value->empty()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

void ReadPreferences() {
  g_configurationFileName = ConfigurationPath() + "agent.properties";
  FilePointer file = PrefOpenPreferenceFile();
  if (!file) return;
  std::optional<std::string> value = PrefGetProperty(file.get(), kQuietModeKey);
  if (!value) {
    klog::SetSilent(false);
    return;
  }
  std::optional<int> quiet = DecimalValue(*value);
  if (quiet && (*quiet == 0 || *quiet == 1)) klog::SetSilent(*quiet == 1);
}

void CoreInitialize() { ReadPreferences(); }

}  // namespace inventory
