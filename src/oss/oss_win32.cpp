// Win32 implementation of the platform layer.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "log/log.h"
#include "oss/oss.h"
#include "oss/oss_common.h"

// ---- Sleeping -------------------------------------------------------------

void OSSSleep(uint32_t milliseconds) {
  // Sleep takes the milliseconds unchanged; with KELVARA_VIRTUAL_SLEEP=1 it is skipped after the
  // trace.
  if (oss_detail::TraceSleep(milliseconds)) Sleep(milliseconds);
}

// ---- Console control ------------------------------------------------------

namespace {

// Set by OSSInstallConsoleHandler and read by ConsoleControlRoutine, which the system calls on a
// thread of its own.
ConsoleEventHandler g_consoleHandler = nullptr;

ConsoleEvent EventOf(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT: return ConsoleEvent::CtrlC;
    case CTRL_BREAK_EVENT: return ConsoleEvent::CtrlBreak;
    case CTRL_CLOSE_EVENT: return ConsoleEvent::Close;
    case CTRL_LOGOFF_EVENT: return ConsoleEvent::LogOff;
    case CTRL_SHUTDOWN_EVENT: return ConsoleEvent::Shutdown;
    default: return ConsoleEvent::Other;
  }
}

// The system ends the process once this returns for a close, log-off or
// shut-down event (or when its own time limit runs out), so the handler
// waiting here for the shutdown is as far as the system lets a run finish.
BOOL WINAPI ConsoleControlRoutine(DWORD type) {
  const ConsoleEvent event = EventOf(type);
  // FALSE, given when no handler is installed or the handler declines, passes the event to the
  // next handler in the chain, whose default ends the process.
  return g_consoleHandler != nullptr && g_consoleHandler(event) ? TRUE : FALSE;
}

}  // namespace

bool OSSInstallConsoleHandler(ConsoleEventHandler handler) {
  // Stored before registration so the routine never sees an event ahead of the handler.
  g_consoleHandler = handler;
  return SetConsoleCtrlHandler(ConsoleControlRoutine, TRUE) != FALSE;
}

