// Converged network adapters of the three generations updated end to end from
// a multi-boot image: every region of the generation's sequence written with
// its component (read back from the simulated flash), the versions in VPD,
// the final message and status, the refusals that write nothing, a region
// write failing in the middle, and /b by WWPN with a family filter.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "formats/checksum.h"
#include "formats/vpd_format.h"
#include "formats/vpd_update.h"
#include "harness.h"
#include "testkit/image_status.h"
#include "testkit/mbi.h"
#include "testkit/sim_host.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;

// Every region in a board's layout gets this size unless a test shrinks it. A written region must
// read back at this size and be more than 0x1000 bytes larger than its component.
constexpr uint32_t kRegionSize = 0x40000;
// The status each SDUpdateOptionRomEx2 call reports when the writes leave the adapter without a
// reset; with it, /b ends with status 201.
constexpr uint32_t kResetDisabled = 0x20000100;

// One generation as a test sees it.
struct Generation {
  const char* name;
  uint16_t deviceId;
  uint16_t ssdid;
  uint16_t chipRevision;
  const char* family;                   // the /b filter
  // Compared with the region order in the journal, so the order here matters.
  std::vector<uint16_t> written;        // the regions written, in order
  std::vector<uint32_t> vpdRegions;     // VPD regions the update rewrites
  // Builds the generation's image spec from the adapter ids and chip revision; the first
  // generation ignores the revision.
  std::function<testkit::MbiSpec(const testkit::MbiAdapterIds&, uint16_t)> image;
  const char* progress;                 // the progress lines of a full update
  int midFailureRegion;                 // a region whose write fails in the middle
  const char* midFailureMessage;
  int midFailureStatus;
  std::vector<int> waitsMs;  // after each region write, after the loop, between the VPD steps
};

// A mid-sequence failure counts the regions written before the failing one. Orin's 0x70 is the
// fourth of seven, giving "3 of 7", and Nessa's 0x70 is the fifth of ten, giving "4 of 10". The
// first generation fails on its third region, 0x45, and reports the write error instead.
std::vector<Generation> Generations() {
  return {
      {"FirstGeneration", 0xD011, 0x0230, 0, "--NBxx", {0x2E, 0x41, 0x45, 0x40, 0x07, 0x01}, {0x14, 0x16, 0x2C, 0x2D},
       [](const testkit::MbiAdapterIds& ids, uint16_t) { return testkit::FirstGenerationMbi(ids); },
       "Updating Adapter NIC Boot Code... Success\n"
       "Updating Adapter NIC MPI Config Parameters... Success\n"
       "Updating Adapter NIC EDC FW... Success\n"
       "Updating Adapter NIC MPI FW... Success\n"
       "Updating Adapter FCoE Boot Code... Success\n"
       "Updating Adapter FW... Success\n"
       "Updating Adapter FCoE VPD... Success\n"
       "Updating Adapter NIC VPD... Success\n",
       0x45, "Flash update failed on this HBA (Instance 0) with error (0x20000064) (Write failed)!", 457,
       {1000, 1000, 1000, 11000, 2000, 1000, 1000}},
      {"Orin", 0xD013, 0x0242, 0x58, "--NCxx", {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x97}, {0x81},
       [](const testkit::MbiAdapterIds& ids, uint16_t revision) { return testkit::OrinMbi(ids, revision); },
       "Updating Adapter FCoE Boot Code... Success\n"
       "Updating Adapter iSCSI Boot Code... Success\n"
       "Updating Adapter NIC Boot Code... Success\n"
       "Updating Adapter CRBInit... Success\n"
       "Updating Adapter BootLoader... Success\n"
       "Updating Adapter PEGTune ... Success\n"
       "Updating Adapter FW... Success\n"
       "Updating Adapter VPD... Success\n",
       0x70, "Unable to complete flash update on HBA Instance 0. Not all regions updated (3 of 7).", 34,
       {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000}},
      {"Nessa", 0xD016, 0x0250, 0x10, "--NDxx", {0x07, 0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xA4, 0x01, 0x97},
       {0x81, 0x14, 0x16},
       [](const testkit::MbiAdapterIds& ids, uint16_t revision) { return testkit::NessaMbi(ids, revision); },
       "Updating Adapter FC Boot Code... Success\n"
       "Updating Adapter NIC Boot Code... Success\n"
       "Updating Adapter FCoE Boot Code... Success\n"
       "Updating Adapter iSCSI Boot Code... Success\n"
       "Updating Adapter CRBInit... Success\n"
       "Updating Adapter BootLoader... Success\n"
       "Updating Adapter PEGTune ... Success\n"
       "Updating Adapter FCoE FW... Success\n"
       "Updating Adapter FC FW... Success\n"
       "Updating Adapter NIC/CNA FW... Success\n"
       "Updating Adapter Flash Memo Block... Success\n"
       "Updating Adapter NIC/CNA VPD... Success\n"
       "Updating Adapter FC VPD... Success\n"
       "Updating Adapter FC VPD... Success\n",
       0x70, "Unable to complete flash update on HBA Instance 0. Not all regions updated (4 of 10).", 34,
       {5000, 5000, 5000, 10000, 5000, 5000, 5000, 5000, 5000, 5000, 10000, 5000, 5000}},
  };
}

