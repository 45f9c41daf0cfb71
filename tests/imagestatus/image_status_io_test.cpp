// Image status records and memo blocks read and written through the simulated
// library: the active set from the driver or the flash, the switches with
// their read-back, and the set a board boots after writes, activation and a
// power cut.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "flash/flash_memo.h"
#include "flash/image_status.h"
#include "flash/installed_versions.h"
#include "inventory/core_devices.h"
#include "sdm/sdm_library.h"
#include "testkit/image_status.h"
#include "testkit/sim_session.h"

namespace {

using sim_session::SimulatedHost;
using testkit::StatusRecordSpec;
using Bytes = std::vector<uint8_t>;

// Size of every status and memo region on the simulated boards. kKF and kKG are ISP types given to
// DeviceIdForIspType.
constexpr uint32_t kStatusSize = 0x1000;
constexpr int kKF = 25;
constexpr int kKG = 27;

// Builds a status record spec. The signature defaults to the Rook one.
StatusRecordSpec Record(uint8_t mask, uint16_t generation, uint32_t signature = testkit::kRookStatusSignature) {
  return {.mask = mask, .generation = generation, .signature = signature};
}
// A record whose fields are all ones, as read from erased flash.
const StatusRecordSpec kErased{.mask = 0xFF, .generation = 0xFFFF, .signature = 0xFFFFFFFF};

// A two-set board with one port: its image status records as given, aux
// records and memo blocks on KGxx.
testkit::BoardBuilder& AddTwoSetBoard(SimulatedHost& sim, int ispType, const StatusRecordSpec& primary,
                                      const StatusRecordSpec& secondary, uint32_t instance = 0) {
  // Regions 0x95 and 0x96 get the two records. 0xDF, and on KGxx 0x126 and 0x124, are declared
  // with their size only. On KGxx, 0x125 holds an aux record in force at generation 1. The port's
  // flashUpdateCapabilities value of 2 is what lets status writes go ahead.
  testkit::HostBuilder& host = sim.Host();
  testkit::BoardBuilder& board = host.AddBoard("card" + std::to_string(instance));
  testkit::AddRegionWithContents(host, board, 0x95, kStatusSize, testkit::StatusRegion(primary, kStatusSize));
  testkit::AddRegionWithContents(host, board, 0x96, kStatusSize, testkit::StatusRegion(secondary, kStatusSize));
  board.Regions({{0xDF, kStatusSize}});
  if (ispType == kKG) {
    const StatusRecordSpec aux{.mask = 1, .generation = 1, .signature = testkit::kAuxStatusSignature};
    testkit::AddRegionWithContents(host, board, 0x125, kStatusSize, testkit::StatusRegion(aux, kStatusSize));
    board.Regions({{0x126, kStatusSize}, {0x124, kStatusSize}});
  }
  board.AddPort(instance, testkit::DeviceIdForIspType(ispType)).Set("flashUpdateCapabilities", 2);
  return board;
}

// Reads the region's current contents back from the simulator's flash directory.
Bytes Region(const SimulatedHost& sim, uint32_t region, uint32_t instance = 0) {
  return testkit::ReadRegion(sim.Dir(), "card" + std::to_string(instance), region);
}

// Regions passed to SDUpdateOptionRomEx2, in call order, so a test can check which record was
// written first.
std::vector<uint32_t> WrittenRegions(const SimulatedHost& sim) {
  std::vector<uint32_t> regions;
  for (const auto& call : sim.Calls("SDUpdateOptionRomEx2")) regions.push_back(call["region"].get<uint32_t>());
  return regions;
}

// ---- The active set -----------------------------------------------------------

struct ActiveCase {
  std::string name;
  StatusRecordSpec primary;
  StatusRecordSpec secondary;
  // If present, this is set as the board's activeRegions answer.
  std::optional<nlohmann::json> driver;  // the described answer; absent: the simulator's model
  int expected;
  uint8_t global;
  // Expected number of SDGetActiveRegions calls. Each retry is preceded by an 8000 ms sleep.
  std::size_t driverCalls;
  std::size_t flashReads;  // of the image status regions
  friend void PrintTo(const ActiveCase& c, std::ostream* os) { *os << c.name; }
};

class ActiveSet : public ::testing::TestWithParam<ActiveCase> {};

TEST_P(ActiveSet, FromTheDriverElseTheFlash) {
  const ActiveCase& c = GetParam();
  SimulatedHost sim;
  auto& board = AddTwoSetBoard(sim, kKG, c.primary, c.secondary);
  if (c.driver) board.Set("activeRegions", *c.driver);
  sim.Start();

  // Filled with 9s so that a field the call does not write would show up. Even on failure the
  // global set is expected to become 0.
  imagestatus::ActiveRegions active{9, 9, 9, 9, 9};
  EXPECT_EQ(imagestatus::CoreGetActiveRegions(sim.Entry(0), active), c.expected);
  EXPECT_EQ(active.ActiveGlobalRegions, c.global);
  EXPECT_EQ(sim.Calls("SDGetActiveRegions").size(), c.driverCalls);
  std::size_t reads = 0;
  for (const auto& call : sim.Calls("SDGetOptionRomEx")) reads += call["region"] == 0x95 || call["region"] == 0x96;
  EXPECT_EQ(reads, c.flashReads);
  // One sleep between each pair of driver attempts. Every case asks the driver at least once, so
  // the unsigned subtraction cannot wrap.
  EXPECT_EQ(sim.TraceCount("OSSSleep: 8000 ms"), c.driverCalls - 1);
}

// When the flash is read, the record in force wins, and among two in force the higher generation
// wins. In BusyDriver, generations 3 and 7 give set 2. With erased records the answer is -1 and
// the global set is 0.
INSTANTIATE_TEST_SUITE_P(
    Sources, ActiveSet,
    ::testing::Values(
        ActiveCase{"ModelAnswersTheRunningSet", Record(0, 3), Record(1, 2), std::nullopt, 0, 2, 1, 0},
        ActiveCase{"DriverZeroMeansReadTheFlash", Record(0, 3), Record(1, 2), nlohmann::json{{"selectors", {0, 0, 0, 0, 0}}},
                   0, 2, 1, 2},
        ActiveCase{"UnsupportedDriverReadsTheFlash", Record(1, 3), Record(0, 2),
                   nlohmann::json{{"status", "0xFFFFFFFF"}}, 0, 1, 1, 2},
        ActiveCase{"BusyDriverTriedEightTimes", Record(1, 3), Record(1, 7), nlohmann::json{{"status", "0x20000075"}}, 0,
                   2, 8, 2},
        // Nobody can say: a caller must not take set 1 for the running set.
        ActiveCase{"NeitherSourceCanSay", kErased, kErased, std::nullopt, -1, 0, 1, 2}),
    [](const auto& p) { return p.param.name; });

// ISP type 12 has no image status. Both queries answer -1 and the driver is never asked.
TEST(ActiveSet, OlderAdaptersHaveNone) {
  SimulatedHost sim;
  sim.Host().AddBoard("kd").AddPort(0, testkit::DeviceIdForIspType(12));
  sim.Start();
  imagestatus::ActiveRegions active;
  EXPECT_EQ(imagestatus::CoreGetActiveRegions(sim.Entry(0), active), -1);
  imagestatus::FlashActiveRegionInfo info;
  EXPECT_EQ(imagestatus::CoreGetAdapterFlashActiveRegions(sim.Entry(0), info), -1);
  EXPECT_TRUE(sim.Calls("SDGetActiveRegions").empty());
}

// On a KFxx board, a Tolan-signed record in 0x95 reads as in force at generation 6. A Rook-signed
// record answers 35, and region 0x97, which holds no status record, answers 36.
TEST(ActiveSet, OneStatusRegion) {
  SimulatedHost sim;
  AddTwoSetBoard(sim, kKF, Record(1, 6, testkit::kTolanStatusSignature), Record(0, 2, testkit::kRookStatusSignature));
  sim.Start();
  bool active = false;
  uint16_t generation = 0;
  EXPECT_EQ(imagestatus::GetAdapterFlashActiveRegionInfo(sim.Entry(0), 0x95, active, generation), 0);
  EXPECT_TRUE(active);
  EXPECT_EQ(generation, 6);
  EXPECT_EQ(imagestatus::GetAdapterFlashActiveRegionInfo(sim.Entry(0), 0x96, active, generation), 35)
      << "a KGxx record on a KFxx board";
  EXPECT_EQ(imagestatus::GetAdapterFlashActiveRegionInfo(sim.Entry(0), 0x97, active, generation), 36);
}

TEST(FlashLayoutVersion, FromTheTableHeaderOfRegion0x1C) {
  SimulatedHost sim;
  testkit::BoardBuilder& board = sim.Host().AddBoard("card0");
  Bytes table(0x1000, 0xFF);
  // The three 16-bit header words are stored little-endian at the start of an otherwise erased
  // table.
  const uint16_t header[] = {0x0003, 0x0008, 0x0000};  // version 3, 8 bytes after the header
  for (std::size_t i = 0; i < 3; ++i) {
    table[2 * i] = static_cast<uint8_t>(header[i]);
    table[2 * i + 1] = static_cast<uint8_t>(header[i] >> 8);
  }
  testkit::AddRegionWithContents(sim.Host(), board, 0x1C, 0x1000, table);
  board.AddPort(0, testkit::DeviceIdForIspType(kKG));
  sim.Host().AddBoard("bare").AddPort(1, testkit::DeviceIdForIspType(kKG));
  sim.Start();
  EXPECT_EQ(imagestatus::GetAdapterFlashLayoutVersion(sim.Entry(0)), 3);
  // A board with no region 0x1C gives layout version 0.
  EXPECT_EQ(imagestatus::GetAdapterFlashLayoutVersion(sim.Entry(1)), 0) << "no region 0x1C";
}

// ---- Switches and what the board boots ------------------------------------------

TEST(ImageStatusSwitch, WritesTargetFirstAndTheBoardBootsItAtActivation) {
  // The target record, 0x96, is written first, in force and one generation above the current set's
  // 4. Only then is 0x95 taken out of force, keeping its generation of 4.
  SimulatedHost sim;
  AddTwoSetBoard(sim, kKG, Record(1, 4), Record(0, 2));
  sim.Start();
  const auto entry = sim.Entry(0);
  imagestatus::ActiveRegions active;
  ASSERT_EQ(imagestatus::CoreGetActiveRegions(entry, active), 0);
  ASSERT_EQ(active.ActiveGlobalRegions, 1);

  uint16_t forceDisableReset = 1;
  ASSERT_EQ(imagestatus::CoreUpdateImageStatus(entry, active, forceDisableReset), 0);
  EXPECT_EQ(WrittenRegions(sim), (std::vector<uint32_t>{0x96, 0x95}));
  EXPECT_EQ(Region(sim, 0x96), testkit::StatusRegion(Record(1, 5), kStatusSize));
  EXPECT_EQ(Region(sim, 0x95), testkit::StatusRegion(Record(0, 4), kStatusSize));

  // Not reset: the board still runs set 1 until it is activated.
  ASSERT_EQ(imagestatus::CoreGetActiveRegions(entry, active), 0);
  EXPECT_EQ(active.ActiveGlobalRegions, 1);
  // With reset disabled, the new records take effect only after online activation.
  ASSERT_EQ(sdm::Api().SDOnlineActivateFlashUpdate(entry.sdmHandle, 0), 0u);
  ASSERT_EQ(imagestatus::CoreGetActiveRegions(entry, active), 0);
  EXPECT_EQ(active.ActiveGlobalRegions, 2);

  // And back: the generation keeps growing, the set left keeps its own.
  ASSERT_EQ(imagestatus::CoreUpdateImageStatus(entry, active, forceDisableReset), 0);
  // Switching back puts 0x95 at generation 6, one above 5. 0x96 leaves force and keeps 5.
  EXPECT_EQ(Region(sim, 0x95), testkit::StatusRegion(Record(1, 6), kStatusSize));
  EXPECT_EQ(Region(sim, 0x96), testkit::StatusRegion(Record(0, 5), kStatusSize));
}

// With forceDisableReset at 0 the write resets the board, so set 2 runs at once. The active set is
// passed in as all 1s instead of being read.
TEST(ImageStatusSwitch, ResettingWriteBootsTheNewSet) {
  SimulatedHost sim;
  AddTwoSetBoard(sim, kKG, Record(1, 4), Record(0, 2));
  sim.Start();
  uint16_t forceDisableReset = 0;
  ASSERT_EQ(imagestatus::CoreUpdateImageStatus(sim.Entry(0), {1, 1, 1, 1, 1}, forceDisableReset), 0);
  imagestatus::ActiveRegions active;
  ASSERT_EQ(imagestatus::CoreGetActiveRegions(sim.Entry(0), active), 0);
  EXPECT_EQ(active.ActiveGlobalRegions, 2);
}

// Even against an erased target, the new record is written whole and valid, at the primary's
// generation 4 plus one.
TEST(ImageStatusSwitch, ErasedTargetWrittenAsAWholeValidRecord) {
  SimulatedHost sim;
  AddTwoSetBoard(sim, kKG, Record(1, 4), kErased);
  sim.Start();
  uint16_t forceDisableReset = 1;
  ASSERT_EQ(imagestatus::CoreUpdateImageStatus(sim.Entry(0), {1, 1, 1, 1, 1}, forceDisableReset), 0);
  const Bytes secondary = Region(sim, 0x96);
  EXPECT_EQ(imagestatus::CoreIsImageStatusRegionValid(secondary, testkit::kRookStatusSignature), 1);
  imagestatus::FlashActiveRegionInfo info;
  ASSERT_EQ(imagestatus::CoreGetAdapterFlashActiveRegions(sim.Entry(0), info), 0);
  EXPECT_EQ(info.activeRegion, 2);
  EXPECT_EQ(info.activeGenerationNumber, 5);
}

struct FaultCase {
  std::string name;
  testkit::Fault fault;
  int expected;
  std::vector<uint32_t> written;
  // Set the flash records select after the failed write, as read back from the flash.
  uint8_t boots;  // what the records select afterwards
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class ImageStatusWriteFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ImageStatusWriteFault, IsReportedAndTheFlashSaysWhatBoots) {
  const FaultCase& c = GetParam();
  SimulatedHost sim;
  AddTwoSetBoard(sim, kKG, Record(1, 4), Record(0, 2));
  sim.Host().AddFault(c.fault);
  sim.Start();

  uint16_t forceDisableReset = 1;
  EXPECT_EQ(imagestatus::CoreUpdateImageStatus(sim.Entry(0), {1, 1, 1, 1, 1}, forceDisableReset), c.expected);
  EXPECT_EQ(WrittenRegions(sim), c.written);
  imagestatus::FlashActiveRegionInfo info;
  ASSERT_EQ(imagestatus::CoreGetAdapterFlashActiveRegions(sim.Entry(0), info), 0);
  EXPECT_EQ(info.activeRegion, c.boots);
}

// A bad read-back of the target stops the run before 0x95 is written. Once the target is written,
// a torn or refused second write still leaves set 2 booting. A lockdown refuses the first write,
// so set 1 stays.
INSTANTIATE_TEST_SUITE_P(
    Faults, ImageStatusWriteFault,
    ::testing::Values(
        // The target record reads back different: the other region is never written.
        FaultCase{"TargetReadsBackDifferent", {.call = "SDUpdateOptionRomEx2", .region = 0x96, .corruptByte = 1}, -21,
                  {0x96}, 1},
        // The second write of the run is torn after its first 8 bytes: the
        // primary record keeps its old checksum and is no record any more.
        FaultCase{"SecondWriteTorn", {.write = 2, .tornAfter = 8}, -21, {0x96, 0x95}, 2},
        FaultCase{"SecondWriteRefused", {.status = 0x20000001, .write = 2}, -1, {0x96, 0x95}, 2},
        FaultCase{"LockedDown", {.call = "SDUpdateOptionRomEx2", .status = 0x20000113}, -1, {0x96}, 1}),
    [](const auto& p) { return p.param.name; });

// The simulated power cut ends the process with code 99 after the first write, so the check runs
// in a death-test child. The parent then reads the flash files it left behind.
TEST(ImageStatusSwitch, PowerCutBetweenTheTwoWritesBootsTheNewerRecord) {
  SimulatedHost sim;
  AddTwoSetBoard(sim, kKG, Record(1, 4), Record(0, 2));
  sim.Host().PowerCutAfterWrites(1);
  sim.Start();
  const auto entry = sim.Entry(0);
  imagestatus::ActiveRegions active;
  ASSERT_EQ(imagestatus::CoreGetActiveRegions(entry, active), 0);
  ASSERT_EQ(active.ActiveGlobalRegions, 1);
  EXPECT_EXIT(
      {
        uint16_t forceDisableReset = 1;
        imagestatus::CoreUpdateImageStatus(entry, active, forceDisableReset);
      },
      ::testing::ExitedWithCode(99), "");
  // Both records active now; the higher generation is what the board boots
  // when power comes back.
  EXPECT_EQ(Region(sim, 0x96), testkit::StatusRegion(Record(1, 5), kStatusSize));
  EXPECT_EQ(Region(sim, 0x95), testkit::StatusRegion(Record(1, 4), kStatusSize));
  std::ifstream running(sim.Dir() / "flash" / "card0" / "running-set.json");
  const nlohmann::json state = nlohmann::json::parse(running, nullptr, false);
  ASSERT_TRUE(state.is_object());
  // The running-set file selects set 2: of two records in force, the higher generation wins.
  EXPECT_EQ(state["selectors"][0], 2);
}

// The new aux record goes to 0x125, in force at generation 2 with bitmap 1. The previous record
// moves to 0x126, out of force at its own generation 1.
TEST(AuxImageStatusSwitch, NewRecordGoesToThePrimaryAuxRegion) {
  SimulatedHost sim;
  AddTwoSetBoard(sim, kKG, Record(1, 4), Record(0, 2));
  sim.Start();
  uint16_t forceDisableReset = 1;
  ASSERT_EQ(imagestatus::CoreUpdateAuxImageStatus(sim.Entry(0), {1, 1, 1, 1, 1}, forceDisableReset), 0);
  EXPECT_EQ(WrittenRegions(sim), (std::vector<uint32_t>{0x125, 0x126}));
  const StatusRecordSpec inForce{.mask = 1, .generation = 2, .signature = testkit::kAuxStatusSignature, .bitmap = 1};
  const StatusRecordSpec previous{.mask = 0, .generation = 1, .signature = testkit::kAuxStatusSignature};
  EXPECT_EQ(Region(sim, 0x125), testkit::StatusRegion(inForce, kStatusSize));
  EXPECT_EQ(Region(sim, 0x126), testkit::StatusRegion(previous, kStatusSize));
  // Each aux region is read once before the write and once after it.
  EXPECT_EQ(sim.Calls("SDGetOptionRomEx").size(), 4u) << "two reads and two read-backs";
  imagestatus::FlashActiveRegionInfo info;
  ASSERT_EQ(imagestatus::CoreGetAdapterFlashActiveRegions(sim.Entry(0), info), 0);
  EXPECT_EQ(info.activeFcBoardConfig, 2);
  EXPECT_EQ(info.activeNvramVpd, 1);
}

// Status 0x20000067 is retried twice with a 10 s sleep each time, so the third call succeeds. The
// capabilities fault starts at the second query, so the second update answers -1.
TEST(StatusRegionWrite, RetriesWhileResettingAndNeedsCapabilities) {
  SimulatedHost sim;
  AddTwoSetBoard(sim, kKF, Record(1, 4, testkit::kTolanStatusSignature), Record(0, 2, testkit::kTolanStatusSignature));
  sim.Host().AddFault({.call = "SDUpdateOptionRomEx2", .status = 0x20000067, .times = 2});
  sim.Host().AddFault({.call = "SDGetFlashUpdateCapabilities", .status = 0x20000066, .from = 2});
  sim.Start();
  const Bytes record = testkit::StatusRegion(Record(1, 9, testkit::kTolanStatusSignature), kStatusSize);
  uint16_t forceDisableReset = 1;
  EXPECT_EQ(imagestatus::CoreUpdateOptionRomEx(sim.Entry(0), record, 0x95, forceDisableReset), 0);
  EXPECT_EQ(sim.Calls("SDUpdateOptionRomEx2").size(), 3u);
  EXPECT_EQ(sim.TraceCount("OSSSleep: 10000 ms"), 2u);
  EXPECT_EQ(Region(sim, 0x95), record);
  EXPECT_EQ(imagestatus::CoreUpdateOptionRomEx(sim.Entry(0), record, 0x95, forceDisableReset), -1)
      << "no flash update capabilities";
  // The read-back compare answers 0 when equal, -18 when lengths differ and -17 for zero length.
  EXPECT_EQ(imagestatus::CoreCheckOptionRomData(sim.Entry(0), 0x95, kStatusSize, record), 0);
  EXPECT_EQ(imagestatus::CoreCheckOptionRomData(sim.Entry(0), 0x95, kStatusSize, Bytes(16)), -18)
      << "lengths differ, nothing compared";
  EXPECT_EQ(imagestatus::CoreCheckOptionRomData(sim.Entry(0), 0x95, 0, record), -17);
}

// ---- Memo block -------------------------------------------------------------------

TEST(FlashMemoBlock, WrittenWithTheHostClockIntoTheSetNotRunning) {
  // The host clock fixes the update time written into the block and the trace line.
  SimulatedHost sim;
  AddTwoSetBoard(sim, kKG, Record(1, 4), Record(0, 2));
  sim.Host().Clock("2026-03-01T12:34:56");
  sim.Start();

  const imagestatus::ImageVersions versions{{3, 20, 5}, {1, 2, 3, 4}, 2025, 11, 7};
  uint16_t forceDisableReset = 1;
  // Set 1 is running, so only memo region 0x124 is written.
  ASSERT_EQ(imagestatus::UpdateRookFlashMemoBlockRegion(sim.Entry(0), &versions, forceDisableReset), 0);
  EXPECT_EQ(WrittenRegions(sim), std::vector<uint32_t>{0x124});
  EXPECT_EQ(Region(sim, 0x124), testkit::MemoBlockRegion({.mbiVersion = {3, 20, 5},
                                                          .ffvVersion = {1, 2, 3, 4},
                                                          .buildDate = "20251107",
                                                          .updated = {26, 3, 1, 12, 34, 56},
                                                          .toolVersion = {2, 3, 0, 1}},
                                                         kStatusSize));
  EXPECT_EQ(sim.TraceCount("UpdateFlashMemoBlockData: 12:34:56 01/03/2026"), 1u);

  // The running set's block is read: still none there.
  imagestatus::SFlashMemoBlock block{};
  // Reading the running set's memo block finds none and answers 35. After
  // UpdateFlashMemoBlockRegion it reads back, with byte 20 holding 3.
  EXPECT_EQ(imagestatus::GetAdapterFlashMemoBlock(sim.Entry(0), block), 35);
  ASSERT_EQ(imagestatus::UpdateFlashMemoBlockRegion(sim.Entry(0), &versions, forceDisableReset), 0);
  EXPECT_EQ(imagestatus::GetAdapterFlashMemoBlock(sim.Entry(0), block), 0);
  EXPECT_EQ(block[20], 3);
}

// After UpdateFlashMemoBlockRegion on a KFxx board whose secondary is erased, the device inventory
// reports 4.1.2 as the installed MBI version.
TEST(FlashMemoBlock, InstalledMultiBootVersionOfTwoSetAdapters) {
  SimulatedHost sim;
  testkit::BoardBuilder& board = AddTwoSetBoard(sim, kKF, Record(1, 4, testkit::kTolanStatusSignature), kErased);
  (void)board;
  sim.Start();
  uint16_t forceDisableReset = 1;
  const imagestatus::ImageVersions versions{{4, 1, 2}, {}, 2026, 1, 2};
  ASSERT_EQ(imagestatus::UpdateFlashMemoBlockRegion(sim.Entry(0), &versions, forceDisableReset), 0);
  const auto& devices = inventory::CoreDevices();
  ASSERT_FALSE(devices.empty());
  ASSERT_EQ(inventory::BuildHBADevices(), 0);
  mbi::ExistingFlashVersions installed;
  EXPECT_EQ(mbi::GetExistingCNAFlashImageVersions(devices.front(), installed), 0);
  EXPECT_EQ(installed.mbiVersion, (std::array<uint8_t, 3>{4, 1, 2}));
}

// Region 0xDF is only 32 bytes. The update answers 526 without writing, and a read finds no block.
TEST(FlashMemoBlock, RegionTooSmallForTheBlockRefused) {
  SimulatedHost sim;
  sim.Host().AddBoard("card0").Regions({{0xDF, 32}}).AddPort(0, testkit::DeviceIdForIspType(kKF));
  sim.Start();
  uint16_t forceDisableReset = 1;
  EXPECT_EQ(imagestatus::UpdateFlashMemoBlockRegion(sim.Entry(0), nullptr, forceDisableReset), 526);
  EXPECT_TRUE(sim.Calls("SDUpdateOptionRomEx2").empty());
  imagestatus::SFlashMemoBlock block{};
  EXPECT_EQ(imagestatus::GetAdapterFlashMemoBlock(sim.Entry(0), block), 35);
}

}  // namespace
