// The KFxx updates end to end. The secured online update (adapter capability
// 2, 4 or 8 and a library that activates online) writes the set the board
// does not run, reads it back and switches to it; the offline update writes
// set 1 and then makes it the active set.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "testkit/image_status.h"
#include "testkit/mbi.h"
#include "testkit/sim_host.h"
#include "testkit/two_set_board.h"
#include "two_set_fixture.h"

namespace {

using e2e::Outcome;
using Bytes = std::vector<uint8_t>;

const testkit::MbiAdapterIds kBoard = testkit::kTolanBoardIds;
const char* const kSupported = "0x0240,0x1D6A,ISPD01D,Test KFxx Board,TRUE\n";
const char* const kRebootMessage =
    "Flash update complete. Changes have been saved to all ports of this HBA.\n"
    "You must reboot in order for the changes to become effective.\n";

class TolanUpdate : public e2e::TwoSetUpdateTest {
 protected:
  TolanUpdate() : TwoSetUpdateTest("kf", kSupported) {}

  // A one-port KFxx board running set `runningSet` from an older image; the
  // host's clock is fixed so that every run stamps the same time.
  testkit::PortBuilder& AddBoard(uint8_t runningSet = 1) {
    host_.Clock("2026-03-01T12:34:56");
    return testkit::AddTolanBoard(host_, "kf", kBoard, {.runningSet = runningSet});
  }
  // The board takes the offline update: the library cannot activate online.
  void Offline() { host_.Version("1.28.6.121"); }

