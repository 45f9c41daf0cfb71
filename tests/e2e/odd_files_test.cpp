// Files that are not what their names promise: a FIFO or a directory in place
// of a site file or an image is refused at once (never a hang, never read as
// an empty file), and a trace file that is a symbolic link is never followed.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "testkit/sim_host.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;

enum class Odd { Fifo, Directory };

struct OddFileCase {
  const char* file;
  std::vector<std::string> args;
  int exitStatus;
  const char* out;  // expected within standard output; empty: standard output empty
  const char* err;  // expected within standard error
};

const OddFileCase kCases[] = {
    {"kelvara.properties", {}, 4, "kelvara.properties!\n", ""},
    // Unreadable, the preference file leaves -s as it is; read as empty, it would clear it.
    {"agent.properties", {"-s", "/i"}, 0, "", ""},
    {"image.bin", {"/b", "0", "image.bin"}, 1, "Unable to open file image.bin!\n", ""},
    {"image.bin", {"/b", "ALL", "image.bin"}, 1, "Failed to open file image.bin for reading!\n", ""},
    {"adapters.properties", {"/i"}, 5, "", "Error: Unable to read "},
};

class OddFiles : public ::testing::TestWithParam<Build> {
 protected:
  // One two-port KDxx board, and the site files in `dir`.
  void WriteHost(const std::filesystem::path& dir) {
    testkit::HostBuilder host(dir);
    host.AddBoard("KD01").Regions({{0x07, 0x80000}, {0x01, 0x80000}}).Ports(12, 2, 0);
    host.Write();
    e2e::WriteFile(dir / "adapters.properties", "0x0000,0x1D6A,ISPD00F,Test KDxx Board,TRUE\n");
    e2e::WriteFile(dir / "kelvara.properties", "0x0000,0x1d6a,kd,3.40,6.01,4.12,8.07.00,image.bin,0.00.00\n");
  }
  Outcome RunKelvara(const std::filesystem::path& dir, std::vector<std::string> args) {
    return e2e::Run(GetParam(), Invocation{std::move(args), dir, {{"CVSDM_SIM_HOST", dir.string()}}});
  }
};

TEST_P(OddFiles, FifoOrDirectoryIsRefusedAtOnce) {
  // Windows has no FIFOs in its file system, and Wine shows a Unix one as an
  // ordinary file or none: the Windows build meets directories only.
  std::vector<Odd> kinds = {Odd::Directory};
  if (GetParam() == Build::Linux) kinds.push_back(Odd::Fifo);
  for (Odd odd : kinds) {
    for (const OddFileCase& oddCase : kCases) {
      const std::string kind = odd == Odd::Fifo ? "Fifo" : "Directory";
      SCOPED_TRACE(kind + " " + oddCase.file + " " + (oddCase.args.empty() ? "" : oddCase.args.back()));
      const auto dir = e2e::FreshDirectory("OddFile-" + kind + "-" + oddCase.file + "-" +
                                           std::to_string(oddCase.args.size()) +
                                           (GetParam() == Build::Linux ? "-Linux" : "-Windows"));
      WriteHost(dir);
      const auto path = dir / oddCase.file;
      std::filesystem::remove(path);
      if (odd == Odd::Fifo) {
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      } else {
        std::filesystem::create_directory(path);
      }
      Outcome outcome = RunKelvara(dir, oddCase.args);
      EXPECT_EQ(outcome.exitStatus, oddCase.exitStatus) << outcome.out << outcome.err;
      if (std::string(oddCase.out).empty()) {
        EXPECT_EQ(outcome.out, "");
      } else {
        EXPECT_NE(outcome.out.find(oddCase.out), std::string::npos) << outcome.out;
      }
      EXPECT_NE(outcome.err.find(oddCase.err), std::string::npos) << outcome.err;
      EXPECT_TRUE(testkit::JournalCalls(testkit::ReadJournal(dir), "SDUpdateOptionRomEx").empty());
    }
  }
}

TEST_P(OddFiles, TraceFileThatIsASymbolicLinkIsNeverFollowed) {
  // The Windows build refuses a reparse point, but Wine hides a Unix link
  // behind the file it names, so only the Linux build can meet one here.
  if (GetParam() == Build::Windows) GTEST_SKIP() << "Wine does not show symbolic links as reparse points";
  for (bool targetExists : {true, false}) {
    SCOPED_TRACE(targetExists ? "target exists" : "dangling link");
    const auto dir = e2e::FreshDirectory(std::string("TraceLink-") + (targetExists ? "Target" : "Dangling") +
                                         (GetParam() == Build::Linux ? "-Linux" : "-Windows"));
    if (targetExists) e2e::WriteFile(dir / "target.txt", "precious\n");
    std::filesystem::create_symlink("target.txt", dir / "hpkelvara.log");
    Outcome outcome = RunKelvara(dir, {"-trace"});
    // Handled like a trace file that cannot be created: the usage text, status 0.
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_NE(outcome.out.find("OPTIONS:"), std::string::npos) << outcome.out;
    if (targetExists) {
      EXPECT_EQ(e2e::ReadFile(dir / "target.txt"), "precious\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "target.txt"));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "hpkelvara.log"));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, OddFiles, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
