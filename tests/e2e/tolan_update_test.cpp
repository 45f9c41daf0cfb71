// The KFxx updates end to end. The secured online update (adapter capability
// 2, 4 or 8 and a library that activates online) writes the set the board
// does not run, reads it back and switches to it; the offline update writes
// set 1 and then makes it the active set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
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
// The board's own ids, and those its NVRAM may hold instead.
const char* const kSupported =
    "0x0240,0x1D6A,ISPD01D,Test KFxx Board,TRUE\n"
    "0x0241,0x1D6A,ISPD01D,Test KFxx Board,TRUE\n"
    "0x0240,0x1D6B,ISPD01D,Test KFxx Board,TRUE\n";
constexpr uint16_t kChip = testkit::kTolanBoardIds.deviceId;
constexpr uint16_t kSsvid = testkit::kTolanBoardIds.ssvid;
constexpr uint16_t kSsdid = testkit::kTolanBoardIds.ssdid;
constexpr uint32_t kRecordSize = 0x1000;
constexpr uint32_t kInvalidParameter = 0x20000001;
constexpr uint32_t kLockdownRefused = 0x20000113;
const char* const kInvalidParameterMessage =
    "Flash update failed on this HBA (Instance 0) with error (0x20000001) (Invalid parameter)!\n";
const char* const kLockdownMessage =
    "Flash update failed with HBA instance 0 (KF2640). Firmware lockdown mode enabled!\n";
const char* const kBadComponentMessage =
    "Incorrect flash image file for HBA instance 0 (KF2640)(ssdid=0x240 ssvid=0x1d6a)!\n";
const char* const kRebootMessage =
    "Flash update complete. Changes have been saved to all ports of this HBA.\n"
    "You must reboot in order for the changes to become effective.\n";

class TolanUpdate : public e2e::TwoSetUpdateTest {
 protected:
  TolanUpdate() : TwoSetUpdateTest("kf", kSupported) {}

  // A one-port KFxx board running set `runningSet` from an older image; the
  // host's clock is fixed so that every run stamps the same time.
  testkit::PortBuilder& AddBoard(uint8_t runningSet = 1) { return AddBoard({.runningSet = runningSet}); }
  testkit::PortBuilder& AddBoard(const testkit::TolanBoardOptions& options) {
    host_.Clock("2026-03-01T12:34:56");
    return testkit::AddTolanBoard(host_, "kf", kBoard, options);
  }
  // The board takes the offline update: the library cannot activate online.
  void Offline() { host_.Version("1.28.6.121"); }

  Outcome Update(const Bytes& image, const std::string& name = "kf.mbi") {
    WriteImage(image, name);
    return RunUpdate(name);
  }

  // Gives a region of the board other bytes than AddBoard gave it.
  void ReplaceRegion(uint32_t region, const Bytes& bytes) {
    char name[64];
    std::snprintf(name, sizeof name, "contents/kf-0x%04X.bin", region);
    testkit::WriteFile((dir_ / name).string(), bytes);
  }

  // What `cvsdm-sim status` tells of a status region: "valid, active,
  // generation 9" or "invalid (...)".
  std::string StatusRecordState(uint32_t region) {
    const std::string out = SimStatus().out;
    char key[16];
    std::snprintf(key, sizeof key, " 0x%X: ", region);
    const std::size_t at = out.find(key);
    if (at == std::string::npos) return "not reported";
    const std::size_t from = at + std::strlen(key);
    const std::size_t version = out.find(", version", from);
    const std::size_t end = std::min(version, out.find('\n', from));
    return out.substr(from, end - from);
  }

  // A session that was opened was closed once; none was closed otherwise.
  void ExpectSessionClosedIfOpened() {
    const auto started = Calls("SDStartFlashUpdate");
    const bool opened = !started.empty() && started.front().value("status", 1u) == 0;
    EXPECT_EQ(Calls("SDEndFlashUpdate").size(), opened ? 1u : 0u);
  }

