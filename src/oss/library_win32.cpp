#include <windows.h>

#include <array>
#include <optional>

#include "oss/oss.h"

namespace {

bool IsAbsolutePath(const std::string& path) {
  const bool driveRooted = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool uncOrRooted = !path.empty() && (path[0] == '\\' || path[0] == '/');
  return driveRooted || uncOrRooted;
}

std::optional<std::string> ModuleDirectory() {
  std::array<char, MAX_PATH + 1> buffer{};
  const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  std::string path(buffer.data(), length);
  const auto separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return std::nullopt;
  return path.substr(0, separator + 1);
}

std::optional<std::string> SystemDirectory() {
  std::array<char, MAX_PATH + 1> buffer{};
  const UINT length = GetSystemDirectoryA(buffer.data(), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  return std::string(buffer.data(), length) + "\\";
}

// An absolute path only: the loader then resolves the library's own
// dependencies from its folder, and never looks in the current directory.
HMODULE LoadAbsolute(const std::string& path) {
  return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

OSSLibraryHandle OSSLoadLibrary(const std::string& nameOrPath, std::string& error) {
  if (IsAbsolutePath(nameOrPath)) {
    HMODULE module = LoadAbsolute(nameOrPath);
    if (module == nullptr) error = OSSGetLastErrorText();
    return reinterpret_cast<OSSLibraryHandle>(module);
  }
  // A bare name (or a relative path) is looked for in the program's own
  // directory, then the system directory: never the current directory, which
  // holds site files that others may be able to write.
  std::string lastError = "the library was not found";
  for (const auto& directory : {ModuleDirectory(), SystemDirectory()}) {
    if (!directory) continue;
    HMODULE module = LoadAbsolute(*directory + nameOrPath);
    if (module != nullptr) return reinterpret_cast<OSSLibraryHandle>(module);
    lastError = OSSGetLastErrorText();
  }
  error = lastError;
  return nullptr;
}

void* OSSGetLibrarySymbol(OSSLibraryHandle library, const char* name) {
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void OSSFreeLibrary(OSSLibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}
