// Runs that reach start-up: the site files, the empty host, and the exit
// statuses a script sees when there is nothing to work on.
#include <string>

#include "harness.h"
#include "testkit/sim_host.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;

// Each test gets a fresh directory from dir_, and SetUp writes a simulated host description into
// it; the suite runs once for each build that e2e::Builds() lists.
class RunControl : public ::testing::TestWithParam<Build> {
 protected:
  // Because the host is written before every test body, each RunKelvara call finds a host even
  // when the test adds no site files; tests then write whatever site files they need into the same
  // directory.
  void SetUp() override { testkit::HostBuilder(dir_).Write(); }
  Outcome RunKelvara(std::vector<std::string> args) {
    // The working directory and CVSDM_SIM_HOST both point at dir_, so the site files the program
    // reads and the host the simulated library serves are in one place.
    return e2e::Run(GetParam(), Invocation{std::move(args), dir_, {{"CVSDM_SIM_HOST", dir_.string()}}});
  }
  // This is initialised when the fixture is constructed, which happens before SetUp, so SetUp can
  // already write into it.
  std::filesystem::path dir_ = e2e::FreshTestDirectory();
};

// No adapters.properties is written here, so the run stops at start-up with status 5, prints the
// message on stdout and leaves stderr empty.
TEST_P(RunControl, MissingAdaptersPropertiesEndsStartUpWithStatusFive) {
  Outcome outcome = RunKelvara({"/i"});
  EXPECT_EQ(outcome.exitStatus, 5);
  EXPECT_EQ(outcome.out, "Configuration files not found in default path!\n");
  EXPECT_EQ(outcome.err, "");
}

struct EmptyHostCase {
  std::vector<std::string> args;
  int exitStatus;
  std::string out;
};

TEST_P(RunControl, CommandsOnAHostWithoutAdapters) {
  // adapters.properties is empty and kelvara.properties holds only a comment, so no board can
  // match; image.bin exists only so the /b cases have a file to name.
  e2e::WriteFile(dir_ / "adapters.properties", "");
  e2e::WriteFile(dir_ / "image.bin", "MBI");
  e2e::WriteFile(dir_ / "kelvara.properties", "# no boards\n");
  // Each of the four board configuration steps of update-all says so first.
  std::string kNoBoardConfigPorts;
  for (int step = 0; step < 4; ++step) kNoBoardConfigPorts += "No compatible HBA(s) found in current system !\n";
  // The default run and -g print the four board-configuration lines before the not-found line. "/b
  // ALL" prints only the no-compatible line and exits 8. "/b" with a single numeric target prints
  // nothing and exits 0.
  const EmptyHostCase cases[] = {
      {{"/i"}, 8, "Info: Corvane HBA not found!\n"},
      {{"/q"}, 8, "Info: Corvane HBA not found!\n"},
      {{"/pbc"}, 8, "Info: Corvane HBA not found!\n"},
      {{"/fdt", "ALL"}, 8, "Info: Corvane HBA not found!\n"},
      {{}, 8, kNoBoardConfigPorts + "Info: Corvane HBA not found!\n"},
      {{"-g"}, 8, kNoBoardConfigPorts + "Info: Corvane HBA not found!\n"},
      {{"/b", "ALL", "image.bin"}, 8, "No compatible HBA(s) found in current system !\n"},
      {{"/b", "3", "image.bin"}, 0, ""},
      {{"/b", "2000001122334455", "image.bin", "/KDxx"}, 0, ""},
  };
  for (const EmptyHostCase& c : cases) {
    Outcome outcome = RunKelvara(c.args);
    // A failing check is labelled with the first argument, or "(default)" for the empty case; all
    // three /b cases share the label "/b".
    std::string label = c.args.empty() ? "(default)" : c.args.front();
    EXPECT_EQ(outcome.exitStatus, c.exitStatus) << label;
    EXPECT_EQ(outcome.out, c.out) << label;
    EXPECT_EQ(outcome.err, "") << label;
  }
}

