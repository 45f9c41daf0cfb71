// Region access against the simulated library: layouts, reads and writes that
// wait out adapter resets, the critical section around size queries and reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdm/sdm_api.h"
#include "testkit/sim_session.h"
#include "flash/option_rom_region.h"

namespace {

using sim_session::SimulatedHost;

// Regions used by the tests: kUnlisted appears in no layout the tests build.
constexpr uint32_t kBoot = 0x07;
constexpr uint32_t kFirmware = 0x01;
constexpr uint32_t kUnlisted = 0x95;
constexpr uint32_t kBootSize = 0x800;
constexpr const char* kBoard = "kf";
// Each wait between attempts writes this trace line, so counting it counts the waits.
constexpr const char* kOneSecondWait = "OSSSleep: 1000 ms";

// One single-port KFxx board with a boot-code and a firmware region.
void AddBoard(SimulatedHost& sim, std::vector<testkit::RegionLayout> regions = {{kFirmware, 0x1000, 0x11},
                                                                               {kBoot, kBootSize, 0x22}}) {
  // Defaults: a 0x1000-byte firmware region and a kBootSize boot region; the third field is the
  // byte each is filled with, as SizeAndDataOfARegion reads 0x22 back from the boot region.
  sim.Host().AddBoard(kBoard).Regions(regions).Ports(25, 1, 0);
}

// The three readers behind one shape: result, and the bytes they read.
struct Reader {
  std::string name;
  // Takes the adapter entry, a buffer and the region; the size reader ignores the buffer and its
  // local size.
  std::function<int(const inventory::AdapterEntry&, std::vector<uint8_t>&, uint32_t)> read;
};

const std::vector<Reader>& Readers() {
  // Built once on first use and shared by all parameterised tests.
  static const std::vector<Reader> readers = {
      {"GetOptionROMRegionSize",
       [](const inventory::AdapterEntry& entry, std::vector<uint8_t>&, uint32_t region) {
         uint32_t size = 0;
         return update::GetOptionROMRegionSize(entry, region, size);
       }},
      {"GetOptionROMRegionData",
       [](const inventory::AdapterEntry& entry, std::vector<uint8_t>& buffer, uint32_t region) {
         uint32_t size = 0;
         return update::GetOptionROMRegionData(entry, buffer, region, size);
       }},
      {"getHBAOptionROMInfos",
       [](const inventory::AdapterEntry& entry, std::vector<uint8_t>& buffer, uint32_t region) {
         return update::getHBAOptionROMInfos(entry, buffer, region);
       }},
  };
  return readers;
}

// An unknown name throws, so a misspelled parameter makes the test fail instead of calling
// nothing.
const Reader& ReaderNamed(const std::string& name) {
  for (const Reader& reader : Readers()) {
    if (reader.name == name) return reader;
  }
  throw std::invalid_argument(name);
}

TEST(RegionRead, SizeAndDataOfARegion) {
  SimulatedHost sim;
  AddBoard(sim);
  sim.Start();
  const auto entry = sim.Entry(0);

  uint32_t size = 0;
  EXPECT_EQ(update::GetOptionROMRegionSize(entry, kBoot, size), 0);
  EXPECT_EQ(size, kBootSize);
  // The size query is expected to make one trial read of exactly the region's size and two layout
  // queries.
  auto reads = sim.Calls("SDGetOptionRomEx");
  ASSERT_EQ(reads.size(), 1u) << "the trial read";
  EXPECT_EQ(reads[0]["size"], kBootSize);
  EXPECT_EQ(sim.Calls("SDGetOptionRomLayout").size(), 2u);

  std::vector<uint8_t> buffer;
  size = 0;
  EXPECT_EQ(update::GetOptionROMRegionData(entry, buffer, kBoot, size), 0);
  EXPECT_EQ(size, kBootSize);
  EXPECT_EQ(buffer, std::vector<uint8_t>(kBootSize, 0x22));

  // A larger buffer keeps what lies beyond the region.
  std::vector<uint8_t> larger(kBootSize + 4, 0xEE);
  // getHBAOptionROMInfos is expected to write only the region's kBootSize bytes and keep the 4
  // bytes beyond them at 0xEE.
  EXPECT_EQ(update::getHBAOptionROMInfos(entry, larger, kBoot), 0);
  EXPECT_EQ(std::vector<uint8_t>(larger.begin(), larger.begin() + kBootSize), std::vector<uint8_t>(kBootSize, 0x22));
  EXPECT_EQ(std::vector<uint8_t>(larger.begin() + kBootSize, larger.end()), std::vector<uint8_t>(4, 0xEE));
}

// A region that never stops resetting: 30 attempts, a one-second wait after
// each, then the reader's failure.
struct BusyCase {
  std::string reader;
  int expected;
  friend void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.reader; }
};

