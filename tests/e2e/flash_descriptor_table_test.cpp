// /fdt end to end: the flash descriptor table of KExx boards built with the
// one flash part gets its erase codes and checksum, once per board; every
// other table is left alone, and a region that cannot hold a table is a
// failure that writes nothing.
#include <string>
#include <vector>

#include "harness.h"
#include "testkit/pci_rom.h"
#include "testkit/sim_host.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;

// The region id under which each board exposes its table image; RegionWrites counts only writes to
// this id.
constexpr uint32_t kFdtRegion = 0x1A;
constexpr uint32_t kFdtRegionSize = 0x400000;
// The table sits at this offset, 0x10000 bytes below the end of a full-size region (0x400000 -
// 0x3F0000).
constexpr std::size_t kTable = 0x3F0000;

// A region image holding a table of flash part `part` with erase codes 0x52/0x60.
std::vector<uint8_t> FdtRegion(std::vector<uint8_t> part = {0xEF, 0x00, 0x18, 0x40}, uint32_t size = kFdtRegionSize) {
  // Bytes outside the table stay 0xFF. A region shorter than kTable + 0x40 (0x3F0040) is returned
  // with no table at all, which is how the too-small test builds its region.
  std::vector<uint8_t> region(size, 0xFF);
  if (size < kTable + 0x40) return region;
  // Each of the table's 0x40 bytes starts out as its own offset, so a write that moves anything
  // besides the checksum and erase codes changes the image and fails the byte-for-byte
  // comparisons.
  for (std::size_t i = 0; i < 0x40; ++i) region[kTable + i] = static_cast<uint8_t>(i);
  // The part bytes land at offsets 0x1C to 0x1F; an empty `part` leaves the offset pattern in
  // place there.
  std::copy(part.begin(), part.end(), region.begin() + kTable + 0x1C);
  region[kTable + 0x21] = 0x52;
  region[kTable + 0x22] = 0x60;
  return region;
}

class FlashDescriptorTable : public ::testing::TestWithParam<Build> {
 protected:
  // Runs before each test body, so the properties file is already in the directory when any board
  // is added.
  void SetUp() override { e2e::WriteFile(dir_ / "adapters.properties", "0x0001,0x1D6A,ISP8432,KE Board,TRUE\n"); }

  // A KExx board with `ports` ports from `firstInstance`; its serial number
  // comes from its name unless `withSerial` is false.
  void AddKeBoard(const std::string& name, const std::vector<uint8_t>& region, uint32_t firstInstance, int ports = 2,
                  bool withSerial = true) {
    // Each board's image lives in its own file named after the board, so no two boards share a
    // backing file.
    const std::string file = name + "-fdt.bin";
    testkit::WriteFile((dir_ / file).string(), region);
    auto& board = host_.AddBoard(name).RegionFromFile(kFdtRegion, static_cast<uint32_t>(region.size()), file);
    if (withSerial) {
      // With a serial number, the ports come from Ports(). The other branch adds a port by hand
      // whose VPD carries only a PN field, so no SN reaches the program.
      board.Ports(24, ports, firstInstance);
    } else {
      board.AddPort(firstInstance, testkit::DeviceIdForIspType(24))
          .Pci(static_cast<uint16_t>(firstInstance + 1), 0, 0)
          .Model("KE2620")
          .Vpd(testkit::BuildVpd("Board", {{"PN", "KE"}}));
    }
  }

  Outcome RunFdt() {
    host_.Write();
    // The journal is emptied after the host is written and before the run, so RegionWrites counts
    // only the calls of this run.
    testkit::ClearJournal(dir_);
    return e2e::Run(GetParam(), Invocation{{"/fdt", "ALL"}, dir_, {{"CVSDM_SIM_HOST", dir_.string()}}});
  }
  std::size_t RegionWrites() {
    std::size_t writes = 0;
    // rfind at position 0 is a prefix test: any call whose name begins with "SDUpdate" counts,
    // provided it targets kFdtRegion.
    for (const auto& call : testkit::ReadJournal(dir_)) {
      if (call["call"].get<std::string>().rfind("SDUpdate", 0) == 0 && call["region"] == kFdtRegion) ++writes;
    }
    return writes;
  }

  std::filesystem::path dir_ = e2e::FreshTestDirectory();
  testkit::HostBuilder host_{dir_};
};

