// Cost of the simulated library as the program meets it: through the run-time
// binding of src/sdm. Run: cvsdm_sim_benchmark (not part of the test suite).
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "sdm/sdm_library.h"
#include "testkit/sim_host.h"

namespace {

constexpr uint32_t kRegion = 0x01;
constexpr uint32_t kRegionSize = 16u << 20;

// One host for the whole process: 256 ports on 64 quad-port boards, the first
// with a 16 MiB region. The library reads CVSDM_SIM_HOST at its first call.
void PrepareHost() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  const auto dir = std::filesystem::temp_directory_path() / "cvsdm_sim_benchmark";
  std::filesystem::remove_all(dir);
  testkit::HostBuilder host(dir);
  for (uint32_t board = 0; board < 64; ++board) {
    auto& builder = host.AddBoard("board" + std::to_string(board));
    if (board == 0) builder.Regions({{kRegion, kRegionSize, 0xA5}});
    builder.Ports(25, 4, board * 4);
  }
  host.Write();
  setenv("CVSDM_SIM_HOST", dir.c_str(), 1);
  setenv(sdm::kLibraryPathVariable, CVSDM_LIBRARY_PATH, 1);
  if (sdm::SdmLoadLibrary() != 0) std::abort();
}

void OpenAndClose256Instances(benchmark::State& state) {
  PrepareHost();
  const auto& api = sdm::Api();
  for (auto _ : state) {
    for (uint32_t instance = 0; instance < 256; ++instance) {
      uint32_t handle = 0;
      if (api.SDOpenDevice(instance, &handle) != 0) state.SkipWithError("open failed");
      api.SDCloseDevice(handle);
    }
  }
}
BENCHMARK(OpenAndClose256Instances)->Unit(benchmark::kMillisecond);

void Read16MiBRegion(benchmark::State& state) {
  PrepareHost();
  const auto& api = sdm::Api();
  uint32_t handle = 0;
  api.SDOpenDevice(0, &handle);
  std::vector<uint8_t> buffer(kRegionSize);
  for (auto _ : state) {
    if (api.SDGetOptionRomEx(handle, 0, buffer.data(), kRegionSize, kRegion) != 0) state.SkipWithError("read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRegionSize);
  api.SDCloseDevice(handle);
}
BENCHMARK(Read16MiBRegion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