// Four uppercase hex digits after "0x": 0xD011 gives "0xD011" and 0x0230 gives "0x0230". substr(2)
// drops the prefix; substr(3) also drops a leading zero, giving "230".
std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Looks the keyword up with a 64-byte limit, returns "<missing>" when it is absent, and cuts the
// value at its first NUL.
std::string VpdText(const std::vector<uint8_t>& vpd, const char* keyword) {
  std::string value;
  if (mbi::FindVpdField(vpd, keyword, 64, value) != mbi::kVpdFieldFound) return "<missing>";
  return value.substr(0, value.find('\0'));
}

// Each test runs for every pair of build and generation.
class CnaUpdate : public ::testing::TestWithParam<std::tuple<Build, Generation>> {
 protected:
  const Generation& Gen() const { return std::get<1>(GetParam()); }
  testkit::MbiAdapterIds Ids() const { return {Gen().deviceId, 0x1D6A, Gen().ssdid}; }

  void SetUp() override { WriteSiteFiles(); }

  // A fresh host directory for one more case of a table.
  void NewHost() {
    dir_ = e2e::FreshTestDirectory() / std::to_string(++hosts_);
    std::filesystem::create_directories(dir_);
    host_.emplace(dir_);
    WriteSiteFiles();
  }

  // For the first generation this line reads "0x0230,0x1D6A,ISPD011,Test CNA Board,TRUE". The
  // kelvara.properties line names cna.mbi at 3.20.05, newer than the 03.01.00 the board's VPD
  // starts with. spec_ is rebuilt for the generation as well.
  void WriteSiteFiles() {
    e2e::WriteFile(dir_ / "adapters.properties", Hex4(Gen().ssdid) + ",0x1D6A,ISP" + Hex4(Gen().deviceId).substr(2) +
                                                     ",Test CNA Board,TRUE\n");
    e2e::WriteFile(dir_ / "kelvara.properties",
                   "# SSDID,SSVID,Description,BIOS,EFI,FCode,Firmware,Image,MBI\n" + Hex4(Gen().ssdid) +
                       ",0x1d6a,cna,0.00,0.00,0.00,0.00.00,cna.mbi,3.20.05\n");
    spec_ = Gen().image(Ids(), Gen().chipRevision);
  }