class BusyRegion : public ::testing::TestWithParam<BusyCase> {};

// Together the two faults make every SDGetOptionRomEx call answer a reset status. By the trace
// counts, 29 of the attempts are logged with 0x20000075 and one with 0x20000067, then the reader
// gives up.
TEST_P(BusyRegion, GivesUpAfterThirtyAttempts) {
  SimulatedHost sim;
  AddBoard(sim);
  sim.Host().AddFault({.call = "SDGetOptionRomEx", .status = sdm::kStatusWaitingForIspReset, .from = 2});
  sim.Host().AddFault({.call = "SDGetOptionRomEx", .status = sdm::kStatusWaitingForReset});
  sim.Start();

  std::vector<uint8_t> buffer;
  EXPECT_EQ(ReaderNamed(GetParam().reader).read(sim.Entry(0), buffer, kBoot), GetParam().expected);
  EXPECT_EQ(sim.Calls("SDGetOptionRomEx").size(), 30u);
  // 30 waits for 30 attempts: a one-second wait follows each attempt, the last one included.
  EXPECT_EQ(sim.TraceCount(kOneSecondWait), 30u);
  EXPECT_EQ(sim.TraceCount(GetParam().reader + ": Waiting for ISP reset (0x20000075 - "), 29u);
  EXPECT_EQ(sim.TraceCount(GetParam().reader + ": Waiting for ISP reset (0x20000067 - "), 1u);
}

// After giving up, the size and data readers are expected to return 36 and getHBAOptionROMInfos
// 37.
INSTANTIATE_TEST_SUITE_P(Readers, BusyRegion,
                         ::testing::Values(BusyCase{"GetOptionROMRegionSize", 36},
                                           BusyCase{"GetOptionROMRegionData", 36},
                                           BusyCase{"getHBAOptionROMInfos", 37}),
                         [](const auto& test) { return test.param.reader; });

// After a write that resets the adapter, the board answers "resetting" to the
// next k region calls; a read waits them out within its 30 attempts.
struct ResetCase {
  uint32_t resettingAnswers;
  int expected;
  friend void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.resettingAnswers; }
};

class ResetRecovery : public ::testing::TestWithParam<ResetCase> {};

