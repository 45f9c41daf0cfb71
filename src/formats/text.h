// Small text helpers shared by the subsystems.
#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace inventory {

// Equal texts regardless of letter case (ASCII).
inline bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace inventory
