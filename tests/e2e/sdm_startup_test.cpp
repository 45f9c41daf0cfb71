// Start-up and shutdown against a simulated host: the SDM library is loaded,
// every instance is opened (with the retry rule), every opened port is closed,
// and a missing library ends the run with its own exit status.
#include <algorithm>
#include <string>

#include "harness.h"
#include "testkit/sim_host.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;

// Both a library that cannot be loaded and one that lacks SDOpenDevice are expected to end the run
// with this status.
constexpr int kExitSdmLibraryMissing = 60;
// This is injected as a fault status on SDOpenDevice in the retry test.
constexpr uint32_t kDeviceNotReady = 0x20000071;
// This is expected as the status of the last SDOpenDevice call, the one after the final real
// instance, which ends the scan.
constexpr uint32_t kNoMoreDevices = 0x2000006d;

class SdmStartup : public ::testing::TestWithParam<Build> {
 protected:
  // env is taken by value; emplace adds CVSDM_SIM_HOST only if the caller did not already set it,
  // so a caller's value wins.
  Outcome RunKelvara(const std::filesystem::path& dir, std::vector<std::string> args,
                     std::map<std::string, std::string> env = {}) {
    env.emplace("CVSDM_SIM_HOST", dir.string());
    return e2e::Run(GetParam(), Invocation{std::move(args), dir, std::move(env)});
  }
};

// The next search starts one character after the previous match, so overlapping matches count; for
// example, "aa" occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// This keeps the journal's order, so a test can compare the whole sequence of statuses an instance
// saw.
std::vector<uint32_t> Statuses(const std::vector<nlohmann::json>& calls) {
  std::vector<uint32_t> statuses;
  for (const auto& call : calls) statuses.push_back(call["status"].get<uint32_t>());
  return statuses;
}

TEST_P(SdmStartup, OpensAPortOfEveryChipFamilyAndClosesEachAtShutdown) {
  const auto dir = e2e::FreshTestDirectory();
  testkit::HostBuilder host(dir);
  constexpr int kIspTypes = 28;
  // One one-port board is added for each ISP type from 0 to 27, so each type is opened and queried
  // as its own instance.
  for (int ispType = 0; ispType < kIspTypes; ++ispType) {
    host.AddBoard("isp" + std::to_string(ispType)).Regions({{0x01, 0x1000}}).Ports(ispType, 1, ispType);
  }
  host.Write();
  e2e::WriteFile(dir / "adapters.properties", "0x0000,0x1D6A,ISPD00F,Any Board,TRUE\n");

  const Outcome outcome = RunKelvara(dir, {"/l"});
  EXPECT_NE(outcome.exitStatus, kExitSdmLibraryMissing) << outcome.err;
  EXPECT_NE(outcome.out.find("SDMAPI                         : 1.28.6.122"), std::string::npos) << outcome.out;

  const auto journal = testkit::ReadJournal(dir);
  const auto opens = testkit::JournalCalls(journal, "SDOpenDevice");
  // 28 successful opens plus one more that ends the scan gives 29.
  ASSERT_EQ(opens.size(), kIspTypes + 1u);
  EXPECT_EQ(opens.back()["status"], kNoMoreDevices);
  for (uint32_t instance = 0; instance < kIspTypes; ++instance) {
    SCOPED_TRACE("instance " + std::to_string(instance));
    EXPECT_EQ(opens[instance]["status"], 0);
    for (const char* query : {"SDGetHbaDeviceDriverProperty", "SDGetHbaDeviceNodeProperty", "SDGetBeaconControl",
                              "SDGetStatistics", "SDEnableAen", "SDDisableAen", "SDCloseDevice"}) {
      EXPECT_EQ(testkit::JournalCalls(journal, query, instance).size(), 1u) << query;
    }
    // Port numbering and the status text ask these again, fresh.
    for (const char* query : {"SDGetHbaDeviceChipProperty", "SDGetHbaDevicePortProperty"}) {
      EXPECT_GE(testkit::JournalCalls(journal, query, instance).size(), 1u) << query;
    }
    const auto nvram = testkit::JournalCalls(journal, "SDGetNVRam", instance);
    // Each instance reads NVRAM exactly twice, region 2 first and then region 1.
    ASSERT_EQ(nvram.size(), 2u);
    EXPECT_EQ(nvram[0]["region"], 2);
    EXPECT_EQ(nvram[1]["region"], 1);
  }
  const bool wrote = std::any_of(journal.begin(), journal.end(), [](const nlohmann::json& call) {
    // A call name that begins with "SDUpdate" counts as a flash write; listing the host (/l) must
    // make none.
    return call["call"].get<std::string>().rfind("SDUpdate", 0) == 0;
  });
  EXPECT_FALSE(wrote);
  // The closes at shutdown come last, after every query.
  EXPECT_EQ(journal.back()["call"], "SDCloseDevice");
}

