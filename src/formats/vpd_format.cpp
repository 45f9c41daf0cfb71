/*
 * Walks a VPD image item by item from byte 0 and reads the text of one keyword field. VpdItemAt
 * classifies the byte at a position and reports the item's size and whether the whole item lies in
 * the buffer. VpdFieldIs compares two keyword characters. FindVpdField loops over these, moving on
 * by each item's size, and formats the found field through DataText and the two keyword lists. No
 * state is kept between calls.
 */
#include "formats/vpd_format.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "sdm/sdm_api.h"

namespace mbi {
namespace {

// Every item but a start tag and a keyword field is three bytes long.
constexpr std::size_t kItemHeaderSize = kVpdItemHeaderSize;

// Keywords whose data is returned as it stands, and keywords whose data loses
// its surrounding blanks and tabs; any other keyword is found but not read.
constexpr std::array<std::string_view, 7> kVerbatimKeywords = {"RV", "RW", "PN", "EC", "SN", "V0", "MN"};
constexpr std::array<std::string_view, 11> kTrimmedKeywords = {"V1", "V2", "V3", "V4", "V5", "V9",
                                                               "VV", "YA", "FC", "FN", "RM"};

bool Contains(std::span<const std::string_view> keywords, std::string_view keyword) {
  return std::ranges::find(keywords, keyword) != keywords.end();
}

// Example: " 1.2\t" gives first 1 and last 3, so the length is 3 and the result is "1.2".
std::string_view TrimBlanksAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // Empty or all-blank text returns an empty view here, so the length computation on the next line
  // never sees npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The field's data as C text: up to the first zero byte, at most `maxLength`.
std::string_view DataText(std::span<const uint8_t> data, std::size_t maxLength) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // With no zero byte, find gives npos and the minimum keeps all of the data.
  text = text.substr(0, std::min(text.find('\0'), text.size()));
  return text.substr(0, maxLength);
}

}  // namespace

VpdItem VpdItemAt(std::span<const uint8_t> vpd, std::size_t pos, bool zeroIsFiller) {
  // A position at or past the end leaves no room, so the next line reads it as the end tag.
  const std::size_t room = pos < vpd.size() ? vpd.size() - pos : 0;
  const uint8_t tag = room > 0 ? vpd[pos] : kVpdEndTag;
  VpdItem item;
  if (tag == kVpdEndTag) return item;
  // A section tag is only its 3 header bytes, because its keyword fields follow as items of their
  // own. A zero byte is treated the same way only when the caller asks for fillers.
  if (tag == kVpdReadOnlyTag || tag == kVpdReadWriteTag || (tag == 0x00 && zeroIsFiller)) {
    item.kind = tag == 0x00 ? VpdItemKind::kFiller : VpdItemKind::kSection;
    item.size = kItemHeaderSize;
  } else if (tag == kVpdStartTag) {
    item.kind = VpdItemKind::kStartTag;
    // Example: bytes 82 10 00 give a size of 3 + 16 = 19. A length that cannot be read counts as
    // 0.
    item.size = kItemHeaderSize + sdm::ReadLe16(vpd, pos + 1).value_or(0);
    // When the header itself is cut off, fits stays false.
    if (room < kItemHeaderSize) return item;
  } else {
    item.kind = VpdItemKind::kField;
    // The length byte sits at pos + 2. Example: "PN" with a length of 0x0A makes a 13-byte item.
    item.size = kItemHeaderSize + (room >= kItemHeaderSize ? vpd[pos + 2] : 0);
    if (room < kItemHeaderSize) return item;
  }
  item.fits = item.size <= room;
  return item;
}

bool VpdFieldIs(std::span<const uint8_t> vpd, std::size_t pos, const char keyword[2]) {
  return pos < vpd.size() && vpd.size() - pos >= 2 && vpd[pos] == static_cast<uint8_t>(keyword[0]) &&
         vpd[pos + 1] == static_cast<uint8_t>(keyword[1]);
}

int FindVpdField(std::span<const uint8_t> vpd, const char keyword[2], std::size_t maxLength, std::string& value) {
  if (keyword == nullptr) return kVpdKeywordNotFound;
  // Both tag checks scan every byte, data included, not only item boundaries.
  if (std::ranges::find(vpd, kVpdStartTag) == vpd.end()) return kVpdNoStartTag;
  if (std::ranges::find(vpd, kVpdEndTag) == vpd.end()) return kVpdNoEndTag;
  const std::string_view wanted(keyword, 2);

  for (std::size_t pos = 0; pos < vpd.size();) {
    // Here zero bytes are skipped three at a time as filler.
    const VpdItem item = VpdItemAt(vpd, pos, true);
    if (item.kind == VpdItemKind::kEnd || !item.fits) return kVpdKeywordNotFound;
    if (item.kind == VpdItemKind::kField && VpdFieldIs(vpd, pos, keyword)) {
      const std::string_view text =
          DataText(vpd.subspan(pos + kItemHeaderSize, item.size - kItemHeaderSize), maxLength);
      // A keyword in neither list leaves `value` untouched but still returns found.
      if (Contains(kVerbatimKeywords, wanted)) {
        value = text;
      } else if (Contains(kTrimmedKeywords, wanted)) {
        value = TrimBlanksAndTabs(text);
      }
      return kVpdFieldFound;
    }
    pos += item.size;
  }
  return kVpdKeywordNotFound;
}

}  // namespace mbi
