// Discovery and sorting of a host with 256 ports (64 four-port boards) as
// start-up does it: open loop, record building, serial-number and WWPN order,
// port numbering, adapter entries. Not a test; run it by hand.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "inventory/config_path.h"
#include "inventory/core_devices.h"
#include "inventory/hba_list.h"
#include "sdm/sdm_library.h"
#include "testkit/sim_host.h"

namespace {

// Builds a simulated host in a temporary directory named after the process id, first removing any
// directory left over from a run with the same pid. The host has 64 boards of four 0xD01C ports
// each, 256 ports in all, and every port gets a WWPN and a VPD block carrying its board's serial.
std::filesystem::path MakeHost() {
  auto dir = std::filesystem::temp_directory_path() / ("kelvara-discovery-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  testkit::HostBuilder host(dir);
  for (int board = 0; board < 64; ++board) {
    // Boards listed in reverse serial order, so the sort has work to do.
    char serial[16];
    // Board 0 gets S99999 and board 63 gets S99936, so the order of serial numbers is the reverse
    // of the order in which boards are added.
    std::snprintf(serial, sizeof serial, "S%05d", 99999 - board);
    auto& builder = host.AddBoard(serial);
    for (int port = 0; port < 4; ++port) {
      // Instance numbers run 0 to 255, four consecutive numbers per board.
      uint32_t instance = static_cast<uint32_t>(board * 4 + port);
      char wwpn[32];
      // The fourth-from-last WWPN byte falls as the board number rises, ff for board 0 and c0 for
      // board 63, so WWPN order is also the reverse of instance order.
      std::snprintf(wwpn, sizeof wwpn, "21:00:00:1d:6a:%02x:%02x:%02x", (255 - board) & 0xFF, port, instance & 0xFF);
      builder.AddPort(instance, 0xD01C)
          .Pci(static_cast<uint16_t>(board), static_cast<uint16_t>(port / 2), static_cast<uint16_t>(port % 2))
          .Wwpn(wwpn)
          .Vpd(testkit::BuildVpd("Board", {{"SN", serial}}));
    }
  }
  host.Write();
  // Writes one plain-text adapter line into the host directory; main makes that directory the
  // working directory before discovery runs.
  std::ofstream(dir / "adapters.properties") << "0x0000,0x1D6A,ISPD01C,Bench Board,TRUE\n";
  return dir;
}

void BM_DiscoverAndSort256Ports(benchmark::State& state) {
  // Only device discovery and list building are timed. Closing devices and freeing the lists run
  // with the timer paused, so each iteration starts from empty lists without counting the cleanup.
  for (auto _ : state) {
    inventory::CoreOSSInitializeDevices();
    inventory::BuildHBADevices();
    benchmark::DoNotOptimize(inventory::HbaListCount());
    state.PauseTiming();
    inventory::CoreCloseAllDevices();
    inventory::FreeHbaList();
    inventory::ClearAdapterEntryList();
    state.ResumeTiming();
  }
  // ru_maxrss is the peak of the whole process, so the counter covers host building and every
  // iteration, not a single pass.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
}
BENCHMARK(BM_DiscoverAndSort256Ports)->Unit(benchmark::kMillisecond);

}  // namespace

// The steps run in a fixed order: the working directory and CVSDM_SIM_HOST must point at the
// simulated host before the library loads and the configuration path is built. If the library
// fails to load, the program exits with 1 before any benchmark runs. At the end the working
// directory is moved to the root so the host directory can be removed.
int main(int argc, char** argv) {
  std::filesystem::path dir = MakeHost();
  std::filesystem::current_path(dir);
  setenv("CVSDM_SIM_HOST", dir.c_str(), 1);
  setenv(sdm::kLibraryPathVariable, CVSDM_LIBRARY_PATH, 1);
  if (sdm::SdmLoadLibrary() != 0) return 1;
  inventory::BuildConfigurationPath(nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
