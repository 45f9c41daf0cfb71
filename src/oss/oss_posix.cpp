// POSIX implementation of the platform layer (Linux).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "log/log.h"
#include "oss/oss.h"
#include "oss/oss_common.h"

// ---- Sleeping -------------------------------------------------------------

void OSSSleep(uint32_t milliseconds) {
  if (!oss_detail::TraceSleep(milliseconds)) return;
  // Splits the milliseconds into whole seconds and nanoseconds: 1500 ms becomes 1 s and 500000000
  // ns.
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the unslept time back into `remaining`, so a signal that interrupts it
  // (EINTR) only resumes the rest of the wait; any other error ends it.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

// ---- Console control ------------------------------------------------------

namespace {

// The first signal that stopped the run; OSSEndAsInterrupted ends with it.
std::atomic<int> g_stopSignal{0};

ConsoleEvent EventOf(int signal) {
  switch (signal) {
    case SIGINT: return ConsoleEvent::CtrlC;
    case SIGQUIT: return ConsoleEvent::CtrlBreak;
    case SIGTERM: return ConsoleEvent::Terminate;
    case SIGHUP: return ConsoleEvent::HangUp;
    default: return ConsoleEvent::Other;
  }
}

[[noreturn]] void EndBySignal(int signal) {
  // Flushes all C streams first, since dying by a signal's default action runs no exit handlers
  // and buffered output would be lost.
  std::fflush(nullptr);
  // Both the default disposition and an unblocked mask are needed for raise to end the process,
  // because OSSInstallConsoleHandler blocks these signals.
  std::signal(signal, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  // Reached only if raise returns; the status follows the shell's 128 + signal form, 130 for
  // SIGINT.
  _exit(128 + signal);
}

// The signals are blocked in every thread and taken here with sigwait, so
// the handler runs as ordinary code on a thread of its own, like a Windows
// console control handler.
void ConsoleSignalThread(ConsoleEventHandler handler, sigset_t signals) {
  for (;;) {
    int signal = 0;
    // A failed sigwait is retried rather than ending the thread, which would leave the blocked
    // signals with nobody to take them.
    if (sigwait(&signals, &signal) != 0) continue;
    const ConsoleEvent event = EventOf(signal);
    // SIGQUIT (CtrlBreak) is never recorded as the stop signal; compare_exchange_strong only
    // stores when none is recorded yet, so the first stopping signal is kept across later ones.
    if (event != ConsoleEvent::CtrlBreak) {
      int none = 0;
      g_stopSignal.compare_exchange_strong(none, signal);
    }
    // The handler runs on this thread, so further signals stay pending until the next sigwait.
    if (handler(event)) continue;
    // Not handled: the default action of the signal that stopped the run.
    EndBySignal(g_stopSignal.load() != 0 ? g_stopSignal.load() : signal);
  }
}

}  // namespace

bool OSSInstallConsoleHandler(ConsoleEventHandler handler) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  // The mask is per thread: the calling thread and threads it creates afterwards inherit it, while
  // threads started earlier keep their own and can still take these signals with the default
  // action, so this call belongs before other threads start.
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
  // A session that drops also closes the pipe the output goes to: a write to
  // it then fails (and is ignored) instead of ending the run between writes.
  std::signal(SIGPIPE, SIG_IGN);
  // The thread gets its own copy of the signal set, inherits the blocked mask from here, and is
  // detached because its loop never returns.
  std::thread(ConsoleSignalThread, handler, signals).detach();
  return true;
}

void OSSEndAsInterrupted() {
  // Without a recorded stop signal, as when the run ended for another reason, SIGINT is used.
  const int signal = g_stopSignal.load();
  EndBySignal(signal != 0 ? signal : SIGINT);
}

// ---- The process mutex ----------------------------------------------------

namespace {
// The created flag makes the lock calls report EINVAL instead of touching an uninitialized
// pthread_mutex_t before OSSInitCriticalSection or after OSSDeleteCriticalSection.
struct ProcessMutex {
  pthread_mutex_t mutex;
  bool created = false;
};
ProcessMutex g_processMutex;
}  // namespace

int OSSInitCriticalSection() {
  // pthread functions return the error number rather than setting errno, hence strerror(error) in
  // the trace.
  int error = pthread_mutex_init(&g_processMutex.mutex, nullptr);
  if (error != 0) {
    klog::CoreTrace(klog::kError, "OSSInitCriticalSection: Failed with (%s)", std::strerror(error));
    return -1;
  }
  g_processMutex.created = true;
  return 0;
}

int OSSEnterCriticalSection() {
  int error = g_processMutex.created ? pthread_mutex_lock(&g_processMutex.mutex) : EINVAL;
  if (error != 0) {
    klog::CoreTrace(klog::kError, "OSSEnterCriticalSection: Failed with (%s)", std::strerror(error));
    return -1;
  }
  return 0;
}

int OSSLeaveCriticalSection() {
  int error = g_processMutex.created ? pthread_mutex_unlock(&g_processMutex.mutex) : EINVAL;
  if (error != 0) {
    klog::CoreTrace(klog::kError, "OSSLeaveCriticalSection: Failed with (%s)", std::strerror(error));
    return -1;
  }
  return 0;
}

int OSSDeleteCriticalSection() {
  int error = g_processMutex.created ? pthread_mutex_destroy(&g_processMutex.mutex) : EINVAL;
  if (error != 0) {
    klog::CoreTrace(klog::kError, "OSSDeleteCriticalSection: Failed with (%s)", std::strerror(error));
    return -1;
  }
  // Cleared so later lock calls fail with EINVAL until the mutex is initialized again.
  g_processMutex.created = false;
  return 0;
}

// ---- Texts, time, environment ---------------------------------------------

std::string OSSGetLastErrorText() { return std::strerror(errno); }

// localtime_r fills the caller's tm instead of a shared static one.
bool OSSLocalTime(std::time_t when, std::tm& local) { return localtime_r(&when, &local) != nullptr; }

std::optional<std::string> OSSGetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// ---- Host facts -----------------------------------------------------------

namespace {

// PRETTY_NAME of /etc/os-release, without its quotes.
std::string OsReleaseName() {
  std::ifstream file("/etc/os-release");
  std::string line;
  while (std::getline(file, line)) {
    const std::string key = "PRETTY_NAME=";
    // rfind at position 0 only matches a line that starts with the key.
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // A value opening with a quote loses its first and last characters; an unquoted one is kept as
    // written. Without the key or the file, "Linux" is the base.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return "Linux";
}

}  // namespace

OSSHostFacts OSSGetHostFacts() {
  OSSHostFacts facts;
  char name[256] = {};
  // One byte is held back from gethostname so the zero-filled array always ends in a terminator,
  // even when the name is cut; an empty name keeps "<unknown>".
  if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') facts.hostName = name;
  utsname system{};
  if (uname(&system) != 0) {
    facts.osType = "Unknown Linux OS";
    facts.osVersion = "Unknown Version";
    return facts;
  }
  const std::string machine = system.machine;
  // "x86_64" counts as x64, and four-character names of the form i?86 (i386 to i686) as x86;
  // anything else is Other, which turns osType into "Unknown Linux OS".
  oss_detail::ProcessorKind kind = machine == "x86_64" ? oss_detail::ProcessorKind::X64
                                   : (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86")
                                       ? oss_detail::ProcessorKind::X86
                                       : oss_detail::ProcessorKind::Other;
  facts.osType = oss_detail::OsTypeText(OsReleaseName(), kind, "Unknown Linux OS");
  facts.osVersion = system.release;
  facts.processorIdentifier = system.machine;
  return facts;
}

// ---- Build time -----------------------------------------------------------

OSSBuildTime OSSGetBuildTime() {
  // The link time of the program file stands for the build time stamp.
  struct stat status {};
  std::tm local{};
  // The modification time of the running executable stands in; when it cannot be had, the default
  // "<Unknown>" date and empty time are returned.
  if (stat("/proc/self/exe", &status) != 0 || !OSSLocalTime(status.st_mtime, local)) return {};
  return oss_detail::FormatBuildTime(local);
}

// ---- Files ----------------------------------------------------------------

OSSFileKind OSSGetFileKind(const std::string& path, std::string& reason) {
  struct stat status {};
  // stat follows symbolic links, so a link is judged by what it points to and a dangling one reads
  // as Missing.
  if (stat(path.c_str(), &status) != 0) {
    reason = std::strerror(errno);
    return OSSFileKind::Missing;
  }
  if (S_ISREG(status.st_mode)) return OSSFileKind::Regular;
  reason = S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
  return OSSFileKind::NotRegular;
}

std::FILE* OSSOpenTraceFile(const char* path) {
  // Without following a link, and without blocking on a FIFO.
  const int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat status {};
  // Once the descriptor is known to be a regular file, O_NONBLOCK is cleared so later writes
  // behave as on an ordinary file; any failed step closes the descriptor.
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  // "a+" matches O_RDWR | O_APPEND; on success the FILE owns fd and fclose closes it, on failure
  // fd is closed here.
  std::FILE* file = fdopen(fd, "a+");
  if (file == nullptr) close(fd);
  return file;
}

// ---- Paths ----------------------------------------------------------------

std::optional<std::string> OSSGetCurrentDirectory() {
  std::string buffer(4096, '\0');
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  // getcwd fails with ERANGE for a path longer than the 4096-byte buffer, giving nullopt; the
  // resize drops the unused zero bytes.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::optional<std::string> OSSRunningProgramDirectory() {
  std::string buffer(4096, '\0');
  // readlink writes no terminator, so its returned length sizes the string; 0 or -1 gives nullopt.
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(length));
  return OSSProgramDirectory(buffer.c_str());
}