// After the write, the board answers resetting to k region calls. The read needs min(k + 1, 30)
// calls and min(k, 30) waits. With k = 3 that is 4 calls and 3 waits. With k = 29 it is 30 calls
// and 29 waits and still succeeds. With k = 30 all 30 calls answer resetting and the read returns
// 36.
TEST_P(ResetRecovery, ReadWaitsOutTheReset) {
  const ResetCase& c = GetParam();
  SimulatedHost sim;
  sim.Host().AddBoard(kBoard).Regions({{kBoot, kBootSize}}).Reset(sdm::kStatusWaitingForReset, c.resettingAnswers)
      .Ports(25, 1, 0);
  sim.Start();
  const auto entry = sim.Entry(0);
  const std::vector<uint8_t> image(kBootSize, 0x5A);
  // The last argument 0 leaves the reset allowed; passing 1 makes the library answer
  // kStatusResetDisabled in the write tests below.
  EXPECT_EQ(update::AppUpdateOptionRomEx2(entry, image, kBoot, kBootSize, 0), 0u);  // resets the adapter

  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  EXPECT_EQ(update::GetOptionROMRegionData(entry, buffer, kBoot, size), c.expected);
  const uint32_t attempts = std::min(c.resettingAnswers + 1, 30u);
  EXPECT_EQ(sim.Calls("SDGetOptionRomEx").size(), attempts);
  EXPECT_EQ(sim.TraceCount(kOneSecondWait), std::min(c.resettingAnswers, 30u));
  // The buffer only holds the written image when the read succeeded.
  if (c.expected == 0) {
    EXPECT_EQ(buffer, image);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, ResetRecovery,
                         ::testing::Values(ResetCase{0, 0}, ResetCase{3, 0}, ResetCase{29, 0}, ResetCase{30, 36}),
                         [](const auto& test) { return std::to_string(test.param.resettingAnswers); });

// An invalid-parameter answer is not waited on: one call, no wait, result 36. The size is already
// set to kBootSize from the layout.
TEST(RegionRead, SizeIsReportedBeforeAFailingReadAndOtherErrorsAreNotRetried) {
  SimulatedHost sim;
  AddBoard(sim);
  sim.Host().AddFault({.call = "SDGetOptionRomEx", .status = sdm::kStatusInvalidParameter});
  sim.Start();
  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  EXPECT_EQ(update::GetOptionROMRegionData(sim.Entry(0), buffer, kBoot, size), 36);
  EXPECT_EQ(size, kBootSize);
  EXPECT_EQ(sim.Calls("SDGetOptionRomEx").size(), 1u);
  EXPECT_EQ(sim.TraceCount(kOneSecondWait), 0u);
}

// What each reader makes of a layout without the region, without any region,
// or that cannot be read at all.
enum class Layout { RegionUnlisted, NoRegions, Unreadable };

struct LayoutCase {
  std::string name;
  Layout layout;
  std::string reader;
  int expected;
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class LayoutOutcome : public ::testing::TestWithParam<LayoutCase> {};

// The buffer is prefilled with 0xEE and the size with 1234, so any write to them by a failing
// reader shows.
TEST_P(LayoutOutcome, Result) {
  const LayoutCase& c = GetParam();
  SimulatedHost sim;
  if (c.layout == Layout::NoRegions) {
    AddBoard(sim, {});
  } else {
    AddBoard(sim);
  }
  if (c.layout == Layout::Unreadable) {
    sim.Host().AddFault({.call = "SDGetOptionRomLayout", .status = sdm::kStatusInvalidParameter, .from = 2});
  }
  sim.Start();
  std::vector<uint8_t> buffer(16, 0xEE);
  uint32_t size = 1234;
  int result = 0;
  if (c.reader == "GetOptionROMRegionSize") {
    result = update::GetOptionROMRegionSize(sim.Entry(0), kUnlisted, size);
  } else {
    result = ReaderNamed(c.reader).read(sim.Entry(0), buffer, kUnlisted);
  }
  EXPECT_EQ(result, c.expected);
  // In every layout case the reader stops before any region read and leaves the buffer untouched.
  EXPECT_TRUE(sim.Calls("SDGetOptionRomEx").empty()) << "nothing is read";
  EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xEE));
  // With no regions at all the size query succeeds and reports 0.
  if (c.layout == Layout::NoRegions && c.reader == "GetOptionROMRegionSize") {
    EXPECT_EQ(size, 0u);
  }
  if (c.layout == Layout::Unreadable && c.reader == "GetOptionROMRegionSize") {
    EXPECT_EQ(sim.TraceCount("GetOptionROMRegionSize: Unable to get Option ROM region layout 0x20000001 ("), 1u);
  }
}