  // A one-port board with every region of the generation, its VPD regions
  // holding a VPD image of an older multi-boot version.
  // `smallRegion` gets `smallSize` bytes (0: left out of the layout).
  testkit::BoardBuilder& AddBoard(uint32_t smallRegion = 0, uint32_t smallSize = 0,
                                  const std::string& driverVersion = "9.4.2.0") {
    // With smallRegion 0, no written region matches, since none is numbered 0, so every region
    // gets kRegionSize. Example: smallRegion 0x73 with smallSize 0 drops Orin's 0x73 from the
    // layout.
    std::vector<testkit::RegionLayout> regions;
    for (uint16_t region : Gen().written) {
      if (region == smallRegion && smallSize == 0) continue;
      regions.push_back({region, region == smallRegion ? smallSize : kRegionSize});
    }
    testkit::BoardBuilder& board = host_->AddBoard("cna").Regions(regions);
    std::vector<std::pair<std::string, std::string>> fields = {
        {"SN", "CNA0001"}, {"V1", "01.00"}, {"V3", "01.00.00"}, {"V4", "01.00"}, {"V5", "01.00"}, {"RM", "030100"}};
    // Only generations other than the first carry a VV field.
    if (Gen().deviceId != 0xD011) fields.emplace_back("VV", "FFV03.01.00");
    const std::vector<uint8_t> vpd = testkit::BuildVpdSections("CNA Board", fields, {}, 0x200);
    // Each VPD region gets 0x400 bytes holding the same older VPD image that the port reports.
    for (uint32_t region : Gen().vpdRegions) testkit::AddRegionWithContents(*host_, board, region, 0x400, vpd);
    // Nessa boards also get memo block region 0xDF.
    if (Gen().deviceId == 0xD016) {
      testkit::AddRegionWithContents(*host_, board, 0xDF, 0x1000, testkit::MemoBlockRegion({}, 0x1000));
    }
    // /b selects the port by this WWPN. In the /b test, the driver version decides whether the
    // writes reset the adapter.
    board.AddPort(0, Gen().deviceId)
        .SubsystemIds(0x1D6A, Gen().ssdid)
        .NvramSubsystemIds(0x1D6A, Gen().ssdid)
        .Model("CNA-" + std::string(Gen().name))
        .Wwpn("21:00:00:0e:1e:00:00:01")
        .Set("chipRevision", Gen().chipRevision)
        .Set("driver", {{"version", driverVersion}})
        .Vpd(vpd);
    return board;
  }

  void WriteImage(const std::vector<uint8_t>& bytes) { testkit::WriteFile((dir_ / "cna.mbi").string(), bytes); }

  Outcome RunKelvara(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    host_->Write();
    testkit::ClearJournal(dir_);
    env["CVSDM_SIM_HOST"] = dir_.string();
    return e2e::Run(std::get<0>(GetParam()), Invocation{std::move(args), dir_, env});
  }

  // The prefix test also matches SDUpdateOptionRomEx2, the call the faults are set on.
  std::vector<uint32_t> WrittenRegions() {
    std::vector<uint32_t> regions;
    for (const auto& call : testkit::ReadJournal(dir_)) {
      if (call["call"].get<std::string>().rfind("SDUpdateOptionRom", 0) == 0) {
        regions.push_back(call["region"].get<uint32_t>());
      }
    }
    return regions;
  }

  // Every written region holds its component, then (boot code) the
  // time-stamped ILT whose words sum to zero, then 0xFF.
  void ExpectRegionsHoldTheImage() {
    for (uint16_t region : Gen().written) {
      SCOPED_TRACE(Hex4(region));
      const std::vector<uint8_t>& component = spec_.components.at(testkit::ComponentIndex(spec_, region)).bytes;
      const std::vector<uint8_t> flash = testkit::ReadRegion(dir_, "cna", region);
      ASSERT_EQ(flash.size(), kRegionSize);
      // Leaves room behind the component for the table and some padding.
      ASSERT_LT(component.size() + 0x1000, flash.size());
      std::size_t end = component.size();
      // For boot-code regions only the image length byte at offset 2 is compared with the
      // component. The table after the component must start with "CILT" and sum to zero, and the
      // 0xFF check starts after it.
      const bool bootCode = region == 0x07 || region == 0x2E || region == 0x4F || region == 0xA2;
      if (bootCode) {
        EXPECT_EQ(flash[2], component[2]) << "image length";
        // Bytes 6 and 7 of the table, little-endian: 0x20 and 0x00 mean a 32-byte table, summed as
        // 16 words.
        const uint16_t tableLength = static_cast<uint16_t>(flash[end + 6] | flash[end + 7] << 8);
        EXPECT_EQ(std::string(flash.begin() + static_cast<std::ptrdiff_t>(end),
                              flash.begin() + static_cast<std::ptrdiff_t>(end + 4)),
                  "CILT");
        EXPECT_EQ(mbi::HLPR_Sum16(std::span(flash).subspan(end, tableLength), tableLength / 2), 0);
        end += tableLength;
      } else {
        EXPECT_TRUE(std::equal(component.begin(), component.end(), flash.begin()));
      }
      EXPECT_TRUE(std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(end), flash.end(),
                              [](uint8_t b) { return b == 0xFF; }));
    }
  }

  std::filesystem::path dir_ = e2e::FreshTestDirectory();
  std::optional<testkit::HostBuilder> host_{std::in_place, dir_};
  testkit::MbiSpec spec_;
  // Counts NewHost calls to name the subdirectories.
  int hosts_ = 0;
};

