// Board configuration files applied by the update-all command before the
// firmware, and /pbc: what a site sees on the console, and what reaches the
// flash (or does not).
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "testkit/board_config.h"
#include "testkit/pci_rom.h"
#include "testkit/sim_host.h"
#include "testkit/two_set_board.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;
using testkit::BoardConfigVersion;

// Ids and region numbers shared by the tests. kVendor is every board's subsystem vendor id, and
// the ssdids select the payload directory and the adapters.properties line. kPep, kFbc, kPreload
// and kNessa are the flash region numbers that each kind of block is read from and written to.
constexpr uint16_t kVendor = 0x1D6A;
constexpr uint16_t kKfSsdid = 0x0240;
constexpr uint16_t kOtherKfSsdid = 0x0241;
constexpr uint16_t kKeSsdid = 0x0177;
constexpr uint16_t kKdSsdid = 0x0178;
constexpr uint32_t kPep = 0xCF;
constexpr uint32_t kFbc = 0xBA;
constexpr uint32_t kPreload = 0x13;
constexpr uint32_t kNessa = 0x71;

// Written to adapters.properties before every run. Each line pairs one of the ssdids with kVendor
// and ends in TRUE.
const char* const kSupported =
    "0x0240,0x1D6A,ISPD01D,Test KFxx Board,TRUE\n"
    "0x0241,0x1D6A,ISPD01D,Other KFxx Board,TRUE\n"
    "0x0177,0x1D6A,ISPD01C,Test KExx Board,TRUE\n"
    "0x0178,0x1D6A,ISPD00F,Test KDxx Board,TRUE\n"
    "0x0260,0x1D6A,ISPD02E,Test KGxx Board,TRUE\n";

// The eight ids a Nessa board config file must match. A file with all-zero ids, or with only the
// last word changed, is refused (see ANessaFileForAnotherBoardIsRefused).
const std::array<uint32_t, 8> kKeBoardIds = {0x1D6A0177, 1, 2, 3, 4, 5, 6, 7};
// The two addresses in the KExx board's Nessa block; applying a file leaves them as they were.
const std::array<uint8_t, 6> kEvenMac = {0x00, 0x0E, 0x1E, 0x00, 0x00, 0x01};
const std::array<uint8_t, 6> kOddMac = {0x00, 0x0E, 0x1E, 0x00, 0x00, 0x02};

// A PEP block of the given version as a 0x1000-byte region padded with 0xFF. It serves both as
// factory contents and as the expected flash after a write.
std::vector<uint8_t> PepRegion(BoardConfigVersion version, uint16_t ssdid) {
  return testkit::PepBoardConfigFile(version, kVendor, ssdid).Bytes(0x1000, 0xFF);
}

// Each test runs once per Build. Its state lives in a fresh directory, which the simulated host is
// pointed at through CVSDM_SIM_HOST.
class BoardConfig : public ::testing::TestWithParam<Build> {
 protected:
  // A board of `count` ports with its chip and NVRAM subsystem ids and the
  // given region contents.
  testkit::BoardBuilder& AddBoard(const std::string& name, int ispType, uint16_t ssdid, uint32_t firstInstance,
                                  int count, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& regions) {
    // Each region's bytes go to a factory file in dir_, and the region is mapped to that file.
    // Ports get consecutive instances from firstInstance, share PCI bus firstInstance + 1 with
    // function i, and report the same ssdid live and in NVRAM. Example: firstInstance 2 and count
    // 2 give instances 2 and 3, with WWPNs 21:00:00:00:00:12:00:00 and 21:00:00:00:00:12:00:01.
    auto& board = host_.AddBoard(name);
    for (const auto& [number, bytes] : regions) {
      const std::string file = "factory-" + name + "-" + std::to_string(number) + ".bin";
      testkit::WriteFile((dir_ / file).string(), bytes);
      board.RegionFromFile(number, static_cast<uint32_t>(bytes.size()), file);
    }
    for (int i = 0; i < count; ++i) {
      const uint32_t instance = firstInstance + static_cast<uint32_t>(i);
      board.AddPort(instance, testkit::DeviceIdForIspType(ispType))
          .Pci(static_cast<uint16_t>(firstInstance + 1), 0, static_cast<uint16_t>(i))
          .SubsystemIds(kVendor, ssdid)
          .NvramSubsystemIds(kVendor, ssdid)
          .Model("Model-" + name)
          .Wwpn("21:00:00:00:00:" + std::to_string(10 + firstInstance) + ":00:0" + std::to_string(i))
          .Vpd(testkit::BuildVpd("Board", {{"SN", name}}));
    }
    return board;
  }
  // A two-port board of ISP type 25 whose PEP region holds a block of version `pep`.
  void AddKfBoard(const std::string& name, uint16_t ssdid, uint32_t firstInstance, BoardConfigVersion pep) {
    AddBoard(name, 25, ssdid, firstInstance, 2, {{kPep, PepRegion(pep, ssdid)}});
  }
  // The payload is stored under kVendor and `ssdid` as PEPKFBC.dat. The refusal patterns below
  // match its path as the directory x1D6Ax0240 followed by that name.
  void WritePep(const testkit::DataFileBuilder& file, uint16_t ssdid = kKfSsdid) {
    testkit::WritePayload(dir_, kVendor, ssdid, "PEPKFBC.dat", file.FileText());
  }

