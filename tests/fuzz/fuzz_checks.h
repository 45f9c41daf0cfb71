// Properties every fuzzer asserts; a violated one aborts like a crash.
#pragma once

#include <cstdlib>
#include <string>

#include "inventory/subsystem_list.h"

namespace fuzz {

inline void Check(bool holds) {
  if (!holds) std::abort();
}

// A field is never empty, never holds a comma or a zero byte, and keeps to its limit.
inline void CheckField(const std::string& field, std::size_t max) {
  Check(!field.empty() && field.size() <= max);
  Check(field.find(',') == std::string::npos && field.find('\0') == std::string::npos);
}

inline void CheckEntries(const inventory::SubSystemList& list) {
  using inventory::SubSystemEntry;
  for (const SubSystemEntry& entry : list) {
    CheckField(entry.ssdid, SubSystemEntry::kIdMax);
    CheckField(entry.ssvid, SubSystemEntry::kIdMax);
    CheckField(entry.isp, SubSystemEntry::kIspMax);
    CheckField(entry.description, SubSystemEntry::kDescriptionMax);
    CheckField(entry.supported, SubSystemEntry::kFlagMax);
    CheckField(entry.field6, SubSystemEntry::kFlagMax);
    CheckField(entry.field7, SubSystemEntry::kFlagMax);
  }
}

}  // namespace fuzz