void OSSEndAsInterrupted() {
  // Every C output stream is flushed first so buffered output is written before the process ends
  // with the Ctrl-C exit status.
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

// ---- The process mutex ----------------------------------------------------

namespace {
HANDLE g_processMutex = nullptr;
}  // namespace

int OSSInitCriticalSection() {
  // Unnamed, with default security and FALSE for initial ownership, so it serves only this process
  // and the first Enter takes it.
  g_processMutex = CreateMutexA(nullptr, FALSE, nullptr);
  if (g_processMutex == nullptr) {
    klog::CoreTrace(klog::kError, "OSSInitCriticalSection: Failed with (%s)", OSSGetLastErrorText().c_str());
    return -1;
  }
  return 0;
}

int OSSEnterCriticalSection() {
  // Only WAIT_OBJECT_0 counts as success; WAIT_FAILED and any other value fall to the default and
  // are traced with the system's text.
  switch (WaitForSingleObject(g_processMutex, INFINITE)) {
    case WAIT_OBJECT_0:
      return 0;
    case WAIT_ABANDONED:
      klog::CoreTrace(klog::kError,
                      "OSSEnterCriticalSection: Received ownership of the abandoned mutex object - SHOULD NOT HAPPEN!");
      return -1;
    case WAIT_TIMEOUT:
      klog::CoreTrace(klog::kError, "OSSEnterCriticalSection: Time-out interval has elapsed - SHOULD NOT HAPPEN!");
      return -1;
    default:
      klog::CoreTrace(klog::kError, "OSSEnterCriticalSection: Failed with (%s)", OSSGetLastErrorText().c_str());
      return -1;
  }
}

int OSSLeaveCriticalSection() {
  // ReleaseMutex fails when the calling thread does not own the mutex, so each Leave must pair
  // with an Enter on the same thread.
  if (!ReleaseMutex(g_processMutex)) {
    klog::CoreTrace(klog::kError, "OSSLeaveCriticalSection: Failed with (%s)", OSSGetLastErrorText().c_str());
    return -1;
  }
  return 0;
}

int OSSDeleteCriticalSection() {
  // The handle is cleared whether or not it closed; a null handle counts as failure and is traced
  // with whatever the last error is.
  BOOL closed = g_processMutex != nullptr && CloseHandle(g_processMutex);
  g_processMutex = nullptr;
  if (!closed) {
    klog::CoreTrace(klog::kError, "OSSDeleteCriticalSection: Failed with (%s)", OSSGetLastErrorText().c_str());
    return -1;
  }
  return 0;
}

// ---- Texts, time, environment ---------------------------------------------

namespace {

// Frees the buffer FormatMessageA allocates under FORMAT_MESSAGE_ALLOCATE_BUFFER on every return
// path, the early one included.
struct LocalMemory {
  char* text = nullptr;
  ~LocalMemory() {
    if (text != nullptr) LocalFree(text);
  }
};

}  // namespace

std::string OSSGetLastErrorText() {
  // GetLastError is read first, before any other call can overwrite it.
  DWORD error = GetLastError();
  LocalMemory buffer;
  // With ALLOCATE_BUFFER the output argument is the address of a pointer, hence the cast of
  // &buffer.text, and the size argument 0 is only the minimum to allocate.
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer.text), 0, nullptr);
  // Without a system text the numeric code is given instead, as in "error 5".
  if (length == 0 || buffer.text == nullptr) return klog::FormatCut(63, "error %lu", error);
  // System messages end in "\r\n"; those and trailing blanks are trimmed below.
  std::string text(buffer.text, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// localtime_s takes its arguments in the reverse order of localtime_r and returns 0 on success.
bool OSSLocalTime(std::time_t when, std::tm& local) { return localtime_s(&local, &when) == 0; }

std::optional<std::string> OSSGetEnvironment(const char* name) {
  char value[1024];
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  // GetEnvironmentVariableA returns 0 for a missing variable and the needed size when 1024 bytes
  // are too few, so both give nullopt instead of a cut value.
  if (length == 0 || length >= sizeof value) return std::nullopt;
  return std::string(value, length);
}

// ---- Host facts -----------------------------------------------------------

namespace {

// A registry text value under HKEY_LOCAL_MACHINE; empty when it cannot be read.
std::string ReadMachineRegistryText(const char* keyPath, const char* valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char value[256] = {};
  // One byte is held back, and the stored length is clamped below, so the text is terminated even
  // when the registry value was stored without its zero.
  DWORD size = sizeof value - 1;
  DWORD type = 0;
  LONG status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  // The key is closed before the checks, so no return path leaves it open.
  RegCloseKey(key);
  // Only string types are accepted; a DWORD or binary value reads as empty.
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  value[std::min<DWORD>(size, sizeof value - 1)] = '\0';
  return value;
}

WORD NativeProcessorArchitecture() {
  SYSTEM_INFO info{};
  using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
  // GetNativeSystemInfo is looked up at run time and used when present: it reports the machine's
  // own architecture, where GetSystemInfo in a 32-bit process on 64-bit Windows reports x86.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto getNative = kernel != nullptr
                       ? reinterpret_cast<GetNativeSystemInfoFn>(
                             reinterpret_cast<void*>(GetProcAddress(kernel, "GetNativeSystemInfo")))
                       : nullptr;
  if (getNative != nullptr) {
    getNative(&info);
  } else {
    GetSystemInfo(&info);
  }
  return info.wProcessorArchitecture;
}

// Windows 8.1 and later report 6.3 in CurrentVersion; the build number tells.
std::string OsVersionText() {
  const char* currentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  std::string version = ReadMachineRegistryText(currentVersionKey, "CurrentVersion");
  std::string build = ReadMachineRegistryText(currentVersionKey, "CurrentBuildNumber");
  int major = 0, minor = 0, buildNumber = 0;
  // Registry texts are preferred; if either is missing or does not parse, GetVersionExA supplies
  // all three numbers, and its failure gives "Unknown Version".
  if (version.empty() || build.empty() || std::sscanf(version.c_str(), "%d.%d", &major, &minor) != 2 ||
      std::sscanf(build.c_str(), "%d", &buildNumber) != 1) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&info)) return "Unknown Version";
#pragma GCC diagnostic pop
    major = static_cast<int>(info.dwMajorVersion);
    minor = static_cast<int>(info.dwMinorVersion);
    buildNumber = static_cast<int>(info.dwBuildNumber);
  }
  // Build 9200 reads as 6.2, build 9600 keeps what was read, and other builds turn a major 6 into
  // 10 and a minor 3 into 0: CurrentVersion "6.3" with build 19045 gives "10.0 Build 19045".
  if (buildNumber == 9200) {
    major = 6;
    minor = 2;
  } else if (buildNumber != 9600) {
    if (major == 6) major = 10;
    if (minor == 3) minor = 0;
  }
  return klog::FormatCut(63, "%d.%d Build %d", major, minor, buildNumber);
}

}  // namespace

OSSHostFacts OSSGetHostFacts() {
  OSSHostFacts facts;
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD nameSize = sizeof name;
  // nameSize counts characters including room for the terminator; a failed or empty lookup keeps
  // "<unknown>".
  if (GetComputerNameA(name, &nameSize) && name[0] != '\0') facts.hostName = name;
  // The active computer name and CSDVersion are only traced at debug level, never stored in the
  // facts.
  klog::CoreTrace(klog::kDebug, "Active computer name (%s)",
                  ReadMachineRegistryText("SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName",
                                          "ComputerName")
                      .c_str());

  const char* currentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // An unreadable ProductName leaves "Microsoft " with a trailing blank as the base.
  std::string base = klog::FormatCut(255, "%s %s", "Microsoft",
                                     ReadMachineRegistryText(currentVersionKey, "ProductName").c_str());
  klog::CoreTrace(klog::kDebug, "CSDVersion (%s)", ReadMachineRegistryText(currentVersionKey, "CSDVersion").c_str());
  WORD architecture = NativeProcessorArchitecture();
  // AMD64 gives the " 64-bit x64" suffix, Intel the base alone; any other architecture gives
  // "Unknown Microsoft OS".
  oss_detail::ProcessorKind kind = architecture == PROCESSOR_ARCHITECTURE_AMD64   ? oss_detail::ProcessorKind::X64
                                   : architecture == PROCESSOR_ARCHITECTURE_INTEL ? oss_detail::ProcessorKind::X86
                                                                                  : oss_detail::ProcessorKind::Other;
  facts.osType = oss_detail::OsTypeText(base, kind, "Unknown Microsoft OS");
  facts.osVersion = OsVersionText();

  const char* processorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  // Both come from the first processor's key; each is empty when it cannot be read.
  facts.processorIdentifier = ReadMachineRegistryText(processorKey, "Identifier");
  facts.processorName = ReadMachineRegistryText(processorKey, "ProcessorNameString");
  return facts;
}