  Outcome RunKelvara(std::vector<std::string> args) {
    // The host is written before each run, so changes made between runs reach the simulator.
    // kelvara.properties is written only when missing, so a test's own contents survive. The
    // journal is cleared so that Writes sees this run's calls alone.
    host_.Write();
    e2e::WriteFile(dir_ / "adapters.properties", kSupported);
    if (!std::filesystem::exists(dir_ / "kelvara.properties")) e2e::WriteFile(dir_ / "kelvara.properties", "# none\n");
    testkit::ClearJournal(dir_);
    return e2e::Run(GetParam(), Invocation{std::move(args), dir_, {{"CVSDM_SIM_HOST", dir_.string()}}});
  }
  // Region writes in journal order: (instance, region).
  std::vector<std::pair<uint32_t, uint32_t>> Writes() {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& call : testkit::ReadJournal(dir_)) {
      if (call["call"].get<std::string>().rfind("SDUpdate", 0) != 0) continue;
      writes.emplace_back(call.value("instance", 0u), call.value("region", 0u));
    }
    return writes;
  }
  std::vector<uint8_t> Flash(const std::string& board, uint32_t region) {
    return testkit::ReadRegion(dir_, board, region);
  }

  // host_ is initialised from dir_, so dir_ must stay declared before it.
  std::filesystem::path dir_ = e2e::FreshTestDirectory();
  testkit::HostBuilder host_{dir_};
};

