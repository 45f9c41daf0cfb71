/*
 * Loads shared libraries with dlopen, binding every symbol at load time (RTLD_NOW) so unresolved
 * ones fail here; dlerror's text goes into `error` on failure, and null handles are passed over.
 */
#include <dlfcn.h>

#include "oss/oss.h"

OSSLibraryHandle OSSLoadLibrary(const std::string& nameOrPath, std::string& error) {
  void* handle = dlopen(nameOrPath.c_str(), RTLD_NOW);
  if (handle == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : "unknown error";
  }
  return handle;
}

void* OSSGetLibrarySymbol(OSSLibraryHandle library, const char* name) {
  if (library == nullptr) return nullptr;
  return dlsym(library, name);
}

void OSSFreeLibrary(OSSLibraryHandle library) {
  if (library != nullptr) dlclose(library);
}
