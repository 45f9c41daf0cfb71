// The decisions update-all makes for every port before it writes anything:
// which update the port's board gives this port, the port the card is
// updated through, and the route to a procedure. Hosts of 64 and 256 ports:
// two-port and four-port boards of the current generation, and two-port
// first-generation boards whose ports are told apart by their index among
// like boards. The work should grow linearly with the ports.
// Not a test; run it by hand.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/update_driver.h"
#include "inventory/config_path.h"
#include "inventory/core_devices.h"
#include "inventory/hba_list.h"
#include "inventory/update_type.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"
#include "testkit/sim_host.h"

namespace {

std::filesystem::path HostDir(int ports) {
  return std::filesystem::temp_directory_path() /
         ("kelvara-decision-bench-" + std::to_string(getpid()) + "-" + std::to_string(ports));
}

// A quarter of the ports on two-port boards, a quarter on four-port boards
// (ispType 12), half on two-port first-generation boards (ispType 3) with OEM
// NVRAM ids, so that every path of the decision runs.
void MakeHost(const std::filesystem::path& dir, int ports) {
  std::filesystem::remove_all(dir);
  testkit::HostBuilder host(dir);
  uint32_t instance = 0;
  int board = 0;
  auto addBoards = [&](int count, int portsPerBoard) {
    for (int i = 0; i < count; i += portsPerBoard, ++board, instance += static_cast<uint32_t>(portsPerBoard)) {
      host.AddBoard("board" + std::to_string(board)).Ports(12, portsPerBoard, instance);
    }
  };
  addBoards(ports / 4, 2);
  addBoards(ports / 4, 4);
  for (int i = 0; i < ports / 2; i += 2, ++board) {
    auto& builder = host.AddBoard("board" + std::to_string(board));
    for (int function = 0; function < 2; ++function, ++instance) {
      char wwpn[32];
      std::snprintf(wwpn, sizeof wwpn, "21:00:00:1d:6a:%02x:%02x:%02x", board, function, instance & 0xFF);
      builder.AddPort(instance, 0xD003)
          .Pci(static_cast<uint16_t>(board), 0, static_cast<uint16_t>(function))
          .NvramSubsystemIds(0x1014, 0x027D)
          .Wwpn(wwpn)
          .Set("serialBytes", {0, board & 0xFF, (board >> 8) & 0xFF});
    }
  }
  host.Write();
  std::ofstream(dir / "adapters.properties") << "0x027D,0x1014,ISPD003,OEM Board,TRUE\n"
                                             << "0x0000,0x1D6A,Board,Board,TRUE\n";
}

int g_hostPorts = 0;

// Discovery of a fresh host of `ports` ports, with the library loaded anew.
bool Discover(int ports) {
  if (g_hostPorts == ports) return true;
  if (g_hostPorts != 0) {
    inventory::FreeHbaList();
    inventory::ClearAdapterEntryList();
    inventory::CoreCloseAllDevices();
    sdm::SdmUnloadLibrary();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(HostDir(g_hostPorts));
  }
  const auto dir = HostDir(ports);
  MakeHost(dir, ports);
  std::filesystem::current_path(dir);
  setenv("CVSDM_SIM_HOST", dir.c_str(), 1);
  if (sdm::SdmLoadLibrary() != 0) return false;
  inventory::BuildConfigurationPath(nullptr);
  inventory::CoreOSSInitializeDevices();
  inventory::BuildHBADevices();
  g_hostPorts = ports;
  return inventory::HbaListCount() == static_cast<std::size_t>(ports);
}

void BM_UpdateDecisions(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  if (!Discover(ports)) {
    state.SkipWithError("the simulated host was not discovered whole");
    return;
  }
  for (auto _ : state) {
    for (const inventory::AdapterEntry& entry : inventory::GetAdapterEntryList()) {
      const inventory::HBADeviceRecord* port = inventory::FindHbaOf(entry);
      benchmark::DoNotOptimize(inventory::CheckAdapterFlashUpdateStatus(*port));
      benchmark::DoNotOptimize(&update::FindSDMDeviceToUpdateFlash(entry));
      benchmark::DoNotOptimize(update::doISPCheckForOptionROM(&entry));
    }
  }
  state.counters["ports"] = ports;
}
BENCHMARK(BM_UpdateDecisions)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("KELVARA_VIRTUAL_SLEEP", "1", 1);
  setenv(sdm::kLibraryPathVariable, CVSDM_LIBRARY_PATH, 1);
  if (OSSInitCriticalSection() != 0) return 1;
  klog::SetSilent(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  inventory::CoreCloseAllDevices();
  std::filesystem::current_path("/");
  if (g_hostPorts != 0) std::filesystem::remove_all(HostDir(g_hostPorts));
  return 0;
}
