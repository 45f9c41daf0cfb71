// Run-time binding of the SDM library (CVSDM.dll / libCVSDM.so) and the calls
// the program makes through it. Every call is forwarded as it is; records and
// status codes are those of sdm_api.h.
#pragma once

#include <string>

#include "sdm/sdm_api.h"

namespace sdm {

// Exit status of a run whose SDM library or one of its entry points is missing.
constexpr int kExitSdmLibraryMissing = 60;

// Environment variable naming the library to load instead of the default name.
constexpr const char* kLibraryPathVariable = "KELVARA_SDM_LIBRARY";

// The default name: "CVSDM.dll" on Windows, "libCVSDM.so" elsewhere.
const char* DefaultLibraryName();

// Loads the library (KELVARA_SDM_LIBRARY, else the default name) and binds
// every entry point; on failure prints which library and what is missing at
// level Error and returns kExitSdmLibraryMissing. Returns 0 when bound (also
// when it already was).
int SdmLoadLibrary();

// True once SdmLoadLibrary has succeeded.
bool SdmIsLoaded();

// Unbinds and unloads the library (tests and the benchmark reload it).
void SdmUnloadLibrary();

// The library's version text ("SDMAPI" line), empty when unavailable.
std::string SdmGetVersionText();

// SDGetErrorString as a string; empty when the library answers nothing.
std::string ErrorText(Status status);

// The bound entry points; all set once SdmLoadLibrary has succeeded, all null
// before (start-up loads the library before any adapter work).
struct EntryPoints {
#define KELVARA_SDM_MEMBER(name, ret, params) name##Fn name = nullptr;
  KELVARA_SDM_ENTRY_POINTS(KELVARA_SDM_MEMBER)
#undef KELVARA_SDM_MEMBER
};
const EntryPoints& Api();

}  // namespace sdm