// The /l header must start with a line of 70 dashes and then the Host Name line. Somewhere after
// that, the SDMAPI line, another dash line and the not-found line must appear in that order.
TEST_P(RunControl, HostInformationWithoutAdaptersEndsWithTheListBlocksFailure) {
  e2e::WriteFile(dir_ / "adapters.properties", "");
  Outcome outcome = RunKelvara({"/l"});
  EXPECT_EQ(outcome.exitStatus, 255);  // the adapter list block answers -1
  const std::string dashes(70, '-');
  // Calling rfind with position 0 tests whether the text begins with the prefix, so the output
  // must start with this text.
  EXPECT_EQ(outcome.out.rfind(dashes + "\nHost Name                      : ", 0), 0u) << outcome.out;
  EXPECT_NE(outcome.out.find("\nSDMAPI                         : 1.28.6.122\n" + dashes + "\nCorvane HBA not found!\n"),
            std::string::npos)
      << outcome.out;
}

// With no kelvara.properties written, update-all (/f) has no flash control file to read and exits
// with 4.
TEST_P(RunControl, UnreadableFlashControlFileEndsUpdateAllWithStatusFour) {
  e2e::WriteFile(dir_ / "adapters.properties", "");
  Outcome outcome = RunKelvara({"/f"});
  EXPECT_EQ(outcome.exitStatus, 4);
}

// Each WriteFile replaces agent.properties, so every run sees only its own value. Quiet mode is
// judged by the combined stdout and stderr being empty, and the exit status stays 8 either way.
TEST_P(RunControl, QuietModePreferenceOverridesTheCommandLine) {
  e2e::WriteFile(dir_ / "adapters.properties", "");
  // The key silences a run without -s ...
  e2e::WriteFile(dir_ / "agent.properties", "node.agent.quiet.mode.enable=1\n");
  Outcome quiet = RunKelvara({"/i"});
  EXPECT_EQ(quiet.exitStatus, 8);
  EXPECT_EQ(quiet.out + quiet.err, "");
  // ... and a file without the key undoes -s.
  e2e::WriteFile(dir_ / "agent.properties", "some.other.key=1\n");
  Outcome loud = RunKelvara({"-s", "/i"});
  EXPECT_EQ(loud.exitStatus, 8);
  EXPECT_EQ(loud.out, "Info: Corvane HBA not found!\n");
  // A value other than 0 and 1 leaves -s in force.
  e2e::WriteFile(dir_ / "agent.properties", "node.agent.quiet.mode.enable=yes\n");
  Outcome stillQuiet = RunKelvara({"-s", "/i"});
  EXPECT_EQ(stillQuiet.out, "");
  // Blanks around a hand-edited value are no part of it.
  e2e::WriteFile(dir_ / "agent.properties", "node.agent.quiet.mode.enable= 1 \r\n");
  EXPECT_EQ(RunKelvara({"/i"}).out, "");
  e2e::WriteFile(dir_ / "agent.properties", "node.agent.quiet.mode.enable=\t0\t\n");
  EXPECT_EQ(RunKelvara({"-s", "/i"}).out, "Info: Corvane HBA not found!\n");
}

TEST_P(RunControl, TraceRecordsStartUpAndShutdownInOrder) {
  e2e::WriteFile(dir_ / "adapters.properties", "");
  RunKelvara({"-trace", "/q"});
  const std::string trace = e2e::ReadFile(dir_ / "hpkelvara.log");
  // at is the start of the previous match, so each step must be found at or after the step before
  // it; the same step appearing only earlier does not count.
  std::size_t at = 0;
  for (const char* step : {"Starting initialization...", "CoreInitialize finished.", "CoreOSSInitializeDevices finished.",
                           "BuildHBADevices finished.", "CmdInit finished.", "Corvane HBA not found!", "Shutting down...",
                           "Deallocating HBA list...", "Cleanup finished.", "Exit status 8"}) {
    at = trace.find(step, at);
    // ASSERT ends the test at the first missing step, and the whole trace is printed with the
    // failure.
    ASSERT_NE(at, std::string::npos) << step << "\n" << trace;
  }
}

// Each instance is named by e2e::BuildName, so a failure shows which build it came from.
INSTANTIATE_TEST_SUITE_P(Builds, RunControl, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
