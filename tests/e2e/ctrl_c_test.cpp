// Ctrl-C while an adapter call is under way (Linux build: SIGINT). The call
// completes, the run stops before the next port, shuts down once and ends as
// interrupted.
#include <signal.h>

#include <chrono>
#include <thread>

#include "harness.h"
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

TEST(CtrlC, FinishesTheCallUnderWayThenShutsDownAndEndsAsInterrupted) {
  const auto dir = e2e::FreshTestDirectory();
  testkit::HostBuilder host(dir);
  for (uint32_t instance = 0; instance < 2; ++instance) {
    const std::string number = std::to_string(instance);
    host.AddBoard(std::string("b").append(number))
        .AddPort(instance, 0xD01C)
        .Vpd(testkit::BuildVpd("Board", {{"SN", std::string("SN").append(number)}}));
  }
  host.AddFault({.call = "SDGetNVMeHostInfo", .instance = 0u, .holdUntil = std::string("release")});
  host.Write();
  e2e::WriteFile(dir / "adapters.properties", "");

  auto run = e2e::Start({{"-trace", "/i"}, dir, {{"CVSDM_SIM_HOST", dir.string()}}});
  auto held = [&] { return e2e::ReadFile(dir / "journal.jsonl").find("\"held\":true") != std::string::npos; };
  ASSERT_TRUE(Eventually(held));
  run->Signal(SIGINT);
  auto noted = [&] { return e2e::ReadFile(dir / "hpkelvara.log").find("CTRL-C triggered") != std::string::npos; };
  ASSERT_TRUE(Eventually(noted));
  e2e::WriteFile(dir / "release", "");
  e2e::Outcome outcome = run->Wait();

  EXPECT_EQ(outcome.exitStatus, 128 + SIGINT);
  const auto journal = testkit::ReadJournal(dir);
  // The held call completed; the second port was never shown.
  const auto nvme = testkit::JournalCalls(journal, "SDGetNVMeHostInfo");
  ASSERT_EQ(nvme.size(), 2u);
  EXPECT_TRUE(nvme[0].contains("held"));
  EXPECT_FALSE(nvme[1].contains("held"));
  EXPECT_EQ(testkit::JournalCalls(journal, "SDGetNVMeHostInfo", 1u).size(), 0u);
  // Every device was closed once, after that call.
  const auto closes = testkit::JournalCalls(journal, "SDCloseDevice");
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_GT(closes[0]["seq"].get<int>(), nvme[1]["seq"].get<int>());
  const std::string trace = e2e::ReadFile(dir / "hpkelvara.log");
  EXPECT_EQ(trace.find("Cleanup finished."), trace.rfind("Cleanup finished.")) << trace;
  EXPECT_NE(trace.find("Cleanup finished."), std::string::npos) << trace;
  EXPECT_NE(trace.find("HBA Instance                   : 0"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("HBA Instance                   : 1"), std::string::npos) << trace;
}

}  // namespace