// The first run's output is compared whole; the run exits 0 and writes the sequence. Every VPD
// region then carries the image's version and a valid checksum. A second run finds the adapter
// current, exits 1 and writes nothing.
TEST_P(CnaUpdate, UpdateAllWritesTheSequenceAndTheVpdThenFindsNothingToDo) {
  AddBoard();
  WriteImage(testkit::BuildMbi(spec_));

  Outcome first = RunKelvara({});
  EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_EQ(first.out, "Validating Flash Image File... Success\n"
                       "Info: Updating Flash on HBA instance 0 - CNA-" + std::string(Gen().name) +
                           ". Please wait...\n" + Gen().progress +
                           "Flash update complete. Changes have been saved to all ports of this HBA.\n"
                           "You must reboot in order for the changes to become effective.\n"
                           "Info: Updates completed successfully (1 out of 1).\n");
  EXPECT_EQ(first.err, "");
  std::vector<uint32_t> expected(Gen().written.begin(), Gen().written.end());
  std::vector<uint32_t> writes = WrittenRegions();
  // Region writes first, then the memo block and the VPD regions.
  ASSERT_GE(writes.size(), expected.size());
  EXPECT_EQ(std::vector<uint32_t>(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(expected.size())),
            expected);
  ExpectRegionsHoldTheImage();
  for (uint32_t region : Gen().vpdRegions) {
    SCOPED_TRACE(region);
    const std::vector<uint8_t> vpd = testkit::ReadRegion(dir_, "cna", region);
    EXPECT_EQ(mbi::verifyVpdChecksum(vpd, vpd.size()), 0);
    EXPECT_EQ(VpdText(vpd, "RM"), "032005");
    if (region == 0x81) {
      EXPECT_EQ(VpdText(vpd, "VV"), "FFV03.20.05");
    }
    // In the first generation's VPD regions 0x14 and 0x16, V3 must hold the firmware version
    // "05.03.12".
    if (Gen().deviceId == 0xD011 && (region == 0x14 || region == 0x16)) {
      EXPECT_EQ(VpdText(vpd, "V3"), "05.03.12") << "the RISC firmware";
    }
  }

  Outcome second = RunKelvara({});
  EXPECT_EQ(second.exitStatus, 1) << second.out << second.err;
  EXPECT_EQ(second.out, "Info: HBA 0 - CNA-" + std::string(Gen().name) +
                            " does not need to be upgraded.\nInfo: No updates required.\n");
  EXPECT_TRUE(WrittenRegions().empty());
}

