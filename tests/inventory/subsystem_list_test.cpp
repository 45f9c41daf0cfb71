/*
 * Tests the adapter subsystem list readers. It covers the plain-text reader, the enciphered
 * reader, and LoadSubSystemList, which reads the enciphered form and falls back to plain text when
 * that reading fails. It also covers PopulateSubSystemData on single lines and lookup by subsystem
 * device and vendor id. Each test writes its file into a fresh ScratchDir, and where trace text is
 * checked, LogCapture opens the trace file in that directory first. Classify reduces a lookup to
 * absent, present but unsupported, or supported, so each table row states only the outcome it
 * expects.
 */
#include "inventory/subsystem_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scratch.h"

namespace {

using inventory::SubSystemEntry;
using inventory::SubSystemList;
using inventory_test::LogCapture;
using inventory_test::ScratchDir;
using testing::HasSubstr;

// Copies the characters as raw bytes with no terminator, the form the cipher and parse functions
// take.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

enum class Expect { kAbsent, kUnsupported, kSupported };

struct Lookup {
  uint16_t ssdid;
  uint16_t ssvid;
  Expect expect;
};

Expect Classify(const SubSystemList& list, const Lookup& lookup) {
  const SubSystemEntry* entry =
      inventory::FindSubSystemInSubSystemList(list, lookup.ssdid, lookup.ssvid);
  if (entry == nullptr) return Expect::kAbsent;
  return entry->IsSupported() ? Expect::kSupported : Expect::kUnsupported;
}

struct PlainCase {
  const char* name;
  std::string text;
  std::vector<Lookup> lookups;
  std::size_t entries;
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

// A valid five-field line used as the baseline in many cases; its fifth field is TRUE, so the
// entry is supported.
const std::string kBoard = "0x0170,0x1D6A,ISPD00F,Some Board,TRUE\n";

// The rows fix these rules. Ids match only as exact upper-case text. Lines with three commas or
// fewer are dropped, and empty fields between adjacent commas vanish. A fifth field of NOT TRUE
// counts as supported, while true and 123456TRUE do not. Duplicate lines are all kept, and lookup
// returns the first. Commas are counted only in the first 255 characters: with 240 d's the fourth
// comma is the 259th character, so the line is dropped. A 2047-character run of # is read apart
// from the kBoard that follows it.
std::vector<PlainCase> PlainCases() {
  return {
      {"ExactCaseHexMatches", kBoard, {{0x0170, 0x1D6A, Expect::kSupported}}, 1},
      {"LowerCaseHexDoesNotMatch",
       "0x0170,0x1d6a,ISPD00F,Some Board,TRUE\n",
       {{0x0170, 0x1D6A, Expect::kAbsent}},
       1},
      {"ThreeCommaLinesAreIgnored",
       "a,b,c,d\n0x0171,0x1D6A,ISPD00F,Board\n\n# comment\n" + kBoard,
       {{0x0170, 0x1D6A, Expect::kSupported}, {0x0171, 0x1D6A, Expect::kAbsent}},
       1},
      {"SupportedNeedsUpperCaseTrue",
       "0x0001,0x1D6A,ISP,Board,FALSE\n0x0002,0x1D6A,ISP,Board,true\n0x0003,0x1D6A,ISP,Board,"
       "NOT TRUE,FALSE\n",
       {{0x0001, 0x1D6A, Expect::kUnsupported},
        {0x0002, 0x1D6A, Expect::kUnsupported},
        {0x0003, 0x1D6A, Expect::kSupported}},
       3},
      {"AdjacentCommasCountAsOne",
       ",0x0170,,0x1D6A,,,ISPD00F,Some Board,,TRUE\n",
       {{0x0170, 0x1D6A, Expect::kSupported}},
       1},
      {"FirstMatchWins",
       "0x0170,0x1D6A,ISP,First,FALSE\n" + kBoard,
       {{0x0170, 0x1D6A, Expect::kUnsupported}},
       2},
      {"TrueCutAwayWithItsField",
       "0x0170,0x1D6A,ISP,Board,123456TRUE\n",
       {{0x0170, 0x1D6A, Expect::kUnsupported}},
       1},
      {"CommasCountedOnlyInTheFirst255Characters",
       "0x0170,0x1D6A,ISP," + std::string(240, 'd') + ",TRUE\n",
       {{0x0170, 0x1D6A, Expect::kAbsent}},
       0},
      {"LineLongerThan2047ContinuesAsTheNextLine",
       std::string(2047, '#') + kBoard,
       {{0x0170, 0x1D6A, Expect::kSupported}},
       1},
      {"LastLineWithoutLineEnd",
       "0x0170,0x1D6A,ISPD00F,Some Board,TRUE",
       {{0x0170, 0x1D6A, Expect::kSupported}},
       1},
  };
}

class PlainReaderTest : public testing::TestWithParam<PlainCase> {};

// The entry count is checked as well as the lookups, which tells a dropped line apart from a kept
// line that fails to match.
TEST_P(PlainReaderTest, ReadsTheFile) {
  const PlainCase& c = GetParam();
  ScratchDir dir;
  const std::optional<SubSystemList> list =
      inventory::BuildSubSystemListFromFile(dir.Write("adapters.properties", c.text));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), c.entries);
  for (const Lookup& lookup : c.lookups) {
    EXPECT_EQ(Classify(*list, lookup), lookup.expect) << std::hex << lookup.ssdid;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, PlainReaderTest, testing::ValuesIn(PlainCases()),
                         inventory_test::CaseName<PlainReaderTest::ParamType>);

// The ISP field of 12 I's keeps 9 characters, and the 200-character description keeps 127. The
// last field keeps its line end, and missing sixth and seventh fields default to FALSE. With 6 as
// the second argument, the five-field line is rejected. The eight-field line is accepted, and its
// eighth field is dropped, leaving g as field7.
TEST(SubSystemEntryTest, FieldsAreCutToTheirLimitsAndDefaulted) {
  const std::string line =
      "0x0170,0x1D6A," + std::string(12, 'I') + "," + std::string(200, 'D') + ",TRUE\n";
  const std::optional<SubSystemEntry> entry = inventory::PopulateSubSystemData(line, 5);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->isp, std::string(9, 'I'));
  EXPECT_EQ(entry->description, std::string(127, 'D'));
  EXPECT_EQ(entry->supported, "TRUE\n");
  EXPECT_EQ(entry->field6, "FALSE");
  EXPECT_EQ(entry->field7, "FALSE");