// The two KFxx boards differ only in ssdid, so the one payload matches KF01 alone. KD01's firmware
// update runs in the same command, which shows the order of the two.
TEST_P(BoardConfig, UpdateAllWritesThePepBoardConfigBeforeTheFirmwareAndOnlyWhereItMatches) {
  AddKfBoard("KF01", kKfSsdid, 0, {1, 0, 0, 0});
  AddKfBoard("KF02", kOtherKfSsdid, 2, {1, 0, 0, 0});
  // A KDxx board whose firmware the same run updates.
  auto& kd = AddBoard("KD01", 12, kKdSsdid, 4, 1, {});
  // KD01 gets regions 0x07 and 0x01 of 0x80000 bytes and a 1 MB window region 0xFF.
  kd.Regions({{0x07, 0x80000}, {0x01, 0x80000}, testkit::RegionLayout{.number = 0xFF, .size = 0x100000, .window = true}});
  testkit::RomImageSpec bios = testkit::CommonBios(0xD00F);
  testkit::RomImageSpec fcode = testkit::FCode(0xD00A);
  fcode.revision = 0x040C;
  testkit::RomImageSpec efi = testkit::Efi(0xD00A);
  efi.revision = 0x0601;
  testkit::WriteFile((dir_ / "kd.bin").string(),
                     testkit::MultibootImage(testkit::RomChain({bios, fcode, efi}), testkit::FirmwareImage("KD")));
  // Maps the KDxx ssdid to kd.bin, so the update-all run has a firmware image for KD01.
  e2e::WriteFile(dir_ / "kelvara.properties", "0x0178,0x1d6a,kd,3.40,6.01,4.12,8.07.00,kd.bin,0.00.00\n");
  // The file leaves the vendor id to the adapter.
  WritePep(testkit::PepBoardConfigFile({1, 2, 0, 0}, 0, kKfSsdid));

  Outcome outcome = RunKelvara({});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.out << outcome.err;
  // find returning 0 means the PEP lines open the output, ahead of anything the firmware update
  // prints.
  EXPECT_EQ(outcome.out.find("Updating PEP Board Config of HBA instance 0 - Model-KF01...\n"
                             "Successful, please reboot for the change to take effect.\n"),
            0u)
      << outcome.out;
  EXPECT_EQ(outcome.out.find("PEP Board Config of HBA instance 2"), std::string::npos);
  EXPECT_NE(outcome.out.find("Info: Updates completed successfully (1 out of 1).\n"), std::string::npos);

  const auto writes = Writes();
  ASSERT_FALSE(writes.empty());
  // The PEP write comes first and happens exactly once for KF01, although that board has instances
  // 0 and 1. Every later write belongs to KD01's instance 4.
  EXPECT_EQ(writes.front(), (std::pair<uint32_t, uint32_t>{0, kPep}));
  EXPECT_EQ(std::count(writes.begin(), writes.end(), std::pair<uint32_t, uint32_t>{0, kPep}), 1);
  // begin() + 1 is valid only because of the ASSERT_FALSE above.
  EXPECT_TRUE(std::all_of(writes.begin() + 1, writes.end(), [](const auto& w) { return w.first == 4; }));
  EXPECT_EQ(Flash("KF01", kPep), PepRegion({1, 2, 0, 0}, kKfSsdid));
  // KF02 counts as untouched when its region reads back empty or still holds its factory block.
  const std::vector<uint8_t> untouched = Flash("KF02", kPep);
  EXPECT_TRUE(untouched.empty() || untouched == PepRegion({1, 0, 0, 0}, kOtherKfSsdid));
}

// One run of the decision table: the file's version, whether --force is passed, the console text
// before any warning, and whether the PEP region gets written.
struct DecisionCase {
  BoardConfigVersion file;
  bool force;
  std::string out;
  bool written;
};

TEST_P(BoardConfig, PepVersionDecisionWithAndWithoutForce) {
  const std::string updated =
      "Updating PEP Board Config of HBA instance 0 - Model-KF01...\n"
      "Successful, please reboot for the change to take effect.\n";
  const DecisionCase cases[] = {
      {{1, 2, 3, 5}, false, updated, true},
      {{1, 2, 3, 4}, false,
       "Update not needed. The PEP board config version of HBA 0 (Model-KF01) is the same as version of this file.\n",
       false},
      {{1, 2, 2, 9}, false,
       "Update not needed. The PEP board config version of HBA 0 (Model-KF01) is newer than the version of this file.\n",
       false},
      {{1, 2, 2, 9}, true, updated, true},
      {{1, 2, 3, 4}, true, updated, true},
  };
  AddKfBoard("KF01", kKfSsdid, 0, {1, 2, 3, 4});
  for (const DecisionCase& c : cases) {
    // Labels failures with the version's `test` member and whether the case is forced.
    SCOPED_TRACE(std::to_string(c.file.test) + (c.force ? " forced" : ""));
    std::filesystem::remove_all(dir_ / "flash");
    WritePep(testkit::PepBoardConfigFile(c.file, kVendor, kKfSsdid));
    Outcome outcome = RunKelvara(c.force ? std::vector<std::string>{"--force"} : std::vector<std::string>{});
    // Everything from the first "Warning" on is cut off before comparing.
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find("Warning")), c.out);
    EXPECT_EQ(!Writes().empty(), c.written);
    // A written case leaves the file's version in flash; a skipped one leaves the factory 1.2.3.4.
    EXPECT_EQ(Flash("KF01", kPep), PepRegion(c.written ? c.file : BoardConfigVersion{1, 2, 3, 4}, kKfSsdid));
  }
}

struct RefusalCase {
  const char* name;
  std::string text;
  std::string out;  // a pattern: the payload's path differs between the builds
};

