// Image status switches, memo block and VPD writes of a two-set board, and
// the VPD restore of a first-generation board. No command reaches these
// operations yet: they run in process against the simulated library, and
// each build's cvsdm-sim reads back what the flash then holds and boots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/flash_memo.h"
#include "flash/image_status.h"
#include "flash/vpd_region.h"
#include "harness.h"
#include "testkit/image_status.h"
#include "testkit/sim_session.h"

namespace {

using sim_session::SimulatedHost;
using testkit::StatusRecordSpec;
using Bytes = std::vector<uint8_t>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Each image status, aux status and memo block region is 0x1000 (4096) bytes.
constexpr uint32_t kRegionSize = 0x1000;
// Every VPD image is padded to 0x200 (512) bytes.
constexpr uint32_t kVpdSize = 0x200;
// The versions written into the VPDs. The expected outputs show where they land: {7, 12} as V1
// "07.12", {9, 10, 2} as V3 "09.10.02", and {3, 20, 5} as V9 "032005", RM "032005" and VV
// "FFV03.20.05".
const mbi::VpdVersions kVersions{{7, 12}, {3, 40}, {4, 12}, {9, 10, 2}, {3, 20, 5}};

Bytes Vpd(const Fields& fields) { return testkit::BuildVpd("Corvane FC Adapter", fields, kVpdSize); }

// A KGxx board "kg": set 1 running (generation 4), aux record on copy 1, VPD 0.
void AddKgBoard(SimulatedHost& sim) {
  testkit::HostBuilder& host = sim.Host();
  testkit::BoardBuilder& board = host.AddBoard("kg");
  // Set 1 (0x95) starts out running at generation 4 and set 2 (0x96) at generation 2; the aux
  // record sits in 0x125, and 0x126 starts blank.
  const StatusRecordSpec primary{.mask = 1, .generation = 4};
  const StatusRecordSpec secondary{.mask = 0, .generation = 2};
  const StatusRecordSpec aux{.mask = 1, .generation = 1, .signature = testkit::kAuxStatusSignature};
  testkit::AddRegionWithContents(host, board, 0x95, kRegionSize, testkit::StatusRegion(primary, kRegionSize));
  testkit::AddRegionWithContents(host, board, 0x96, kRegionSize, testkit::StatusRegion(secondary, kRegionSize));
  testkit::AddRegionWithContents(host, board, 0x125, kRegionSize, testkit::StatusRegion(aux, kRegionSize));
  // These regions start empty: the second aux copy and the two memo blocks.
  board.Regions({{0x126, kRegionSize}, {0xDF, kRegionSize}, {0x124, kRegionSize}});
  const Bytes vpd = Vpd({{"SN", "KG0001"}, {"V3", "00.00.00"}, {"RM", "000000"}, {"VV", "FFV00.00.00"}});
  // The same VPD bytes go into flash region 0x14 and onto the port.
  testkit::AddRegionWithContents(host, board, 0x14, kVpdSize, vpd);
  board.AddPort(0, testkit::DeviceIdForIspType(27)).Set("flashUpdateCapabilities", 2).Vpd(vpd);
  // A fixed clock makes the memo block's "updated" time in the expected output the same on every
  // run.
  host.Clock("2026-03-01T12:34:56");
}

class ImageStatusEndToEnd : public ::testing::TestWithParam<e2e::Build> {
 protected:
  e2e::Outcome Status(const SimulatedHost& sim, const std::string& board) {
    // The board is read back by a separate process of the build under test, not by this test
    // process.
    return e2e::RunTool(GetParam(), "cvsdm-sim", {"status", sim.Dir().string(), board}, sim.Dir());
  }
};

TEST_P(ImageStatusEndToEnd, StatusAfterSwitchMemoBlockAndVpdWrites) {
  SimulatedHost sim;
  AddKgBoard(sim);
  sim.Start();
  const auto entry = sim.Entry(0);
  // The active regions are read before any update and handed to both status updates, so both act
  // on the board's starting state.
  imagestatus::ActiveRegions active;
  ASSERT_EQ(imagestatus::CoreGetActiveRegions(entry, active), 0);
  uint16_t forceDisableReset = 1;
  const imagestatus::ImageVersions versions{{3, 20, 5}, {1, 2, 3, 4}, 2025, 11, 7};
  // The memo block lands in 0x124, while 0xDF stays empty.
  ASSERT_EQ(imagestatus::UpdateRookFlashMemoBlockRegion(entry, &versions, forceDisableReset), 0);
  // The boot set switches: 0x96 becomes active at generation 5, one above the running set's 4,
  // while "runs" still reports set 1.
  ASSERT_EQ(imagestatus::CoreUpdateImageStatus(entry, active, forceDisableReset), 0);
  // 0x125 becomes active at generation 2 with components 0x01, and the other copy, 0x126, receives
  // generation 1.
  ASSERT_EQ(imagestatus::CoreUpdateAuxImageStatus(entry, active, forceDisableReset), 0);
  ASSERT_EQ(mbi::UpdateAndRestoreNessaFcVPD(entry, kVersions, kVpdSize, 0x14, forceDisableReset), 0);

  const e2e::Outcome outcome = Status(sim, "kg");
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "board kg (ispType 27)\n"
            "  image status 0x95: valid, inactive, generation 4, version 1.0\n"
            "  image status 0x96: valid, active, generation 5, version 1.0\n"
            "  aux image status 0x125: valid, active, generation 2, version 1.0, components 0x01, tool id 0\n"
            "  aux image status 0x126: valid, inactive, generation 1, version 1.0, components 0x00, tool id 0\n"
            "  boots: set 2 (board config 2, VPD/NVRAM 1, NPIV 0-1 1, NPIV 2-3 1)\n"
            "  runs: set 1 (board config 1, VPD/NVRAM 1, NPIV 0-1 1, NPIV 2-3 1)\n"
            "  memo block 0xDF: none\n"
            "  memo block 0x124: MBI 03.20.05, FFV 1.2.3.4, built 20251107, tool RURE 2.3.0.1, "
            "updated 2026-03-01 12:34:56, checksum good\n"
            "  VPD 0x14: checksum good, V3 \"00.00.00\", RM \"032005\", VV \"FFV03.20.05\"\n");
}

