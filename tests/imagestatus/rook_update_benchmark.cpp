// The KGxx online update of one board from a 16 MiB multi-boot image, waits
// virtual: CPU time and peak memory, with the writes each update makes and
// the total of the waits a user would sit through with real waits. Not a
// test; run it by hand.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "imagestatus/rook_online_update.h"
#include "inventory/core_devices.h"
#include "inventory/hba_list.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"
#include "testkit/mbi.h"
#include "testkit/pci_rom.h"
#include "testkit/benchmark_host.h"
#include "testkit/sim_host.h"
#include "testkit/two_set_board.h"

namespace {

constexpr std::size_t kImageSize = 16u << 20;

std::filesystem::path g_dir;

std::filesystem::path MakeHost() {
  auto dir = std::filesystem::temp_directory_path() / ("kelvara-rook-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  testkit::HostBuilder host(dir);
  testkit::AddRookBoard(host, "kg");
  host.Write();
  testkit::MbiSpec spec = testkit::RookMbi(testkit::kRookBoardIds, 2);
  spec.minimumSize = kImageSize;
  testkit::WriteFile((dir / "kg.mbi").string(), testkit::BuildMbi(spec));
  return dir;
}

// The waits and flash writes traced since the trace file was last emptied.
struct Tally {
  double waitSeconds = 0;
  double writes = 0;
};

Tally ReadTally() {
  std::fflush(nullptr);
  std::ifstream in(g_dir / "trace.log", std::ios::binary);
  const std::string trace{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Tally tally;
  for (auto at = trace.find("OSSSleep: "); at != std::string::npos; at = trace.find("OSSSleep: ", at + 1)) {
    tally.waitSeconds += std::strtod(trace.c_str() + at + 10, nullptr) / 1000.0;
  }
  const auto journal = testkit::ReadJournal(g_dir);
  tally.writes = static_cast<double>(testkit::JournalCalls(journal, "SDUpdateOptionRomEx2").size());
  return tally;
}

void BM_RookOnlineUpdateFrom16MiB(benchmark::State& state) {
  const inventory::AdapterEntry& entry = inventory::GetAdapterEntryList().front();
  const std::string image = (g_dir / "kg.mbi").string();
  Tally total;
  for (auto _ : state) {
    testkit::ClearJournal(g_dir);
    std::filesystem::remove(g_dir / "trace.log");
    klog::OpenTraceFile((g_dir / "trace.log").string().c_str());
    const int status = imagestatus::RookOnlineFlashUpdate(&entry, image, 1);
    if (status != imagestatus::kRookUpdatedRebootNeeded) state.SkipWithError("update failed");
    state.PauseTiming();
    const Tally run = ReadTally();
    total.waitSeconds += run.waitSeconds;
    total.writes += run.writes;
    state.ResumeTiming();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
  state.counters["writes"] = total.writes / static_cast<double>(state.iterations());
  state.counters["real_wait_s"] = total.waitSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RookOnlineUpdateFrom16MiB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  g_dir = MakeHost();
  return testkit::RunBenchmarksOnHost(g_dir, CVSDM_LIBRARY_PATH, argc, argv);
}
