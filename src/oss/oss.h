// The platform layer: every operating-system service the program uses, with
// one Win32 and one POSIX implementation. Nothing outside src/oss includes
// <windows.h> or POSIX headers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

// ---- Sleeping -------------------------------------------------------------

// Every wait of the program. Traced as "OSSSleep: <ms> ms"; with
// KELVARA_VIRTUAL_SLEEP=1 in the environment it returns at once.
void OSSSleep(uint32_t milliseconds);

// ---- Console control ------------------------------------------------------

// CtrlC and the session ends (Terminate: SIGTERM; HangUp: SIGHUP; Close,
// LogOff, Shutdown: the console's close, log-off and shut-down events) stop
// the run; CtrlBreak is only noted.
enum class ConsoleEvent { CtrlC, CtrlBreak, Terminate, HangUp, Close, LogOff, Shutdown, Other };

// Returns true when the event is handled (the run goes on). Runs on a thread
// of its own, never in a signal context.
using ConsoleEventHandler = bool (*)(ConsoleEvent event);

// Windows: SetConsoleCtrlHandler. POSIX: SIGINT (Ctrl-C), SIGQUIT
// (Ctrl-Break), SIGTERM and SIGHUP are blocked and taken by a thread that
// calls the handler; an unhandled event then gets the signal's default action.
bool OSSInstallConsoleHandler(ConsoleEventHandler handler);

// Ends the process the way the unhandled event that stopped the run does on
// this platform (Windows: exit code STATUS_CONTROL_C_EXIT; POSIX: killed by
// the signal taken first, SIGINT when none was).
[[noreturn]] void OSSEndAsInterrupted();

// ---- The process mutex ----------------------------------------------------
// One unnamed mutex, not initially owned. Failures are traced at level Error
// with the system's text and return -1.

int OSSInitCriticalSection();
int OSSEnterCriticalSection();
int OSSLeaveCriticalSection();
int OSSDeleteCriticalSection();

// ---- Texts, time, environment ---------------------------------------------

// The system's text for the calling thread's last error.
std::string OSSGetLastErrorText();

bool OSSLocalTime(std::time_t when, std::tm& local);

std::optional<std::string> OSSGetEnvironment(const char* name);

// The current local time. KELVARA_FIXED_TIME=YYYY-MM-DDTHH:MM:SS in the
// environment fixes it (tests compare time stamps written into flash).
bool OSSGetCurrentLocalTime(std::tm& local);

// ---- Host facts -----------------------------------------------------------

struct OSSHostFacts {
  std::string hostName = "<unknown>";
  std::string osType;     // "Microsoft <ProductName> 64-bit x64" and the like
  std::string osVersion;  // "10.0 Build 19045" and the like
  std::string processorIdentifier;
  std::string processorName;
};

OSSHostFacts OSSGetHostFacts();

// ---- Build time of the program file --------------------------------------

struct OSSBuildTime {
  std::string date = "<Unknown>";  // "%02u/%02u/%04u", month/day/year
  std::string time;                // "h:mm:ss AM", empty when unknown
};

OSSBuildTime OSSGetBuildTime();

// ---- Paths ----------------------------------------------------------------

constexpr char OSSPathSeparator() {
#if defined(_WIN32)
  return '\\';
#else
  return '/';
#endif
}

// The current working directory, without a trailing separator.
std::optional<std::string> OSSGetCurrentDirectory();

// The drive and directory of `programPath`, ending with a separator.
std::string OSSProgramDirectory(const char* programPath);

// The directory of the running program file, ending with a separator.
std::optional<std::string> OSSRunningProgramDirectory();

// ---- Files ----------------------------------------------------------------

enum class OSSFileKind { Missing, Regular, NotRegular };

// What `path` names, following links, without opening it (so a FIFO never
// blocks). `reason` gets the system's text when the file is missing or is
// not a regular file.
OSSFileKind OSSGetFileKind(const std::string& path, std::string& reason);

// A FIFO, device or directory: refused at once, as a file that cannot be
// opened, so that reading it neither blocks nor reads as an empty file.
inline bool OSSIsNotRegularFile(const std::string& path) {
  std::string reason;
  return OSSGetFileKind(path, reason) == OSSFileKind::NotRegular;
}

// Opens the trace file for reading and appending, creating it when missing
// (mode "a+"). A symbolic link (POSIX) or reparse point (Windows) is refused,
// and so is anything that is not a regular file: the result is then nullptr.
std::FILE* OSSOpenTraceFile(const char* path);

// ---- Shared libraries -----------------------------------------------------

// Opaque handle of a loaded library; nullptr when none.
using OSSLibraryHandle = void*;

// Windows: an absolute path is loaded as given; a bare name only from the
// program's own directory and the system directory, never from the current
// directory. POSIX: dlopen with the normal search path. On failure returns
// nullptr and sets `error` to the system's text.
OSSLibraryHandle OSSLoadLibrary(const std::string& nameOrPath, std::string& error);
void* OSSGetLibrarySymbol(OSSLibraryHandle library, const char* name);
void OSSFreeLibrary(OSSLibraryHandle library);