// Instance 1 becomes ready after six retries; instance 2 never does and, with
// the retries used up and no open in between, would be skipped at once: here
// instance 1's success resets the count, so instance 2 gets six retries too.
TEST_P(SdmStartup, RetriesADeviceThatIsNotReadySixTimesFiveSecondsApart) {
  const auto dir = e2e::FreshTestDirectory();
  testkit::HostBuilder host(dir);
  host.AddBoard("quad").Regions({{0x01, 0x1000}}).Ports(24, 4, 0);
  // Instance 1 fails six times and then opens, so its journal shows six not-ready statuses
  // followed by one 0.
  host.AddFault({.call = "SDOpenDevice", .status = kDeviceNotReady, .instance = 1, .times = 6});
  // This fault has no count, and the test expects every open of instance 2 to fail: seven
  // attempts, that is the first try plus six retries.
  host.AddFault({.call = "SDOpenDevice", .status = kDeviceNotReady, .instance = 2});
  host.Write();
  e2e::WriteFile(dir / "adapters.properties", "0x0000,0x1D6A,ISPD01C,Any Board,TRUE\n");

  const Outcome outcome = RunKelvara(dir, {"/l", "-trace"});
  const auto journal = testkit::ReadJournal(dir);
  EXPECT_EQ(Statuses(testkit::JournalCalls(journal, "SDOpenDevice", 1)),
            (std::vector<uint32_t>{kDeviceNotReady, kDeviceNotReady, kDeviceNotReady, kDeviceNotReady,
                                   kDeviceNotReady, kDeviceNotReady, 0}));
  EXPECT_EQ(testkit::JournalCalls(journal, "SDOpenDevice", 2).size(), 7u);
  EXPECT_EQ(Statuses(testkit::JournalCalls(journal, "SDOpenDevice", 3)), (std::vector<uint32_t>{0}));
  // Instance 2 was never opened, so shutdown must not close it.
  EXPECT_TRUE(testkit::JournalCalls(journal, "SDCloseDevice", 2).empty());

  const std::string trace = e2e::ReadFile(dir / "hpkelvara.log");
  // Six sleeps for instance 1 plus six for instance 2 make 12. This count holds only because
  // instance 1's success resets the retry budget.
  EXPECT_EQ(Count(trace, "OSSSleep: 5000 ms"), 12u) << trace;
  EXPECT_EQ(Count(trace, "Retrying after a sleep..."), 12u);
  EXPECT_EQ(Count(trace, "Found *UNSUPPORTED* Corvane HBA - instance (2)"), 1u);
  // This matches the trace lines for instances 0, 1 and 3; the line for instance 2 has different
  // text and is not counted.
  EXPECT_EQ(Count(trace, "Found Corvane HBA - instance ("), 3u);
}

TEST_P(SdmStartup, ClosesADuplicatePortAtOnceAndSkipsFailingInstances) {
  const auto dir = e2e::FreshTestDirectory();
  testkit::HostBuilder host(dir);
  auto& board = host.AddBoard("dual").Regions({{0x01, 0x1000}});
  // Ports 0 and 1 carry the same WWNN and WWPN, so the port opened second, instance 1, is the
  // duplicate.
  board.AddPort(0, 0xD00F).Wwnn("20:00:00:1d:6a:00:00:01").Wwpn("21:00:00:1d:6a:00:00:01");
  board.AddPort(1, 0xD00F).Wwnn("20:00:00:1d:6a:00:00:01").Wwpn("21:00:00:1d:6a:00:00:01");
  // No port is added at instance 2, so instance 3 is the next port that exists after the gap.
  board.AddPort(3, 0xD00F);
  host.AddFault({.call = "SDGetHbaDeviceNodeProperty", .status = 0x20000042, .instance = 3});
  host.Write();
  e2e::WriteFile(dir / "adapters.properties", "0x0000,0x1D6A,ISPD00F,Any Board,TRUE\n");

  RunKelvara(dir, {"/l", "-trace"});
  const auto journal = testkit::ReadJournal(dir);
  EXPECT_EQ(Statuses(testkit::JournalCalls(journal, "SDOpenDevice")),
            (std::vector<uint32_t>{0, 0, 0x20000072, 0, kNoMoreDevices}));
  // The duplicate is closed as soon as it is found, before any event setup, and it is closed
  // exactly once.
  EXPECT_TRUE(testkit::JournalCalls(journal, "SDEnableAen", 1).empty());
  EXPECT_EQ(testkit::JournalCalls(journal, "SDCloseDevice", 1).size(), 1u);
  // Instance 3's failed node-property query does not drop it; it stays open until shutdown.
  EXPECT_EQ(testkit::JournalCalls(journal, "SDCloseDevice", 3).size(), 1u) << "kept despite a failed query";
  const std::string trace = e2e::ReadFile(dir / "hpkelvara.log");
  EXPECT_NE(trace.find("Duplicate device found: Instance = (1)"), std::string::npos) << trace;
  EXPECT_NE(trace.find("SDOpenDevice(2, xx) failed (0x20000072) (No device at this instance) skipping"),
            std::string::npos);
  EXPECT_NE(trace.find("SDGetHbaDeviceNodeProperty failed (0x20000042) (Unknown error 0x20000042)"),
            std::string::npos);
}

