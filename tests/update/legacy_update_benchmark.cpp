// The update-all command over a host of 64 legacy ports (32 two-port KDxx
// boards), each board written region by region from a 1 MB multi-boot image,
// waits virtual. Force write, so that every iteration writes every board.
// Not a test; run it by hand.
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
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"
#include "testkit/pci_rom.h"
#include "testkit/benchmark_host.h"
#include "testkit/sim_host.h"
#include "driver/flash_control_file.h"
#include "driver/update_driver.h"
#include "driver/update_policy.h"

namespace {

// 32 boards of two ports each give the 64 port instances.
constexpr int kBoards = 32;

// Builds the simulated host under a directory named by process id, removing anything left there
// first. Each board has regions 0x07 and 0x01 of 0x80000 bytes and region 0xFF of 0x100000 bytes
// with its window flag set.
std::filesystem::path MakeHost() {
  auto dir = std::filesystem::temp_directory_path() / ("kelvara-legacy-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  testkit::HostBuilder host(dir);
  for (int board = 0; board < kBoards; ++board) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "KD%04d", board);
    auto& builder = host.AddBoard(serial).Regions(
        {{0x07, 0x80000}, {0x01, 0x80000}, testkit::RegionLayout{.number = 0xFF, .size = 0x100000, .window = true}});
    for (int port = 0; port < 2; ++port) {
      // Instances are numbered board * 2 + port, so board 5 port 1 is instance 11.
      const auto instance = static_cast<uint32_t>(board * 2 + port);
      char wwpn[32];
      // Board and port go into the WWPN, so each of the 64 ports gets its own name.
      std::snprintf(wwpn, sizeof wwpn, "21:00:00:1d:6a:%02x:00:%02x", board, port);
      builder.AddPort(instance, 0xD00F)
          .Pci(static_cast<uint16_t>(board), 0, static_cast<uint16_t>(port))
          .SubsystemIds(0x1D6A, 0x0178)
          .NvramSubsystemIds(0x1D6A, 0x0178)
          .Wwpn(wwpn)
          .Vpd(testkit::BuildVpd("Board", {{"SN", serial}}));
    }
  }
  host.Write();
  // Both property files key on the same subsystem ids 0x0178 and 0x1D6A: one names chip ISPD00F,
  // the other points those ids at kd.bin.
  std::ofstream(dir / "adapters.properties") << "0x0178,0x1D6A,ISPD00F,Bench Board,TRUE\n";
  std::ofstream(dir / "kelvara.properties") << "0x0178,0x1D6A,kd,3.40,6.01,4.12,8.07.00,kd.bin,0.00.00\n";
  // kd.bin holds a BIOS, FCode and EFI chain for 0xD00F plus a "KD" firmware image, the image
  // every board receives.
  testkit::WriteFile((dir / "kd.bin").string(),
                     testkit::MultibootImage(testkit::RomChain({testkit::CommonBios(0xD00F), testkit::FCode(0xD00F),
                                                                testkit::Efi(0xD00F)}),
                                             testkit::FirmwareImage("KD")));
  return dir;
}

void BM_UpdateAll64LegacyPorts(benchmark::State& state) {
  // Each iteration rebuilds the flash control list from the properties file, runs the force-write
  // update over all adapters, then deletes the list, so every iteration starts from the same
  // state.
  for (auto _ : state) {
    update::BuildFlashCtrListFromFile(inventory::ConfigurationPath() + "kelvara.properties");
    benchmark::DoNotOptimize(update::updateOptionROMAllHBAs(update::kPolicyForceWrite, false));
    update::DeleteFlashCtrVersionList();
  }
  // Peak resident set size is read once after all iterations and reported in the units ru_maxrss
  // gives.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
}
BENCHMARK(BM_UpdateAll64LegacyPorts)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  // The built host directory and the library path are handed to the runner along with the command
  // line.
  return testkit::RunBenchmarksOnHost(MakeHost(), CVSDM_LIBRARY_PATH, argc, argv);
}