TEST_P(ImageStatusEndToEnd, ReadBackDifferenceReportedAndTheOldSetStillBoots) {
  SimulatedHost sim;
  AddKgBoard(sim);
  // The write to 0x96 has its byte 2 corrupted, so the read-back check has something to catch.
  sim.Host().AddFault({.call = "SDUpdateOptionRomEx2", .region = 0x96, .corruptByte = 2});
  sim.Start();
  uint16_t forceDisableReset = 1;
  // The mismatch returns kImageStatusReadBackDiffers and is traced once, for region 0x96 only.
  EXPECT_EQ(imagestatus::CoreUpdateImageStatus(sim.Entry(0), {1, 1, 1, 1, 1}, forceDisableReset),
            imagestatus::kImageStatusReadBackDiffers);
  EXPECT_EQ(sim.TraceCount("CoreCheckOptionRomData: Region 0x96 reads back different data"), 1u);

  const e2e::Outcome outcome = Status(sim, "kg");
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  // Partial matches: only the lines showing that set 1 is still active and still boots are
  // checked.
  EXPECT_NE(outcome.out.find("  image status 0x95: valid, active, generation 4, version 1.0\n"), std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("  image status 0x96: invalid (signature 0xFACEFADF, generation 65285)\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("  boots: set 1 "), std::string::npos) << outcome.out;
}

TEST_P(ImageStatusEndToEnd, CorruptVpdZeroRestoredFromVpdOne) {
  SimulatedHost sim;
  testkit::HostBuilder& host = sim.Host();
  testkit::BoardBuilder& board = host.AddBoard("kd");
  const Fields old = {{"SN", "KD0001"}, {"V1", "06.01"}, {"V3", "08.07.00"}, {"V4", "03.30"}, {"V5", "04.10"},
                      {"V9", "031000"}};
  const Fields updated = {{"SN", "KD0001"}, {"V1", "07.12"}, {"V3", "09.10.02"}, {"V4", "03.40"}, {"V5", "04.12"},
                          {"V9", "032005"}};
  // VPD 0 is 512 bytes of 0x41, so it holds no valid VPD; the copy in 0x16 carries the old
  // versions.
  testkit::AddRegionWithContents(host, board, 0x14, kVpdSize, Bytes(kVpdSize, 0x41));
  testkit::AddRegionWithContents(host, board, 0x16, kVpdSize, Vpd(old));
  board.AddPort(0, testkit::DeviceIdForIspType(12));
  sim.Start();
  // Both copies end up equal to the updated image: the SN "KD0001" is kept from the old copy, and
  // each version field comes from kVersions.
  ASSERT_EQ(mbi::UpdateAndRestoreFCVpds(sim.Entry(0), kVersions, kVpdSize, 1), 0);
  EXPECT_EQ(testkit::ReadRegion(sim.Dir(), "kd", 0x14), Vpd(updated));
  EXPECT_EQ(testkit::ReadRegion(sim.Dir(), "kd", 0x16), Vpd(updated));

  const e2e::Outcome outcome = Status(sim, "kd");
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  // One field line serves both regions, since both must show the same checksum and versions.
  const std::string fields = ": checksum good, V1 \"07.12\", V3 \"09.10.02\", V4 \"03.40\", V5 \"04.12\", V9 \"032005\"\n";
  EXPECT_EQ(outcome.out, "board kd (ispType 12)\n  VPD 0x14" + fields + "  VPD 0x16" + fields);
}

// Runs each test once per build, so each build's cvsdm-sim reads flash written the same way.
INSTANTIATE_TEST_SUITE_P(Builds, ImageStatusEndToEnd, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
