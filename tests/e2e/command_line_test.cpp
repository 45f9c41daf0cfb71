// The command line as a user meets it: usage, version, refused options, and
// the switches that route output. None of these needs an adapter.
#include <iterator>
#include <regex>

#include "harness.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;

// Expected standard output for every help request, compared byte for byte. The mix of "\r\n" and
// bare "\n" line ends, and the tab after "Multiboot image file.", are part of what is expected.
// The trace-file test also relies on them, since its Windows branch only collapses "\r\n" pairs.
const char* const kUsageText =
    "NAME\n\n"
    "kelvara - Corvane Flash (Firmware Component) Update Utility\n\n"
    "SYNOPSIS\n\n"
    "kelvara [OPTION]\n\n"
    "\r\nOPTIONS:\r\n\n\n"
    "    Default: Invoked with no parameter\r\n\n"
    "    Force to write a known firmware version to all HBAs that are currently\r\n"
    "    down revision.\r\n\n"
    " /f Write:\r\n\n"
    "    Force to write a known firmware version to all HBAs (No revision check).\r\n\n"
    " /e Rewrite:\r\n\n"
    "    Force to rewrite the firmware to all HBAs that are at revision. Only\r\n"
    "    HBAs that are down revision will be upgraded. HBAs that are up\r\n"
    "    revision will be left alone.\r\n\n"
    " /g Downgrade:\r\n\n"
    "    Force to downgrade the firmware of HBAs that are up revision to\r\n"
    "    a current known revision. HBAs that are down revision are upgraded\r\n"
    "    and HBAs that are at revision will be left alone.\r\n\n"
    " /l Host Information:\r\n\n"
    "    Display Host information.\r\n\n"
    " /i HBA Information:\r\n\n"
    "    Display general information of all HBAs.\r\n\n"
    " /q Multiboot Image Version Info:\r\n\n"
    "    Display Multiboot Image version.\r\n\n"
    " /v Version infomation:\r\n\n"
    "    Display application version.\r\n\n"
    " /s Silent Mode:\r\n\n"
    "    Suppress all outputs.\r\n\n"
    " /b <hba instance> | <hba WWPN> <MBI file> [<hba family type>]\r\n\n"
    "    <hba instance>: Adapter port instance number.\r\n\n"
    "    <hba WWPN>: Adapter port world wide port name.\r\n\n"
    "    <MBI file>: Multiboot image file.\t\n\n"
    "    [hba family type]: Optional\r\n\n"
    "         If specified, update only adapters that match the hba\r\n\n"
    "         family model as below.\r\n\n"
    "               /KCxx: Update KCxx FC adapter model type.\r\n\n"
    "               /KDxx: Update KDxx FC adapter model type.\r\n\n"
    "               /NBxx: Update NBxx CNA adapter model type.\r\n\n"
    "               /NCxx: Update NCxx CNA adapter model type.\r\n\n"
    "               /NDxx: Update KExx/NDxx FC/CNA adapter model type.\r\n\n"
    "               /KFxx: Update KFxx FC adapter model type.\r\n\n"
    "               /KGxx: Update KGxx FC adapter model type.\r\n\n";

// regex_match must cover the whole output, so any extra line fails the check. Only the build date
// varies: two digits, two digits and four digits, then a 12-hour time with AM or PM.
const std::regex kVersionBanner(
    "Corvane Flash \\(Firmware Component\\) Update Utility\n"
    "v2\\.3\\.0 Build 1\n"
    "Build Type: Release\n"
    "Build Date: [0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2} (AM|PM)\n");

// Parameterised by Build, so each test runs once for every build that e2e::Builds() returns.
class CommandLine : public ::testing::TestWithParam<Build> {
 protected:
  Outcome Run(std::vector<std::string> args) {
    // The third Invocation field is the environment. It is left empty here, while the adapter
    // tests set CVSDM_SIM_HOST, because no command line in this suite needs an adapter.
    return e2e::Run(GetParam(), Invocation{std::move(args), directory_, {}});
  }
  // Each test gets its own fresh directory, which is the run's directory. The trace tests read
  // hpkelvara.log from it.
  std::filesystem::path directory_ = e2e::FreshTestDirectory();
};

TEST_P(CommandLine, HelpPrintsTheUsageTextWhereverItStands) {
  // The help switch sits at a different position in each case: alone, after -f, and in the middle
  // of a /b argument list. Both slash and dash forms and either letter case must give the usage
  // text with exit 0.
  for (const auto& args : std::vector<std::vector<std::string>>{{"/?"}, {"-H"}, {"-f", "-h"}, {"/b", "x", "/h"}}) {
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exitStatus, 0) << args.front();
    EXPECT_EQ(outcome.out, kUsageText) << args.front();
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_P(CommandLine, VersionPrintsTheBannerWhateverFollows) {
  // The second case would be refused on its own, because 65 is out of range (see the refusals).
  // After /V it still just prints the banner and exits 0.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-v"}, {"/V", "/b", "65", "nonsense", "extra"}}) {
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_TRUE(std::regex_match(outcome.out, kVersionBanner)) << outcome.out;
  }
}

TEST_P(CommandLine, SilentSuppressesUsageAndVersion) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-s", "/?"}, {"/S", "-v"}}) {
    Outcome outcome = Run(args);
    EXPECT_EQ(outcome.exitStatus, 0);
    // Both streams are joined, so any output on either one fails. The exit status stays 0.
    EXPECT_EQ(outcome.out + outcome.err, "") << args.front();
  }
}

// One refused command line and the exact standard-error text it must produce.
struct Refusal {
  std::vector<std::string> args;
  std::string standardError;
};

