// The simulated two-set boards, VPD read from flash and the faults on what a
// write stores. A Simulator object stands for one process run.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulator.h"
#include "testkit/image_status.h"
#include "testkit/sim_host.h"

namespace {

using cvsdm::Simulator;
using Bytes = std::vector<uint8_t>;

// Given both as the size of each status region and to StatusRegion when building its contents, so
// a written record and its region agree in size.
constexpr uint32_t kStatusSize = 0x100;

// Each test gets its own directory named after its suite and test, emptied of what an earlier run
// left, so a Simulator sees only what the test writes.
std::filesystem::path FreshHost() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::temp_directory_path() / "cvsdm_image_set_tests" /
             (std::string(test->test_suite_name()) + "." + test->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

uint32_t Open(Simulator& sim, uint32_t instance) {
  uint32_t handle = 0;
  EXPECT_EQ(sim.SDOpenDevice(instance, &handle), sdm::kStatusSuccess);
  return handle;
}

// Reads the active-regions record for index 0; its first byte is the running image set these tests
// check, 0 when no record is valid.
uint8_t ActiveGlobal(Simulator& sim, uint32_t handle) {
  sdm::ActiveRegionsRecord record{};
  EXPECT_EQ(sim.SDGetActiveRegions(handle, 0, record.data()), sdm::kStatusSuccess);
  return record[0];
}

// A nonzero forceDisableReset makes a write answer kStatusResetDisabled and leave the running set
// alone; 0 lets the board reset and boot what the records then select.
uint32_t Write(Simulator& sim, uint32_t handle, uint32_t region, const Bytes& bytes, uint16_t forceDisableReset) {
  return sim.SDUpdateOptionRomEx2(handle, forceDisableReset, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                  region);
}

// Region 0x95 holds mask 1 at generation 4 and 0x96 mask 0 at generation 2, so the records start
// out selecting set 1 on this ISP type 27 board.
testkit::HostBuilder KgHost(const std::filesystem::path& dir) {
  testkit::HostBuilder host(dir);
  testkit::BoardBuilder& board = host.AddBoard("kg");
  testkit::AddRegionWithContents(host, board, 0x95, kStatusSize, testkit::StatusRegion({.mask = 1, .generation = 4}, kStatusSize));
  testkit::AddRegionWithContents(host, board, 0x96, kStatusSize, testkit::StatusRegion({.mask = 0, .generation = 2}, kStatusSize));
  board.AddPort(0, testkit::DeviceIdForIspType(27));
  return host;
}

// A generation-5 set-2 record written with reset disabled changes what the records select but not
// what runs, even in the next Simulator, until online activation switches to set 2.
TEST(SimulatedImageSets, RunningSetHoldsAcrossRunsAndChangesWhenTheBoardBoots) {
  const auto dir = FreshHost();
  KgHost(dir).Write();
  {
    Simulator sim(dir);
    const uint32_t handle = Open(sim, 0);
    EXPECT_EQ(ActiveGlobal(sim, handle), 1);
    // The records now select set 2, but nothing has booted it yet.
    EXPECT_EQ(Write(sim, handle, 0x96, testkit::StatusRegion({.mask = 1, .generation = 5}, kStatusSize), 1),
              sdm::kStatusResetDisabled);
    // SelectedSelectors reports what the stored records choose, which here differs from the
    // running set ActiveGlobal returns.
    EXPECT_EQ(sim.SelectedSelectors(0).value()[0], 2);
    EXPECT_EQ(ActiveGlobal(sim, handle), 1);
  }
  {
    Simulator sim(dir);  // the next run: the board still runs set 1
    const uint32_t handle = Open(sim, 0);
    EXPECT_EQ(ActiveGlobal(sim, handle), 1);
    EXPECT_EQ(sim.SDOnlineActivateFlashUpdate(handle, 0), sdm::kStatusSuccess);
    EXPECT_EQ(ActiveGlobal(sim, handle), 2);
    // A resetting write boots what the records then select: an invalid set-2
    // record leaves set 1 as the only active one.
    EXPECT_EQ(Write(sim, handle, 0x96, Bytes(16, 0x00), 0), sdm::kStatusSuccess);
    EXPECT_EQ(ActiveGlobal(sim, handle), 1);
  }
  // A third run confirms that the set booted by the resetting write persists across runs.
  Simulator later(dir);
  EXPECT_EQ(ActiveGlobal(later, Open(later, 0)), 1);
}

// "kf" has two erased status regions and so no valid record, answering 0; "fixed" takes its answer
// from the described selectors, 2; "kd", ISP type 12, answers kStatusNotSupported.
TEST(SimulatedImageSets, NoValidRecordAnswersZeroAndADescribedAnswerWins) {
  const auto dir = FreshHost();
  testkit::HostBuilder host(dir);
  host.AddBoard("kf").Regions({{0x95, kStatusSize}, {0x96, kStatusSize}}).AddPort(0, testkit::DeviceIdForIspType(25));
  host.AddBoard("fixed")
      .Regions({{0x95, kStatusSize}, {0x96, kStatusSize}})
      .Set("activeRegions", {{"selectors", {2, 2, 2, 2, 2}}})
      .AddPort(1, testkit::DeviceIdForIspType(25));
  host.AddBoard("kd").Regions({{0x95, kStatusSize}, {0x96, kStatusSize}}).AddPort(2, testkit::DeviceIdForIspType(12));
  host.Write();
  Simulator sim(dir);
  EXPECT_EQ(ActiveGlobal(sim, Open(sim, 0)), 0);
  EXPECT_EQ(ActiveGlobal(sim, Open(sim, 1)), 2);
  sdm::ActiveRegionsRecord record{};
  EXPECT_EQ(sim.SDGetActiveRegions(Open(sim, 2), 0, record.data()), sdm::kStatusNotSupported);
}

// The first fault tears the second write, whichever entry point makes it, after 4 bytes; the
// second corrupts byte 1 of what SDUpdateOptionRomEx stores in 0x07. Write 2 meets both: four 0x11
// bytes then the region's 0x00 fill, with byte 1 inverted to 0xEE.
TEST(SimulatedWriteFaults, KthWriteWhateverTheEntryPointAndTornOrCorruptStores) {
  const auto dir = FreshHost();
  testkit::HostBuilder host(dir);
  host.AddBoard("card").Regions({{0x01, 0x10, 0x00}, {0x07, 0x10, 0x00}}).AddPort(0, testkit::DeviceIdForIspType(12));
  host.AddFault({.write = 2, .tornAfter = 4});
  host.AddFault({.call = "SDUpdateOptionRomEx", .region = 0x07, .corruptByte = 1});
  host.Write();
  Simulator sim(dir);
  const uint32_t handle = Open(sim, 0);
  const Bytes ones(0x10, 0x11);
  EXPECT_EQ(Write(sim, handle, 0x01, ones, 1), sdm::kStatusResetDisabled);                             // write 1
  EXPECT_EQ(sim.SDUpdateOptionRomEx(handle, 0, ones.data(), 0x10, 0x07), sdm::kStatusSuccess);          // write 2
  Bytes torn(0x10, 0x00);
  std::fill_n(torn.begin(), 4, 0x11);
  torn[1] = 0xEE;  // the call's own fault inverts byte 1 of what is stored
  EXPECT_EQ(testkit::ReadRegion(dir, "card", 0x07), torn);
  const Bytes twos(0x20, 0x22);
  // SDUpdateOptionRom names no region yet lands in 0x01; 0x20 bytes are passed but the region
  // reads back its 0x10 bytes, all 0x22.
  EXPECT_EQ(sim.SDUpdateOptionRom(handle, 0, twos.data(), 0x20), sdm::kStatusSuccess);                 // write 3
  EXPECT_EQ(testkit::ReadRegion(dir, "card", 0x01), Bytes(0x10, 0x22));
  // Only write 2 went through SDUpdateOptionRomEx, so exactly one journal line carries the write
  // count 2 and the torn length 4.
  const auto writes = testkit::JournalCalls(testkit::ReadJournal(dir), "SDUpdateOptionRomEx");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["write"], 2);
  EXPECT_EQ(writes[0]["torn"], 4);
}

// While region 0x14 holds no VPD, SDGetVpd answers the described one; once a VPD is written there,
// the flash contents at their 0x80-byte length.
TEST(SimulatedVpd, AnsweredFromFlashOnceTheRegionHoldsAVpd) {
  const auto dir = FreshHost();
  testkit::HostBuilder host(dir);
  const Bytes described = testkit::BuildVpd("Card", {{"SN", "A1"}}, 64);
  host.AddBoard("card").Regions({{0x14, 0x80}}).AddPort(0, testkit::DeviceIdForIspType(12)).Vpd(described);
  host.Write();
  Simulator sim(dir);
  const uint32_t handle = Open(sim, 0);
  auto read = [&] {
    Bytes vpd(1024, 0);
    // The length goes in as the buffer's capacity and comes back as the VPD's length, which the
    // resize keeps.
    uint32_t length = static_cast<uint32_t>(vpd.size());
    EXPECT_EQ(sim.SDGetVpd(handle, 0, vpd.data(), &length), sdm::kStatusSuccess);
    vpd.resize(length);
    return vpd;
  };
  EXPECT_EQ(read(), described) << "an erased region: the description";
  const Bytes written = testkit::BuildVpd("Card", {{"SN", "B2"}}, 0x80);
  EXPECT_EQ(Write(sim, handle, 0x14, written, 1), sdm::kStatusResetDisabled);
  EXPECT_EQ(read(), written);
}

// Each case edits one key of an otherwise valid description, rewriting the same directory every
// loop, and expects LoadError to contain the case's message.
TEST(SimulatedHostDescription, NewKeysAreChecked) {
  const auto dir = FreshHost();
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    const char* error;
  };
  const Case cases[] = {
      {"WriteCountsFromOne", [](nlohmann::json& j) { j["faults"] = {{{"write", 0}, {"status", 1}}}; },
       "faults[0].write: counts from 1"},
      {"ClockText", [](nlohmann::json& j) { j["clock"] = "March"; }, "clock: must be a local time"},
      {"VpdRegionMissing", [](nlohmann::json& j) { j["boards"][0]["ports"][0]["vpdRegion"] = "0x16"; },
       "port 0.vpdRegion: the board has no stored region of that number"},
  };
  for (const Case& c : cases) {
    testkit::HostBuilder host(dir);
    host.AddBoard("card").Regions({{0x14, 0x80}}).AddPort(0, testkit::DeviceIdForIspType(12));
    nlohmann::json json = host.Json();
    c.edit(json);
    testkit::HostBuilder::WriteJson(dir, json);
    Simulator sim(dir);
    EXPECT_NE(sim.LoadError().find(c.error), std::string::npos) << c.name << ": " << sim.LoadError();
  }
}

}  // namespace