  EXPECT_FALSE(inventory::PopulateSubSystemData(line, 6).has_value());
  const std::optional<SubSystemEntry> seven =
      inventory::PopulateSubSystemData("a,b,c,d,e,f,g,h\n", 6);
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->field6, "f");
  EXPECT_EQ(seven->field7, "g");
}

TEST(PlainReaderFailureTest, LineMissingAFieldIsSkippedWithItsTrace) {
  ScratchDir dir;
  LogCapture log(dir);
  log.OpenTrace();
  const std::string path =
      dir.Write("adapters.properties", "a,b,c,d\n0x0170,0x1D6A,,,,ISP,Board\n" + kBoard);
  const std::optional<SubSystemList> list = inventory::BuildSubSystemListFromFile(path);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().description, "Some Board");
  EXPECT_THAT(log.Trace(),
              HasSubstr(": BuildSubSystemListFromFile: Failed to build adapter subsystem list from "
                        "file " +
                        path + " line 2!\n"));
}

// A missing file makes all three readers return nullopt rather than an empty list, and the plain
// reader's trace names the path.
TEST(PlainReaderFailureTest, MissingFileGivesNoList) {
  ScratchDir dir;
  LogCapture log(dir);
  log.OpenTrace();
  const std::string path = dir.Path("adapters.properties");
  EXPECT_FALSE(inventory::BuildSubSystemListFromFile(path).has_value());
  EXPECT_FALSE(inventory::BuildSubSystemListFromEncryptedFile(path).has_value());
  EXPECT_FALSE(inventory::LoadSubSystemList(path).has_value());
  EXPECT_THAT(log.Trace(), HasSubstr(": BuildSubSystemListFromFile: Cannot open the adapter "
                                     "properties file " +
                                     path + " !\n"));
}

