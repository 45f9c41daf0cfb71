// The flash control file reader and the lookup of an adapter's line.
#include "driver/flash_control_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.h"

namespace update {
// Readable failures: one entry as the file would spell it.
void PrintTo(const FlashCtrEntry& e, std::ostream* os) {
  // Joins version parts with dots, so {9, 10, 2} prints as "9.10.2" and leading zeros from the
  // file text do not appear.
  auto v = [](const auto& numbers) {
    std::string text;
    for (const uint8_t n : numbers) text += (text.empty() ? "" : ".") + std::to_string(n);
    return text;
  };
  *os << "{" << e.ssdid << "," << e.ssvid << "," << e.description << "," << v(e.biosVersion) << ","
      << v(e.efiVersion) << "," << v(e.fcodeVersion) << "," << v(e.firmwareVersion) << "," << e.imageFileName
      << "," << v(e.mbiVersion) << "}";
}
}  // namespace update

namespace {

using update::FlashCtrEntry;
using update::FlashCtrVersionList;

// One line of the file, field by field; Text() joins them.
struct Line {
  // The defaults spell out DefaultEntry(); tests change single fields to build their variations.
  std::string ssdid = "0x0170";
  std::string ssvid = "0x1D6A";
  std::string description = "KD2600";
  std::string bios = "3.40";
  std::string efi = "7.12";
  std::string fcode = "4.12";
  std::string firmware = "9.10.02";
  std::string image = "kd2600.bin";
  std::string mbi = "3.20.5";