// Expected outcomes for an unlisted region: size 37, data 36, infos 0. With no regions: size 0,
// data 37, infos 37. With an unreadable layout all three return 38.
INSTANTIATE_TEST_SUITE_P(
    Readers, LayoutOutcome,
    ::testing::Values(LayoutCase{"UnlistedSize", Layout::RegionUnlisted, "GetOptionROMRegionSize", 37},
                      LayoutCase{"UnlistedData", Layout::RegionUnlisted, "GetOptionROMRegionData", 36},
                      LayoutCase{"UnlistedInfos", Layout::RegionUnlisted, "getHBAOptionROMInfos", 0},
                      LayoutCase{"NoRegionsSize", Layout::NoRegions, "GetOptionROMRegionSize", 0},
                      LayoutCase{"NoRegionsData", Layout::NoRegions, "GetOptionROMRegionData", 37},
                      LayoutCase{"NoRegionsInfos", Layout::NoRegions, "getHBAOptionROMInfos", 37},
                      LayoutCase{"UnreadableSize", Layout::Unreadable, "GetOptionROMRegionSize", 38},
                      LayoutCase{"UnreadableData", Layout::Unreadable, "GetOptionROMRegionData", 38},
                      LayoutCase{"UnreadableInfos", Layout::Unreadable, "getHBAOptionROMInfos", 38}),
    [](const auto& test) { return test.param.name; });

// A library that reports an impossible region size: refused before anything
// is allocated or read.
TEST(RegionRead, AbsurdRegionSizeIsRefusedAsOutOfMemory) {
  // The layout reports 0xFFFFFFF0 bytes for the region. The size query gives 36, the data read 115
  // and getHBAOptionROMInfos 10, with the buffer left empty and no region read made.
  SimulatedHost sim;
  const nlohmann::json region = {{"region", kBoot}, {"size", kBootSize}, {"layoutSize", "0xFFFFFFF0"}};
  sim.Host().AddBoard(kBoard).Set("regions", nlohmann::json::array({region})).Ports(25, 1, 0);
  sim.Start();
  const auto entry = sim.Entry(0);
  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  EXPECT_EQ(update::GetOptionROMRegionSize(entry, kBoot, size), 36);
  EXPECT_EQ(update::GetOptionROMRegionData(entry, buffer, kBoot, size), 115);
  EXPECT_EQ(update::getHBAOptionROMInfos(entry, buffer, kBoot), 10);
  EXPECT_TRUE(buffer.empty());
  EXPECT_TRUE(sim.Calls("SDGetOptionRomEx").empty());
}

// Size queries and reads run inside the process critical section: every
// library call they make lies between its enter and its leave, on every exit.
std::vector<std::pair<std::string, std::size_t>> g_sectionEvents;
// The hooks are captureless lambdas, so they reach the host through this pointer.
SimulatedHost* g_watchedHost = nullptr;

TEST(RegionRead, CriticalSectionHeldAroundSizeQueriesAndReads) {
  SimulatedHost sim;
  AddBoard(sim);
  // The layout fault is set to fire once; by the expected events it refuses the seventh library
  // call, the third read's layout query.
  sim.Host().AddFault({.call = "SDGetOptionRomLayout", .status = sdm::kStatusInvalidParameter, .from = 5, .times = 1});
  sim.Start();
  g_watchedHost = &sim;
  g_sectionEvents.clear();
  // Each installed hook records its event first, then calls the real OSS enter or leave.
  update::SetRegionCriticalSection({[] {
                                      g_sectionEvents.emplace_back("enter", g_watchedHost->Journal().size());
                                      return OSSEnterCriticalSection();
                                    },
                                    [] {
                                      g_sectionEvents.emplace_back("leave", g_watchedHost->Journal().size());
                                      return OSSLeaveCriticalSection();
                                    }});
  const auto entry = sim.Entry(0);
  std::vector<uint8_t> buffer;
  uint32_t size = 0;
  EXPECT_EQ(update::GetOptionROMRegionSize(entry, kBoot, size), 0);   // journal lines 1-3
  EXPECT_EQ(update::GetOptionROMRegionData(entry, buffer, kBoot, size), 0);  // 4-6
  // Even when this read fails at its layout query, a leave is recorded after journal entry 7.
  EXPECT_EQ(update::GetOptionROMRegionData(entry, buffer, kBoot, size), 38);  // 7: layout refused
  // getHBAOptionROMInfos and the write are expected to run with no enter or leave, since only
  // three pairs are expected.
  EXPECT_EQ(update::getHBAOptionROMInfos(entry, buffer, kBoot), 0);  // 8-10, outside
  EXPECT_EQ(update::AppUpdateOptionRomEx2(entry, buffer, kBoot, kBootSize, 1), sdm::kStatusResetDisabled);  // 11
  // Restoring the default hooks stops later tests from recording through a pointer to this test's
  // destroyed host.
  update::RestoreRegionCriticalSection();

  // Each leave count equals the next enter count, so no library call falls between two sections.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"enter", 0}, {"leave", 3}, {"enter", 3}, {"leave", 6}, {"enter", 6}, {"leave", 7}};
  EXPECT_EQ(g_sectionEvents, expected);
  // 11 journal entries in all: nine from the five calls inside or beside the sections, plus the
  // infos read's three and the write's one, numbered as in the comments above.
  EXPECT_EQ(sim.Journal().size(), 11u);
}

