// The program started on a simulated host, for benchmarks of whole update
// procedures: the host directory becomes the working directory (site files
// and images are read from there), the simulated library is loaded through
// the program's own loader, waits are virtual, output is silent and the
// adapters are discovered; then the registered benchmarks run, and the host
// is closed and removed.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "inventory/config_path.h"
#include "inventory/core_devices.h"
#include "inventory/hba_list.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"

namespace testkit {

// 0, or 1 when the library cannot be loaded or the host has no adapter.
inline int RunBenchmarksOnHost(const std::filesystem::path& dir, const char* libraryPath, int argc, char** argv) {
  std::filesystem::current_path(dir);
  setenv("CVSDM_SIM_HOST", dir.c_str(), 1);
  setenv("KELVARA_VIRTUAL_SLEEP", "1", 1);
  setenv(sdm::kLibraryPathVariable, libraryPath, 1);
  if (sdm::SdmLoadLibrary() != 0 || OSSInitCriticalSection() != 0) return 1;
  klog::SetSilent(true);
  inventory::BuildConfigurationPath(nullptr);
  inventory::CoreOSSInitializeDevices();
  inventory::BuildHBADevices();
  if (inventory::GetAdapterEntryList().empty()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  klog::ResetOutputState();
  inventory::CoreCloseAllDevices();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace testkit
