// The update-all command and /b as a script sees them: which ports need an
// update, which port of a board is refused, and the summary's exit status.
#include <string>

#include "harness.h"
#include "testkit/sim_host.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;

// Adapter list written as adapters.properties on every run; its first two fields pair the
// subsystem device ids 0x0177, 0x0178 and 0x0179 with vendor 0x1D6A, the values the tests give
// their ports.
const char* const kSupported =
    "0x0177,0x1D6A,ISPD01C,Test KExx Board,TRUE\n"
    "0x0178,0x1D6A,ISPD00F,Test KDxx Board,TRUE\n"
    "0x0179,0x1D6A,ISPD01D,Test KFxx Board,TRUE\n";
// Default flash-control file. It has rows for 0x0177 and 0x0178 only, each naming image.bin, which
// RunKelvara also writes; no row covers 0x0179.
const char* const kFlashControl =
    "# SSDID,SSVID,Description,BIOS,EFI,FCode,Firmware,Image,MBI\n"
    "0x0177,0x1d6a,ke,3.40,6.01,4.12,8.07.00,image.bin,9.02.03\n"
    "0x0178,0x1d6a,kd,3.40,6.01,4.12,8.07.00,image.bin,9.02.03\n";

class UpdateDriver : public ::testing::TestWithParam<Build> {
 protected:
  // Writes the simulated host as built so far, then the adapter list, the image and, unless the
  // test wrote its own, the flash-control file. It then runs the build under test in dir_ with
  // CVSDM_SIM_HOST pointing there. Boards must be added before the call, and each call rewrites
  // the same files.
  Outcome RunKelvara(std::vector<std::string> args) {
    host_.Write();
    e2e::WriteFile(dir_ / "adapters.properties", kSupported);
    e2e::WriteFile(dir_ / "image.bin", "MBI image");
    if (!std::filesystem::exists(dir_ / "kelvara.properties")) e2e::WriteFile(dir_ / "kelvara.properties", kFlashControl);
    return e2e::Run(GetParam(), Invocation{std::move(args), dir_, {{"CVSDM_SIM_HOST", dir_.string()}}});
  }
  // One board of `count` ports with the given chip and NVRAM subsystem device id.
  testkit::BoardBuilder& AddBoard(const std::string& serial, uint16_t deviceId, uint16_t ssdid, uint32_t firstInstance,
                                  int count) {
    // Every port shares PCI bus firstInstance and takes function i. The WWPN ends in the serial's
    // first two characters and the port index, so serial 20KD, port 0 gives
    // 21:00:00:00:00:00:20:00, which the selector test names in dashed and plain forms.
    auto& board = host_.AddBoard(serial);
    for (int i = 0; i < count; ++i) {
      board.AddPort(firstInstance + i, deviceId)
          .Pci(static_cast<uint16_t>(firstInstance), 0, static_cast<uint16_t>(i))
          .SubsystemIds(0x1D6A, ssdid)
          .Model("Model-" + serial)
          .Wwpn("21:00:00:00:00:00:" + serial.substr(0, 2) + ":0" + std::to_string(i))
          .Vpd(testkit::BuildVpd("Board", {{"SN", serial}}));
    }
    // Returned so a test can chain further ports onto the same board, as LockdownRefusesTheUpdate
    // does.
    return board;
  }
  // True when any journaled call's name starts with SDUpdate, the calls these tests count as
  // writes; rfind at position 0 is a prefix test.
  bool WroteAnything() {
    for (const auto& call : testkit::ReadJournal(dir_)) {
      if (call["call"].get<std::string>().rfind("SDUpdate", 0) == 0) return true;
    }
    return false;
  }

  // Declared before host_ so it is initialised first, because host_ is constructed from it.
  std::filesystem::path dir_ = e2e::FreshTestDirectory();
  testkit::HostBuilder host_{dir_};
};

TEST_P(UpdateDriver, FlashControlFileWithOnlyCommentsNeedsNoUpdate) {
  AddBoard("10KE", 0xD01C, 0x0177, 0, 2);
  // Written before RunKelvara, so its existence check keeps this comment-only file instead of the
  // default rows.
  e2e::WriteFile(dir_ / "kelvara.properties", "# nothing for these boards\n; nor here\n\n");
  Outcome outcome = RunKelvara({});
  // Neither port finds a row, so each gets a warning and the run exits 1.
  EXPECT_EQ(outcome.exitStatus, 1);
  EXPECT_EQ(outcome.out,
            "Warning: Unable to find a matched entry for current adapter (HBA 0 - Model-10KE)!\n"
            "Warning: Unable to find a matched entry for current adapter (HBA 1 - Model-10KE)!\n"
            "Info: No updates required.\n");
  EXPECT_FALSE(WroteAnything());
}