// Both lines have six or more fields, which the enciphered reader needs from its first line; the
// second line's seventh field is the last on its line.
const std::string kSixFieldBoards =
    "0x0170,0x1D6A,ISPD00F,Some Board,TRUE,FALSE\n"
    "0x0171,0x1D6A,ISPD00F,Other Board,FALSE,FALSE,EXTRA\n";

// The output is a whole number of 8-byte blocks and does not contain the id text in the clear.
// Both the enciphered reader and LoadSubSystemList must recover both entries, and the last field
// keeps its line end.
TEST(EncipheredReaderTest, ReadsWhatTheEncipheringWrote) {
  ScratchDir dir;
  const std::vector<uint8_t> file = inventory::EncipherSubSystemList(Bytes(kSixFieldBoards));
  ASSERT_EQ(file.size() % 8, 0u);
  EXPECT_EQ(std::string(file.begin(), file.end()).find("0x0170"), std::string::npos);
  const std::string path = dir.Write("adapters.properties", file);

  for (const std::optional<SubSystemList>& list :
       {inventory::BuildSubSystemListFromEncryptedFile(path), inventory::LoadSubSystemList(path)}) {
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ(Classify(*list, {0x0170, 0x1D6A, Expect::kSupported}), Expect::kSupported);
    EXPECT_EQ(Classify(*list, {0x0171, 0x1D6A, Expect::kUnsupported}), Expect::kUnsupported);
    EXPECT_EQ(list->at(1).description, "Other Board");
    EXPECT_EQ(list->at(1).field7, "EXTRA\n");
  }
}

struct EncipheredCase {
  const char* name;
  std::string text;
  std::size_t droppedTailBytes;        // cut from the enciphered file
  std::optional<std::size_t> entries;  // nullopt: the enciphered reading fails
  bool lineFails;                      // some line, padding included, is rejected
};

void PrintTo(const EncipheredCase& c, std::ostream* os) { *os << c.name; }

// board is 35 bytes, so enciphering pads it to 40. The 5 zero bytes then decipher as an extra
// line, which fails and is traced but skipped because an accepted line came first. other is
// exactly 32 bytes, so no padding line appears. A failing first line fails the whole read.
// Dropping 3 bytes from 88 leaves 85, which is zero-filled instead of rejected.
std::vector<EncipheredCase> EncipheredCases() {
  const std::string board = "0x0170,0x1D6A,ISP,Board,TRUE,FALSE\n";  // 35 bytes
  const std::string other = "0x0171,0x1D6A,ISP,Board,TRUE,FA\n";     // 32 bytes
  return {
      {"BlockAlignedTextHasNoPaddingLine", other, 0, 1, false},
      {"PaddingLineAfterAcceptedLinesIsSkipped", board, 0, 1, true},
      {"FailingLineAfterAnAcceptedOneIsSkipped", board + "bad,line\n" + other, 0, 2, true},
      {"FirstLineWithFiveFieldsFailsTheWhole", kBoard + board, 0, std::nullopt, true},
      {"FirstLineCommentFailsTheWhole", "# adapters\n" + board, 0, std::nullopt, true},
      {"LengthNotAMultipleOfEightIsZeroFilled", board + other + "# end of list\n", 3, 2, true},
      {"EmptyFileGivesAnEmptyList", "", 0, 0, false},
  };
}

