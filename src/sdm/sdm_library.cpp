/*
 * Loads the SDM shared library once per process and resolves each entry point in kEntryPointSlots
 * into one shared EntryPoints record, which Api() hands out. SdmLoadLibrary must succeed before
 * any Api() member is called. Until then, and again after SdmUnloadLibrary, every member is null
 * and the text helpers return empty strings.
 */
#include "sdm/sdm_library.h"

#include <array>

#include "log/log.h"
#include "oss/oss.h"

namespace sdm {
namespace {

struct LoadedLibrary {
  OSSLibraryHandle handle = nullptr;
  EntryPoints api;
};

// A function-local static, so the record exists on first use whatever the static initialisation
// order across files.
LoadedLibrary& Library() {
  static LoadedLibrary library;
  return library;
}

struct EntryPointSlot {
  const char* name;
  void (*bind)(EntryPoints& api, void* symbol);
};

// Every entry point with the member that receives it; the names are looked up
// exactly as written here.
constexpr std::array<EntryPointSlot, kEntryPointCount> kEntryPointSlots = {{
#define KELVARA_SDM_SLOT(name, ret, params) \
  {#name, [](EntryPoints& api, void* symbol) { api.name = reinterpret_cast<name##Fn>(symbol); }},
    KELVARA_SDM_ENTRY_POINTS(KELVARA_SDM_SLOT)
#undef KELVARA_SDM_SLOT
}};

std::string LibraryToLoad() {
  // An unset variable and an empty one both fall back to the platform default name.
  if (auto path = OSSGetEnvironment(kLibraryPathVariable); path && !path->empty()) return *path;
  return DefaultLibraryName();
}

}  // namespace

const char* DefaultLibraryName() {
#if defined(_WIN32)
  return "CVSDM.dll";
#else
  return "libCVSDM.so";
#endif
}

int SdmLoadLibrary() {
  LoadedLibrary& library = Library();
  // A second call keeps the bound library and loads nothing, even if the variable has changed
  // since.
  if (library.handle != nullptr) return 0;
  const std::string name = LibraryToLoad();
  std::string error;
  OSSLibraryHandle handle = OSSLoadLibrary(name, error);
  if (handle == nullptr) {
    klog::AppLog(klog::kError, "Unable to load the SDM library %s: %s", name.c_str(), error.c_str());
    return kExitSdmLibraryMissing;
  }
  // Binds into a local record first, so a missing symbol leaves the stored state unloaded with
  // every member null.
  EntryPoints api;
  for (const EntryPointSlot& entry : kEntryPointSlots) {
    void* symbol = OSSGetLibrarySymbol(handle, entry.name);
    if (symbol == nullptr) {
      klog::AppLog(klog::kError, "The SDM library %s has no entry point %s", name.c_str(), entry.name);
      OSSFreeLibrary(handle);
      return kExitSdmLibraryMissing;
    }
    entry.bind(api, symbol);
  }
  library.handle = handle;
  library.api = api;
  return 0;
}

bool SdmIsLoaded() { return Library().handle != nullptr; }

void SdmUnloadLibrary() {
  LoadedLibrary& library = Library();
  if (library.handle == nullptr) return;
  OSSFreeLibrary(library.handle);
  // Resetting to a default record nulls the handle and every entry point, so SdmIsLoaded turns
  // false and a later load binds afresh.
  library = LoadedLibrary{};
}

const EntryPoints& Api() { return Library().api; }

std::string SdmGetVersionText() {
  if (!SdmIsLoaded()) return {};
  std::array<char, 64> buffer{};
  if (Api().SDGetVersion(buffer.data(), static_cast<uint32_t>(buffer.size())) != kStatusSuccess) return {};
  // Forcing the terminator caps the text at 63 characters, even if the library fills all 64 bytes.
  buffer.back() = '\0';
  return buffer.data();
}

std::string ErrorText(Status status) {
  if (!SdmIsLoaded()) return {};
  const char* text = Api().SDGetErrorString(status);
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace sdm
