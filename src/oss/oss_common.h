// Pieces of the platform layer that both implementations share. Private to src/oss.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "oss/oss.h"

namespace oss_detail {

// Traces the wait; false when KELVARA_VIRTUAL_SLEEP=1 asks for no real wait.
bool TraceSleep(uint32_t milliseconds);

enum class ProcessorKind { X64, X86, Other };

// "<base> 64-bit x64" on x64, the base alone on x86, `unknownText` otherwise.
std::string OsTypeText(const std::string& base, ProcessorKind kind, const char* unknownText);

// Date "%02u/%02u/%04u" and time "h:mm:ss AM" of a local time.
OSSBuildTime FormatBuildTime(const std::tm& local);

}  // namespace oss_detail
