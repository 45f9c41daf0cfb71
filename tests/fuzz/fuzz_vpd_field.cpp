// The VPD field reader over arbitrary images: it never reads outside the
// image, answers one of its statuses, and keeps the text within its limit.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_checks.h"
#include "formats/vpd_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> vpd(data, size);
  static constexpr std::array<const char*, 5> kKeywords = {"SN", "V9", "RM", "VV", "VA"};
  for (const char* keyword : kKeywords) {
    for (const std::size_t maxLength : {std::size_t{31}, std::size_t{255}}) {
      std::string value = "unchanged";
      const int status = mbi::FindVpdField(vpd, keyword, maxLength, value);
      fuzz::Check(status == mbi::kVpdFieldFound || status == mbi::kVpdNoStartTag || status == mbi::kVpdNoEndTag ||
                  status == mbi::kVpdKeywordNotFound);
      if (status != mbi::kVpdFieldFound) fuzz::Check(value == "unchanged");
      fuzz::Check(value.size() <= maxLength || value == "unchanged");
      fuzz::Check(value.find('\0') == std::string::npos);
    }
  }
  return 0;
}
