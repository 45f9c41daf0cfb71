// One Orin CNA updated from a 16 MiB multi-boot image against the simulated
// library, waits virtual: CPU time per update and the peak resident memory of
// an update (the high-water mark is reset before the first one). Not a test;
// run it by hand.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "inventory/config_path.h"
#include "inventory/core_devices.h"
#include "inventory/hba_list.h"
#include "log/log.h"
#include "mbi/cna_region_update.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"
#include "testkit/image_status.h"
#include "testkit/mbi.h"
#include "testkit/benchmark_host.h"
#include "testkit/sim_host.h"

namespace {

// 16 << 20 = 16 MiB.
constexpr std::size_t kImageSize = 16u << 20;

// Builds the host in a temporary directory named after the process id. remove_all clears anything
// an earlier run with the same id left there. The board gets seven regions of 0x40000 bytes each,
// and region 0x81 holds the same VPD that the port reports. The image nc.mbi is padded to
// kImageSize.
std::filesystem::path MakeHost() {
  auto dir = std::filesystem::temp_directory_path() / ("kelvara-cna-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  testkit::HostBuilder host(dir);
  auto& board = host.AddBoard("nc").Regions({{0x07, 0x40000}, {0x4F, 0x40000}, {0x2E, 0x40000}, {0x70, 0x40000},
                                             {0x72, 0x40000}, {0x73, 0x40000}, {0x97, 0x40000}});
  const std::vector<uint8_t> vpd =
      testkit::BuildVpdSections("CNA", {{"SN", "NC0001"}, {"RM", "030100"}, {"VV", "FFV03.01.00"}}, {}, 0x200);
  testkit::AddRegionWithContents(host, board, 0x81, 0x400, vpd);
  board.AddPort(0, 0xD013)
      .SubsystemIds(0x1D6A, 0x0242)
      .NvramSubsystemIds(0x1D6A, 0x0242)
      .Set("chipRevision", 0x58)
      .Vpd(vpd);
  host.Write();
  testkit::MbiSpec spec = testkit::OrinMbi({0xD013, 0x1D6A, 0x0242}, 0x58);
  spec.minimumSize = kImageSize;
  testkit::WriteFile((dir / "nc.mbi").string(), testkit::BuildMbi(spec));
  return dir;
}

// Returns the number after key on the first /proc/self/status line that starts with it (rfind at
// position 0 is a prefix test), in kB, or -1 if there is no such line.
long StatusKib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

void BM_OrinUpdateFrom16MiBImage(benchmark::State& state) {
  // front() needs at least one adapter entry to be discovered on the simulated host.
  const inventory::AdapterEntry* entry = &inventory::GetAdapterEntryList().front();
  // Resident size taken before any update, so it can be set against the peak.
  const long baseline = StatusKib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
  for (auto _ : state) {
    const int status = mbi::CNAOrinRevA0ptionROMRegionUpdate(entry, "nc.mbi", 1);
    // Both 0 and kCnaWrittenRebootNeeded count as a finished update; any other status marks the
    // run as failed.
    if (status != 0 && status != mbi::kCnaWrittenRebootNeeded) state.SkipWithError("the update failed");
  }
  state.counters["baseline_rss_kib"] = static_cast<double>(baseline);
  // Read once after all iterations, so this is the highest resident size of any iteration since
  // the reset.
  state.counters["peak_rss_kib"] = static_cast<double>(StatusKib("VmHWM:"));
  state.counters["image_kib"] = static_cast<double>(kImageSize / 1024);
}
BENCHMARK(BM_OrinUpdateFrom16MiBImage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  return testkit::RunBenchmarksOnHost(MakeHost(), CVSDM_LIBRARY_PATH, argc, argv);
}