// A bad file or a region too small for its component: refused after the
// validation, before any region is written.
TEST_P(CnaUpdate, RefusalsWriteNothing) {
  const bool orin = Gen().deviceId == 0xD013;
  const std::string model = "CNA-" + std::string(Gen().name);
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>(testkit::MbiSpec)> image;
    uint32_t smallRegion;
    std::string message;
    bool applies;
  };
  const std::vector<Case> cases = {
      {"card type",
       [&](testkit::MbiSpec) {
         // An image for ssdid + 1 belongs to another card. The message names the adapter's own
         // ssdid: for 0x0230, Hex4(...).substr(3) gives "230", so the text reads "ssdid=0x230".
         return testkit::BuildMbi(Gen().image({Gen().deviceId, 0x1D6A, static_cast<uint16_t>(Gen().ssdid + 1)},
                                              Gen().chipRevision));
       },
       0, "Incorrect flash image for HBA instance 0 (" + model + ")(ssdid=0x" + Hex4(Gen().ssdid).substr(3) +
              " ssvid=0x1d6a)!",
       true},
      {"chip revision",
       [&](testkit::MbiSpec) { return testkit::BuildMbi(Gen().image(Ids(), 0x60)); }, 0,
       "Incorrect flash image (Adapter chip revision does not match with image chip revision)!",
       Gen().deviceId != 0xD011},
      {"region too long", [](testkit::MbiSpec spec) { return testkit::BuildMbi(spec); }, Gen().written.back(),
       "does not fit in the adapter's region", true},
      {"truncated file",
       [](testkit::MbiSpec spec) {
         // Half a file is refused as an incorrect flash image.
         std::vector<uint8_t> file = testkit::BuildMbi(spec);
         file.resize(file.size() / 2);
         return file;
       },
       0, "Incorrect flash image", true},
      // A file of 128 KB asks for the whole option ROM, not for every region.
      {"request for the whole option rom",
       [](testkit::MbiSpec spec) {
         // With this minimum size, only an image of exactly 0x20000 bytes is kept; any other size
         // becomes an empty file.
         spec.minimumSize = 0x20000;
         std::vector<uint8_t> file = testkit::BuildMbi(spec);
         return file.size() == 0x20000 ? file : std::vector<uint8_t>{};
       },
       0, "Unable to complete flash update on HBA Instance 0. Not all regions updated (0 of 10).",
       Gen().deviceId == 0xD016},
      {"region missing from the layout", [](testkit::MbiSpec spec) { return testkit::BuildMbi(spec); }, 0x73,
       "Unable to complete flash update on HBA Instance 0. Only 6 of 7 regions can be updated; nothing written.", orin},
  };
  for (const Case& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.name);
    NewHost();
    // The missing-region case passes size 0, which drops 0x73 from the layout. Every other case
    // passes 0x100, which shrinks only the region it names; a case naming 0 shrinks nothing.
    const bool missing = std::string(c.name) == "region missing from the layout";
    AddBoard(c.smallRegion, missing ? 0 : 0x100);
    WriteImage(c.image(spec_));
    Outcome outcome = RunKelvara({});
    EXPECT_EQ(outcome.exitStatus, 2) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find(c.message), std::string::npos) << outcome.out;
    // No "Updating Adapter" line means no region step began.
    EXPECT_EQ(outcome.out.find("Updating Adapter"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("All HBAs that need to be updated failed to be updated (0 out of 1)!"),
              std::string::npos);
    EXPECT_TRUE(WrittenRegions().empty());
  }
}

// A region write that fails stops the sequence: the regions before it stay
// written, the ones after it are not tried.
TEST_P(CnaUpdate, ARegionWriteFailingInTheMiddle) {
  AddBoard();
  // Gives the fault status the text "Write failed", which the first generation's message quotes.
  host_->ErrorText(0x20000064, "Write failed");
  // The fault is set for midFailureRegion only, so the writes before it succeed.
  host_->AddFault({.call = "SDUpdateOptionRomEx2", .status = 0x20000064,
                   .region = static_cast<uint32_t>(Gen().midFailureRegion)});
  WriteImage(testkit::BuildMbi(spec_));

  Outcome outcome = RunKelvara({});
  EXPECT_EQ(outcome.exitStatus, 2) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find(std::string(Gen().midFailureMessage) + "\n"), std::string::npos) << outcome.out;
  // No VPD step follows the failed write.
  EXPECT_EQ(outcome.out.find("VPD..."), std::string::npos) << outcome.out;
  const auto failing = std::ranges::find(Gen().written, Gen().midFailureRegion);
  // The failing attempt is journaled too, so the expected writes run up to and including it.
  std::vector<uint32_t> expected(Gen().written.begin(), failing + 1);
  EXPECT_EQ(WrittenRegions(), expected);
}