  Outcome Update(const Bytes& image, const std::string& name = "kf.mbi") {
    WriteImage(image, name);
    return RunUpdate(name);
  }
};

TEST_P(TolanUpdate, OnlineWritesTheSetNotRunningReadsItBackAndSwitchesToIt) {
  AddBoard();
  const Outcome outcome = Update(testkit::BuildMbi(testkit::TolanMbi(kBoard, 2)));
  EXPECT_EQ(outcome.exitStatus, 201) << outcome.out << outcome.err;
  EXPECT_TRUE(outcome.out.find(kRebootMessage) != std::string::npos) << outcome.out;
  // Set 2's copies (the trunking PEP firmware into 0x67), the shared MPI and
  // PEP firmware, the status records (set 2's first), the memo block, the VPDs.
  EXPECT_EQ(WrittenRegions(),
            (std::vector<uint32_t>{0x9F, 0x09, 0xE5, 0xD3, 0xD1, 0x67, 0x02, 0x96, 0x95, 0xDF, 0x14, 0x16}))
      << outcome.out;
  EXPECT_EQ(BootedSet(), 2) << SimStatus().out;
  EXPECT_EQ(Calls("SDStartFlashUpdate").size(), 1u);
  EXPECT_EQ(Calls("SDEndFlashUpdate").size(), 1u);
}

TEST_P(TolanUpdate, OfflineWritesSetOneAndThenMakesItActive) {
  AddBoard(2);
  Offline();
  const Outcome outcome = Update(testkit::BuildMbi(testkit::TolanMbi(kBoard, 2)));
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(outcome.out.find(kRebootMessage) != std::string::npos) << outcome.out;
  EXPECT_EQ(WrittenRegions(),
            (std::vector<uint32_t>{0x9E, 0x07, 0xE1, 0xD3, 0xD1, 0x66, 0x01, 0x95, 0x96, 0xDF, 0x14, 0x16}))
      << outcome.out;
  EXPECT_TRUE(Calls("SDStartFlashUpdate").empty());
  EXPECT_EQ(BootedSet(), 1) << SimStatus().out;
}

// A cut after each write of a clean run, then the same run without the cut.
// The online update must leave the board booting a set whose own regions are
// all old or all new at every cut, and the run after it must complete. The
// MPI and PEP firmware have one copy that both sets share: from their writes
// until the switch, the old set boots with them new.
struct PowerCutResult {
  std::size_t cut;
  int booted;
  bool bootable;  // the set booted is entirely old or entirely new
  bool oldSetWithNewSharedFirmware;
};

class TolanPowerCut : public TolanUpdate {
 protected:
  std::vector<PowerCutResult> Matrix(uint8_t runningSet, bool offline) {
    const Bytes image = testkit::BuildMbi(testkit::TolanMbi(kBoard, 2));
    const auto& pairs = testkit::TolanComponentRegions();
    const auto& shared = testkit::TolanSharedRegions();
    std::map<uint32_t, Bytes> oldSet;
    std::map<uint32_t, Bytes> newSet;
    std::map<uint32_t, Bytes> oldShared;
    std::size_t writes = 0;
    const uint8_t written = offline ? 1 : (runningSet == 1 ? 2 : 1);
    const auto arrange = [&] {
      AddBoard(runningSet);
      if (offline) Offline();
      WriteImage(image, "kf.mbi");
    };
    StartOver();
    arrange();
    host_.Write();
    SimStatus();  // the simulator lays the board's flash out
    oldSet = SetContents(pairs, runningSet);
    oldShared = SetContents(shared, 1);
    const Outcome clean = RunAgain("kf.mbi");
    EXPECT_EQ(clean.exitStatus, offline ? 0 : 201) << clean.out << clean.err;
    writes = Writes().size();
    newSet = SetContents(pairs, written);
    std::vector<PowerCutResult> results;
    for (std::size_t cut = 1; cut < writes; ++cut) {
      SCOPED_TRACE("power cut after write " + std::to_string(cut));
      StartOver();
      arrange();
      host_.PowerCutAfterWrites(static_cast<uint32_t>(cut));
      const Outcome interrupted = RunUpdate("kf.mbi");
      EXPECT_EQ(interrupted.exitStatus, 99) << interrupted.out;
      const int booted = BootedSet();
      const auto contents = SetContents(pairs, static_cast<uint8_t>(booted));
      const bool bootsOld = booted != 0 && contents == oldSet;
      results.push_back({cut, booted, bootsOld || (booted != 0 && contents == newSet),
                         bootsOld && SetContents(shared, 1) != oldShared});
      const Outcome rerun = RunWithoutCut("kf.mbi");
      EXPECT_EQ(rerun.exitStatus, offline ? 0 : 201) << rerun.out;
      const int bootedAfter = BootedSet();
      EXPECT_TRUE(bootedAfter != 0 && SetContents(pairs, static_cast<uint8_t>(bootedAfter)) == newSet)
          << "set " << bootedAfter << " is not entirely new";
    }
    return results;
  }
};

TEST_P(TolanPowerCut, OnlineUpdateLeavesABootableSetAtEveryCut) {
  for (const uint8_t running : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE("running set " + std::to_string(running));
    std::vector<std::size_t> sharedWindow;
    for (const PowerCutResult& result : Matrix(running, false)) {
      EXPECT_TRUE(result.bootable) << "cut " << result.cut << " boots set " << result.booted;
      if (result.oldSetWithNewSharedFirmware) sharedWindow.push_back(result.cut);
    }
    // From the MPI firmware write (the fourth) until the record of the new
    // set is written (the eighth), the old set boots with the new MPI and
    // PEP firmware, which have one copy only.
    EXPECT_EQ(sharedWindow, (std::vector<std::size_t>{4, 5, 6, 7}));
  }
}

// The offline update writes set 1 in place: with set 1 running, a cut between
// its first and last component write leaves set 1 part old, part new; with
// set 2 running it never touches the set that boots until the switch.
TEST_P(TolanPowerCut, OfflineUpdateIsUnbootableOnlyWhileRewritingTheSetThatBoots) {
  for (const PowerCutResult& result : Matrix(2, true)) {
    EXPECT_TRUE(result.bootable) << "cut " << result.cut << " boots set " << result.booted;
  }
  std::vector<std::size_t> unbootable;
  for (const PowerCutResult& result : Matrix(1, true)) {
    if (!result.bootable) unbootable.push_back(result.cut);
  }
  // Writes 1 to 4 (signature, boot code, extended MPI firmware and, through
  // the shared MPI and PEP firmware, the trunking PEP firmware) leave set 1
  // mixed; after the RISC firmware, the seventh write, it is entirely new.
  EXPECT_EQ(unbootable, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6})) << "cuts that leave set 1 mixed";
}

INSTANTIATE_TEST_SUITE_P(Builds, TolanPowerCut, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

INSTANTIATE_TEST_SUITE_P(Builds, TolanUpdate, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
