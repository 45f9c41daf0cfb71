// kelvara-mbi as an administrator runs it on an image before flashing it: the
// table and the versions it holds, whether it fits a chip, and a clear refusal
// of a file that is cut short.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "harness.h"
#include "testkit/mbi.h"

namespace {

class MbiTool : public ::testing::TestWithParam<e2e::Build> {
 protected:
  // An Orin image for a board 1D6A:0242 (card type 1) as image.mbi, cut to
  // `keepBytes` when given.
  void WriteImage(std::size_t keepBytes = 0) {
    std::vector<uint8_t> file = testkit::BuildMbi(testkit::OrinMbi());
    if (keepBytes != 0) file.resize(keepBytes);
    testkit::WriteFile((dir_ / "image.mbi").string(), file);
  }
  e2e::Outcome Run(const std::vector<std::string>& args) { return e2e::RunTool(GetParam(), "kelvara-mbi", args, dir_); }

  std::filesystem::path dir_ = e2e::FreshTestDirectory();
};

void ExpectLines(const std::string& text, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\nin:\n" << text;
}

TEST_P(MbiTool, ShowsTheTableAndTheVersions) {
  WriteImage();
  const e2e::Outcome outcome = Run({"image.mbi"});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.err, "");
  ExpectLines(outcome.out, {
                               "File: image.mbi (293376 bytes)",
                               "ILT: signature CILT, table version 4, table length 360, 8 region entries, checksum good",
                               "Image version: 03.20.05",
                               "Timestamp: 2024-05-17 09:30",
                               "  Region  Offset      Length      Version     Card types  Chip revision",
                               "  0x07    0x00000200  0x00000610  3.02.00     0x0001      0x0000",
                               "  0x97    0x00046A00  0x00001000  4.07.10     0x0001      0x0058",
                               "  0x0001: 1D6A/D013/1D6A/0242",
                               "  0x07  boot code BIOS 3.02 FCode 3.02 EFI 3.02 (locator good)",
                               "  0x2E  boot code BIOS 4.16 PXE 4.16 EFI 4.16 (locator good)",
                               "  0x72  bootloader 4.07.02",
                               "  0x74  CNA firmware 4.06.09",
                               "Result: valid",
                           });
}

TEST_P(MbiTool, SaysWhetherTheImageFitsAChip) {
  WriteImage();
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::vector<std::string> out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"image.mbi", "--device", "0xD013", "--revision", "0x58"},
       0,
       {"Device 0xD013 (ISPD013), Orin, chip revision 0x58, subsystem 1D6A:0242 (card-type list)",
        "Card type 1: 8 components, 8 validated", "  FC BIOS 3.02", "  CNA firmware 4.07.10", "Result: valid"},
       ""},
      {{"image.mbi", "--device", "D013", "--revision", "84"},
       0,
       {"Card type 1: 8 components, 8 validated", "  CNA firmware 4.06.09"},
       ""},
      {{"image.mbi", "--device", "0xD013", "--revision", "0x5A"},
       1,
       {"Result: refused"},
       "kelvara-mbi: image.mbi: not valid for device 0xD013: no entry of region 0x97 is for chip revision 0x5A "
       "(status 505)\n"},
      {{"image.mbi", "--device", "0xD013", "--revision", "0x58", "--subsystem", "0x1D6A:0x0999"},
       1,
       {"Result: refused"},
       "kelvara-mbi: image.mbi: not valid for device 0xD013: the adapter (ssvid=0x1D6A ssdid=0x0999) is in no default "
       "card list (status 451)\n"},
      {{"image.mbi", "--device", "0xD016", "--revision", "0x58"},
       1,
       {},
       "kelvara-mbi: image.mbi: no card-type entry names device 0xD016; give --subsystem 0xVVVV:0xDDDD\n"},
      {{"image.mbi", "--device", "0xD00F"},
       1,
       {},
       "kelvara-mbi: image.mbi: device 0xD00F does not take a multi-boot image region by region (NBxx D011, NCxx "
       "D013, NDxx/KExx D016 D031 D01C D032 do)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + (c.args.size() > 4 ? c.args[4] : ""));
    const e2e::Outcome outcome = Run(c.args);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    ExpectLines(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST_P(MbiTool, RefusesAFileCutShortWithItsReason) {
  struct Case {
    std::size_t keep;
    std::string err;
  };
  const std::vector<Case> cases = {
      {0x30000,
       "kelvara-mbi: image.mbi: region 0x73 (entry 5) lies beyond the end of the file (0x25a00 + 0x20000 > "
       "0x30000)\n"},
      {100,
       "kelvara-mbi: image.mbi: the region table cannot be walked (9 entries with the timestamp, table length 360, "
       "file 100 bytes)\n"},
      {20, "kelvara-mbi: image.mbi: the file (20 bytes) is shorter than an ILT header\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    WriteImage(c.keep);
    const e2e::Outcome outcome = Run({"image.mbi"});
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(Run({"image.mbi", "--device", "0xD013", "--revision", "0x58"}).exitStatus, 1);
  }
  const e2e::Outcome missing = Run({"absent.mbi"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.err, "kelvara-mbi: absent.mbi: cannot open the file\n");
  EXPECT_EQ(Run({}).exitStatus, 2);
  EXPECT_EQ(Run({"image.mbi", "--revision", "3"}).exitStatus, 2);
}

TEST_P(MbiTool, Json) {
  WriteImage();
  const e2e::Outcome outcome = Run({"image.mbi", "--json", "--device", "0xD013", "--revision", "0x58"});
  ASSERT_EQ(outcome.exitStatus, 0) << outcome.err;
  const nlohmann::json json = nlohmann::json::parse(outcome.out);
  EXPECT_TRUE(json["valid"].get<bool>());
  EXPECT_EQ(json["ilt"]["regionEntries"], 8);
  ASSERT_EQ(json["regions"].size(), 8u);
  EXPECT_EQ(json["regions"][7]["region"], 0x97);
  EXPECT_EQ(json["regions"][7]["chipRevision"], 0x58);
  EXPECT_EQ(json["components"][0]["images"][1]["codeType"], "FCode");
  EXPECT_EQ(json["check"]["status"], 0);
  EXPECT_EQ(json["check"]["validated"], 8);
  EXPECT_EQ(json["check"]["versions"]["CNA firmware"], "4.07.10");

  WriteImage(0x30000);
  const e2e::Outcome cut = Run({"image.mbi", "--json"});
  EXPECT_EQ(cut.exitStatus, 1);
  const nlohmann::json refused = nlohmann::json::parse(cut.out);
  EXPECT_FALSE(refused["valid"].get<bool>());
  EXPECT_FALSE(refused["regions"][5]["withinFile"].get<bool>());
}

INSTANTIATE_TEST_SUITE_P(Builds, MbiTool, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