  // separator and end let cases use tabs or CR LF, drop the final line end, or append extra fields
  // such as ",extra,1.2.3\n".
  std::string Text(const std::string& separator = ",", const std::string& end = "\n") const {
    return ssdid + separator + ssvid + separator + description + separator + bios + separator + efi + separator +
           fcode + separator + firmware + separator + image + separator + mbi + end;
  }
};

// The entry that Line{} stands for.
FlashCtrEntry DefaultEntry() {
  // Versions hold the numeric parts of the text, so "9.10.02" becomes {9, 10, 2}.
  FlashCtrEntry e;
  e.ssdid = "0x0170";
  e.ssvid = "0x1D6A";
  e.description = "KD2600";
  e.biosVersion = {3, 40};
  e.efiVersion = {7, 12};
  e.fcodeVersion = {4, 12};
  e.firmwareVersion = {9, 10, 2};
  e.imageFileName = "kd2600.bin";
  e.mbiVersion = {3, 20, 5};
  return e;
}

// Starts from DefaultEntry() and applies edit, so a case states only the fields that differ.
template <typename Edit>
FlashCtrEntry DefaultEntryWith(Edit edit) {
  FlashCtrEntry e = DefaultEntry();
  edit(e);
  return e;
}

// EXPECT rather than ASSERT: a wrong read status is reported, and the list read so far is still
// returned for comparison.
FlashCtrVersionList Parse(const std::string& text) {
  std::istringstream in(text);
  FlashCtrVersionList list;
  EXPECT_EQ(update::ReadFlashCtrEntries(in, list), update::kFlashCtrRead);
  return list;
}

TEST(FlashControlFile, RoundTripsEveryFieldOfEveryLine) {
  // Edge values: spaces inside the description and the image path, a 255 part, and all-zero
  // versions. expected2 leaves bios and mbi at their defaults, which must equal the parsed "0.00"
  // and "0.0.0".
  Line second;
  second.ssdid = "0x0001";
  second.ssvid = "0x103C";
  second.description = "Board with spaces";
  second.bios = "0.00";
  second.efi = "255.99";
  second.fcode = "1.0";
  second.firmware = "10.00.255";
  second.image = "dir/sub dir/image.bin";
  second.mbi = "0.0.0";
  const FlashCtrVersionList list = Parse(Line{}.Text() + second.Text());

  FlashCtrEntry expected2;
  expected2.ssdid = "0x0001";
  expected2.ssvid = "0x103C";
  expected2.description = "Board with spaces";
  expected2.efiVersion = {255, 99};
  expected2.fcodeVersion = {1, 0};
  expected2.firmwareVersion = {10, 0, 255};
  expected2.imageFileName = "dir/sub dir/image.bin";
  EXPECT_EQ(list, (FlashCtrVersionList{DefaultEntry(), expected2}));
}

struct ReaderCase {
  const char* name;
  std::string text;
  FlashCtrVersionList expected;
};

std::vector<ReaderCase> ReaderCases() {
  const std::string line = Line{}.Text();
  // The 44 characters before the image name plus 210 make 254, so the first piece ends with the
  // image name. ",3.20.5\n" is then read as a line of its own, whose leading comma is skipped.
  const std::string image210(210, 'i');
  Line longLine;  // 44 characters before the image name, so the piece ends with it
  longLine.image = image210;
  return {
      {"CommentsAndBlankLinesAreSkipped", "; note\n   # note\n\n \t \r\n" + line + "#" + line, {DefaultEntry()}},
      {"RunsOfSeparatorsCountAsOne", ",,0x0170,,0x1D6A,\t,KD2600,3.40,7.12,,4.12,9.10.02,kd2600.bin,3.20.5,,\n",
       {DefaultEntry()}},
      {"AnEmptyFieldShiftsTheLaterOnesLeft", "0x0170,0x1D6A,KD2600,,7.12,4.12,9.10.02,kd2600.bin,3.20.5\n",
       {DefaultEntryWith([](FlashCtrEntry& e) {
         // After the empty bios field, "7.12" fills bios and "9.10.02" fills the two-part fcode as
         // {9, 10}. "kd2600.bin" has no digits, so firmware is zero, "3.20.5" becomes the image
         // name, and mbi is missing.
         e.biosVersion = {7, 12};
         e.efiVersion = {4, 12};
         e.fcodeVersion = {9, 10};
         e.firmwareVersion = {0, 0, 0};
         e.imageFileName = "3.20.5";
         e.mbiVersion = {0, 0, 0};
       })}},
      {"TabsAndCarriageReturnsSeparate",
       Line{}.Text("\t", "\r\n") + "0x0171\t0x1D6A\tKD\t1.0\t1.0\t1.0\t1.0.0\tkd.bin\r\n",
       {DefaultEntry(), [] {
          // This line has only eight fields, so mbiVersion keeps its default.
          FlashCtrEntry e;
          e.ssdid = "0x0171";
          e.ssvid = "0x1D6A";
          e.description = "KD";
          e.biosVersion = e.efiVersion = e.fcodeVersion = {1, 0};
          e.firmwareVersion = {1, 0, 0};
          e.imageFileName = "kd.bin";
          return e;
        }()}},
      {"LastLineNeedsNoLineEnd", Line{}.Text(",", ""), {DefaultEntry()}},
      {"LeadingSpacesBelongToTheFirstField", "  " + line,
       {DefaultEntryWith([](FlashCtrEntry& e) { e.ssdid = "  0x0170"; })}},
      {"ImageNameLosesSurroundingSpaces",
       "0x0170,0x1D6A,KD2600,3.40,7.12,4.12,9.10.02,  kd 2600.bin   ,3.20.5\n",
       {DefaultEntryWith([](FlashCtrEntry& e) { e.imageFileName = "kd 2600.bin"; })}},
      {"NumbersAreKeptModulo256", "0x0170,0x1D6A,KD2600,300.2,256.257,4.12,999.511.258,kd2600.bin,99999999999\n",
       {DefaultEntryWith([](FlashCtrEntry& e) {
         // Worked numbers: 300 % 256 = 44, 256 gives 0, 257 gives 1, 999 % 256 = 231, 511 % 256 =
         // 255, and 258 % 256 = 2.
         e.biosVersion = {44, 2};
         e.efiVersion = {0, 1};
         e.firmwareVersion = {231, 255, 2};
         // A single-part mbi fills only the first part; the others stay 0.
         e.mbiVersion = {static_cast<uint8_t>(99999999999ull % 256), 0, 0};
       })}},
      {"VersionFieldsAreCutTo11Characters",
       "0x0170,0x1D6A,KD2600,3.40,7.12,4.12,1.2.345678901,kd2600.bin,3.20.5\n",
       {DefaultEntryWith([](FlashCtrEntry& e) { e.firmwareVersion = {1, 2, static_cast<uint8_t>(3456789 % 256)}; })}},
      {"PartsWithoutDigitsAndMissingPartsAreZero",
       "0x0170,0x1D6A,KD2600,x.5,7,4.12b,9.10.02.7,kd2600.bin,3..5\n",
       {DefaultEntryWith([](FlashCtrEntry& e) {
         e.biosVersion = {0, 5};
         e.efiVersion = {7, 0};
         e.fcodeVersion = {4, 12};
         e.mbiVersion = {3, 0, 5};
       })}},
      {"LongFieldsAreCut",
       "0x01700000000,0x1D6A12345,Description longer than thirty-one characters,3.40,7.12,4.12,9.10.02,"
       "kd2600.bin,3.20.5\n",
       {DefaultEntryWith([](FlashCtrEntry& e) {
         // ssdid and ssvid keep 9 characters, and the description keeps 31.
         e.ssdid = "0x0170000";
         e.ssvid = "0x1D6A123";
         e.description = "Description longer than thirty-";
       })}},
      {"FieldsAfterTheNinthAreIgnored", Line{}.Text(",", ",extra,1.2.3\n"), {DefaultEntry()}},
      {"MissingTrailingFieldsStayZero", "0x0170,0x1D6A,KD2600,3.40\n",
       {DefaultEntryWith([](FlashCtrEntry& e) {
         e.efiVersion = {};
         e.fcodeVersion = {};
         e.firmwareVersion = {};
         e.imageFileName.clear();
         e.mbiVersion = {};
       })}},
      {"ALineBeyond254CharactersContinuesAsALineOfItsOwn", longLine.Text(),
       {DefaultEntryWith([&](FlashCtrEntry& e) {
          // The first piece ends right after the image name, so mbi is empty there; the spilled
          // text becomes a second entry.
          e.imageFileName = image210;
          e.mbiVersion = {};
        }),
        [] {
          FlashCtrEntry rest;
          rest.ssdid = "3.20.5";
          return rest;
        }()}},
      {"AZeroByteEndsTheLine", std::string("0x0170,0x1D6A,KD\0,3.40,7.12\n", 28),
       {[] {
         FlashCtrEntry e;
         e.ssdid = "0x0170";
         e.ssvid = "0x1D6A";
         e.description = "KD";
         return e;
       }()}},
  };
}

class ReaderRules : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderRules, ParseAsExpected) { EXPECT_EQ(Parse(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(FlashControlFile, ReaderRules, testing::ValuesIn(ReaderCases()),
                         [](const testing::TestParamInfo<ReaderCase>& param) { return param.param.name; });

// A private directory, the console stream and the trace file of one test.
class FlashControlFileOnDisk : public testing::Test {
 protected:
  // Each test gets a directory named after it, cleared of leftovers from earlier runs. Console
  // output goes to a temporary file, and the list is emptied first because it is global state that
  // outlives a test.
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("kelvara-fcf-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    klog::ResetOutputState();
    klog::SetConsoleStreams(console_.get(), console_.get());
    update::DeleteFlashCtrVersionList();
  }
  void TearDown() override {
    // Global list and log state are cleared again so later tests start empty.
    update::DeleteFlashCtrVersionList();
    klog::ResetOutputState();
    std::filesystem::remove_all(dir_);
  }

  // Binary mode keeps "\r\n" line ends exactly as written.
  std::string Write(const std::string& text) {
    const std::string path = (dir_ / "kelvara.properties").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string Console() {
    // Flushing before rewinding makes output still buffered by the code under test visible to the
    // read.
    std::fflush(console_.get());
    std::rewind(console_.get());
    std::string text;
    for (int c = std::fgetc(console_.get()); c != EOF; c = std::fgetc(console_.get())) {
      text.push_back(static_cast<char>(c));
    }
    return text;
  }
  std::string Trace() const {
    std::ifstream in(dir_ / "trace.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void OpenTrace() { ASSERT_TRUE(klog::OpenTraceFile((dir_ / "trace.log").string().c_str())); }

  std::filesystem::path dir_;
  // The temporary file is closed with fclose when the fixture is destroyed.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> console_{std::tmpfile(), &std::fclose};
};

// A missing file gives kFlashCtrUnreadable, one console line naming the path, and no entries.
TEST_F(FlashControlFileOnDisk, AMissingFileIsReportedAndLeavesTheListEmpty) {
  const std::string path = (dir_ / "kelvara.properties").string();
  EXPECT_EQ(update::BuildFlashCtrListFromFile(path), update::kFlashCtrUnreadable);
  EXPECT_EQ(Console(), "Unable to open file " + path + "!\n");
  EXPECT_TRUE(update::GetFlashCtrVersionList().empty());
}

TEST_F(FlashControlFileOnDisk, BuildsTheListOnceAndDeleteEmptiesIt) {
  OpenTrace();
  Line second;
  second.ssdid = "0x0171";
  EXPECT_EQ(update::BuildFlashCtrListFromFile(Write("; site file\n" + Line{}.Text() + second.Text())),
            update::kFlashCtrRead);
  ASSERT_EQ(update::GetFlashCtrVersionList().size(), 2u);
  EXPECT_EQ(update::GetFlashCtrVersionList().front(), DefaultEntry());
  EXPECT_EQ(update::GetFlashCtrVersionList().back().ssdid, "0x0171");

  const std::string trace = Trace();
  const std::vector<std::string> inOrder = {"BuildFlashCtrListFromFile: Enter...", "PrintFlashCtrVersionList: Enter...",
                                            "PrintFlashCtrVersionList: Exit", "BuildFlashCtrListFromFile: Exit"};
  std::size_t at = 0;
  // Each search starts where the previous one matched, so the four trace lines must appear in this
  // order, with the print nested inside the build.
  for (const std::string& text : inOrder) {
    at = trace.find(text, at);
    EXPECT_NE(at, std::string::npos) << text << "\n" << trace;
  }
  update::DeleteFlashCtrVersionList();
  EXPECT_TRUE(update::GetFlashCtrVersionList().empty());
}

TEST_F(FlashControlFileOnDisk, AFileOfCommentsYieldsNoEntriesAndNoAdapterMatches) {
  EXPECT_EQ(update::BuildFlashCtrListFromFile(Write("# only\n\n; comments\n")), update::kFlashCtrRead);
  EXPECT_TRUE(update::GetFlashCtrVersionList().empty());
  inventory::HBADeviceRecord port;
  // The lookup takes the subsystem ids from the chip property bytes, written here as 16-bit
  // little-endian values.
  sdm::PutLe16<sdm::chip::kSubsystemDeviceId>(port.chipProperty, 0x0170);
  sdm::PutLe16<sdm::chip::kSubsystemVendorId>(port.chipProperty, 0x1D6A);
  FlashCtrEntry entry;
  update::GetVersionFromFlashCtrFile(port, entry);
  // With no entries the output entry is left at its default value.
  EXPECT_EQ(entry, FlashCtrEntry{});
}

TEST_F(FlashControlFileOnDisk, AnAdaptersLineIsFoundByTheSubsystemIdsOfItsChip) {
  Line first;
  first.ssdid = "0X000A";
  first.ssvid = "0x1d6a";
  first.description = "first";
  Line later = first;
  later.description = "later";
  Line shortForm;
  shortForm.ssdid = "0xB";
  // Both lines match the same ids in different letter cases; shortForm's "0xB" is the same number
  // written without leading zeros.
  ASSERT_EQ(update::BuildFlashCtrListFromFile(Write(first.Text() + later.Text() + shortForm.Text())),
            update::kFlashCtrRead);

  inventory::HBADeviceRecord port;
  sdm::PutLe16<sdm::chip::kSubsystemDeviceId>(port.chipProperty, 0x000A);
  sdm::PutLe16<sdm::chip::kSubsystemVendorId>(port.chipProperty, 0x1D6A);
  FlashCtrEntry entry;
  update::GetVersionFromFlashCtrFile(port, entry);
  EXPECT_EQ(entry.description, "first") << "the first line of a pair wins, case does not matter";

  const FlashCtrVersionList& list = update::GetFlashCtrVersionList();
  // FindFlashCtrEntry returns nullptr when no line matches both ids.
  EXPECT_EQ(update::FindFlashCtrEntry(list, 0x000B, 0x1D6A), nullptr) << "0xB is not 0x000b";
  EXPECT_EQ(update::FindFlashCtrEntry(list, 0x000A, 0x1D6B), nullptr);
}

}  // namespace