TEST_P(UpdateDriver, PortLeftToAFailedPortOfItsBoardFailsWithIt) {
  // Forced: both ports need the image. Port 1 takes the board's update (its
  // procedure reports failure); port 2 is left to port 1, so it was not
  // updated either.
  AddBoard("10KE", 0xD01C, 0x0177, 0, 2);
  Outcome outcome = RunKelvara({"/f"});
  // AddBoard numbers the ports 0 and 1, so instance 1 is the port left to the first. Exit status 2
  // goes with the all-failed summary.
  EXPECT_EQ(outcome.exitStatus, 2);
  EXPECT_NE(outcome.out.find("Info: HBA instance 1 - Model-10KE does not need to be upgraded.\n"), std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("All HBAs that need to be updated failed to be updated (0 out of 2)!\n"),
            std::string::npos)
      << outcome.out;
}

TEST_P(UpdateDriver, InboxDriverPortIsCountedButNeverUpdated) {
  // Two D00F boards whose driver is the inbox driver, in both of its spellings.
  const std::pair<const char*, const char*> boards[] = {{"30KD", "9.1.4.6"}, {"31KD", "9.1.4.56"}};
  uint32_t instance = 0;
  for (const auto& [serial, driver] : boards) {
    host_.AddBoard(serial)
        .AddPort(instance++, 0xD00F)
        .SubsystemIds(0x1D6A, 0x0178)
        .Set("driver", {{"version", driver}})
        .Vpd(testkit::BuildVpd("Board", {{"SN", serial}}));
  }
  Outcome outcome = RunKelvara({"/f"});
  // The exact output is only the summary: both ports count as needing the image, neither is
  // updated, and no SDUpdate call is journaled.
  EXPECT_EQ(outcome.out, "All HBAs that need to be updated failed to be updated (0 out of 2)!\n");
  EXPECT_EQ(outcome.exitStatus, 2);
  EXPECT_FALSE(WroteAnything());
}

TEST_P(UpdateDriver, LockdownRefusesTheUpdate) {
  // Port 0 comes from AddBoard without lockdown data. Port 1 joins the same board with lockdown
  // disableFlags 1, where the four-port test below uses 0 and its updates go ahead.
  AddBoard("40KF", 0xD01D, 0x0179, 0, 1)
      .AddPort(1, 0xD01D)
      .SubsystemIds(0x1D6A, 0x0179)
      .Model("Locked")
      .Set("driver", {{"version", "9.4.2.0"}, {"capabilities", 1 << 25}})
      .Set("lockdown", {{"signature", 0x4C4B444E}, {"support", 7}, {"disableFlags", 1}, {"firmwareSupport", 1}})
      .Vpd(testkit::BuildVpd("Board", {{"SN", "41KF"}}));
  Outcome outcome = RunKelvara({"/b", "1", "image.bin"});
  EXPECT_EQ(outcome.exitStatus, 24) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out, "Fw lockdown is enabled. Flash update is restricted to HBA instance 1 (Locked)!\n");
  EXPECT_FALSE(WroteAnything());
}

// One /b invocation with the exit status and exact standard output it must give.
struct SelectorCase {
  std::vector<std::string> args;
  int exitStatus;
  std::string out;
};

TEST_P(UpdateDriver, ImageFileSelectorsAndFamilyFilters) {
  AddBoard("20KD", 0xD00F, 0x0178, 0, 1);
  // All cases run against one KDxx port, instance 0, WWPN ending 20:00. The WWPN selector is
  // accepted with dashes or as 16 plain hex digits, the filter with -- or /, and all in either
  // case.
  const SelectorCase cases[] = {
      // A port that matches no selector: nothing is done.
      {{"/b", "9", "image.bin"}, 0, ""},
      {{"/b", "21-00-00-00-00-00-99-00", "image.bin"}, 0, ""},
      // The family filter must fit the chip.
      {{"/b", "0", "image.bin", "--KCxx"}, 19,
       "Skipping flash update on HBA 0 - Model-20KD. MBI file does not match with hardware type!\n"},
      {{"/b", "2100000000002000", "image.bin", "/NBxx"}, 19,
       "Skipping flash update on HBA 0 - Model-20KD. MBI file does not match with hardware type!\n"},
      {{"/b", "21-00-00-00-00-00-20-00", "image.bin", "/KExx"}, 19,
       "Skipping flash update on HBA 0 - Model-20KD. MBI file does not match with hardware type!\n"},
      // All ports, none accepted.
      {{"/b", "all", "image.bin", "/KGxx"}, 34,
       "Skipping flash update on HBA 0 - Model-20KD. MBI file does not match with hardware type!\n"},
      {{"/b", "ALL", "missing.bin"}, 1, "Failed to open file missing.bin for reading!\n"},
  };
  for (const SelectorCase& c : cases) {
    Outcome outcome = RunKelvara(c.args);
    // The selector and last argument in the message tell failing cases apart.
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << c.args[1] << " " << c.args.back();
    EXPECT_EQ(outcome.out, c.out) << c.args[1] << " " << c.args.back();
  }
  EXPECT_FALSE(WroteAnything());
}

