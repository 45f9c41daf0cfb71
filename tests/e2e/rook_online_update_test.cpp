// The KGxx online update end to end: a board running set 1 is updated from a
// multi-boot image (bare or in a PLDM package); what it writes, reads back and
// switches, what it refuses, and what the board boots after a power cut at
// every write of a clean run and after the run that follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "two_set_fixture.h"
#include "testkit/board_config.h"
#include "testkit/image_status.h"
#include "testkit/mbi.h"
#include "testkit/pci_rom.h"
#include "testkit/sim_host.h"
#include "testkit/two_set_board.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;
using Bytes = std::vector<uint8_t>;

const testkit::MbiAdapterIds kBoard = testkit::kRookBoardIds;
constexpr uint16_t kChip = testkit::kRookBoardIds.deviceId;
constexpr uint16_t kSsvid = testkit::kRookBoardIds.ssvid;

constexpr uint32_t kRecordSize = 0x1000;
const char* const kSupported =
    "0x0270,0x1D6A,ISPD025,Test KGxx Board,TRUE\n"
    "0x0271,0x1D6A,ISPD025,Test KGxx Board,TRUE\n";
constexpr uint32_t kLockdownRefused = 0x20000113;


class RookOnlineUpdate : public e2e::TwoSetUpdateTest {
 protected:
  RookOnlineUpdate() : TwoSetUpdateTest("kg", kSupported) {}

  // A one-port KGxx board running set 1 from an older image, FC board config
  // copy 1 in force.
  // The host's clock is fixed: the time stamp written into the flash copies of
  // the image's table is then the same in every run, whatever the minute.
  testkit::PortBuilder& AddBoard() {
    host_.Clock("2026-03-01T12:34:56");
    return testkit::AddRookBoard(host_, "kg", kBoard);
  }

  void WriteImage(const Bytes& bytes, const std::string& name = "kg.mbi") { TwoSetUpdateTest::WriteImage(bytes, name); }
  Outcome RunUpdate(const std::string& image = "kg.mbi") { return TwoSetUpdateTest::RunUpdate(image); }
  Outcome RunWithoutCut(const std::string& image = "kg.mbi") { return TwoSetUpdateTest::RunWithoutCut(image); }

  // The FC board config copy the board boots with (1 or 2; 0 unknown).
  int BootedBoardConfig() {
    const Outcome status = SimStatus();
    const std::size_t at = status.out.find("  boots: set ");
    const std::size_t copy = status.out.find("(board config ", at);
    if (at == std::string::npos || copy == std::string::npos) return 0;
    return status.out[copy + 14] - '0';
  }
};

