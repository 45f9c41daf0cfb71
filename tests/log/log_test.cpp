// Where each output function sends a line, with which decoration, and when
// it stays silent.
#include "log/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

namespace {

// Deleter for std::unique_ptr, so every temporary stream opened by the fixture or a test is closed
// with fclose when its owner goes out of scope.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads back everything written so far. The flush pushes out what the stream still buffers, and
// the rewind starts the read at byte 0; without them the read would begin at the write position
// and return nothing.
std::string Contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  return text;
}

// Points the log's console streams at two temporary files and gives each test its own trace path.
// ResetOutputState runs in both SetUp and TearDown, so flags and an open trace file never carry
// from one test into the next.
class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    klog::ResetOutputState();
    klog::SetConsoleStreams(out_.get(), err_.get());
    // The name joins the run's random seed with the test name, so each test gets its own file.
    // Removing it first means a test that opens the trace for appending starts from an empty file.
    tracePath_ = std::filesystem::temp_directory_path() /
                 ("kelvara-log-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove(tracePath_);
  }
  void TearDown() override {
    klog::ResetOutputState();
    std::filesystem::remove(tracePath_);
  }
  std::string Out() { return Contents(out_.get()); }
  std::string Err() { return Contents(err_.get()); }
  // Reads the trace file as raw bytes; a file that was never created reads as an empty string.
  std::string Trace() {
    std::ifstream file(tracePath_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // ASSERT_TRUE inside a void helper returns only from the helper, so a test whose trace file
  // fails to open keeps running and fails on its later checks.
  void OpenTrace() { ASSERT_TRUE(klog::OpenTraceFile(tracePath_.string().c_str())); }

  // std::tmpfile streams are removed when closed, so console output leaves no files behind.
  std::unique_ptr<std::FILE, FileCloser> out_{std::tmpfile()};
  std::unique_ptr<std::FILE, FileCloser> err_{std::tmpfile()};
  std::filesystem::path tracePath_;
};

// Prefix of each stamped trace line: a three-letter month, a two-digit day, a 12-hour time with AM
// or PM, then a space.
const std::string kStamp = "[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (AM|PM) ";

TEST_F(Output, ConsoleLinesCarryTheLevelName) {
  klog::AppLog(klog::kPlain, "plain %d", 0);
  klog::AppLog(klog::kInfo, "info");
  klog::AppLog(klog::kWarning, "warning");
  klog::AppLog(klog::kError, "error");
  klog::AppLog(7, "seven");
  klog::AppLog(klog::kDebug, "hidden without the debug flag");
  // Plain lines carry no level prefix. Only the error line goes to the error stream, and a level
  // with no name (7) is printed as Unknown.
  EXPECT_EQ(Out(), "plain 0\nInfo: info\nWarning: warning\nUnknown: seven\n");
  EXPECT_EQ(Err(), "Error: error\n");
}

TEST_F(Output, DebugLinesNeedTheDebugFlag) {
  klog::SetDebug(true);
  klog::AppLog(klog::kDebug, "GetSerialNo: Enter...");
  EXPECT_EQ(Out(), "Debug: GetSerialNo: Enter...\n");
}

TEST_F(Output, SilentSuppressesAllButTheCoreTrace) {
  klog::SetSilent(true);
  klog::AppLog(klog::kError, "error");
  klog::ConsolePrint("console");
  klog::ProgressPrint("progress");
  klog::CoreTrace(klog::kPlain, "core %d", 0);
  EXPECT_EQ(Out(), "core 0\n");
  EXPECT_EQ(Err(), "");
}

TEST_F(Output, CoreTraceShowsOnlyLevelZeroOnTheConsole) {
  // CoreTrace at a nonzero level, here Info and Error, reaches neither console stream.
  klog::CoreTrace(klog::kInfo, "Found Corvane HBA - instance (%d)", 3);
  klog::CoreTrace(klog::kError, "dropped");
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(Err(), "");
}

TEST_F(Output, TraceFileTakesEveryLineWithATimeStamp) {
  OpenTrace();
  klog::SetDebug(true);
  klog::AppLog(klog::kPlain, "usage line");
  klog::AppLog(klog::kError, "Memory allocation error!");
  klog::AppLog(klog::kDebug, "debug line");
  klog::CoreTrace(klog::kDebug, "CTRL-C triggered - Stopping...\n");
  EXPECT_EQ(Out() + Err(), "");
  // The plain line gets no stamp. The message that already ends in a newline still ends with a
  // single newline in the trace.
  EXPECT_TRUE(std::regex_match(Trace(), std::regex("usage line\n" + kStamp + ": Memory allocation error!\n" + kStamp +
                                                   ": debug line\n" + kStamp + ": CTRL-C triggered - Stopping...\n")))
      << Trace();
}

TEST_F(Output, ProgressThenConsoleIsOneConsoleLineAndTwoTraceLines) {
  klog::ProgressPrint("Updating Adapter Flash Memo Block... ");
  klog::ConsolePrint("Success");
  EXPECT_EQ(Out(), "Updating Adapter Flash Memo Block... Success\n");

  OpenTrace();
  klog::ProgressPrint("Updating Adapter Flash Memo Block... ");
  klog::ConsolePrint("Success");
  // In the trace the progress text ends its own line, while on the console it joins the text
  // printed after it.
  EXPECT_EQ(Trace(), "Updating Adapter Flash Memo Block... \nSuccess\n");
}

// Console lines wait in the buffer; an error line on standard error must
// still come after the lines printed before it when both streams go to one
// file (2>&1), and a flush brings out what waits.
TEST_F(Output, StreamsSharingOneFileKeepTheOrderOfTheLines) {
  // The file is named after the per-test trace path, so it is unique too. TearDown removes only
  // the trace file, so this one is removed at the end of the test.
  const auto path = tracePath_.string() + ".console";
  {
    // Two streams in append mode on one file, as with 2>&1: each write lands at the file's current
    // end.
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(path.c_str(), "a"));
    std::unique_ptr<std::FILE, FileCloser> err(std::fopen(path.c_str(), "a"));
    ASSERT_TRUE(out && err);
    klog::SetConsoleStreams(out.get(), err.get());
    klog::AppLog(klog::kInfo, "first");
    klog::ConsolePrint("second");
    klog::AppLog(klog::kError, "third");
    klog::CoreTrace(klog::kPlain, "fourth");
    klog::FlushConsole();
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "Info: first\nsecond\nError: third\nfourth\n");
    // Moves the console back to the fixture's streams before out and err are closed at the end of
    // the block.
    klog::SetConsoleStreams(out_.get(), err_.get());
  }
  std::filesystem::remove(path);
}

