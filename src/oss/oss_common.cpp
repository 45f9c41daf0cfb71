/*
 * Holds the platform-layer steps both the POSIX and Win32 builds share: the trace and
 * KELVARA_VIRTUAL_SLEEP check that come before every sleep, the OS type text built from a base
 * name and a processor kind, build-time formatting, the program directory cut from a path, and the
 * current local time that KELVARA_FIXED_TIME can fix.
 */
#include "oss/oss_common.h"

#include <cstdio>

#include "log/log.h"
#include "oss/oss.h"

namespace oss_detail {

bool TraceSleep(uint32_t milliseconds) {
  klog::FlushConsole();  // what was printed shows before the wait
  klog::CoreTrace(klog::kDebug, "OSSSleep: %u ms", static_cast<unsigned>(milliseconds));
  std::optional<std::string> virtualSleep = OSSGetEnvironment("KELVARA_VIRTUAL_SLEEP");
  // Only the exact text "1" skips the wait; any other value or an unset variable gives true, so
  // the caller sleeps for real.
  return !(virtualSleep && *virtualSleep == "1");
}

std::string OsTypeText(const std::string& base, ProcessorKind kind, const char* unknownText) {
  switch (kind) {
    case ProcessorKind::X64: return base + " 64-bit x64";
    case ProcessorKind::X86: return base;
    case ProcessorKind::Other: break;
  }
  // ProcessorKind::Other breaks out of the switch and lands here, so the base text is dropped
  // entirely.
  return unknownText;
}

OSSBuildTime FormatBuildTime(const std::tm& local) {
  OSSBuildTime result;
  result.date = klog::FormatCut(31, "%02u/%02u/%04u", static_cast<unsigned>(local.tm_mon + 1),
                                static_cast<unsigned>(local.tm_mday),
                                static_cast<unsigned>(local.tm_year + 1900));
  // Noon and midnight map to 12: tm_hour 0 gives 12 AM, 12 gives 12 PM and 13 gives 1 PM.
  int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  result.time = klog::FormatCut(31, "%d:%02d:%02d %s", hour12, local.tm_min, local.tm_sec,
                                local.tm_hour < 12 ? "AM" : "PM");
  return result;
}

}  // namespace oss_detail

std::string OSSProgramDirectory(const char* programPath) {
  if (programPath == nullptr) return {};
  std::string path = programPath;
  std::size_t end = path.find_last_of(
#if defined(_WIN32)
      "\\/:"
#else
      "/"
#endif
  );
  // A null path or one without a separator gives an empty string; "/opt/tool/run" gives
  // "/opt/tool/". On Windows ':' also counts, so "C:run.exe" gives "C:".
  if (end == std::string::npos) return {};
  return path.substr(0, end + 1);
}

bool OSSGetCurrentLocalTime(std::tm& local) {
  if (const std::optional<std::string> fixed = OSSGetEnvironment("KELVARA_FIXED_TIME")) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // All six fields must parse, else the fixed text is ignored and the real clock is read; the
    // fields are stored without range checks, the year less 1900 and the month less 1 as std::tm
    // counts them, and the other tm fields stay zero.
    if (std::sscanf(fixed->c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) == 6) {
      local = std::tm{};
      local.tm_year = year - 1900;
      local.tm_mon = month - 1;
      local.tm_mday = day;
      local.tm_hour = hour;
      local.tm_min = minute;
      local.tm_sec = second;
      return true;
    }
  }
  return OSSLocalTime(std::time(nullptr), local);
}