// Three boards on instances 0 to 2. The first lists region 0xFF of 0x2000 bytes, and
// GetOptionRomLayout copies that size out. The second has no region 0xFF, so the size argument
// keeps 7. The third's layout query is refused and the call returns 36.
TEST(RegionLayout, WholeLayoutAndTheSizeOfRegionFF) {
  SimulatedHost sim;
  AddBoard(sim, {{kFirmware, 0x1000}, {update::kRegionLayoutSize, 0x2000}, {kBoot, kBootSize}});
  sim.Host().AddBoard("plain").Regions({{kBoot, kBootSize}}).Ports(25, 1, 1);
  // The fault is added before the third board, but it is bound to instance 2.
  sim.Host().AddFault({.call = "SDGetOptionRomLayout", .status = sdm::kStatusInvalidParameter, .instance = 2});
  sim.Host().AddBoard("broken").Regions({{kBoot, kBootSize}}).Ports(25, 1, 2);
  sim.Start();

  update::RegionLayout layout;
  uint32_t size = 7;
  EXPECT_EQ(update::GetOptionRomLayout(sim.Entry(0), layout, size), 0);
  ASSERT_EQ(layout.size(), 3u);
  EXPECT_EQ(layout[1].region, update::kRegionLayoutSize);
  EXPECT_EQ(layout[2].size, kBootSize);
  EXPECT_EQ(size, 0x2000u);
  // The trace prints the size in decimal: 0x2000 is 8192.
  EXPECT_EQ(sim.TraceCount("GetOptionRomLayout: Region No=0xff Size=8192."), 1u);

  size = 7;
  EXPECT_EQ(update::GetOptionRomLayout(sim.Entry(1), layout, size), 0);
  EXPECT_EQ(size, 7u) << "no region 0xFF: the size stays";
  EXPECT_EQ(layout.size(), 1u);

  EXPECT_EQ(update::GetOptionRomLayout(sim.Entry(2), layout, size), 36);
  EXPECT_EQ(sim.TraceCount("Unable to get option rom flash layout of HBA instance 2!"), 1u);
}

// ---- Writes ------------------------------------------------------------------