TEST_P(BoardConfig, RefusedFilesLeaveTheFlashAlone) {
  AddKfBoard("KF01", kKfSsdid, 0, {1, 0, 0, 0});
  // A regex of any prefix, the directory x1D6Ax0240, one separator character of any kind, and the
  // file name with its dot escaped.
  const std::string path = ".*x1D6Ax0240.PEPKFBC\\.dat";
  testkit::DataFileBuilder tooLong = testkit::PepBoardConfigFile({1, 2, 0, 0}, kVendor, kKfSsdid);
  // The text given for the 8-byte board description field is longer than eight characters.
  tooLong.Text("Board description", 8, "longer than eight");
  const RefusalCase cases[] = {
      {"another board's file", testkit::PepBoardConfigFile({1, 2, 0, 0}, kVendor, kOtherKfSsdid).FileText(),
       "Incorrect file for HBA instance 0 - Model-KF01 \\(ssvid or ssvid\\)!\n"},
      {"another signature", testkit::PepBoardConfigFile({1, 2, 0, 0}, kVendor, kKfSsdid, 0x4D414349).FileText(),
       "Incorrect PEP board config file for HBA instance 0 - Model-KF01!\n"},
      {"an empty file", "", "File " + path + " appears to be corrupted!\n"},
      {"a text longer than its field", tooLong.FileText(), "Selected file has invalid data \\(" + path + "\\)!\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::WritePayload(dir_, kVendor, kKfSsdid, "PEPKFBC.dat", c.text);
    Outcome outcome = RunKelvara({});
    EXPECT_EQ(outcome.exitStatus, 1);
    const std::string out = outcome.out.substr(0, outcome.out.find("Warning"));
    // regex_match requires the whole cut output to match, so any extra line before the warning
    // fails the case.
    EXPECT_TRUE(std::regex_match(out, std::regex(c.out))) << out;
    EXPECT_TRUE(Writes().empty());
  }
}

// The payload carries zero ids, and the flash check after the forced run shows that kVendor and
// kKgSsdid were written into it.
TEST_P(BoardConfig, AKgxxPepBoardConfigIsWrittenOnlyWithForceAndPersonalised) {
  constexpr uint16_t kKgSsdid = 0x0260;
  const auto block = [](BoardConfigVersion version, uint16_t ssvid, uint16_t ssdid) {
    // Factory region and payload share this signature and 0x140 data bytes; only their version and
    // ids differ.
    return testkit::HeaderBlock(0x4D414349, version, ssvid, ssdid, 0x140);
  };
  AddBoard("KG01", 27, kKgSsdid, 0, 1, {{kPep, block({1, 0, 0, 0}, kVendor, kKgSsdid).Bytes(0x1000, 0xFF)}});
  testkit::WritePayload(dir_, kVendor, kKgSsdid, "PEPKFBC.dat", block({1, 1, 0, 0}, 0, 0).FileText());

  // The KGxx block's version is not read from the adapter: it may be newer.
  Outcome standard = RunKelvara({});
  EXPECT_EQ(standard.out.substr(0, standard.out.find("Warning")),
            "Update not needed. The PEP board config version of HBA 0 (Model-KG01) is newer than the version of this "
            "file.\n");
  EXPECT_TRUE(Writes().empty());

  Outcome forced = RunKelvara({"--force"});
  EXPECT_EQ(forced.out.substr(0, forced.out.find("Warning")),
            "Updating PEP Board Config of HBA instance 0 - Model-KG01...\n"
            "Successful, please reboot for the change to take effect.\n");
  // The written region is the file's version with the board's ids, padded to 0x1000 bytes with
  // 0xFF.
  EXPECT_EQ(Flash("KG01", kPep), block({1, 1, 0, 0}, kVendor, kKgSsdid).Bytes(0x1000, 0xFF));
}

TEST_P(BoardConfig, PreloadAndFcFilesAreValidatedBeforeTheyAreWritten) {
  AddBoard("KF01", 25, kKfSsdid, 0, 1,
           {{kFbc, testkit::FcBoardConfigFile({3, 0, 0, 0}, kVendor, kKfSsdid).Bytes(0x2000, 0xFF)},
            {kPreload, testkit::FwPreloadFile(25, {2, 0, 0, 0}, kVendor, kKfSsdid).Bytes(0x1000, 0xFF)}});
  testkit::DataFileBuilder badChecksum = testkit::FwPreloadFile(25, {2, 1, 0, 0}, kVendor, kKfSsdid);
  // Overwriting the 32-bit value at offset 24 makes the file fail its checksum check.
  badChecksum.SetValue(24, 0x12345678);
  const std::string path = ".*x1D6Ax0240.CKFFWA\\.dat";
  // A checksum field of 0 gets the same message as a wrong checksum. A table built for generation
  // 24 is refused as incorrect input on this type-25 board.
  const RefusalCase cases[] = {
      {"a preload table with a wrong checksum", badChecksum.FileText(),
       "Selected file has incorrect checksum \\(" + path + "\\)!\n"},
      {"a preload table with a checksum of 0",
       testkit::FwPreloadFile(25, {2, 1, 0, 0}, kVendor, kKfSsdid).SetValue(8, 0).FileText(),
       "Selected file has incorrect checksum \\(" + path + "\\)!\n"},
      {"another generation's preload table", testkit::FwPreloadFile(24, {2, 1, 0, 0}, kVendor, kKfSsdid).FileText(),
       "Incorrect input data file for HBA instance 0 - Model-KF01 !\n"},
      {"a preload table for another board", testkit::FwPreloadFile(25, {2, 1, 0, 0}, kVendor, 0x0241).FileText(),
       "Incorrect file for HBA instance 0 - Model-KF01 \\(ssvid or ssvid\\)!\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::WritePayload(dir_, kVendor, kKfSsdid, "CKFFWA.dat", c.text);
    Outcome outcome = RunKelvara({});
    const std::string out = outcome.out.substr(0, outcome.out.find("Warning"));
    EXPECT_TRUE(std::regex_match(out, std::regex(c.out))) << out;
    EXPECT_TRUE(Writes().empty());
  }
  // Removing the preload payload leaves only the FC file for the runs below; its directory is the
  // one the patterns above match.
  std::filesystem::remove(dir_ / "x1D6Ax0240" / "CKFFWA.dat");

  const std::pair<testkit::DataFileBuilder, std::string> fcCases[] = {
      {testkit::FcBoardConfigFile({3, 1, 0, 0}, kVendor, 0x0241),
       "Incorrect file for HBA instance 0 - Model-KF01 (ssvid or ssvid)!\n"},
      {testkit::FcBoardConfigFile({2, 9, 0, 0}, kVendor, kKfSsdid),
       "Update not needed. The FC board config version of HBA 0 (Model-KF01) is newer than the version of this "
       "file.\n"},
  };
  for (const auto& [file, out] : fcCases) {
    testkit::WritePayload(dir_, kVendor, kKfSsdid, "CKFFBC.dat", file.FileText());
    Outcome outcome = RunKelvara({});
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find("Warning")), out);
    EXPECT_TRUE(Writes().empty());
  }
  Outcome forced = RunKelvara({"--force"});
  EXPECT_EQ(forced.out.substr(0, forced.out.find("Warning")),
            "Updating FC board config of HBA instance 0 (Model-KF01)...\n"
            "Successful, please reboot for the change to take effect.\n");
  EXPECT_EQ(Flash("KF01", kFbc), testkit::FcBoardConfigFile({2, 9, 0, 0}, kVendor, kKfSsdid).Bytes(0x2000, 0xFF));
}