TEST_P(RookOnlineUpdate, WritesTheSetNotRunningReadsItBackAndSwitchesToIt) {
  AddBoard();
  WriteImage(testkit::BuildMbi(testkit::RookMbi(kBoard, 2)));
  const Outcome outcome = RunUpdate();
  EXPECT_EQ(outcome.exitStatus, 201) << outcome.out << outcome.err;
  // Each boot code region is followed by the versions of the chain written.
  EXPECT_EQ(outcome.out,
            "Validating Flash Image File... Success\n"
            "Updating Flash on HBA instance 0 -   KG2620. Please wait...\n"
            "Updating Adapter Signature... Success\n"
            "Updating Adapter FC Boot Code... Success\n"
            "Verifying Adadpter FC Boot Code... Success\n"
            "BIOS version: 03.02.00\n"
            "FCode version: 03.02.00\n"
            "EFI version: 03.02.00\n"
            "Updating Adapter FC Exp. Boot Code... Success\n"
            "Verifying Adapter Exp. FC Boot Code.... Success\n"
            "BIOS Exp. version: 04.02.00\n"
            "FCode Exp. version: 04.02.00\n"
            "EFI Exp. version: 04.02.00\n"
            "Updating Adapter PEP softROM version 02.02.00... Success\n"
            "Verifying Adapter PEP softROM... Success\n"
            "Updating Adapter PEP Fw version 02.02.00... Success\n"
            "Verifying Adapter PEP FW... Success\n"
            "Updating Adapter PEP Board Configs version 02.02.00... Success\n"
            "Verifying Adapter PEP Board Config... Success\n"
            "Updating Adapter Fw Preload Area version 2.2.0... Success\n"
            "Verifying Adapter Fw Preload Area... Success\n"
            "Updating Adapter MPI softROM version 02.02.00... Success\n"
            "Verifying Adapter MPI softROM... Success\n"
            "Updating Adapter MPI Fw version 02.02.00... Success\n"
            "Verifying Adapter MPI Fw... Success\n"
            "Updating Adapter PCIe Serdes version 02.02.00... Success\n"
            "Verifying Adapter PCIe Serdes... Success\n"
            "Updating Adapter FC softROM version 2.2.0... Success\n"
            "Verifying Adapter FC softROM... Success\n"
            "Updating Adapter FC Board Configs version 02.02.00... Success\n"
            "Verifying Adapter FC Board Config... Success\n"
            "Updating Adapter FC RISC Fw version 9.2.2... Success\n"
            "Verifying Adapter FC RISC Firmware... Success\n"
            "Updating Adapter Flash Memo Block... Success\n"
            "Updating Adapter Secondary Aux Image Status... Success\n"
            "Verifying Secondary Aux Image Status data... Success\n"
            "Verifying Primary Aux Image Status data... Success\n"
            "Updating Adapter Secondary Image Status... Success\n"
            "Verifying Secondary Image Status data... Success\n"
            "Verifying Primary Image Status data... Success\n"
            "Flash update complete. Changes have been saved to all ports of this HBA.\n"
            "You must reboot in order for the changes to become effective.\n");
  // Set 2's regions, the FC board config copy not in force, the memo block of
  // set 2, then the aux status before the image status.
  EXPECT_EQ(WrittenRegions(), (std::vector<uint32_t>{0x9F, 0x09, 0x0A, 0x105, 0xF1, 0x106, 0x107, 0x108, 0xF0, 0x109,
                                                     0x10A, 0x10B, 0x02, 0x124, 0x125, 0x126, 0x96, 0x95}))
      << outcome.out;
  EXPECT_EQ(BootedSet(), 2) << SimStatus().out;
}

TEST_P(RookOnlineUpdate, BootCodeVersionsNameOnlyTheKindsTheChainHolds) {
  AddBoard();
  testkit::MbiSpec spec = testkit::RookMbi(kBoard, 2);
  std::vector<testkit::RomImageSpec> images = {testkit::CommonBios(kChip, 1), testkit::Efi(kChip, 1)};
  for (testkit::RomImageSpec& image : images) image.revision = 0x0405;
  spec.components[testkit::ComponentIndex(spec, 0x11)].bytes = testkit::BootCode(images);
  WriteImage(testkit::BuildMbi(spec));
  const Outcome outcome = RunUpdate();
  EXPECT_EQ(outcome.exitStatus, 201) << outcome.out;
  EXPECT_NE(outcome.out.find("Verifying Adapter Exp. FC Boot Code.... Success\n"
                             "BIOS Exp. version: 04.05.00\n"
                             "EFI Exp. version: 04.05.00\n"
                             "Updating Adapter PEP softROM"),
            std::string::npos)
      << outcome.out;
}

bool WritesAnyStatusRecord(const std::vector<uint32_t>& regions) {
  return std::ranges::any_of(regions, [](uint32_t region) {
    return region == 0x95 || region == 0x96 || region == 0x125 || region == 0x126;
  });
}

// Refusals before anything is written, and failures part way that must leave
// the image status and aux status alone: each ends with its status and its
// message, and the board still boots set 1.
struct FailureCase {
  std::string name;
  std::function<void(testkit::HostBuilder&, testkit::PortBuilder&, testkit::MbiSpec&)> arrange;
  int exitStatus;
  std::string message;
  bool writesNothing;
};