TEST(RegionWrite, ResetDisabledAnswerIsReturnedAtOnceAndSetsTheCallersFlag) {
  // From the second write on, the library performs the write but answers kStatusResetDisabled.
  SimulatedHost sim;
  AddBoard(sim);
  sim.Host().AddFault({.call = "SDUpdateOptionRomEx2", .status = sdm::kStatusResetDisabled, .from = 2,
                       .perform = true});
  sim.Start();
  const auto entry = sim.Entry(0);
  const std::vector<uint8_t> image(kBootSize, 0x3C);

  // With the flag set the library answers "written, not reset" itself.
  EXPECT_EQ(update::AppUpdateOptionRomEx2(entry, image, kBoot, kBootSize, 1), sdm::kStatusResetDisabled);
  // Through Ex3 the caller's flag, passed as 0, becomes 1.
  uint16_t forceDisableReset = 0;
  // Ex3 is expected to turn the caller's flag from 0 to 1 on the reset-disabled answer, which it
  // returns without retrying.
  EXPECT_EQ(update::AppUpdateOptionRomEx3(entry, image, kBoot, kBootSize, forceDisableReset),
            sdm::kStatusResetDisabled);
  EXPECT_EQ(forceDisableReset, 1);

  const auto writes = sim.Calls("SDUpdateOptionRomEx2");
  ASSERT_EQ(writes.size(), 2u) << "no retry";
  // The flag reaches the library as given: 1 for the direct Ex2 call, 0 for the Ex3 call.
  EXPECT_EQ(writes[0]["forceDisableReset"], 1);
  EXPECT_EQ(writes[1]["forceDisableReset"], 0);
  EXPECT_EQ(sim.TraceCount(kOneSecondWait), 0u);
  // The region holds the image, so the write took effect despite the reset-disabled status.
  EXPECT_EQ(testkit::ReadRegion(sim.Dir(), kBoard, kBoot), image);
}

struct WriteCase {
  std::string name;
  std::optional<uint32_t> faultTimes;  // resetting answers before the library takes the write
  uint32_t faultStatus;
  uint32_t expected;
  std::size_t attempts;
  std::size_t waits;
  friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class RegionWriteAnswers : public ::testing::TestWithParam<WriteCase> {};

// A write is retried, with a one-second wait, only on a resetting answer; the flag stays 0 for
// every answer here.
TEST_P(RegionWriteAnswers, RetriesOnlyWhileResetting) {
  const WriteCase& c = GetParam();
  SimulatedHost sim;
  AddBoard(sim);
  sim.Host().AddFault({.call = "SDUpdateOptionRomEx2", .status = c.faultStatus, .times = c.faultTimes});
  sim.Start();
  const std::vector<uint8_t> image(kBootSize, 0x77);
  uint16_t forceDisableReset = 0;
  EXPECT_EQ(update::AppUpdateOptionRomEx3(sim.Entry(0), image, kBoot, kBootSize, forceDisableReset), c.expected);
  EXPECT_EQ(forceDisableReset, 0);
  EXPECT_EQ(sim.Calls("SDUpdateOptionRomEx2").size(), c.attempts);
  EXPECT_EQ(sim.TraceCount(kOneSecondWait), c.waits);
}

// Three resetting answers give 4 attempts, 3 waits and 0. Resetting on every call gives 30
// attempts, 30 waits and the resetting status. A lockdown refusal gives one attempt, no wait, and
// is returned as is.
INSTANTIATE_TEST_SUITE_P(
    Answers, RegionWriteAnswers,
    ::testing::Values(WriteCase{"ResettingThreeTimes", 3u, sdm::kStatusWaitingForIspReset, 0, 4, 3},
                      WriteCase{"AlwaysResetting", std::nullopt, sdm::kStatusWaitingForReset,
                                sdm::kStatusWaitingForReset, 30, 30},
                      WriteCase{"LockdownRefusal", std::nullopt, sdm::kStatusLockdownRefused,
                                sdm::kStatusLockdownRefused, 1, 0}),
    [](const auto& test) { return test.param.name; });

// A 16-byte buffer with a kBootSize length is refused with kStatusInvalidParameter before any
// library call.
TEST(RegionWrite, SizeBeyondTheBufferIsRefusedWithoutACall) {
  SimulatedHost sim;
  AddBoard(sim);
  sim.Start();
  const std::vector<uint8_t> image(16, 0x77);
  EXPECT_EQ(update::AppUpdateOptionRomEx2(sim.Entry(0), image, kBoot, kBootSize, 1), sdm::kStatusInvalidParameter);
  EXPECT_TRUE(sim.Calls("SDUpdateOptionRomEx2").empty());
}

}  // namespace
