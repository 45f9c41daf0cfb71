// Ctrl-C, SIGTERM and SIGHUP during an update (Linux build): the write under
// way completes, the walk stops before the next board, every device is closed
// once, and the run says it was interrupted instead of printing a summary.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness.h"
#include "testkit/pci_rom.h"
#include "testkit/sim_host.h"

namespace {

// Waits for `condition` without sleeping a fixed time; fails after a bound.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(SessionEnd, StopsAfterTheWriteUnderWayAndSaysTheUpdateWasInterrupted) {
  const struct {
    int signal;
    const char* trace;
  } cases[] = {
      {SIGINT, "CTRL-C triggered - Stopping..."},
      {SIGTERM, "SIGTERM triggered - Stopping..."},
      {SIGHUP, "SIGHUP triggered - Stopping..."},
  };
  for (const auto& stop : cases) {
    SCOPED_TRACE(stop.trace);
    const auto dir = e2e::FreshDirectory("SessionEnd-" + std::to_string(stop.signal));
    testkit::HostBuilder host(dir);
    // Two one-port KBxx boards, each written with one whole-image write.
    for (uint32_t instance = 0; instance < 2; ++instance) {
      const std::string serial = "KB0" + std::to_string(instance);
      host.AddBoard(serial)
          .Regions({{0x07, 0x20000}})
          .AddPort(instance, 0xD002)
          .Pci(static_cast<uint16_t>(instance), 0, 0)
          .SubsystemIds(0x1D6A, 0x0180)
          .NvramSubsystemIds(0x1D6A, 0x0180)
          .Model("Model-" + serial)
          .Set("serialBytes", {0, 0, instance});
    }
    host.AddFault({.call = "SDUpdateOptionRom", .instance = 0u, .holdUntil = std::string("release")});
    host.Write();
    e2e::WriteFile(dir / "adapters.properties", "0x0180,0x1D6A,ISPD002,Test KBxx Board,TRUE\n");
    e2e::WriteFile(dir / "kelvara.properties", "0x0180,0x1d6a,kb,3.40,0.00,0.00,0.00.00,kb.bin,0.00.00\n");
    testkit::WriteFile((dir / "kb.bin").string(),
                       testkit::PaddedImage(testkit::RomChain({testkit::CommonBios(0xD002)}), 0x10000));

    auto run = e2e::Start({{"-trace"}, dir, {{"CVSDM_SIM_HOST", dir.string()}}});
    auto held = [&] { return e2e::ReadFile(dir / "journal.jsonl").find("\"held\":true") != std::string::npos; };
    ASSERT_TRUE(Eventually(held));
    run->Signal(stop.signal);
    auto noted = [&] { return e2e::ReadFile(dir / "hpkelvara.log").find(stop.trace) != std::string::npos; };
    ASSERT_TRUE(Eventually(noted));
    e2e::WriteFile(dir / "release", "");
    e2e::Outcome outcome = run->Wait();

    EXPECT_EQ(outcome.exitStatus, 128 + stop.signal);
    const auto journal = testkit::ReadJournal(dir);
    // The held write completed (journalled when held, then when done); the
    // second board was never written.
    const auto writes = testkit::JournalCalls(journal, "SDUpdateOptionRom");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_TRUE(writes[0].contains("held"));
    EXPECT_EQ(writes[1]["instance"], 0);
    EXPECT_EQ(writes[1]["status"], 0);
    EXPECT_EQ(testkit::ReadRegion(dir, "KB00", 0x07)[0], 0x55);
    // Every device was closed once, after the write.
    for (uint32_t instance = 0; instance < 2; ++instance) {
      const auto closes = testkit::JournalCalls(journal, "SDCloseDevice", instance);
      ASSERT_EQ(closes.size(), 1u) << instance;
      EXPECT_GT(closes[0]["seq"].get<int>(), writes[1]["seq"].get<int>());
    }
    const std::string trace = e2e::ReadFile(dir / "hpkelvara.log");
    EXPECT_NE(trace.find(" : Update interrupted - 1 HBA(s) updated before the stop!\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Updates completed successfully"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Cleanup finished."), trace.rfind("Cleanup finished.")) << trace;
    EXPECT_NE(trace.find("Cleanup finished."), std::string::npos) << trace;
  }
}

}  // namespace