TEST_P(RookOnlineUpdate, RefusalsAndFailuresNeverSwitchTheImageStatus) {
  using testkit::Fault;
  const std::vector<FailureCase> cases = {
      {"nvram ids differ", [](auto&, auto& port, auto&) { port.NvramSubsystemIds(kSsvid, 0x0271); }, 11,
       "Adapter subsystem device Id mismatched (pci ssdid=0x270 nvram ssdid=0x271\n", true},
      {"no capabilities", [](auto& host, auto&, auto&) { host.AddFault({.call = "SDGetFlashUpdateCapabilities", .status = 0x20000066}); }, 1203,
       "Option is unsupported with this HBA (instance 0 - KG2620)!\n", true},
      {"session held elsewhere",
       [](auto& host, auto&, auto&) { host.AddFault({.call = "SDStartFlashUpdate", .status = 0x200000C0}); }, 525,
       "Flash update session in progress, please wait 15 minutes and try again.\n", true},
      {"image for another board",
       [](auto&, auto&, auto& spec) { spec.cardLists = testkit::CardListsFor({kChip, kSsvid, 0x0999}); }, 520,
       "Incorrect flash image for HBA instance 0 (KG2620)(ssdid=0x270 ssvid=0x1d6a)!\n", true},
      {"no boot code expansion for a board that has its regions",
       [](auto&, auto&, auto& spec) {
         spec.components.erase(spec.components.begin() +
                               static_cast<std::ptrdiff_t>(testkit::ComponentIndex(spec, 0x11)));
       },
       522, "Incorrect flash image file for HBA instance 0 (KG2620)(ssdid=0x270 ssvid=0x1d6a)!\n", true},
      {"bad signature region",
       [](auto&, auto&, auto& spec) {
         spec.components[testkit::ComponentIndex(spec, 0x9E)].bytes = testkit::RookSignatureRegion({2, 2, 0}, 0x400, false);
       },
       522, "Incorrect flash image file for HBA instance 0 (KG2620)(ssdid=0x270 ssvid=0x1d6a)!\n", true},
      {"read-back differs", [](auto& host, auto&, auto&) { host.AddFault({.write = 3, .corruptByte = 5}); }, 466,
       "Verifying Adapter Exp. FC Boot Code.... Failed\n", false},
      {"lockdown", [](auto& host, auto&, auto&) { host.AddFault({.status = kLockdownRefused, .write = 4}); }, 467,
       "Flash update failed with HBA instance 0 (KG2620). Firmware lockdown mode enabled!\n", false},
      {"firmware attributes refused",
       [](auto& host, auto&, auto&) { host.AddFault({.call = "SDSendFlashUpdateFWAttributes", .status = 0x20000001}); },
       459, "Flash update failed on this HBA (Instance 0) with error (0x20000001) (Invalid parameter)!\n", false},
      {"memo block write fails",
       [](auto& host, auto&, auto&) { host.AddFault({.call = "SDUpdateOptionRomEx2", .status = 0x20000001, .region = 0x124}); }, 526,
       "Updating Adapter Flash Memo Block... Failed\n", false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    testkit::MbiSpec spec = testkit::RookMbi(kBoard, 2);
    c.arrange(host_, AddBoard(), spec);
    WriteImage(testkit::BuildMbi(spec));
    const Outcome outcome = RunUpdate();
    // The exit status carries the low byte of the port's status; the log line all of it.
    EXPECT_EQ(outcome.exitStatus, c.exitStatus & 0xFF) << outcome.out;
    EXPECT_NE(outcome.out.find(c.message + "Info: Flash update failed (Error=" + std::to_string(c.exitStatus) + ")\n"),
              std::string::npos)
        << outcome.out;
    const std::vector<uint32_t> written = WrittenRegions();
    if (c.writesNothing) {
      EXPECT_TRUE(written.empty()) << outcome.out;
    }
    EXPECT_FALSE(WritesAnyStatusRecord(written)) << outcome.out;
    // A session that was opened is closed.
    const auto journal = testkit::ReadJournal(dir_);
    const bool opened = !testkit::JournalCalls(journal, "SDStartFlashUpdate").empty() &&
                        testkit::JournalCalls(journal, "SDStartFlashUpdate").front().value("status", 1u) == 0;
    EXPECT_EQ(testkit::JournalCalls(journal, "SDEndFlashUpdate").size(), opened ? 1u : 0u);
    EXPECT_EQ(BootedSet(), 1);
  }
}

// An image whose RISC firmware is only for another chip revision: left to the
// walk, that region would be skipped and the board switched to a set without
// firmware. It is refused before the session opens; the board of that
// revision takes it.
TEST_P(RookOnlineUpdate, ImageForAnotherChipRevisionIsRefusedBeforeTheSession) {
  const struct {
    uint16_t boardRevision;
    int exitStatus;
  } cases[] = {{1, 505}, {2, 201}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boardRevision);
    StartOver();
    AddBoard().Set("chipRevision", c.boardRevision);
    testkit::MbiSpec spec = testkit::RookMbi(kBoard, 2);
    spec.components[testkit::ComponentIndex(spec, 0x01)].chipRevision = 2;
    WriteImage(testkit::BuildMbi(spec));
    const Outcome outcome = RunUpdate();
    EXPECT_EQ(outcome.exitStatus, c.exitStatus & 0xFF) << outcome.out;
    if (c.exitStatus == 201) {
      EXPECT_EQ(WrittenRegions().size(), 18u);
      continue;
    }
    EXPECT_EQ(outcome.out, "Validating Flash Image File... Failed\n"
                           "Incorrect flash image (Adapter chip revision does not match with image chip revision)!\n"
                           "Info: Flash update failed (Error=505)\n");
    EXPECT_TRUE(WrittenRegions().empty());
    EXPECT_TRUE(testkit::JournalCalls(testkit::ReadJournal(dir_), "SDStartFlashUpdate").empty());
    EXPECT_EQ(BootedSet(), 1);
  }
}