class EncipheredReaderCaseTest : public testing::TestWithParam<EncipheredCase> {};

TEST_P(EncipheredReaderCaseTest, ReadsTheFile) {
  const EncipheredCase& c = GetParam();
  std::vector<uint8_t> file = inventory::EncipherSubSystemList(Bytes(c.text));
  // Shortening the enciphered bytes before writing them stands for a truncated file.
  file.resize(file.size() - c.droppedTailBytes);
  ScratchDir dir;
  LogCapture log(dir);
  log.OpenTrace();
  const std::optional<SubSystemList> list =
      inventory::BuildSubSystemListFromEncryptedFile(dir.Write("adapters.properties", file));
  ASSERT_EQ(list.has_value(), c.entries.has_value());
  if (list) {
    EXPECT_EQ(list->size(), *c.entries);
  }
  // Parsing the same bytes in memory must give exactly what the file reader gave, including
  // nullopt on failure.
  EXPECT_EQ(inventory::ParseEncipheredSubSystemList(file), list);
  EXPECT_EQ(log.Trace().find(": BuildSubSystemListFromEncryptedFile: Error encountered when "
                             "reading buffer!\n") != std::string::npos,
            c.lineFails);
}

INSTANTIATE_TEST_SUITE_P(Files, EncipheredReaderCaseTest, testing::ValuesIn(EncipheredCases()),
                         inventory_test::CaseName<EncipheredReaderCaseTest::ParamType>);

TEST(LoadSubSystemListTest, FallsBackToPlainTextWhenTheEncipheredReadingFails) {
  ScratchDir dir;
  // A plain file fails the enciphered reading at its first line.
  const std::optional<SubSystemList> plain =
      inventory::LoadSubSystemList(dir.Write("plain.properties", "a,b,c,d\n" + kBoard));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(Classify(*plain, {0x0170, 0x1D6A, Expect::kSupported}), Expect::kSupported);

  // An enciphered file whose first line has five fields is read as plain text,
  // which finds no adapter line in the cipher text.
  const std::string fiveFields = dir.Write(
      "five.properties", inventory::EncipherSubSystemList(Bytes(kBoard + kSixFieldBoards)));
  EXPECT_FALSE(inventory::BuildSubSystemListFromEncryptedFile(fiveFields).has_value());
  const std::optional<SubSystemList> fallback = inventory::LoadSubSystemList(fiveFields);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(Classify(*fallback, {0x0170, 0x1D6A, Expect::kSupported}), Expect::kAbsent);
}

// Lookup takes the SSDID first, so the swapped call finds nothing. The trace prints the SSVID
// before the SSDID, in upper-case hex.
TEST(FindSubSystemTest, TracesTheMatch) {
  ScratchDir dir;
  LogCapture log(dir);
  log.OpenTrace();
  const SubSystemList list = inventory::ParseSubSystemListText(Bytes(kBoard), "adapters");
  ASSERT_NE(inventory::FindSubSystemInSubSystemList(list, 0x0170, 0x1D6A), nullptr);
  EXPECT_EQ(inventory::FindSubSystemInSubSystemList(list, 0x1D6A, 0x0170), nullptr);
  EXPECT_THAT(log.Trace(),
              HasSubstr(": FindSubSystemInSubSystemList: Found SSVID: 0x1D6A SSDID 0x0170.\n"));
}

// Deciphering returns the text zero-padded to the next multiple of 8, 38 bytes to 40 here; the
// padding is not stripped.
TEST(DecipherSubSystemListTest, GivesThePaddedTextBack) {
  const std::vector<uint8_t> text = Bytes(kBoard);
  std::vector<uint8_t> padded = text;
  padded.resize((text.size() + 7) / 8 * 8, 0);
  EXPECT_EQ(inventory::DecipherSubSystemList(inventory::EncipherSubSystemList(text)), padded);
}

}  // namespace