TEST_F(Output, ReopeningTheTraceFileAppends) {
  OpenTrace();
  klog::ConsolePrint("first");
  // Opening the same path a second time keeps the first line; the file is not truncated.
  OpenTrace();
  klog::ConsolePrint("second");
  EXPECT_EQ(Trace(), "first\nsecond\n");
}

TEST_F(Output, LongMessagesAreCutToTheirLimits) {
  const std::string longText(2000, 'x');
  klog::AppLog(klog::kPlain, "%s", longText.c_str());
  klog::ConsolePrint("%s", longText.c_str());
  klog::CoreTrace(klog::kPlain, "%s", longText.c_str());
  // AppLog and ConsolePrint keep 255 characters of the message and CoreTrace keeps 511, each
  // followed by a newline.
  EXPECT_EQ(Out(), std::string(255, 'x') + "\n" + std::string(255, 'x') + "\n" + std::string(511, 'x') + "\n");
}

TEST_F(Output, LevelNames) {
  const std::pair<int, const char*> names[] = {
      {0, ""}, {1, "Info"}, {2, "Warning"}, {3, "Error"}, {100, "Debug"}, {4, "Unknown"}, {-1, "Unknown"}};
  for (const auto& [level, name] : names) EXPECT_STREQ(klog::LevelName(level), name) << level;
}

}  // namespace
