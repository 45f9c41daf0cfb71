/*
 * Routes every program text to one of three sinks under two shared switches, silent and debug, all
 * held in one function-local state object. The sinks are the trace file when it is open, otherwise
 * buffered standard output or standard error. Each printer formats through VFormatCut, which cuts
 * the text to a fixed limit, and then picks its sink. The trace file is flushed after every line,
 * while console lines stay buffered until FlushConsole. CoreTrace ignores the silent switch and
 * drops non-plain levels when no trace file is open.
 */
#include "log/log.h"

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <memory>

#include "oss/oss.h"

namespace klog {
namespace {

// Deleter that lets the unique_ptr close the trace file with fclose on reset or when the static
// state is destroyed.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The switches and sinks every printer shares. out and err are not owned and are never closed
// here.
struct OutputState {
  bool silent = false;
  bool debug = false;
  std::unique_ptr<std::FILE, FileCloser> traceFile;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// A function-local static is built on first use, so a printer called early from another file's
// start-up code still finds initialised state.
OutputState& State() {
  static OutputState state;
  return state;
}

// vsnprintf writes at most max characters plus a terminator and returns the length the whole text
// would have had. Resizing to the smaller of the two drops the unused zero bytes. For example,
// with max 255 and a 300-character result, written is 300 and the string keeps 255. A negative
// result gives an empty string. The va_list is consumed by this call.
KELVARA_PRINTF(2, 0) std::string VFormatCut(std::size_t max, const char* format, va_list args) {
  std::string text(max + 1, '\0');
  int written = std::vsnprintf(text.data(), text.size(), format, args);
  if (written < 0) return {};
  text.resize(std::min<std::size_t>(static_cast<std::size_t>(written), max));
  return text;
}

// The trace file carries the time stamp where the console carries the level.
void WriteTraceLine(const std::string& message) {
  std::fprintf(State().traceFile.get(), "%s: %s\n", TimeStamp().c_str(), message.c_str());
  std::fflush(State().traceFile.get());
}

// The silent and debug checks repeat those in AppLog. While a trace file is open, every level goes
// there and nothing reaches the console.
void WriteAppLog(int level, const std::string& message) {
  OutputState& state = State();
  if (state.silent) return;
  if (level == kDebug && !state.debug) return;
  if (state.traceFile) {
    if (level == kPlain) {
      std::fprintf(state.traceFile.get(), "%s\n", message.c_str());
      std::fflush(state.traceFile.get());
    } else {
      WriteTraceLine(message);
    }
    return;
  }
  if (level == kPlain) {
    std::fprintf(state.out, "%s\n", message.c_str());
  } else if (level == kError) {
    // Standard output first, so that the two streams keep their order when
    // they go to one place.
    std::fflush(state.out);
    std::fprintf(state.err, "%s: %s\n", LevelName(level), message.c_str());
    std::fflush(state.err);
  } else {
    std::fprintf(state.out, "%s: %s\n", LevelName(level), message.c_str());
  }
}

}  // namespace

// Public wrapper around VFormatCut. va_end must pair with va_start in the same function.
std::string FormatCut(std::size_t max, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormatCut(max, format, args);
  va_end(args);
  return text;
}

void AppLog(int level, const char* format, ...) {
  // Silent and debug are checked before formatting, so a suppressed message costs no formatting.
  // The text is cut at kMessageMax characters.
  if (format == nullptr || State().silent || (level == kDebug && !State().debug)) return;
  va_list args;
  va_start(args, format);
  std::string message = VFormatCut(kMessageMax, format, args);
  va_end(args);
  WriteAppLog(level, message);
}

// A line with no level name and no time stamp, shown whatever the debug switch says. Text beyond
// kMessageMax is cut, which ConsoleLine avoids.
void ConsolePrint(const char* format, ...) {
  OutputState& state = State();
  if (state.silent || format == nullptr) return;
  va_list args;
  va_start(args, format);
  std::string line = VFormatCut(kMessageMax, format, args);
  va_end(args);
  if (state.traceFile) {
    std::fprintf(state.traceFile.get(), "%s\n", line.c_str());
    std::fflush(state.traceFile.get());
  } else {
    std::fprintf(state.out, "%s\n", line.c_str());
  }
}

// The string is printed as given, with no formatting step and so no length cut. A % in it is
// printed literally.
void ConsoleLine(const std::string& line) {
  OutputState& state = State();
  if (state.silent) return;
  std::fprintf(state.traceFile ? state.traceFile.get() : state.out, "%s\n", line.c_str());
  if (state.traceFile) std::fflush(state.traceFile.get());
}

// On the console the text stays on the current line, so a later Success or Failed completes it.
// The flush shows it before the slow step that follows.
void ProgressPrint(const char* text) {
  OutputState& state = State();
  if (state.silent || text == nullptr) return;
  if (state.traceFile) {
    std::fprintf(state.traceFile.get(), "%s\n", text);
    std::fflush(state.traceFile.get());
  } else {
    std::fputs(text, state.out);
    std::fflush(state.out);
  }
}

void CoreTrace(int level, const char* format, ...) {
  if (format == nullptr) return;
  OutputState& state = State();
  // Non-plain levels are dropped before any formatting when no trace file is open.
  if (level != kPlain && !state.traceFile) return;
  va_list args;
  va_start(args, format);
  std::string message = VFormatCut(kCoreTraceMax, format, args);
  va_end(args);
  if (level == kPlain) {
    // Level 0 goes to standard output even while a trace file is open, and it is not flushed.
    std::fprintf(state.out, "%s\n", message.c_str());
    return;
  }
  // Several callers end their texts with a line end of their own.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  WriteTraceLine(message);
}

void FlushConsole() {
  OutputState& state = State();
  std::fflush(state.out);
  std::fflush(state.err);
}

const char* LevelName(int level) {
  switch (level) {
    case kPlain: return "";
    case kInfo: return "Info";
    case kWarning: return "Warning";
    case kError: return "Error";
    case kDebug: return "Debug";
    default: return "Unknown";
  }
}

// A failed local-time conversion gives an empty string. So does strftime returning 0 when the text
// does not fit the buffer.
std::string TimeStamp() {
  std::tm local{};
  if (!OSSLocalTime(std::time(nullptr), local)) return {};
  char text[128];
  std::size_t length = std::strftime(text, sizeof text, "%b %d %H:%M:%S %p ", &local);
  return std::string(text, length);
}

void SetSilent(bool silent) { State().silent = silent; }
bool IsSilent() { return State().silent; }
void SetDebug(bool debug) { State().debug = debug; }
bool IsDebug() { return State().debug; }

bool OpenTraceFile(const char* path) {
  OutputState& state = State();
  // The old file is closed before the new one is opened. A null result from OSSOpenTraceFile
  // leaves no trace file, and the function returns false.
  state.traceFile.reset();
  state.traceFile.reset(OSSOpenTraceFile(path));  // never through a link
  return static_cast<bool>(state.traceFile);
}

bool IsTraceFileOpen() { return static_cast<bool>(State().traceFile); }

void SetConsoleStreams(std::FILE* out, std::FILE* err) {
  // The old streams are flushed first, so their buffered lines reach them before output moves.
  FlushConsole();
  State().out = out;
  State().err = err;
}

void ResetOutputState() {
  FlushConsole();
  OutputState& state = State();
  state.silent = false;
  state.debug = false;
  state.traceFile.reset();
  state.out = stdout;
  state.err = stderr;
}

}  // namespace klog
