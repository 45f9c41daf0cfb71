// Runs the built program as a user would: arguments, working directory,
// environment; collects its standard output, standard error and exit status.
// Every scenario runs against the Linux build and, under Wine, the Windows build.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

enum class Build { Linux, Windows };

inline void PrintTo(Build build, std::ostream* os) { *os << (build == Build::Linux ? "Linux" : "Windows"); }

struct Invocation {
  std::vector<std::string> args;
  std::filesystem::path workDir;
  std::map<std::string, std::string> env;
};

struct Outcome {
  int exitStatus = -1;  // 0..255; 128 + signal number when killed by a signal
  std::string out;      // Windows: each "\r\n" turned into "\n" once (the console's translation)
  std::string err;
};

Outcome Run(Build build, const Invocation& invocation);

// A run of the Linux build left going while the test acts on it.
class RunningProgram {
 public:
  RunningProgram(int pid, std::filesystem::path outPath, std::filesystem::path errPath)
      : pid_(pid), outPath_(std::move(outPath)), errPath_(std::move(errPath)) {}
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();
  void Signal(int signal) const;
  Outcome Wait();

 private:
  int pid_;
  std::filesystem::path outPath_;
  std::filesystem::path errPath_;
  bool waited_ = false;
};

std::unique_ptr<RunningProgram> Start(const Invocation& invocation);

// Runs another program of the Linux build (a site tool) in `workDir`.
Outcome RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workDir);

// Runs a tool of a build (`cvsdm-sim`; `cvsdm-sim.exe` under Wine) in `workDir`.
Outcome RunTool(Build build, const std::string& tool, const std::vector<std::string>& args,
                const std::filesystem::path& workDir);

// The builds present. Windows only when its kelvara.exe and Wine are found,
// unless KELVARA_REQUIRE_WINDOWS=1 makes its absence a failure.
std::vector<Build> Builds();

std::string BuildName(const ::testing::TestParamInfo<Build>& info);

// An empty directory of its own for one test.
std::filesystem::path FreshDirectory(const std::string& name);
// The same, named after the running test.
std::filesystem::path FreshTestDirectory();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// The directory that holds kelvara (or kelvara.exe) and the SDM library of a build.
std::filesystem::path BinaryDirectory(Build build);

}  // namespace e2e