// /b by WWPN with a family filter: the reboot wording and 201 when the writes
// left the adapter alone (0x20000100), the plain wording and 0 when they reset
// it; another family's filter skips the port.
TEST_P(CnaUpdate, SelectedByWwpnWithAFamilyFilter) {
  AddBoard();
  WriteImage(testkit::BuildMbi(spec_));
  // The dashed uppercase WWPN must match the port's "21:00:00:0e:1e:00:00:01".
  const std::vector<std::string> args = {"/b", "21-00-00-0E-1E-00-00-01", "cna.mbi", Gen().family};

  Outcome written = RunKelvara(args);
  EXPECT_EQ(written.exitStatus, 201) << written.out << written.err;
  EXPECT_NE(written.out.find("Flash update complete. Changes have been saved to all ports of this HBA.\nYou must "
                             "reboot in order for the changes to become effective.\n"),
            std::string::npos)
      << written.out;
  // On this run, every Ex2 call in the journal reports kResetDisabled.
  for (const auto& call : testkit::JournalCalls(testkit::ReadJournal(dir_), "SDUpdateOptionRomEx2")) {
    EXPECT_EQ(call["status"].get<uint32_t>(), kResetDisabled);
  }

  NewHost();
  AddBoard(0, 0, "9.1.8.0");  // a driver that lets the writes reset the adapter
  WriteImage(testkit::BuildMbi(spec_));
  Outcome reset = RunKelvara(args);
  EXPECT_EQ(reset.exitStatus, 0) << reset.out << reset.err;
  // When the adapter is reset, the output ends on the "saved to all ports" line, without the
  // reboot line.
  EXPECT_TRUE(reset.out.ends_with("VPD... Success\nFlash update complete. Changes have been saved to all ports of "
                                  "this HBA.\n"))
      << reset.out;

  // A filter for another family: --NDxx for Orin and --NCxx for the other two, whose own filters
  // are --NBxx and --NDxx.
  const char* other = Gen().deviceId == 0xD013 ? "--NDxx" : "--NCxx";
  Outcome skipped = RunKelvara({"/b", "21-00-00-0E-1E-00-00-01", "cna.mbi", other});
  // A mismatched family is skipped with status 19 and writes no region.
  EXPECT_EQ(skipped.exitStatus, 19);
  EXPECT_EQ(skipped.out, "Skipping flash update on HBA 0 - CNA-" + std::string(Gen().name) +
                             ". MBI file does not match with hardware type!\n");
  EXPECT_TRUE(WrittenRegions().empty());
}

// The waits after each region write and the VPD steps, read from the trace;
// the image named by a path of more than 260 characters, kept whole.
TEST_P(CnaUpdate, WaitsAndALongImagePath) {
  AddBoard();
  std::string relative;
  while (relative.size() < 240) relative += "a-directory-of-a-long-path/";
  relative += "the-image-of-the-board.mbi";
  ASSERT_GT(relative.size(), 260u);
  std::filesystem::create_directories((dir_ / relative).parent_path());
  testkit::WriteFile((dir_ / relative).string(), testkit::BuildMbi(spec_));

  // With -trace, the run writes hpkelvara.log into its directory, which the test reads below.
  Outcome outcome = RunKelvara({"/b", "21-00-00-0E-1E-00-00-01", relative, Gen().family, "-trace"});
  EXPECT_EQ(outcome.exitStatus, 201) << outcome.out << outcome.err;
  const std::string trace = e2e::ReadFile(dir_ / "hpkelvara.log");
  std::vector<int> waits;
  // Each "OSSSleep: " marker is followed by a millisecond count, read 10 characters on (the
  // marker's length). The counts, in trace order, must equal waitsMs.
  for (std::size_t at = trace.find("OSSSleep: "); at != std::string::npos; at = trace.find("OSSSleep: ", at + 1)) {
    waits.push_back(std::stoi(trace.substr(at + 10)));
  }
  EXPECT_EQ(waits, Gen().waitsMs) << trace;
}

// Test names join build and generation, e.g. "LinuxOrin"; any build other than Linux is named
// Windows.
INSTANTIATE_TEST_SUITE_P(Builds, CnaUpdate, ::testing::Combine(::testing::ValuesIn(e2e::Builds()),
                                                               ::testing::ValuesIn(Generations())),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param) == Build::Linux ? "Linux" : "Windows") +
                                  std::get<1>(param.param).name;
                         });

}  // namespace
