// The VPD image walk: vital product data as the adapter reports it.
//
// A VPD image is a sequence of items walked from byte 0: 0x82 identifier
// string (3 + 16-bit little-endian length), 0x90/0x91 section tags (3 bytes,
// their keyword fields follow as items of their own), 0x78 end tag, and
// keyword fields (two characters, one length byte L, L data bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace mbi {

// Statuses of the VPD field reader.
constexpr int kVpdFieldFound = 0;
constexpr int kVpdNoStartTag = 1;
constexpr int kVpdNoEndTag = 2;
constexpr int kVpdNoMemory = 115;
constexpr int kVpdKeywordNotFound = 164;  // also: the VPD could not be read

constexpr uint8_t kVpdStartTag = 0x82;
constexpr uint8_t kVpdReadOnlyTag = 0x90;
constexpr uint8_t kVpdReadWriteTag = 0x91;
constexpr uint8_t kVpdEndTag = 0x78;

// One item of the walk.
enum class VpdItemKind { kStartTag, kSection, kEnd, kFiller, kField };
struct VpdItem {
  VpdItemKind kind = VpdItemKind::kEnd;
  std::size_t size = 0;  // tag or keyword header and data; 0 for the end tag
  bool fits = false;     // the whole item lies inside the buffer
};
constexpr std::size_t kVpdItemHeaderSize = 3;

// The item that starts at `pos` (inside `vpd`). A zero byte is a 3-byte
// filler item when `zeroIsFiller`, else the first keyword character.
VpdItem VpdItemAt(std::span<const uint8_t> vpd, std::size_t pos, bool zeroIsFiller);

// True when the field at `pos` is named `keyword` (two characters).
bool VpdFieldIs(std::span<const uint8_t> vpd, std::size_t pos, const char keyword[2]);

// Finds the first field `keyword` in `vpd` and stores its text in `value`, at
// most `maxLength` characters: the data bytes up to the first zero byte, with
// leading and trailing blanks and tabs removed for the version-like keywords.
// A field found under any keyword the reader does not format leaves `value`
// as it was and still gives kVpdFieldFound. kVpdNoStartTag, kVpdNoEndTag, or
// kVpdKeywordNotFound (also when the walk meets the end tag or leaves the
// buffer first).
int FindVpdField(std::span<const uint8_t> vpd, const char keyword[2], std::size_t maxLength, std::string& value);

}  // namespace mbi