TEST_P(FlashDescriptorTable, PatchesTheEraseCodesOfABoardOnce) {
  AddKeBoard("KEPART", FdtRegion(), 2);

  Outcome first = RunFdt();
  EXPECT_EQ(first.exitStatus, 201) << first.err;
  EXPECT_EQ(first.out,
            "HBA 2 (KE2620):  Updating FDT erase code and patching checksum...\n"
            "Success (Reboot required).\n");
  EXPECT_EQ(RegionWrites(), 1u);

  std::vector<uint8_t> expected = FdtRegion();
  // Only four bytes differ from the original image: the checksum at 0x08/0x09 and the erase codes
  // at 0x21/0x22, where 0x52/0x60 become 0xD8/0x20.
  expected[kTable + 0x08] = 0x95;
  expected[kTable + 0x09] = 0xF6;
  expected[kTable + 0x21] = 0xD8;
  expected[kTable + 0x22] = 0x20;
  EXPECT_EQ(testkit::ReadRegion(dir_, "KEPART", kFdtRegion), expected);

  // The second run finds the codes already patched, so it prints the OK line and writes nothing.
  Outcome second = RunFdt();
  // 430 & 0xFF is 174, because only the low eight bits of the status reach the harness.
  EXPECT_EQ(second.exitStatus, 430 & 0xFF) << "a process status keeps its low eight bits";
  EXPECT_EQ(second.out, "HBA 2 (KE2620): FDT Erase code OK\n");
  EXPECT_EQ(RegionWrites(), 0u);
}

TEST_P(FlashDescriptorTable, AnotherFlashPartIsLeftAlone) {
  // The same table with different part bytes: nothing is printed or written, and the exit status
  // is 0.
  AddKeBoard("KEOTHER", FdtRegion({0xC2, 0x20, 0x18, 0x00}), 0);
  Outcome outcome = RunFdt();
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(RegionWrites(), 0u);
}

TEST_P(FlashDescriptorTable, BoardsWithoutASerialNumberAreEachPatched) {
  // Neither board has a serial number, yet each gets its own write, two in total.
  AddKeBoard("KEA", FdtRegion(), 0, 1, false);
  AddKeBoard("KEB", FdtRegion(), 1, 1, false);
  Outcome outcome = RunFdt();
  EXPECT_EQ(outcome.exitStatus, 201) << outcome.out << outcome.err;
  EXPECT_EQ(RegionWrites(), 2u);
  EXPECT_EQ(testkit::ReadRegion(dir_, "KEB", kFdtRegion).at(kTable + 0x21), 0xD8);
}

TEST_P(FlashDescriptorTable, ARegionTooSmallForTheTableIsAFailureAndNothingIsWritten) {
  // KESMALL's 0x10000-byte region holds no table. KEPART, after it, is still patched, so there is
  // one write in all.
  AddKeBoard("KESMALL", FdtRegion({}, 0x10000), 0, 1);
  AddKeBoard("KEPART", FdtRegion(), 1, 1);
  Outcome outcome = RunFdt();
  EXPECT_EQ(outcome.exitStatus, 36) << "a later success never hides the failed board";
  EXPECT_EQ(outcome.out,
            "HBA 0 (KE2610): Unable to get flash descriptor table!\n"
            "Unable to modify flash descriptor table of HBA instance 0 - KE2610!\n"
            "HBA 1 (KE2610):  Updating FDT erase code and patching checksum...\n"
            "Success (Reboot required).\n");
  EXPECT_EQ(RegionWrites(), 1u);
}

TEST_P(FlashDescriptorTable, AFailedWriteIsReported) {
  AddKeBoard("KEPART", FdtRegion(), 0, 1);
  // The write call fails: the status is 34, the error lines follow the progress line, and the
  // region keeps its original bytes.
  host_.AddFault({.call = "SDUpdateOptionRomEx2", .status = 0x20000001});
  Outcome outcome = RunFdt();
  EXPECT_EQ(outcome.exitStatus, 34);
  EXPECT_EQ(outcome.out,
            "HBA 0 (KE2610):  Updating FDT erase code and patching checksum...\n"
            "HBA 0 (KE2610): Unable to update flash descriptor table!\n"
            "Unable to modify flash descriptor table of HBA instance 0 - KE2610!\n");
  EXPECT_EQ(testkit::ReadRegion(dir_, "KEPART", kFdtRegion), FdtRegion());
}

// Runs every test once per build that Builds() reports, with the build's name as suffix.
INSTANTIATE_TEST_SUITE_P(Builds, FlashDescriptorTable, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
