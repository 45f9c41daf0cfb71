/*
 * Starts the program under test the way a user would, as a child process: the Linux build
 * directly, the Windows build under wine64. Environment() merges the parent's variables with the
 * build's settings and the test's own. SpawnWithCapture points standard output and error at files,
 * and Collect waits for the child, reads the files and deletes them. Run, RunTool and RunProgram
 * do both steps at once, while Start returns a RunningProgram that the test can signal and wait
 * for later. A Windows run of Run or RunTool first passes through PrepareWine and has "\r\n"
 * turned back into "\n" in its output. Every temporary file lives under one per-process directory
 * that TemporaryRoot removes at the end.
 */
#include "harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The parent's environment, which Environment() uses as its starting layer.
extern char** environ;

namespace e2e {
namespace {

// Fixed path of the Wine loader; WindowsAvailable() also requires it to exist.
constexpr const char* kWine = "/usr/lib/wine/wine64";

std::filesystem::path WindowsProgram() { return BinaryDirectory(Build::Windows) / "kelvara.exe"; }

// Only the exact value "1" counts; any other value, or an unset variable, leaves the Windows build
// optional.
bool WindowsRequired() {
  const char* required = std::getenv("KELVARA_REQUIRE_WINDOWS");
  return required != nullptr && std::string(required) == "1";
}

bool WindowsAvailable() {
  // An empty KELVARA_WINDOWS_BIN_DIR means no Windows build was configured; otherwise kelvara.exe
  // and the Wine loader must both exist on disk.
  return std::string(KELVARA_WINDOWS_BIN_DIR).size() > 0 && std::filesystem::exists(WindowsProgram()) &&
         std::filesystem::exists(kWine);
}

// The prefix is a sibling of the Windows binary directory and is shared by every test process that
// runs Wine.
std::filesystem::path WinePrefix() { return std::filesystem::path(KELVARA_WINDOWS_BIN_DIR) / ".." / "wineprefix"; }

// Variables are merged in a map in three layers, each overriding the one before: the parent's
// environment, the build's fixed settings, then invocation.env. For example, a parent
// WINEDEBUG=warn+all becomes "-all" for the Windows build unless the test sets WINEDEBUG itself.
// The map also keeps one value per name and emits the entries sorted by name.
std::vector<std::string> Environment(Build build, const Invocation& invocation) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::size_t equals = text.find('=');
    // An entry without '=' is skipped.
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  variables["KELVARA_VIRTUAL_SLEEP"] = "1";
  if (build == Build::Linux) {
    // This replaces any inherited value rather than appending to it, so the build's own directory
    // is the only one named there.
    variables["LD_LIBRARY_PATH"] = BinaryDirectory(Build::Linux).string();
  } else {
    variables["WINEDEBUG"] = "-all";
    variables["WINEPREFIX"] = WinePrefix().lexically_normal().string();
    // An empty value after '=' is Wine's way of disabling the listed DLLs.
    variables["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  }
  for (const auto& [name, value] : invocation.env) variables[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

// Drops a '\r' only when a '\n' follows it, in a single pass. So "a\r\nb" becomes "a\nb", a lone
// '\r' stays, and "\r\r\n" becomes "\r\n".
std::string UndoConsoleTranslation(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

// The result of a start: the child's pid, which stays -1 until posix_spawn fills it, and the two
// capture paths that Collect later reads and deletes.
struct Spawned {
  pid_t pid = -1;
  std::string outPath;
  std::string errPath;
};

// Output goes to files, not pipes: Wine may leave service processes behind
// that inherit the descriptors, and the run is over when the program exits,
// not when every inheritor has closed them.
Spawned SpawnWithCapture(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::filesystem::path& workDir) {
  // A per-process counter, so successive runs capture into run-1, run-2 and so on, all under the
  // kelvara-e2e-<pid> directory that TemporaryRoot removes.
  static int runNumber = 0;
  std::filesystem::path capture = std::filesystem::temp_directory_path() /
                                  ("kelvara-e2e-" + std::to_string(getpid())) /
                                  ("run-" + std::to_string(++runNumber));
  // Only the directory is created here; the child's opens create and truncate the .out and .err
  // files.
  std::filesystem::create_directories(capture.parent_path());
  Spawned spawned{-1, capture.string() + ".out", capture.string() + ".err"};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is /dev/null, so a program that reads input sees end of file at once instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, spawned.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, spawned.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Without a working directory, the child keeps the test process's current directory.
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  std::vector<char*> args;
  // The pointers borrow from argv and environment, which outlive posix_spawn; both arrays end with
  // the null entry it requires.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& variable : environment) env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);

  // posix_spawn treats args[0] as a path and does not search PATH, so callers pass full paths. It
  // returns an error number instead of setting errno, hence strerror(failed).
  int failed = posix_spawn(&spawned.pid, args[0], &actions, nullptr, args.data(), env.data());
  // The actions are destroyed before any throw, on failure as on success.
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
  return spawned;
}

Outcome Collect(pid_t pid, const std::string& outPath, const std::string& errPath) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  // This follows the shell convention: a normal exit gives its code, and a death by signal gives
  // 128 plus the signal number, so SIGKILL (9) gives 137.
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Both files are read whole and then deleted.
  outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return outcome;
}

Outcome Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              const std::filesystem::path& workDir) {
  // Blocks until the child exits; Start uses the same spawn but leaves the waiting to
  // RunningProgram.
  Spawned spawned = SpawnWithCapture(argv, environment, workDir);
  return Collect(spawned.pid, spawned.outPath, spawned.errPath);
}

// Runs a helper process with no output of interest, its descriptors on
// /dev/null, so that a daemon it leaves behind holds none of our pipes.
void RunQuietly(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard descriptors go to /dev/null, opened read-write.
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Always the Windows environment, because the only callers launch Wine's own tools, which need
  // WINEPREFIX and the other Wine settings.
  std::vector<std::string> environment = Environment(Build::Windows, Invocation{});
  std::vector<char*> env;
  for (const std::string& variable : environment) env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  pid_t child = -1;
  // If the spawn fails, nothing is waited for and no error is raised.
  if (posix_spawn(&child, args[0], &actions, nullptr, args.data(), env.data()) == 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// The first start of Wine builds its prefix: do it once, under a lock, so
// that parallel tests neither race nor see its messages. A wine server that
// outlives each run (for a while) makes later starts fast, and since it is
// started here, no run's output pipes stay open in it.
void PrepareWine() {
  // A per-process flag: each test process prepares once, and the file lock orders the processes
  // among themselves.
  static bool prepared = false;
  if (prepared) return;
  std::filesystem::create_directories(WinePrefix());
  std::string lockPath = (WinePrefix() / ".." / "wineprefix.lock").string();
  int lock = open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);  // never inherited by Wine's daemons
  // flock blocks until no other process holds the lock; if the lock file cannot be opened, the
  // preparation runs without it.
  if (lock >= 0) flock(lock, LOCK_EX);
  // Left to run on its own: when a server is already up, a second one
  // waits for it to end.
  RunQuietly({"/bin/sh", "-c", "/usr/bin/wineserver -p60 &"});
  // A prefix that already has system.reg counts as built, so wineboot runs only for the first
  // process that gets here.
  if (!std::filesystem::exists(WinePrefix() / "system.reg")) RunQuietly({kWine, "wineboot", "--init"});
  // Closing the descriptor releases the lock for the next waiting process.
  if (lock >= 0) close(lock);
  prepared = true;
}

}  // namespace

std::filesystem::path BinaryDirectory(Build build) {
  // Both directories are fixed when the harness is compiled.
  return build == Build::Linux ? std::filesystem::path(KELVARA_LINUX_BIN_DIR)
                               : std::filesystem::path(KELVARA_WINDOWS_BIN_DIR);
}

Outcome Run(Build build, const Invocation& invocation) {
  std::vector<std::string> argv;
  if (build == Build::Windows) {
    // Builds() lists Windows when KELVARA_REQUIRE_WINDOWS=1 even if it is missing, and this throw
    // is what turns that absence into a failed test.
    if (!WindowsAvailable()) throw std::runtime_error("the Windows build or Wine is missing");
    PrepareWine();
    // Under Wine, the program path is Wine's first argument, and the test's arguments follow it.
    argv = {kWine, WindowsProgram().string()};
  } else {
    argv = {(BinaryDirectory(Build::Linux) / "kelvara").string()};
  }
  argv.insert(argv.end(), invocation.args.begin(), invocation.args.end());
  Outcome outcome = Spawn(argv, Environment(build, invocation), invocation.workDir);
  // Output is translated only for the Windows build, whose console writes "\r\n".
  if (build == Build::Windows) {
    outcome.out = UndoConsoleTranslation(outcome.out);
    outcome.err = UndoConsoleTranslation(outcome.err);
  }
  return outcome;
}

Outcome RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workDir) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // A site tool always gets the plain Linux environment, with no variables from the test.
  return Spawn(argv, Environment(Build::Linux, Invocation{}), workDir);
}

Outcome RunTool(Build build, const std::string& tool, const std::vector<std::string>& args,
                const std::filesystem::path& workDir) {
  std::vector<std::string> argv;
  if (build == Build::Windows) {
    if (!WindowsAvailable()) throw std::runtime_error("the Windows build or Wine is missing");
    PrepareWine();
    // The tool name gains ".exe" only under Wine. Otherwise this follows Run, except that no test
    // variables are added to the environment.
    argv = {kWine, (BinaryDirectory(Build::Windows) / (tool + ".exe")).string()};
  } else {
    argv = {(BinaryDirectory(Build::Linux) / tool).string()};
  }
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome outcome = Spawn(argv, Environment(build, Invocation{}), workDir);
  if (build == Build::Windows) {
    outcome.out = UndoConsoleTranslation(outcome.out);
    outcome.err = UndoConsoleTranslation(outcome.err);
  }
  return outcome;
}

RunningProgram::~RunningProgram() {
  // A program the test never waited for is killed and then collected, so it neither outlives the
  // test nor leaves its capture files behind.
  if (!waited_) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

// Sending a signal does not collect the program; Wait must still follow to get its outcome.
void RunningProgram::Signal(int signal) const { kill(pid_, signal); }

Outcome RunningProgram::Wait() {
  // Set before collecting, so the destructor will neither kill nor wait for the program again.
  waited_ = true;
  return Collect(pid_, outPath_.string(), errPath_.string());
}

std::unique_ptr<RunningProgram> Start(const Invocation& invocation) {
  // Only the Linux build can be started this way.
  std::vector<std::string> argv{(BinaryDirectory(Build::Linux) / "kelvara").string()};
  argv.insert(argv.end(), invocation.args.begin(), invocation.args.end());
  Spawned spawned = SpawnWithCapture(argv, Environment(Build::Linux, invocation), invocation.workDir);
  return std::make_unique<RunningProgram>(spawned.pid, spawned.outPath, spawned.errPath);
}

std::vector<Build> Builds() {
  // The Windows build joins the list when it is either available or required.
  if (WindowsAvailable() || WindowsRequired()) return {Build::Linux, Build::Windows};
  return {Build::Linux};
}

std::string BuildName(const ::testing::TestParamInfo<Build>& info) {
  // Gives the parameter suffix of each test name, so a test reads ".../Linux" or ".../Windows".
  return info.param == Build::Linux ? "Linux" : "Windows";
}

std::filesystem::path FreshDirectory(const std::string& name) {
  std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("kelvara-e2e-" + std::to_string(getpid())) / name;
  // Anything left under the same name from an earlier run is removed first, so the directory
  // always starts empty.
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  return directory;
}

std::filesystem::path FreshTestDirectory() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Parameterised tests have '/' in both names, such as "Builds/InfoDisplay" and
  // "ListsBoards.../Linux". Turning each '/' into '_' keeps the result to one directory level, and
  // the build suffix keeps each build's run apart.
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return FreshDirectory(name);
}

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps "\r\n" intact, so UndoConsoleTranslation is the only translation applied to
  // captured output.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  // Writes the content byte for byte and replaces any earlier file.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
}

}  // namespace e2e

namespace {

// Each test process keeps its directories under one root and removes it at the end.
class TemporaryRoot : public ::testing::Environment {
 public:
  // Runs after all tests and removes every capture file and test directory of this process; errors
  // are ignored.
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(
        std::filesystem::temp_directory_path() / ("kelvara-e2e-" + std::to_string(getpid())), ignored);
  }
};

// Registered during static initialisation, so every test binary that links the harness gets the
// cleanup. Google Test takes ownership of the environment object.
[[maybe_unused]] ::testing::Environment* const kTemporaryRoot =
    ::testing::AddGlobalTestEnvironment(new TemporaryRoot);

}  // namespace
