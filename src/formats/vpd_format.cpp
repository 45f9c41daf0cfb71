#include "formats/vpd_format.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "sdm/sdm_api.h"

namespace mbi {
namespace {

// Every item but a start tag and a keyword field is three bytes long.
constexpr std::size_t kItemHeaderSize = 3;

// Keywords whose data is returned as it stands, and keywords whose data loses
// its surrounding blanks and tabs; any other keyword is found but not read.
constexpr std::array<std::string_view, 7> kVerbatimKeywords = {"RV", "RW", "PN", "EC", "SN", "V0", "MN"};
constexpr std::array<std::string_view, 11> kTrimmedKeywords = {"V1", "V2", "V3", "V4", "V5", "V9",
                                                               "VV", "YA", "FC", "FN", "RM"};

bool Contains(std::span<const std::string_view> keywords, std::string_view keyword) {
  return std::ranges::find(keywords, keyword) != keywords.end();
}

std::string_view TrimBlanksAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The field's data as C text: up to the first zero byte, at most `maxLength`.
std::string_view DataText(std::span<const uint8_t> data, std::size_t maxLength) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  text = text.substr(0, std::min(text.find('\0'), text.size()));
  return text.substr(0, maxLength);
}

}  // namespace

int FindVpdField(std::span<const uint8_t> vpd, const char keyword[2], std::size_t maxLength, std::string& value) {
  if (keyword == nullptr) return kVpdKeywordNotFound;
  if (std::ranges::find(vpd, kVpdStartTag) == vpd.end()) return kVpdNoStartTag;
  if (std::ranges::find(vpd, kVpdEndTag) == vpd.end()) return kVpdNoEndTag;
  const std::string_view wanted(keyword, 2);

  std::size_t pos = 0;
  while (pos < vpd.size()) {
    const uint8_t tag = vpd[pos];
    if (tag == kVpdEndTag) return kVpdKeywordNotFound;
    if (tag == kVpdReadOnlyTag || tag == kVpdReadWriteTag || tag == 0x00) {
      pos += kItemHeaderSize;
      continue;
    }
    if (tag == kVpdStartTag) {
      const std::optional<uint16_t> length = sdm::ReadLe16(vpd, pos + 1);
      if (!length) return kVpdKeywordNotFound;
      pos += kItemHeaderSize + *length;
      continue;
    }
    if (vpd.size() - pos < kItemHeaderSize) return kVpdKeywordNotFound;
    const std::size_t dataStart = pos + kItemHeaderSize;
    const std::size_t length = vpd[pos + 2];
    const std::string_view found(reinterpret_cast<const char*>(&vpd[pos]), 2);
    if (found == wanted) {
      if (length > vpd.size() - dataStart) return kVpdKeywordNotFound;  // runs past the buffer
      const std::string_view text = DataText(vpd.subspan(dataStart, length), maxLength);
      if (Contains(kVerbatimKeywords, wanted)) {
        value = text;
      } else if (Contains(kTrimmedKeywords, wanted)) {
        value = TrimBlanksAndTabs(text);
      }
      return kVpdFieldFound;
    }
    pos = dataStart + length;
  }
  return kVpdKeywordNotFound;
}

}  // namespace mbi