// KF02's PEP region is blank, and KD01 has no PEP region at all.
TEST_P(BoardConfig, PbcShowsTheVersionOfEveryKfxxPort) {
  AddKfBoard("KF01", kKfSsdid, 0, {1, 2, 3, 4});
  // An all-0xFF region yields no readable version.
  AddBoard("KF02", 25, kOtherKfSsdid, 2, 1, {{kPep, std::vector<uint8_t>(0x1000, 0xFF)}});
  AddBoard("KD01", 12, kKdSsdid, 3, 1, {{0x01, std::vector<uint8_t>(0x1000, 0xFF)}});
  Outcome outcome = RunKelvara({"/pbc"});
  // Ports in serial-number order; a KDxx port shows nothing.
  EXPECT_EQ(outcome.out,
            "HBA 0 (Model-KF01): PEP board cfg version=1.2.3.4\n"
            "HBA 1 (Model-KF01): PEP board cfg version=1.2.3.4\n"
            "Unable to read PEP board cfg version of HBA instance 2 Model-KF02\n");
  EXPECT_EQ(outcome.exitStatus, 1);  // the last port's
  EXPECT_TRUE(Writes().empty());
}

// One run applies every kind to two boards. The PEP and preload messages appear once for KF01, at
// instance 0, while the Nessa block is reported for both KExx instances, 2 and 3. The FC block is
// written for instance 0 and reported as not needed for instance 1.
TEST_P(BoardConfig, EveryKindIsAppliedToItsBoards) {
  AddBoard("KF01", 25, kKfSsdid, 0, 2,
           {{kPep, PepRegion({1, 0, 0, 0}, kKfSsdid)},
            {kFbc, testkit::FcBoardConfigFile({3, 0, 0, 0}, kVendor, kKfSsdid, 0x27534C55).Bytes(0x2000, 0xFF)},
            {kPreload, testkit::FwPreloadFile(25, {2, 0, 0, 0}, kVendor, kKfSsdid).Bytes(0x1000, 0xFF)}});
  AddBoard("KE01", 24, kKeSsdid, 2, 2,
           {{kNessa, testkit::NessaBlock(kKeBoardIds, 1, kEvenMac, kOddMac)},
            {kPreload, testkit::FwPreloadFile(24, {1, 0, 0, 0}, kVendor, kKeSsdid).Bytes(0x3000, 0xFF)}});
  WritePep(testkit::PepBoardConfigFile({1, 1, 0, 0}, kVendor, kKfSsdid));
  testkit::WritePayload(dir_, kVendor, kKfSsdid, "CKFFBC.dat",
                        testkit::FcBoardConfigFile({3, 1, 0, 0}, 0, 0xFFFF, 0x27534C55).FileText());
  testkit::WritePayload(dir_, kVendor, kKfSsdid, "CKFFWA.dat",
                        testkit::FwPreloadFile(25, {2, 1, 0, 0}, kVendor, kKfSsdid).FileText());
  testkit::WritePayload(dir_, kVendor, kKeSsdid, "BCKExx.DAT",
                        testkit::NessaBoardConfigFile(kKeBoardIds, 9).FileText());
  testkit::WritePayload(dir_, kVendor, kKeSsdid, "FWANDxxB.DAT",
                        testkit::FwPreloadFile(24, {1, 0, 1, 0}, kVendor, kKeSsdid).FileText());

  Outcome outcome = RunKelvara({});
  const std::string out = outcome.out.substr(0, outcome.out.find("Warning"));
  EXPECT_EQ(out,
            "Updating PEP Board Config of HBA instance 0 - Model-KF01...\n"
            "Successful, please reboot for the change to take effect.\n"
            "Updating Board Config parameters of HBA instance 2 - Model-KE01...\n"
            "Success\n"
            "Updating Board Config parameters of HBA instance 3 - Model-KE01...\n"
            "Success\n"
            "Updating firmware preload table of HBA instance 2 - Model-KE01...\n"
            "Successful, please reboot for the change to take effect.\n"
            "Updating firmware preload table of HBA instance 0 - Model-KF01...\n"
            "Successful, please reboot for the change to take effect.\n"
            "Updating FC board config of HBA instance 0 (Model-KF01)...\n"
            "Successful, please reboot for the change to take effect.\n"
            "FC board config update of HBA 1 (Model-KF01) not needed.\n");
  EXPECT_EQ(outcome.exitStatus, 1);

  EXPECT_EQ(Flash("KF01", kFbc), testkit::FcBoardConfigFile({3, 1, 0, 0}, kVendor, kKfSsdid, 0x27534C55)
                                     .Bytes(0x2000, 0xFF));
  EXPECT_EQ(Flash("KF01", kPreload), testkit::FwPreloadFile(25, {2, 1, 0, 0}, kVendor, kKfSsdid).Bytes(0x1000, 0xFF));
  // The Nessa block takes the file's settings and keeps the board's addresses.
  EXPECT_EQ(Flash("KE01", kNessa), testkit::NessaBlock(kKeBoardIds, 9, kEvenMac, kOddMac));

  // A second run finds every versioned kind up to date.
  Outcome second = RunKelvara({});
  // The second run prints no PEP or preload update, while the FC board config is reported at the
  // same version.
  EXPECT_EQ(second.out.find("Updating PEP"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("Updating firmware preload"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("Update not needed. The FC board config version of HBA 0 (Model-KF01) is the same as "
                            "version of this file.\n"),
            std::string::npos)
      << second.out;
}

// A KGxx board uses the FC board config copy its aux status selects; the file
// is applied to that copy, and the other is left alone.
TEST_P(BoardConfig, AKgxxFcFileIsAppliedToTheCopyInForce) {
  constexpr uint16_t kKgSsdid = 0x0260;
  const testkit::MbiAdapterIds ids{0xD025, kVendor, kKgSsdid};
  for (const uint8_t inForce : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE("copy in force " + std::to_string(inForce));
    // Each copy gets its own directory and a host rebuilt on it. host_ must be reassigned after
    // dir_, because the builder is constructed from the directory.
    dir_ = e2e::FreshTestDirectory() / ("copy-" + std::to_string(inForce));
    std::filesystem::create_directories(dir_);
    host_ = testkit::HostBuilder(dir_);
    const std::vector<uint8_t> old = testkit::FcBoardConfigFile({2, 0, 0, 0}, kVendor, kKgSsdid).Bytes(0x2000, 0xFF);
    testkit::AddRookBoard(host_, "KG01", ids, {.model = "Model-KG01", .boardConfigInForce = inForce, .boardConfig = old});
    testkit::WritePayload(dir_, kVendor, kKgSsdid, "CKFFBC.dat",
                          testkit::FcBoardConfigFile({2, 1, 0, 0}, 0, 0xFFFF).FileText());
    const Outcome outcome = RunKelvara({});
    EXPECT_NE(outcome.out.find("Updating FC board config of HBA instance 0 (Model-KG01)...\n"), std::string::npos)
        << outcome.out;
    const uint32_t inForceRegion = inForce == 2 ? 0x10B : kFbc;
    const uint32_t otherRegion = inForce == 2 ? kFbc : 0x10B;
    // Exactly one write, and it goes to the copy in force.
    EXPECT_EQ(Writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, inForceRegion}}));
    EXPECT_EQ(Flash("KG01", inForceRegion),
              testkit::FcBoardConfigFile({2, 1, 0, 0}, kVendor, kKgSsdid).Bytes(0x2000, 0xFF));
    // Afterwards the other copy differs from the new in-force contents.
    EXPECT_NE(Flash("KG01", otherRegion), Flash("KG01", inForceRegion));
    // The version compared is the copy in force's: a second run has nothing to do.
    const Outcome second = RunKelvara({});
    EXPECT_EQ(second.out.find("Updating FC board config"), std::string::npos) << second.out;
  }
}

TEST_P(BoardConfig, ANessaFileForAnotherBoardIsRefused) {
  AddBoard("KE01", 24, kKeSsdid, 0, 1, {{kNessa, testkit::NessaBlock(kKeBoardIds, 1, kEvenMac, kOddMac)}});
  const std::array<uint32_t, 8> zeroIds{};
  // An all-zero id array, and one that differs from kKeBoardIds only in its last word, are refused
  // with the same message.
  for (const auto& ids : {zeroIds, std::array<uint32_t, 8>{0x1D6A0177, 1, 2, 3, 4, 5, 6, 8}}) {
    testkit::WritePayload(dir_, kVendor, kKeSsdid, "BCKExx.DAT", testkit::NessaBoardConfigFile(ids, 9).FileText());
    Outcome outcome = RunKelvara({});
    EXPECT_EQ(outcome.out.substr(0, outcome.out.find("Warning")),
              "Incorrect Board Config file for HBA instance 0 - Model-KE01!\n");
    EXPECT_TRUE(Writes().empty());
  }
}

// Every test is instantiated once per build returned by e2e::Builds and named by e2e::BuildName.
INSTANTIATE_TEST_SUITE_P(Builds, BoardConfig, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