  // The failure `message`, then the driver's line with the whole status; the
  // exit status carries its low byte.
  static void ExpectFailure(const Outcome& outcome, int status, const std::string& message) {
    EXPECT_EQ(outcome.exitStatus, status & 0xFF) << outcome.out;
    EXPECT_NE(outcome.out.find(message + "Info: Flash update failed (Error=" + std::to_string(status) + ")\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_EQ(outcome.out.find("Flash update complete"), std::string::npos) << outcome.out;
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

// An image without a component of a region that has a copy in each set
// cannot make a whole set: the set switched to would keep what it held
// before. The online update refuses it; so does the offline update when it
// would switch to set 1, but not when set 1 is already the active set.
TEST_P(TolanUpdate, AnImageWithoutAComponentOfTheSetIsRefusedWhenTheSetIsSwitchedTo) {
  struct Case {
    const char* name;
    uint8_t runningSet;
    bool offline;
    int status;
  };
  const Case cases[] = {{"online", 1, false, 522}, {"offline, switching to set 1", 2, true, 522},
                        {"offline, set 1 already active", 1, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    AddBoard(c.runningSet);
    if (c.offline) Offline();
    testkit::MbiSpec spec = testkit::TolanMbi(kBoard, 2);
    spec.components.erase(spec.components.begin() + static_cast<std::ptrdiff_t>(testkit::ComponentIndex(spec, 0xE1)));
    const Outcome outcome = Update(testkit::BuildMbi(spec));
    if (c.status == 0) {
      EXPECT_EQ(outcome.exitStatus, 0) << outcome.out;
      EXPECT_EQ(BootedSet(), 1);
      continue;
    }
    ExpectFailure(outcome, c.status, kBadComponentMessage);
    EXPECT_TRUE(WrittenRegions().empty()) << outcome.out;
    EXPECT_TRUE(Calls("SDStartFlashUpdate").empty());
    EXPECT_EQ(BootedSet(), c.runningSet);
  }
}

// "/b ALL" over a two-port board updated online: the first port's update
// (written, reboot needed) covers the card, the second port needs nothing, and
// the run is no failure.
TEST_P(TolanUpdate, AllPortsOfABoardUpdatedOnlineEndWithTheRebootStatus) {
  host_.Clock("2026-03-01T12:34:56");
  testkit::AddTolanBoard(host_, "kf", kBoard, {.ports = 2});
  WriteImage(testkit::BuildMbi(testkit::TolanMbi(kBoard, 2)), "kf.mbi");
  host_.Write();
  testkit::ClearJournal(dir_);
  const Outcome outcome =
      e2e::Run(GetParam(), e2e::Invocation{{"/b", "ALL", "kf.mbi"}, dir_, {{"CVSDM_SIM_HOST", dir_.string()}}});
  EXPECT_EQ(outcome.exitStatus, 201) << outcome.out;
  EXPECT_EQ(Calls("SDStartFlashUpdate").size(), 1u) << outcome.out;
  EXPECT_EQ(BootedSet(), 2) << SimStatus().out;
}

// Refusals before anything is written and failures part way through the
// online update: each ends with its status and message, closes a session it
// opened, never writes a status record, and the board still boots set 1.
struct OnlineFailure {
  std::string name;
  std::function<void(testkit::HostBuilder&, testkit::PortBuilder&, testkit::MbiSpec&)> arrange;
  int status;
  std::string message;
  std::vector<uint32_t> written;
  testkit::TolanBoardOptions board = {};
  nlohmann::json boardSettings = nlohmann::json::object();
};

TEST_P(TolanUpdate, OnlineRefusalsAndFailuresPartWayNeverSwitchTheImageStatus) {
  using testkit::Fault;
  const auto nothing = [](auto&, auto&, auto&) {};
  const auto fault = [](Fault f) { return [f](auto& host, auto&, auto&) { host.AddFault(f); }; };
  const std::string wrongImage = "Incorrect flash image for HBA instance 0 (KF2640)(ssdid=0x240 ssvid=0x1d6a)!\n";
  const std::string busy = "Flash update session in progress, please wait 15 minutes and try again.\n";
  const Bytes erasedRecord(kRecordSize, 0xFF);
  const std::vector<OnlineFailure> cases = {
      {"nvram ssvid differs", [](auto&, auto& port, auto&) { port.NvramSubsystemIds(0x1D6B, kSsdid); }, 11,
       "Adapter subsystem vendor Id mismatched (pci ssvid=0x1d6a nvram ssvid=0x1d6b\n", {}},
      {"nvram ssdid differs", [](auto&, auto& port, auto&) { port.NvramSubsystemIds(kSsvid, 0x0241); }, 11,
       "Adapter subsystem device Id mismatched (pci ssdid=0x240 nvram ssdid=0x241\n", {}},
      {"image for another board",
       [](auto&, auto&, auto& spec) { spec.cardLists = testkit::CardListsFor({kChip, kSsvid, 0x0999}); }, 520,
       wrongImage, {}},
      {"RISC firmware for another chip",
       [](auto&, auto&, auto& spec) {
         spec.components[testkit::ComponentIndex(spec, 0x01)].bytes = testkit::RiscFirmware({9, 2, 2}, 0x80, 0x800);
       },
       522, kBadComponentMessage, {}},
      {"boot code without ROM images",
       [](auto&, auto&, auto& spec) {
         spec.components[testkit::ComponentIndex(spec, 0x07)].bytes = Bytes(0x2000, 0x5A);
       },
       522, kBadComponentMessage, {}},
      {"more than ten regions to write",
       [](auto&, auto&, auto& spec) {
         // Five more signature entries: twelve writes in all.
         const testkit::MbiComponent signature = spec.components[testkit::ComponentIndex(spec, 0x9E)];
         spec.components.insert(spec.components.begin(), 5, signature);
       },
       522, kBadComponentMessage, {}},
      {"running set unknown", nothing, 534,
       "Unable to determine the running flash image set of HBA instance 0 - KF2640!\n", {},
       {.primaryStatus = erasedRecord, .secondaryStatus = erasedRecord}},
      {"flash layout unreadable", fault({.call = "SDGetOptionRomLayout", .status = kInvalidParameter}), 36,
       "Unable to validate flash layout tables of HBA instance 0 - KF2640!\n", {}},
      {"running boot code unreadable",
       fault({.call = "SDGetOptionRomEx", .status = kInvalidParameter, .region = 0x07, .times = 1}), 36,
       "Unable to read FC boot code region of adapter 0 (KF2640)!\n", {}},
      {"session busy", fault({.call = "SDStartFlashUpdate", .status = 0x200000C0}), 525, busy, {}},
      {"session held elsewhere", nothing, 525, busy, {}, {}, {{"sessionHeldElsewhere", true}}},
      {"session cannot be opened", fault({.call = "SDStartFlashUpdate", .status = kInvalidParameter}), 535,
       kInvalidParameterMessage, {}},
      {"write refused", fault({.call = "SDUpdateOptionRomEx2", .status = kInvalidParameter, .region = 0x09}), 458,
       std::string("Updating Adapter FC Boot Code... Failed\n") + kInvalidParameterMessage, {0x9F, 0x09}},
      {"read-back differs", fault({.write = 3, .corruptByte = 5}), 511,
       "Updating Adapter Extended MPI Fw ... Success\nVerifying Adapter Extended MPI Fw... Failed\n",
       {0x9F, 0x09, 0xE5}},
      {"firmware attributes refused",
       fault({.call = "SDSendFlashUpdateFWAttributes", .status = kInvalidParameter}), 459,
       std::string("Verifying Adapter trunking PEP Fw... Success\n") + kInvalidParameterMessage,
       {0x9F, 0x09, 0xE5, 0xD3, 0xD1, 0x67}},
      {"lockdown", fault({.status = kLockdownRefused, .write = 4}), 467,
       std::string("Updating Adapter MPI Fw ... Failed\n") + kLockdownMessage, {0x9F, 0x09, 0xE5, 0xD3}},
  };
  for (const OnlineFailure& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    testkit::MbiSpec spec = testkit::TolanMbi(kBoard, 2);
    c.arrange(host_, AddBoard(c.board), spec);
    WriteImage(testkit::BuildMbi(spec), "kf.mbi");
    nlohmann::json description = host_.Json();
    description["boards"][0].update(c.boardSettings);
    testkit::HostBuilder::WriteJson(dir_, description);
    const Outcome outcome = RunAgain("kf.mbi");
    ExpectFailure(outcome, c.status, c.message);
    EXPECT_EQ(WrittenRegions(), c.written) << outcome.out;
    ExpectSessionClosedIfOpened();
    if (c.status != 534) {
      EXPECT_EQ(BootedSet(), 1) << SimStatus().out;
    }
  }
}

// Records that leave a plain reading unsure which set runs: the online update
// writes the set the board does not run, and its records then make the board
// boot that set.
TEST_P(TolanUpdate, OnlineWritesTheSetNotRunningWhateverTheRecordsSay) {
  struct RunningSetCase {
    std::string name;
    Bytes primary;
    Bytes secondary;
    uint8_t runningSet;
  };
  const auto region = [](uint8_t mask, uint16_t generation) {
    return testkit::StatusRegion({.mask = mask, .generation = generation, .signature = testkit::kTolanStatusSignature},
                                 kRecordSize);
  };
  const std::vector<RunningSetCase> cases = {
      {"both active, equal generations", region(1, 5), region(1, 5), 1},
      {"both active, secondary newer", region(1, 4), region(1, 7), 2},
      {"both inactive, primary newer", region(0, 9), region(0, 2), 1},
      {"secondary record erased", region(1, 4), Bytes(kRecordSize, 0xFF), 1},
      {"primary record erased", Bytes(kRecordSize, 0xFF), region(1, 65535), 2},
  };
  for (const RunningSetCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    AddBoard({.primaryStatus = c.primary, .secondaryStatus = c.secondary, .runningSet = c.runningSet});
    host_.Write();
    ASSERT_NE(SimStatus().out.find("  runs: set " + std::to_string(c.runningSet)), std::string::npos)
        << SimStatus().out;
    const Outcome outcome = Update(testkit::BuildMbi(testkit::TolanMbi(kBoard, 2)));
    EXPECT_EQ(outcome.exitStatus, 201) << outcome.out;
    const std::vector<uint32_t> written = WrittenRegions();
    ASSERT_FALSE(written.empty()) << outcome.out;
    EXPECT_EQ(written.front(), c.runningSet == 1 ? 0x9Fu : 0x9Eu) << outcome.out;
    EXPECT_EQ(BootedSet(), c.runningSet == 1 ? 2 : 1) << SimStatus().out;
  }
}

// Until the board reboots it runs the set it ran before, although its records
// already select the new one: a second update then rewrites the new set, never
// the one running.
TEST_P(TolanUpdate, OnlineUpdateBeforeARebootRewritesTheSetNotRunning) {
  AddBoard();
  ASSERT_EQ(Update(testkit::BuildMbi(testkit::TolanMbi(kBoard, 2))).exitStatus, 201);
  const std::map<uint32_t, Bytes> running = SetContents(testkit::TolanComponentRegions(), 1);
  WriteImage(testkit::BuildMbi(testkit::TolanMbi(kBoard, 3)), "kf3.mbi");
  const Outcome outcome = RunAgain("kf3.mbi");
  EXPECT_EQ(outcome.exitStatus, 201) << outcome.out;
  const std::vector<uint32_t> written = WrittenRegions();
  ASSERT_FALSE(written.empty()) << outcome.out;
  EXPECT_EQ(written.front(), 0x9Fu) << outcome.out;
  EXPECT_TRUE(SetContents(testkit::TolanComponentRegions(), 1) == running) << "the running set was written";
  const std::string status = SimStatus().out;
  EXPECT_NE(status.find("  runs: set 1"), std::string::npos) << status;
  EXPECT_NE(status.find("  boots: set 2"), std::string::npos) << status;
  EXPECT_NE(status.find("MBI 05.03.01"), std::string::npos) << status;
}

// Failures once every component is written and read back: a status record
// not written or read back differently, the memo block refused, the session
// not closed. Each is a failure, nothing is written after it, and the
// session is closed.
TEST_P(TolanUpdate, OnlineFailedStatusSwitchMemoBlockOrSessionCloseIsAFailure) {
  struct LateFailure {
    testkit::Fault fault;
    int status;
    std::string message;
    uint32_t lastWrite;
  };
  const std::vector<LateFailure> cases = {
      {{.call = "SDUpdateOptionRomEx2", .status = kInvalidParameter, .region = 0x96}, 515,
       std::string("Updating Adapter Secondary Image Status... Failed\n") + kInvalidParameterMessage, 0x96},
      {{.call = "SDUpdateOptionRomEx2", .status = kLockdownRefused, .region = 0x95}, 467,
       std::string("Updating Adapter Primary Image Status... Failed\n") + kLockdownMessage, 0x95},
      {{.write = 8, .corruptByte = 5}, 515, "Verifying Adapter Secondary Image Status...Failed\n", 0x96},
      {{.write = 9, .corruptByte = 5}, 514, "Verifying Adapter Primary Image Status...Failed\n", 0x95},
      {{.call = "SDUpdateOptionRomEx2", .status = kInvalidParameter, .region = 0xDF}, 526,
       "Updating Adapter Flash Memo Block... Failed\n", 0xDF},
      {{.call = "SDEndFlashUpdate", .status = kInvalidParameter}, 535, kInvalidParameterMessage, 0x16},
  };
  for (const LateFailure& c : cases) {
    SCOPED_TRACE(c.status);
    StartOver();
    AddBoard();
    host_.AddFault(c.fault);
    const Outcome outcome = Update(testkit::BuildMbi(testkit::TolanMbi(kBoard, 2)));
    ExpectFailure(outcome, c.status, c.message);
    const std::vector<uint32_t> written = WrittenRegions();
    ASSERT_FALSE(written.empty()) << outcome.out;
    EXPECT_EQ(written.back(), c.lastWrite) << outcome.out;
    EXPECT_EQ(Calls("SDEndFlashUpdate").size(), 1u);
  }
}

TEST_P(TolanUpdate, OnlinePldmPackageIsUpdatedLikeTheImageInside) {
  struct Result {
    Outcome outcome;
    std::vector<uint32_t> written;
    std::map<uint32_t, Bytes> flash;
  };
  const Bytes image = testkit::BuildMbi(testkit::TolanMbi(kBoard, 2));
  std::vector<Result> results;
  for (const auto& [bytes, name] : {std::pair{image, "kf.mbi"}, std::pair{testkit::PldmPackage(image), "kf.pldm"}}) {
    StartOver();
    AddBoard();
    Result result{Update(bytes, name), WrittenRegions(), SetContents(testkit::TolanComponentRegions(), 2)};
    for (const uint32_t region : {0x95u, 0x96u, 0xD1u, 0xD3u, 0xDFu, 0x14u, 0x16u}) {
      result.flash[region] = testkit::ReadRegion(dir_, "kf", region);
    }
    EXPECT_EQ(result.outcome.exitStatus, 201) << name << "\n" << result.outcome.out;
    results.push_back(result);
  }
  EXPECT_EQ(results[1].outcome.out, results[0].outcome.out);
  EXPECT_EQ(results[1].written, results[0].written);
  EXPECT_TRUE(results[1].flash == results[0].flash) << "the package left other bytes in flash";
}

// The offline update makes set 1 the active set only when the records do not
// already say so: an active primary and inactive secondary are left alone;
// otherwise the primary takes the higher generation and the secondary one
// less.
struct OfflineStatusCase {
  std::string name;
  testkit::StatusRecordSpec primary;
  testkit::StatusRecordSpec secondary;
  uint8_t runningSet;
  std::vector<uint32_t> statusWrites;
  std::string primaryAfter;
  std::string secondaryAfter;
};

TEST_P(TolanUpdate, OfflineSwitchesTheImageStatusOnlyWhenSetOneIsNotActive) {
  const auto record = [](uint8_t mask, uint16_t generation) {
    return testkit::StatusRecordSpec{
        .mask = mask, .generation = generation, .signature = testkit::kTolanStatusSignature};
  };
  const std::vector<OfflineStatusCase> cases = {
      {"primary active, secondary inactive", record(1, 4), record(0, 3), 1, {}, "valid, active, generation 4",
       "valid, inactive, generation 3"},
      {"both active, generations 7 and 9", record(1, 7), record(1, 9), 2, {0x95, 0x96},
       "valid, active, generation 9", "valid, inactive, generation 8"},
      {"secondary active", record(0, 4), record(1, 3), 2, {0x95, 0x96}, "valid, active, generation 3",
       "valid, inactive, generation 2"},
  };
  for (const OfflineStatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    AddBoard({.primaryStatus = testkit::StatusRegion(c.primary, kRecordSize),
              .secondaryStatus = testkit::StatusRegion(c.secondary, kRecordSize),
              .runningSet = c.runningSet});
    Offline();
    const Outcome outcome = Update(testkit::BuildMbi(testkit::TolanMbi(kBoard, 2)));
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.out;
    std::vector<uint32_t> statusWrites;
    std::ranges::copy_if(WrittenRegions(), std::back_inserter(statusWrites),
                         [](uint32_t region) { return region == 0x95 || region == 0x96; });
    EXPECT_EQ(statusWrites, c.statusWrites);
    EXPECT_EQ(StatusRecordState(0x95), c.primaryAfter);
    EXPECT_EQ(StatusRecordState(0x96), c.secondaryAfter);
    EXPECT_EQ(BootedSet(), 1) << SimStatus().out;
  }
}

// The offline update switches to set 1 only after every region is written and
// read back: a failure before that leaves both status records as they were
// and the board booting set 2.
TEST_P(TolanUpdate, OfflineFailuresLeaveTheStatusRecordsAlone) {
  struct OfflineFailure {
    std::string name;
    testkit::Fault fault;
    int status;
    std::string message;
  };
  const std::vector<OfflineFailure> cases = {
      {"write refused", {.call = "SDUpdateOptionRomEx2", .status = kInvalidParameter, .region = 0x07}, 458,
       std::string("Updating Adapter FC Boot Code... Failed\n") + kInvalidParameterMessage},
      {"read-back differs", {.write = 3, .corruptByte = 5}, 511, "Updating Adapter Extended MPI Fw ... Failed\n"},
      {"lockdown", {.status = kLockdownRefused, .write = 2}, 467,
       std::string("Updating Adapter FC Boot Code... Failed\n") + kLockdownMessage},
      {"primary status refused", {.call = "SDUpdateOptionRomEx2", .status = kInvalidParameter, .region = 0x95}, 514,
       "Updating Adapter FC RISC Fw... Success\n"},
      {"primary status refused by lockdown",
       {.call = "SDUpdateOptionRomEx2", .status = kLockdownRefused, .region = 0x95}, 467,
       std::string("Updating Adapter FC RISC Fw... Success\n") + kLockdownMessage},
  };
  for (const OfflineFailure& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    AddBoard(2);
    Offline();
    host_.AddFault(c.fault);
    WriteImage(testkit::BuildMbi(testkit::TolanMbi(kBoard, 2)), "kf.mbi");
    host_.Write();
    SimStatus();  // the simulator lays the board's flash out
    const Bytes primary = testkit::ReadRegion(dir_, "kf", 0x95);
    const Bytes secondary = testkit::ReadRegion(dir_, "kf", 0x96);
    const Outcome outcome = RunAgain("kf.mbi");
    ExpectFailure(outcome, c.status, c.message);
    EXPECT_EQ(testkit::ReadRegion(dir_, "kf", 0x95), primary);
    EXPECT_EQ(testkit::ReadRegion(dir_, "kf", 0x96), secondary);
    const std::vector<uint32_t> written = WrittenRegions();
    EXPECT_EQ(std::ranges::find(written, 0xDFu), written.end()) << "memo block written after a failure";
    EXPECT_EQ(BootedSet(), 2) << SimStatus().out;
  }
}

// What the walk writes is what the board has a region for and what its chip
// revision takes: an entry of revision 0 goes to every revision, one of
// another revision is passed over, a region the board lacks is no error; a
// walk that writes nothing at all is refused.
TEST_P(TolanUpdate, OfflineWritesTheEntriesOfTheBoardsRevisionIntoTheRegionsItHas) {
  struct WalkCase {
    std::string name;
    uint16_t boardRevision;
    std::vector<uint32_t> regionsLacking;
    int status;
    std::vector<uint32_t> written;
    std::optional<uint8_t> extendedMpiFrom;  // the seed of the extended MPI firmware written
  };
  const std::vector<uint32_t> everyComponentRegion = {0x9E, 0x9F, 0x07, 0x09, 0xE1, 0xE5,
                                                      0xD3, 0xD1, 0x66, 0x67, 0x01, 0x02};
  const std::vector<WalkCase> cases = {
      {"revision 2", 2, {}, 0, {0x9E, 0x07, 0xE1, 0xD3, 0xD1, 0x66, 0x01, 0xDF, 0x14, 0x16}, 2},
      {"revision 3", 3, {}, 0, {0x9E, 0x07, 0xE1, 0xD3, 0xD1, 0x66, 0x01, 0xDF, 0x14, 0x16}, 3},
      {"no extended MPI firmware region", 2, {0xE1, 0xE5}, 0, {0x9E, 0x07, 0xD3, 0xD1, 0x66, 0x01, 0xDF, 0x14, 0x16},
       std::nullopt},
      {"no component region", 2, everyComponentRegion, 522, {}, std::nullopt},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    AddBoard().Set("chipRevision", c.boardRevision);
    Offline();
    // One extended MPI firmware entry for each of revisions 2 and 3, told
    // apart by their bytes; every other entry is of revision 0.
    testkit::MbiSpec spec = testkit::TolanMbi(kBoard, 2);
    const std::size_t at = testkit::ComponentIndex(spec, 0xE1);
    testkit::MbiComponent forRevision3 = spec.components[at];
    forRevision3.bytes = testkit::VersionedComponent({3, 2, 0}, 3, 0x600);
    forRevision3.chipRevision = 3;
    spec.components[at].bytes = testkit::VersionedComponent({3, 2, 0}, 2, 0x600);
    spec.components[at].chipRevision = 2;
    spec.components.insert(spec.components.begin() + static_cast<std::ptrdiff_t>(at) + 1, forRevision3);
    WriteImage(testkit::BuildMbi(spec), "kf.mbi");
    nlohmann::json description = host_.Json();
    nlohmann::json kept = nlohmann::json::array();
    for (const nlohmann::json& region : description["boards"][0]["regions"]) {
      const auto number = static_cast<uint32_t>(std::stoul(region["region"].get<std::string>(), nullptr, 16));
      if (std::ranges::find(c.regionsLacking, number) == c.regionsLacking.end()) kept.push_back(region);
    }
    description["boards"][0]["regions"] = kept;
    testkit::HostBuilder::WriteJson(dir_, description);
    const Outcome outcome = RunAgain("kf.mbi");
    if (c.status == 0) {
      EXPECT_EQ(outcome.exitStatus, 0) << outcome.out;
      EXPECT_NE(outcome.out.find(kRebootMessage), std::string::npos) << outcome.out;
    } else {
      ExpectFailure(outcome, c.status, kBadComponentMessage);
    }
    EXPECT_EQ(WrittenRegions(), c.written) << outcome.out;
    if (c.extendedMpiFrom) {
      const Bytes written = testkit::ReadRegion(dir_, "kf", 0xE1);
      const Bytes component = testkit::VersionedComponent({3, 2, 0}, *c.extendedMpiFrom, 0x600);
      ASSERT_GE(written.size(), component.size());
      EXPECT_TRUE(std::equal(component.begin(), component.end(), written.begin()));
    }
  }
}

// Only the FC VPD regions that hold a VPD get the image's versions: a blank
// one is skipped quietly, one that is not a VPD is skipped and told, and so
// is one that cannot be written; none of them changes the result.
TEST_P(TolanUpdate, VpdRegionsThatCannotBeUpdatedChangeOnlyTheClosingMessage) {
  struct VpdCase {
    std::string name;
    std::optional<Bytes> vpd0;  // nothing: the board's VPD
    std::optional<testkit::Fault> fault;
    std::string message;
    std::vector<uint32_t> vpdWrites;
    std::string vpd1Version;  // its VV field afterwards
  };
  const std::string vpdError = "Flash update complete on this HBA with errors in version updates in VPD.\n";
  const std::vector<VpdCase> cases = {
      {"blank VPD 0", Bytes(0x400, 0xFF), std::nullopt, kRebootMessage, {0x16}, "FFV05.02.01"},
      {"VPD 0 without tags", Bytes(0x400, 0x5A), std::nullopt, vpdError, {0x16}, "FFV05.02.01"},
      {"VPD 1 not written", std::nullopt,
       testkit::Fault{.call = "SDUpdateOptionRomEx2", .status = kInvalidParameter, .region = 0x16}, vpdError,
       {0x14, 0x16}, "FFV05.01.01"},
  };
  for (const bool offline : {true, false}) {
    for (const VpdCase& c : cases) {
      SCOPED_TRACE(c.name + (offline ? ", offline" : ", online"));
      StartOver();
      AddBoard();
      if (offline) Offline();
      if (c.vpd0) ReplaceRegion(0x14, *c.vpd0);
      if (c.fault) host_.AddFault(*c.fault);
      const Outcome outcome = Update(testkit::BuildMbi(testkit::TolanMbi(kBoard, 2)));
      EXPECT_EQ(outcome.exitStatus, offline ? 0 : 201) << outcome.out;
      EXPECT_NE(outcome.out.find(c.message), std::string::npos) << outcome.out;
      std::vector<uint32_t> vpdWrites;
      std::ranges::copy_if(WrittenRegions(), std::back_inserter(vpdWrites),
                           [](uint32_t region) { return region == 0x14 || region == 0x16; });
      EXPECT_EQ(vpdWrites, c.vpdWrites) << outcome.out;
      if (c.vpd0) {
        EXPECT_EQ(testkit::ReadRegion(dir_, "kf", 0x14), *c.vpd0);
      }
      EXPECT_NE(SimStatus().out.find("VPD 0x16: checksum good, V1 \"01.00\", V3 \"09.01.02\", V4 \"01.00\", V5 "
                                     "\"01.00\", VV \"" + c.vpd1Version + "\""),
                std::string::npos)
          << SimStatus().out;
    }
  }
}

// The driver runs the online update only for capability 2, 4 or 8 and a
// library that activates online (from 1.28.x.122 on); otherwise the offline
// one, which opens no session.
TEST_P(TolanUpdate, CapabilityAndLibraryVersionChooseTheFlow) {
  struct RouteCase {
    std::optional<uint32_t> capability;  // nothing: the query fails
    std::string version;
    bool online;
  };
  const std::vector<RouteCase> cases = {
      {0, "2.0", false},         {1, "2.0", false},        {std::nullopt, "2.0", false}, {2, "1.28.6.121", false},
      {2, "1.27.99.500", false}, {2, "1.28.0.122", true},  {2, "1.29", true},            {4, "2.0", true},
      {8, "2.0", true},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE((c.capability ? std::to_string(*c.capability) : std::string("no capability")) + ", library " +
                 c.version);
    StartOver();
    testkit::PortBuilder& port = AddBoard(2);
    if (c.capability) {
      port.Set("flashUpdateCapabilities", *c.capability);
    } else {
      host_.AddFault({.call = "SDGetFlashUpdateCapabilities", .status = 0x20000066});
    }
    host_.Version(c.version);
    const Outcome outcome = Update(testkit::BuildMbi(testkit::TolanMbi(kBoard, 2)));
    EXPECT_EQ(outcome.exitStatus, c.online ? 201 : 0) << outcome.out;
    EXPECT_EQ(Calls("SDStartFlashUpdate").size(), c.online ? 1u : 0u);
    // Online writes set 1, the set the board does not run; offline set 1 too,
    // but without reading back aloud.
    EXPECT_EQ(outcome.out.find("Verifying Adapter") != std::string::npos, c.online) << outcome.out;
    EXPECT_EQ(BootedSet(), 1) << SimStatus().out;
  }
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