TEST_P(SdmStartup, AMissingLibraryEndsTheRunButHelpAndVersionDoNotNeedIt) {
  const auto dir = e2e::FreshTestDirectory();
  // The path lies under a subdirectory that is never created, so loading must fail.
  const std::string missing = (dir / "nowhere" / "CVSDM-missing.lib").string();
  const Outcome outcome = RunKelvara(dir, {"/l"}, {{"KELVARA_SDM_LIBRARY", missing}});
  EXPECT_EQ(outcome.exitStatus, kExitSdmLibraryMissing);
  EXPECT_NE(outcome.err.find("Unable to load the SDM library " + missing), std::string::npos) << outcome.err;
  // With no library loaded, the simulator never runs, so no journal file is created.
  EXPECT_FALSE(std::filesystem::exists(dir / "journal.jsonl"));

  // /v and /? must finish without loading the library, so neither the status nor the message
  // appears.
  for (const char* option : {"/v", "/?"}) {
    const Outcome quiet = RunKelvara(dir, {option}, {{"KELVARA_SDM_LIBRARY", missing}});
    EXPECT_NE(quiet.exitStatus, kExitSdmLibraryMissing) << option;
    EXPECT_EQ(quiet.err.find("SDM library"), std::string::npos) << option;
  }
}

// A library that loads but is not the SDM library: one of the system's own.
TEST_P(SdmStartup, ALibraryWithoutAnEntryPointIsRefusedByName) {
  const auto dir = e2e::FreshTestDirectory();
  // Each platform gets a system library that loads but has no SDOpenDevice export.
  const std::string other = GetParam() == Build::Linux ? "libm.so.6" : "C:\\windows\\system32\\kernel32.dll";
  const Outcome outcome = RunKelvara(dir, {"/l"}, {{"KELVARA_SDM_LIBRARY", other}});
  EXPECT_EQ(outcome.exitStatus, kExitSdmLibraryMissing);
  EXPECT_NE(outcome.err.find("The SDM library " + other + " has no entry point SDOpenDevice"), std::string::npos)
      << outcome.err;
}

// A CVSDM.dll in the working directory, where the site files lie, is never
// loaded: only the one beside the program (or in the system directory) is.
TEST_P(SdmStartup, WindowsNeverLoadsTheLibraryFromTheWorkingDirectory) {
  if (GetParam() != Build::Windows) GTEST_SKIP() << "a Windows search-order rule";
  const auto dir = e2e::FreshTestDirectory();
  testkit::HostBuilder host(dir);
  host.AddBoard("single").Regions({{0x01, 0x1000}}).Ports(12, 1, 0);
  host.Write();
  // The working directory holds a file named CVSDM.dll that is not a library. The run must neither
  // fail with the missing-library status nor use that file, and instance 0 must still be opened
  // once through the simulated library.
  e2e::WriteFile(dir / "CVSDM.dll", "not a library: loading this would run whatever it holds");
  const Outcome outcome = RunKelvara(dir, {"/l"});
  EXPECT_NE(outcome.exitStatus, kExitSdmLibraryMissing) << outcome.err;
  EXPECT_EQ(testkit::JournalCalls(testkit::ReadJournal(dir), "SDOpenDevice", 0).size(), 1u);
}

// The suite is instantiated once per build, with names from e2e::BuildName.
INSTANTIATE_TEST_SUITE_P(Builds, SdmStartup, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