// ---- Build time -----------------------------------------------------------

namespace {

// The link time stamp in the program file's own PE header (seconds since 1970, UTC).
bool ProgramLinkTime(FILETIME& linkTime) {
  // The module handle of the running program is its load address, where the image begins with the
  // DOS header.
  auto base = reinterpret_cast<const BYTE*>(GetModuleHandleA(nullptr));
  if (base == nullptr) return false;
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
  // e_lfanew is the offset from the image start to the NT headers; both signatures are checked
  // before the stamp is used, and a zero stamp is taken as none.
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE || nt->FileHeader.TimeDateStamp == 0) return false;
  // FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
  ULONGLONG ticks = (static_cast<ULONGLONG>(nt->FileHeader.TimeDateStamp) + 11644473600ULL) * 10000000ULL;
  // FILETIME holds the 64-bit count as two 32-bit halves, low half first.
  linkTime.dwLowDateTime = static_cast<DWORD>(ticks);
  linkTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

}  // namespace

OSSBuildTime OSSGetBuildTime() {
  OSSBuildTime result;
  FILETIME linkTime{}, localTime{};
  SYSTEMTIME system{};
  // The link time is UTC; it is converted to local file time and then to calendar fields, and any
  // failed step returns the default "<Unknown>" date and empty time.
  if (!ProgramLinkTime(linkTime) || !FileTimeToLocalFileTime(&linkTime, &localTime) ||
      !FileTimeToSystemTime(&localTime, &system)) {
    return result;
  }
  result.date = klog::FormatCut(31, "%02u/%02u/%04u", static_cast<unsigned>(system.wMonth),
                                static_cast<unsigned>(system.wDay), static_cast<unsigned>(system.wYear));
  char timeText[64] = {};
  // In the picture, h gives hours without a leading zero and tt the locale's AM/PM marker; on
  // failure the time stays empty while the date is kept.
  if (GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, &system, "h':'mm':'ss tt", timeText, sizeof timeText) > 0) {
    result.time = timeText;
  }
  return result;
}

// ---- Files ----------------------------------------------------------------

OSSFileKind OSSGetFileKind(const std::string& path, std::string& reason) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    reason = OSSGetLastErrorText();
    return OSSFileKind::Missing;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Setting ERROR_DIRECTORY makes the reason the system's own text for that code.
    SetLastError(ERROR_DIRECTORY);
    reason = OSSGetLastErrorText();
    return OSSFileKind::NotRegular;
  }
  // A file that cannot be opened is left to the caller's own open to report.
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return OSSFileKind::Regular;
  // The open asked for no access rights, so it only queries and reads nothing; only FILE_TYPE_DISK
  // counts as regular, while a named pipe or a character device such as a console reports another
  // type.
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  if (type == FILE_TYPE_DISK) return OSSFileKind::Regular;
  reason = "Not a regular file";
  return OSSFileKind::NotRegular;
}

std::FILE* OSSOpenTraceFile(const char* path) {
  // The reparse point itself is opened, never what it names, so it can be refused.
  HANDLE handle = CreateFileA(path, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // OPEN_ALWAYS creates the file when missing; a reparse point opened as itself is refused by its
  // attribute below, as is a directory.
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool plainFile = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
                         (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
  if (!plainFile) {
    CloseHandle(handle);
    return nullptr;
  }
  // Text mode, as fopen's "a+" gives: line ends are written as "\r\n".
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_TEXT);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "a+");
  // _close also closes the underlying handle.
  if (file == nullptr) _close(fd);
  return file;
}

// ---- Paths ----------------------------------------------------------------

std::optional<std::string> OSSGetCurrentDirectory() {
  char buffer[MAX_PATH + 1] = {};
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  // GetCurrentDirectoryA returns the needed size when the buffer is too small, so a longer path
  // gives nullopt.
  if (length == 0 || length >= sizeof buffer) return std::nullopt;
  return std::string(buffer, length);
}

std::optional<std::string> OSSRunningProgramDirectory() {
  char buffer[MAX_PATH + 1] = {};
  DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A cut name makes GetModuleFileNameA return the full buffer size, which this check turns into
  // nullopt.
  if (length == 0 || length >= sizeof buffer) return std::nullopt;
  return OSSProgramDirectory(buffer);
}