TEST_P(UpdateDriver, FourPortCardWithAllPortsWorksThroughTheOddPorts) {
  // KFxx ports 1 to 4; with -all an even port's card is reached through the
  // port numbered one below it, which the lockdown query of each update shows.
  auto& board = host_.AddBoard("50KF");
  for (uint32_t i = 0; i < 4; ++i) {
    // Four ports on bus 6 as two devices of two functions: instances 0 and 1 sit at device 0, and
    // 2 and 3 at device 1.
    board.AddPort(i, 0xD01D)
        .Pci(6, static_cast<uint16_t>(i / 2), static_cast<uint16_t>(i % 2))
        .SubsystemIds(0x1D6A, 0x0179)
        .Model("KF-Quad")
        .Wwpn("21:00:00:00:00:00:50:0" + std::to_string(i))
        .Set("driver", {{"version", "9.4.2.0"}, {"capabilities", 1 << 25}})
        .Set("lockdown", {{"signature", 0x4C4B444E}, {"support", 7}, {"disableFlags", 0}, {"firmwareSupport", 1}})
        .Vpd(testkit::BuildVpd("Board", {{"SN", "50KF"}}));
  }
  Outcome outcome = RunKelvara({"/b", "ALL", "image.bin", "-all"});
  std::vector<uint32_t> queried;
  for (const auto& call : testkit::JournalCalls(testkit::ReadJournal(dir_), "SDGetAdapterLockdownState")) {
    queried.push_back(call["instance"].get<uint32_t>());
  }
  // One lockdown query per updated port, each made on the function-0 port of its device, so ports
  // 1 and 3 are queried as 0 and 2.
  EXPECT_EQ(queried, (std::vector<uint32_t>{0, 0, 2, 2})) << outcome.out;
}

TEST_P(UpdateDriver, MultiBootVersionOfAKdxxPortComesFromItsFirmwareRegion) {
  // The firmware region carries the image's version block near its end.
  std::string region(0x40000, '\xFF');
  // The block is CMBV followed by three version bytes, placed 0x40 bytes before the end of the
  // 0x40000-byte region of 0xFF. The query prints bytes 2, 5 and 7 as 02.05.07.
  const std::string block = std::string("CMBV") + '\x02' + '\x05' + '\x07';
  region.replace(0x3FFC0, block.size(), block);
  e2e::WriteFile(dir_ / "firmware.bin", region);
  // Region 0x01 of the port is served from firmware.bin.
  AddBoard("60KD", 0xD00F, 0x0178, 0, 1).RegionFromFile(0x01, 0x80000, (dir_ / "firmware.bin").string());
  Outcome outcome = RunKelvara({"/q"});
  EXPECT_NE(outcome.out.find("Flash Image (MBI) Version      : 02.05.07\n"), std::string::npos) << outcome.out;
}

TEST_P(UpdateDriver, RegionThatStaysBusyIsTriedThirtyTimesOneSecondApart) {
  AddBoard("70KD", 0xD00F, 0x0178, 0, 1).Regions({{0x01, 0x80000}});
  // The injected status keeps the region reads failing, yet the run still exits 0 and reports the
  // version as N/A.
  host_.AddFault({.call = "SDGetOptionRomEx", .status = 0x20000075});
  Outcome outcome = RunKelvara({"-trace", "/q"});
  EXPECT_EQ(outcome.exitStatus, 0);
  // -trace makes the run log to hpkelvara.log in the test directory, where each one-second sleep
  // is recorded.
  const std::string trace = e2e::ReadFile(dir_ / "hpkelvara.log");
  std::size_t waits = 0;
  // Searching again from at + 1 counts every occurrence of the sleep line.
  for (auto at = trace.find("OSSSleep: 1000 ms"); at != std::string::npos; at = trace.find("OSSSleep: 1000 ms", at + 1)) {
    ++waits;
  }
  EXPECT_EQ(waits, 30u) << trace;
  // The counts match: one logged sleep for each of the 30 journaled attempts.
  EXPECT_EQ(testkit::JournalCalls(testkit::ReadJournal(dir_), "SDGetOptionRomEx").size(), 30u);
  EXPECT_NE(trace.find("Flash Image (MBI) Version      : N/A"), std::string::npos) << trace;
}

// Runs every test once per build from e2e::Builds, named by e2e::BuildName.
INSTANTIATE_TEST_SUITE_P(Builds, UpdateDriver, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