// Failures after every region was written and read back are failures too.
TEST_P(RookOnlineUpdate, FailedStatusSwitchOrSessionCloseIsReportedAsAFailure) {
  struct LateFailure {
    testkit::Fault fault;
    int status;
    std::string message;
  };
  const std::vector<LateFailure> cases = {
      {{.call = "SDUpdateOptionRomEx2", .status = 0x20000001, .region = 0x96}, 203,
       "Updating Adapter Secondary Image Status... Failed\n"},
      {{.call = "SDUpdateOptionRomEx2", .status = 0x20000001, .region = 0x125}, 204,
       "Updating Adapter Secondary Aux Image Status... Failed\n"},
      {{.call = "SDEndFlashUpdate", .status = 0x20000001}, 535,
       "Flash update failed on this HBA (Instance 0) with error (0x20000001) (Invalid parameter)!\n"},
  };
  for (const LateFailure& c : cases) {
    SCOPED_TRACE(c.status);
    StartOver();
    AddBoard();
    host_.AddFault(c.fault);
    WriteImage(testkit::BuildMbi(testkit::RookMbi(kBoard, 2)));
    const Outcome outcome = RunUpdate();
    EXPECT_EQ(outcome.exitStatus, c.status & 0xFF) << outcome.out;
    EXPECT_NE(outcome.out.find(c.message + "Info: Flash update failed (Error=" + std::to_string(c.status) + ")\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_EQ(outcome.out.find("Flash update complete"), std::string::npos) << outcome.out;
  }
}

TEST_P(RookOnlineUpdate, UnknownRunningSetIsRefused) {
  // Neither status record valid: no set can be told not to be running.
  AddBoard();
  WriteImage(testkit::BuildMbi(testkit::RookMbi(kBoard, 2)));
  for (const char* name : {"contents/kg-0x0095.bin", "contents/kg-0x0096.bin"}) {
    testkit::WriteFile((dir_ / name).string(), Bytes(kRecordSize, 0xFF));
  }
  host_.Write();
  const Outcome outcome = RunAgain("kg.mbi");
  EXPECT_EQ(outcome.exitStatus, 534 & 0xFF) << outcome.out;
  EXPECT_EQ(outcome.out, "Unable to determine the running flash image set of HBA instance 0 - KG2620!\n"
                         "Info: Flash update failed (Error=534)\n");
  EXPECT_TRUE(WrittenRegions().empty());
}

// Records that leave a plain reading unsure which set runs: the update writes
// the set the adapter does not run and ends with the board booting it.
struct RunningSetCase {
  std::string name;
  testkit::StatusRecordSpec primary;
  std::optional<testkit::StatusRecordSpec> secondary;  // nothing: an erased region
  uint8_t runningSet;
  std::vector<uint32_t> firstWrites;  // the signature and boot code regions
};

TEST_P(RookOnlineUpdate, TheSetWrittenIsNeverTheOneRunning) {
  const std::vector<RunningSetCase> cases = {
      {"equal masks and generations", {.mask = 1, .generation = 5}, testkit::StatusRecordSpec{.mask = 1, .generation = 5},
       1, {0x9F, 0x09}},
      {"secondary record erased", {.mask = 1, .generation = 4}, std::nullopt, 1, {0x9F, 0x09}},
      {"set 2 running", {.mask = 0, .generation = 3}, testkit::StatusRecordSpec{.mask = 1, .generation = 4}, 2,
       {0x9E, 0x07}},
  };
  for (const RunningSetCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    testkit::AddRookBoard(host_, "kg", kBoard,
                          {.primaryStatus = testkit::StatusRegion(c.primary, kRecordSize),
                           .secondaryStatus = c.secondary ? testkit::StatusRegion(*c.secondary, kRecordSize)
                                                          : Bytes(kRecordSize, 0xFF),
                           .runningSet = c.runningSet});
    WriteImage(testkit::BuildMbi(testkit::RookMbi(kBoard, 2)));
    const Outcome outcome = RunUpdate();
    const std::vector<uint32_t> written = WrittenRegions();
    ASSERT_GE(written.size(), 2u) << outcome.out;
    EXPECT_EQ(std::vector<uint32_t>(written.begin(), written.begin() + 2), c.firstWrites);
    EXPECT_EQ(outcome.exitStatus, 201) << outcome.out;
    EXPECT_EQ(BootedSet(), c.runningSet == 1 ? 2 : 1) << SimStatus().out;
  }
}

// Set 1 runs with generation 65534: the switch wraps to 1 and leaves set 1's
// record at 0. A cut between the two status writes leaves both records active
// and the board on its whole old set; the next run completes the switch.
TEST_P(RookOnlineUpdate, GenerationWrapSwitchesToTheNewSetAndCountsOnFromOne) {
  for (const bool cutBetweenStatusWrites : {false, true}) {
    SCOPED_TRACE(cutBetweenStatusWrites ? "cut after the first status write" : "no cut");
    StartOver();
    testkit::AddRookBoard(host_, "kg", kBoard,
                          {.primaryStatus = testkit::StatusRegion({.mask = 1, .generation = 65534}, kRecordSize),
                           .secondaryStatus = testkit::StatusRegion({.mask = 0, .generation = 65533}, kRecordSize)});
    WriteImage(testkit::BuildMbi(testkit::RookMbi(kBoard, 2)));
    if (cutBetweenStatusWrites) {
      host_.PowerCutAfterWrites(17);  // 0x96 written, 0x95 not
      const Outcome interrupted = RunUpdate();
      EXPECT_EQ(interrupted.exitStatus, 99) << interrupted.out;
      EXPECT_EQ(BootedSet(), 1);
      EXPECT_EQ(RunWithoutCut().exitStatus, 201);
    } else {
      EXPECT_EQ(RunUpdate().exitStatus, 201);
    }
    EXPECT_EQ(BootedSet(), 2) << SimStatus().out;
    const Bytes primary = testkit::ReadRegion(dir_, "kg", 0x95);
    const Bytes secondary = testkit::ReadRegion(dir_, "kg", 0x96);
    ASSERT_GE(primary.size(), 16u);
    ASSERT_GE(secondary.size(), 16u);
    EXPECT_EQ((std::vector<uint8_t>{primary[0], primary[1], primary[2]}), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ((std::vector<uint8_t>{secondary[0], secondary[1], secondary[2]}), (std::vector<uint8_t>{1, 1, 0}));
  }
}

TEST_P(RookOnlineUpdate, BoardConfigIsCarriedFromTheCopyInForceIntoTheOther) {
  // Copy 2 in force, with its own SFP poll time; copy 1 erased.
  testkit::DataFileBuilder inForce = testkit::FcBoardConfigFile({2, 1, 0}, kSsvid, kBoard.ssdid);
  inForce.SetValue(0x1C0, 77).Seal(8, 0, 0x1200);
  testkit::AddRookBoard(host_, "kg", kBoard, {.boardConfigInForce = 2, .boardConfig = inForce.Bytes(0x2000, 0xFF)});
  WriteImage(testkit::BuildMbi(testkit::RookMbi(kBoard, 2)));
  const Outcome outcome = RunUpdate();
  EXPECT_EQ(outcome.exitStatus, 201) << outcome.out;
  const std::vector<uint32_t> written = WrittenRegions();
  EXPECT_NE(std::ranges::find(written, 0xBAu), written.end());
  EXPECT_EQ(std::ranges::find(written, 0x10Bu), written.end());
  EXPECT_EQ(testkit::ReadRegion(dir_, "kg", 0xBA).at(0x1C0), 77);
  EXPECT_EQ(BootedBoardConfig(), 1);
  EXPECT_EQ(BootedSet(), 2);
}

TEST_P(RookOnlineUpdate, PldmPackageIsUpdatedLikeTheImageInside) {
  AddBoard();
  WriteImage(testkit::PldmPackage(testkit::BuildMbi(testkit::RookMbi(kBoard, 2))), "kg.pldm");
  const Outcome outcome = RunUpdate("kg.pldm");
  EXPECT_EQ(outcome.exitStatus, 201) << outcome.out;
  EXPECT_EQ(WrittenRegions().size(), 18u);
  EXPECT_EQ(BootedSet(), 2);
  // A package header that claims the whole file is refused.
  Bytes bad = testkit::PldmPackage(testkit::BuildMbi(testkit::RookMbi(kBoard, 2)));
  bad[17] = 0xFF;
  bad[18] = 0xFF;
  WriteImage(bad, "bad.pldm");
  const Outcome refused = RunUpdate("bad.pldm");
  EXPECT_EQ(refused.exitStatus, 33) << refused.out;
  EXPECT_TRUE(WrittenRegions().empty());
}


// A cut after each write of a clean run: the board then boots a set whose
// components are all old or all new, and the next run completes the update
// and leaves the board booting a set that is entirely new.
TEST_P(RookOnlineUpdate, PowerCutAtEveryWriteLeavesABootableSetAndTheNextRunCompletes) {
  const Bytes image = testkit::BuildMbi(testkit::RookMbi(kBoard, 2));
  std::map<uint32_t, Bytes> oldSet1;
  std::map<uint32_t, Bytes> newContents;
  Bytes newBoardConfig;
  std::size_t writes = 0;
  {
    AddBoard();
    WriteImage(image);
    const Outcome clean = RunUpdate();
    ASSERT_EQ(clean.exitStatus, 201) << clean.out;
    oldSet1 = SetContents(testkit::RookComponentRegions(), 1);  // untouched: what the board ran
    writes = Writes().size();
    newContents = SetContents(testkit::RookComponentRegions(), 2);
    newBoardConfig = testkit::ReadRegion(dir_, "kg", 0x10B);
    ASSERT_EQ(BootedBoardConfig(), 2);
  }
  for (std::size_t cut = 1; cut < writes; ++cut) {
    SCOPED_TRACE("power cut after write " + std::to_string(cut));
    StartOver();
    AddBoard();
    WriteImage(image);
    host_.PowerCutAfterWrites(static_cast<uint32_t>(cut));
    const Outcome interrupted = RunUpdate();
    EXPECT_EQ(interrupted.exitStatus, 99) << interrupted.out;
    const int booted = BootedSet();
    const std::map<uint32_t, Bytes> contents =
        SetContents(testkit::RookComponentRegions(), static_cast<uint8_t>(booted));
    if (booted == 1) {
      EXPECT_TRUE(contents == oldSet1) << "set 1 is not the old set";
    } else {
      EXPECT_EQ(booted, 2);
      EXPECT_TRUE(contents == newContents) << "set 2 is not entirely new";
    }
    const Outcome rerun = RunWithoutCut();
    EXPECT_EQ(rerun.exitStatus, 201) << rerun.out;
    const int bootedAfter = BootedSet();
    EXPECT_NE(bootedAfter, 0);
    EXPECT_TRUE(SetContents(testkit::RookComponentRegions(), static_cast<uint8_t>(bootedAfter)) == newContents)
        << "set " << bootedAfter << " is not entirely new";
    // Both records end on the new data: the copy in force is the new one.
    const int copy = BootedBoardConfig();
    EXPECT_EQ(testkit::ReadRegion(dir_, "kg", copy == 1 ? 0xBA : 0x10B), newBoardConfig) << "copy " << copy;
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, RookOnlineUpdate, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