TEST_P(CommandLine, RefusedCommandLinesEndWithStatusSeven) {
  // Both 128 and 127 words are refused with the generic message. The failure text adds " x" and
  // the size, so the two cases can be told apart.
  std::vector<std::string> tooMany(128, "word");
  std::vector<std::string> mostAllowed(127, "word");
  // WWN cases: the colon form is reported as all zeros. In "2000001122G34455" parsing keeps the
  // pairs 20, 00, 00, 11 and 22, stops at "G3", and the remaining bytes print as 00.
  const Refusal refusals[] = {
      {{"-f", "extra"}, "Error: Invalid/Unknown command line options!\n"},
      {{"/l", "/i"}, "Error: Invalid/Unknown command line options!\n"},
      {{"/unknown"}, "Error: Invalid/Unknown command line options!\n"},
      {{"/fdt"}, "Error: Invalid/Unknown command line options!\n"},
      {{"/b", "3"}, "Error: Invalid/Unknown command line options!\n"},
      {{"/b", "65", "image.bin"}, "Error: HBA number must be from 0 to 64!\n"},
      {{"/b", "-1", "image.bin"}, "Error: HBA number must be from 0 to 64!\n"},
      {{"/fdt", "0x3"}, "Error: HBA number must be from 0 to 64!\n"},
      {{"/b", "20:00:00:11:22:33:44:55", "image.bin"}, "Error: Invalid HBA WWN 00-00-00-00-00-00-00-00!\n"},
      {{"/b", "2000001122G34455", "image.bin"}, "Error: Invalid HBA WWN 20-00-00-11-22-00-00-00!\n"},
      {tooMany, "Error: Invalid/Unknown command line options!\n"},
      {mostAllowed, "Error: Invalid/Unknown command line options!\n"},
  };
  for (const Refusal& refusal : refusals) {
    Outcome outcome = Run(refusal.args);
    EXPECT_EQ(outcome.exitStatus, 7) << refusal.args.front() << " x" << refusal.args.size();
    EXPECT_EQ(outcome.err, refusal.standardError) << refusal.args.front();
    // Refusals write only to standard error; standard output stays empty and the status is 7.
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_P(CommandLine, DebugShowsTheDiagnosticLineBeforeTheError) {
  Outcome outcome = Run({"-debug", "-f", "extra"});
  EXPECT_EQ(outcome.exitStatus, 7);
  // -debug adds a "Debug:" line with the same text on standard output, and standard error is
  // unchanged.
  EXPECT_EQ(outcome.out, "Debug: Invalid/Unknown command line options!\n");
  EXPECT_EQ(outcome.err, "Error: Invalid/Unknown command line options!\n");
}

TEST_P(CommandLine, TraceSendsOutputToTheTraceFileWithTimeStamps) {
  Outcome outcome = Run({"-trace", "-f", "extra"});
  EXPECT_EQ(outcome.exitStatus, 7);
  EXPECT_EQ(outcome.out + outcome.err, "");
  // With -trace nothing reaches the console; the log is written in the test directory.
  std::string trace = e2e::ReadFile(directory_ / "hpkelvara.log");
  // The Debug line and the Error line: a time stamp where the level name stood.
  const std::regex refusal("[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (AM|PM) : "
                           "Invalid/Unknown command line options!\r?\n");
  // Counting non-overlapping matches must give exactly two, the Debug line and the Error line. The
  // optional "\r" lets Windows line ends match.
  EXPECT_EQ(std::distance(std::sregex_iterator(trace.begin(), trace.end(), refusal), std::sregex_iterator()), 2)
      << trace;
  EXPECT_NE(trace.find(" : Exit status 7"), std::string::npos) << trace;
}

TEST_P(CommandLine, TraceFileIsAppendedAndHoldsTheUsageText) {
  e2e::WriteFile(directory_ / "hpkelvara.log", "earlier run\n");
  // -trace is given twice, and the file is pre-seeded so the test can check that it is appended
  // to.
  Outcome outcome = Run({"-trace", "-trace", "/?"});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.out, "");
  std::string trace = e2e::ReadFile(directory_ / "hpkelvara.log");
  // rfind with position 0 only matches at the start, so this asserts the old content is still a
  // prefix.
  EXPECT_EQ(trace.rfind("earlier run\n", 0), 0u);
  // The trace file is not a console: no line-end translation on Linux, the C
  // runtime's text mode on Windows.
  std::string body = trace.substr(std::string("earlier run\n").size());
  // On Windows each "\r\n" pair loses its "\r". Example: the usage text's "\r\n", written in text
  // mode as "\r\r\n", goes back to "\r\n": the first "\r" is kept because "\r" follows it, the
  // second is skipped because "\n" follows it.
  if (GetParam() == Build::Windows) {
    std::string translated;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
      translated += body[i];
    }
    body = translated;
  }
  EXPECT_EQ(body.substr(0, std::string(kUsageText).size()), kUsageText);
  // After the usage text comes exactly one time-stamped "Exit status 0" line and nothing else.
  EXPECT_TRUE(std::regex_match(body.substr(std::string(kUsageText).size()),
                               std::regex("[A-Z][a-z]{2} [0-9]{2} [0-9:]{8} (AM|PM) : Exit status 0\n")))
      << body;
}

TEST_P(CommandLine, TraceFileThatCannotBeOpenedMeansHelp) {
  // A directory with the log's name, so the trace file cannot be opened. The /l request then
  // prints the usage text instead and exits 0.
  std::filesystem::create_directory(directory_ / "hpkelvara.log");
  Outcome outcome = Run({"-trace", "/l"});
  EXPECT_EQ(outcome.exitStatus, 0);
  EXPECT_EQ(outcome.out, kUsageText);
}

// BuildName gives each instantiation a readable test-name suffix.
INSTANTIATE_TEST_SUITE_P(Builds, CommandLine, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
