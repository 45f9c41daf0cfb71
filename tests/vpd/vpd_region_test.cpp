// VPD regions through the simulated library: the update forms, the restore of
// one copy from the other with the flash bytes checked, read-back, unreadable
// regions and the check before an update.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/vpd_region.h"
#include "inventory/core_devices.h"
#include "inventory/vpd_fields.h"
#include "testkit/image_status.h"
#include "testkit/sim_session.h"

namespace {

using sim_session::SimulatedHost;
using Bytes = std::vector<uint8_t>;

// Both the region size and the size the images are padded to, so a region's bytes can be compared
// with a Vpd() image directly.
constexpr uint32_t kVpdSize = 0x200;
// The expectations map these in order to V1, V4, V5, V3 and V9: 07.12, 03.40, 04.12, 09.10.02 and
// 032005.
const mbi::VpdVersions kVersions{{7, 12}, {3, 40}, {4, 12}, {9, 10, 2}, {3, 20, 5}};

using Fields = std::vector<std::pair<std::string, std::string>>;

Bytes Vpd(const Fields& fields) { return testkit::BuildVpd("Corvane FC Adapter", fields, kVpdSize); }

const Fields kOldFields = {{"SN", "SER1"}, {"V1", "06.01"}, {"V3", "08.07.00"}, {"V4", "03.30"}, {"V5", "04.10"},
                           {"V9", "031000"}};
// The same image written with the new versions, built independently.
const Fields kNewFields = {{"SN", "SER1"}, {"V1", "07.12"}, {"V3", "09.10.02"}, {"V4", "03.40"}, {"V5", "04.12"},
                           {"V9", "032005"}};

// One port of `ispType` on a board with the two VPD regions holding `vpd0` and `vpd1`.
void AddVpdBoard(SimulatedHost& sim, int ispType, uint32_t region0, const Bytes& vpd0, uint32_t region1,
                 const Bytes& vpd1) {
  testkit::HostBuilder& host = sim.Host();
  testkit::BoardBuilder& board = host.AddBoard("card");
  testkit::AddRegionWithContents(host, board, region0, kVpdSize, vpd0);
  testkit::AddRegionWithContents(host, board, region1, kVpdSize, vpd1);
  // The port's own VPD answer is built from the first copy's image.
  board.AddPort(0, testkit::DeviceIdForIspType(ispType)).Vpd(vpd0);
}

// The current bytes of one region of the board "card", read back from the simulation's directory.
Bytes Region(const SimulatedHost& sim, uint32_t region) { return testkit::ReadRegion(sim.Dir(), "card", region); }

TEST(VpdRestore, CorruptFirstCopyRestoredFromTheSecond) {
  SimulatedHost sim;
  // The first copy is 0x41 bytes with no tags, so it counts as corrupt. The second copy holds the
  // old fields.
  AddVpdBoard(sim, 12, 0x14, Bytes(kVpdSize, 0x41), 0x16, Vpd(kOldFields));
  sim.Start();
  EXPECT_EQ(mbi::UpdateAndRestoreFCVpds(sim.Entry(0), kVersions, kVpdSize, 1), 0);
  EXPECT_EQ(Region(sim, 0x16), Vpd(kNewFields));
  EXPECT_EQ(Region(sim, 0x14), Vpd(kNewFields));
  EXPECT_EQ(sim.TraceCount("UpdateAndRestoreFCVpds: Detected corrupted or blank FC VPD 0. Now try to restore from FC VPD 1..."), 1u);
  EXPECT_EQ(sim.TraceCount("UpdateAndRestoreFCVpds: Restore FC VPD 0 completes successfully!"), 1u);
  // The library answers the VPD from flash: the next read shows the new version.
  inventory::HBADeviceRecord port = inventory::CoreDevices().front();
  EXPECT_EQ(mbi::RetrieveSpecificVPDField(port, "V9", 31), "032005");
}

// NIC form on ispType 15, regions 0x2C and 0x2D. The first copy's RM goes from 000000 to 032005. A
// zeroed second copy is reported blank and left as it is, while a 0x33-filled one is replaced by
// the updated first image.
TEST(VpdRestore, NicSecondCopyRestoredOrLeftBlank) {
  struct Case {
    const char* name;
    Bytes vpd1;
    Bytes after1;
    const char* trace;
  };
  const Bytes updated = Vpd({{"SN", "SER1"}, {"RM", "032005"}});
  const Case cases[] = {
      {"BlankLeftAlone", Bytes(kVpdSize, 0x00), Bytes(kVpdSize, 0x00), "NIC VPD 1 is blank"},
      {"CorruptRestored", Bytes(kVpdSize, 0x33), updated, "Restore NIC VPD 1 completes successfully!"},
  };
  for (const Case& c : cases) {
    SimulatedHost sim;
    AddVpdBoard(sim, 15, 0x2C, Vpd({{"SN", "SER1"}, {"RM", "000000"}}), 0x2D, c.vpd1);
    sim.Start();
    EXPECT_EQ(mbi::UpdateAndRestoreNicVpds(sim.Entry(0), {3, 20, 5}, kVpdSize, 1), 0) << c.name;
    EXPECT_EQ(Region(sim, 0x2C), updated) << c.name;
    EXPECT_EQ(Region(sim, 0x2D), c.after1) << c.name;
    EXPECT_EQ(sim.TraceCount(c.trace), 1u) << c.name;
  }
}

// The fault corrupts byte 40 of the write to 0x14, so read-back finds a difference and returns
// 161. The same update on 0x16 succeeds, changing only V9: for ispType 25 the FC fields keep their
// old values.
TEST(VpdOrinForm, ReadBackDifferenceIsCorruption) {
  SimulatedHost sim;
  AddVpdBoard(sim, 25, 0x14, Vpd(kOldFields), 0x16, Vpd(kOldFields));
  sim.Host().AddFault({.call = "SDUpdateOptionRomEx2", .region = 0x14, .corruptByte = 40});
  sim.Start();
  EXPECT_EQ(mbi::UpdateAndRestoreNessaFcVPD(sim.Entry(0), kVersions, kVpdSize, 0x14, 1), 161);
  EXPECT_EQ(sim.TraceCount("UpdateOrinVpdRegion: Flash data of region 0x14 (Size=0x200) corrupted!"), 1u);
  EXPECT_EQ(mbi::UpdateAndRestoreNessaFcVPD(sim.Entry(0), kVersions, kVpdSize, 0x16, 1), 0);
  Fields written = kOldFields;
  written.back() = {"V9", "032005"};  // ispType 25 writes no FC fields
  EXPECT_EQ(Region(sim, 0x16), Vpd(written));
}

// A failing read of 0x14 is tried 18 times with a 5-second sleep between tries (17 sleeps). The
// call then returns 36 without writing anything. The erased 0x16 region is blank, and the update
// returns 0 for it.
TEST(VpdOrinForm, UnreadableRegionIsAFailureNotABlank) {
  SimulatedHost sim;
  AddVpdBoard(sim, 25, 0x14, Vpd(kOldFields), 0x16, Bytes(kVpdSize, 0xFF));
  sim.Host().AddFault({.call = "SDGetOptionRomEx", .status = 0x20000001, .region = 0x14});
  sim.Start();
  EXPECT_EQ(mbi::UpdateAndRestoreNessaFcVPD(sim.Entry(0), kVersions, kVpdSize, 0x14, 1), 36);
  EXPECT_EQ(sim.Calls("SDGetOptionRomEx").size(), 18u);
  EXPECT_EQ(sim.TraceCount("OSSSleep: 5000 ms"), 17u);
  EXPECT_TRUE(sim.Calls("SDUpdateOptionRomEx2").empty());
  EXPECT_EQ(mbi::UpdateAndRestoreNessaFcVPD(sim.Entry(0), kVersions, kVpdSize, 0x16, 1), 0) << "blank is no error";
}

// With ispType 27: the good image gives 0, the zeroed one 166 and the 0x5A-filled one 161. A
// region of another form, one missing from the layout, or one smaller than the size asked for
// gives 36. A size of 0 gives 115.
TEST(VpdRegionCheck, WhatCanBeUpdated) {
  SimulatedHost sim;
  testkit::HostBuilder& host = sim.Host();
  testkit::BoardBuilder& board = host.AddBoard("card");
  testkit::AddRegionWithContents(host, board, 0x14, kVpdSize, Vpd(kOldFields));
  testkit::AddRegionWithContents(host, board, 0x16, kVpdSize, Bytes(kVpdSize, 0x00));
  testkit::AddRegionWithContents(host, board, 0xD4, kVpdSize, Bytes(kVpdSize, 0x5A));
  // These two regions exist in the layout without contents; 0xD6 is only 0x100 bytes.
  board.Regions({{0x2C, kVpdSize}, {0xD6, 0x100}});
  board.AddPort(0, testkit::DeviceIdForIspType(27));
  sim.Start();
  struct Case {
    uint32_t region;
    uint32_t size;
    int expected;
  };
  const Case cases[] = {
      {0x14, kVpdSize, 0},  {0x16, kVpdSize, 166}, {0xD4, kVpdSize, 161}, {0x2C, kVpdSize, 36} /*not this form*/,
      {0xDA, kVpdSize, 36} /*not in the layout*/,   {0xD6, kVpdSize, 36} /*region smaller than the size*/,
      {0x14, 0, 115},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mbi::CheckNumberOfValidVpdRegion(sim.Entry(0), c.region, c.size), c.expected) << std::hex << c.region;
  }
}

}  // namespace
