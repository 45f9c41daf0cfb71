// The KGxx and KFxx online updates of one board from a 16 MiB multi-boot
// image, waits virtual: CPU time and peak memory, with the writes each update makes and
// the total of the waits a user would sit through with real waits. Not a
// test; run it by hand.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "imagestatus/rook_online_update.h"
#include "imagestatus/tolan_flash_update.h"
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

// Minimum size both multi-boot images are padded to.
constexpr std::size_t kImageSize = 16u << 20;

// Set once in main before any benchmark runs; ReadTally and RunOnlineUpdates read files under it.
std::filesystem::path g_dir;

// The directory name carries the process id, and any leftover from an earlier run with that id is
// removed first. The two benchmarks look the boards up as instance 0 for the KGxx board and 1 for
// the KFxx board.
std::filesystem::path MakeHost() {
  auto dir = std::filesystem::temp_directory_path() / ("kelvara-rook-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  testkit::HostBuilder host(dir);
  testkit::AddRookBoard(host, "kg");
  testkit::AddTolanBoard(host, "kf", testkit::kTolanBoardIds, {.instance = 1});
  host.Write();
  testkit::MbiSpec rook = testkit::RookMbi(testkit::kRookBoardIds, 2);
  rook.minimumSize = kImageSize;
  testkit::WriteFile((dir / "kg.mbi").string(), testkit::BuildMbi(rook));
  testkit::MbiSpec tolan = testkit::TolanMbi(testkit::kTolanBoardIds, 2);
  tolan.minimumSize = kImageSize;
  testkit::WriteFile((dir / "kf.mbi").string(), testkit::BuildMbi(tolan));
  return dir;
}

// The waits and flash writes traced since the trace file was last emptied.
struct Tally {
  double waitSeconds = 0;
  double writes = 0;
};

Tally ReadTally() {
  // Flushes every open C stream so trace lines still buffered are in the file before it is read.
  std::fflush(nullptr);
  std::ifstream in(g_dir / "trace.log", std::ios::binary);
  const std::string trace{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Tally tally;
  // Each sleep line holds milliseconds after the 10-character prefix, so "OSSSleep: 20000 ms" adds
  // 20 seconds.
  for (auto at = trace.find("OSSSleep: "); at != std::string::npos; at = trace.find("OSSSleep: ", at + 1)) {
    tally.waitSeconds += std::strtod(trace.c_str() + at + 10, nullptr) / 1000.0;
  }
  const auto journal = testkit::ReadJournal(g_dir);
  // Writes are counted as SDUpdateOptionRomEx2 calls in the journal.
  tally.writes = static_cast<double>(testkit::JournalCalls(journal, "SDUpdateOptionRomEx2").size());
  return tally;
}

using OnlineUpdate = int (*)(const inventory::AdapterEntry*, const std::string&, uint16_t);

void RunOnlineUpdates(benchmark::State& state, OnlineUpdate update, uint32_t instance, const char* file) {
  const auto& entries = inventory::GetAdapterEntryList();
  const auto found = std::ranges::find(entries, instance, &inventory::AdapterEntry::instance);
  if (found == entries.end()) {
    state.SkipWithError("no such port");
    return;
  }
  const inventory::AdapterEntry& entry = *found;
  const std::string image = (g_dir / file).string();
  Tally total;
  for (auto _ : state) {
    // Journal and trace start empty each iteration, so the tally covers this one update only.
    testkit::ClearJournal(g_dir);
    std::filesystem::remove(g_dir / "trace.log");
    klog::OpenTraceFile((g_dir / "trace.log").string().c_str());
    const int status = update(&entry, image, 1);
    // With 1 as the last argument the update must return kTwoSetUpdatedRebootNeeded; any other
    // status skips the rest of the run.
    if (status != imagestatus::kTwoSetUpdatedRebootNeeded) {
      state.SkipWithError(("update failed: " + std::to_string(status)).c_str());
      break;
    }
    // Reading and parsing the trace is kept out of the timed part.
    state.PauseTiming();
    const Tally run = ReadTally();
    total.waitSeconds += run.waitSeconds;
    total.writes += run.writes;
    state.ResumeTiming();
  }
  rusage usage{};
  // Peak resident size of the whole process so far, not of one update; writes and waits are
  // averaged over the iterations.
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
  state.counters["writes"] = total.writes / static_cast<double>(state.iterations());
  state.counters["real_wait_s"] = total.waitSeconds / static_cast<double>(state.iterations());
}

void BM_RookOnlineUpdateFrom16MiB(benchmark::State& state) {
  RunOnlineUpdates(state, imagestatus::RookOnlineFlashUpdate, 0, "kg.mbi");
}
// Process CPU time counts every thread of the process, not only the benchmark thread.
BENCHMARK(BM_RookOnlineUpdateFrom16MiB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_TolanOnlineUpdateFrom16MiB(benchmark::State& state) {
  RunOnlineUpdates(state, imagestatus::TolanOnlineFlashUpdate, 1, "kf.mbi");
}
BENCHMARK(BM_TolanOnlineUpdateFrom16MiB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  // The host must exist before the benchmark runner starts, since RunBenchmarksOnHost is given its
  // directory.
  g_dir = MakeHost();
  return testkit::RunBenchmarksOnHost(g_dir, CVSDM_LIBRARY_PATH, argc, argv);
}
