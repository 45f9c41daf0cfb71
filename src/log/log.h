// The four output functions and the switches they share (silent, debug,
// trace file). Every text the program shows goes through them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#if defined(__MINGW32__)
#define KELVARA_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define KELVARA_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

namespace klog {

enum Level : int {
  kPlain = 0,
  kInfo = 1,
  kWarning = 2,
  kError = 3,
  kDebug = 100,
};

constexpr std::size_t kMessageMax = 255;    // application log and console print
constexpr std::size_t kCoreTraceMax = 511;  // core trace
constexpr const char* kTraceFileName = "hpkelvara.log";

// Application log: "%s: %s\n" with the level name on the console, with the
// time stamp in the trace file; level 0 lines are bare.
void AppLog(int level, const char* format, ...) KELVARA_PRINTF(2, 3);

// One line with a line end, to the trace file when open, else standard output.
void ConsolePrint(const char* format, ...) KELVARA_PRINTF(1, 2);

// The same for a line that must not be cut (it names a file by its whole path).
void ConsoleLine(const std::string& line);

// Unformatted text without a line end on the console (a later print completes
// the line); with a line end in the trace file.
void ProgressPrint(const char* text);

// Diagnostic channel of the start-up, preference and device layers. Level 0
// goes to standard output; other levels go to the trace file while it is open
// and are dropped otherwise. Ignores the silent flag.
void CoreTrace(int level, const char* format, ...) KELVARA_PRINTF(2, 3);

// Console lines are buffered (the trace file is written through at every
// line): flush before anything slow, so that what was printed shows first.
// Called before every wait and every adapter write and at the end of each
// port's block; progress texts flush themselves.
void FlushConsole();

const char* LevelName(int level);

// "%b %d %H:%M:%S %p " of the local time, empty when it cannot be had.
std::string TimeStamp();

void SetSilent(bool silent);
bool IsSilent();
void SetDebug(bool debug);
bool IsDebug();

// Closes any trace file already open, then opens `path` in "a+" mode.
bool OpenTraceFile(const char* path);
bool IsTraceFileOpen();

// Where console lines go; tests point these at temporary files.
void SetConsoleStreams(std::FILE* out, std::FILE* err);

// Back to the start state: switches off, trace file closed, streams standard.
void ResetOutputState();

// printf into a std::string cut to `max` characters.
std::string FormatCut(std::size_t max, const char* format, ...) KELVARA_PRINTF(2, 3);

}  // namespace klog
