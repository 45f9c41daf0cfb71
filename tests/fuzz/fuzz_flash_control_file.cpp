// The flash control file reader over arbitrary bytes. Every entry keeps its
// fields' limits and holds no separator, and an entry written back as a line
// reads back equal.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "driver/flash_control_file.h"

namespace {

using update::FlashCtrEntry;

// Comma, tab and both line ends; a field holding one could not be written back as the same single
// line.
constexpr std::string_view kSeparators = ",\t\n\r";

// True when the field holds any separator or a zero byte.
bool HasSeparatorOrZero(std::string_view field) {
  return field.find_first_of(kSeparators) != std::string_view::npos || field.find('\0') != std::string_view::npos;
}

void CheckText(const std::string& field, std::size_t max) {
  fuzz::Check(field.size() <= max && !HasSeparatorOrZero(field));
}

// Joins the numbers with dots, e.g. {1, 2, 3} gives "1.2.3" and no numbers give ""; each uint8_t
// is printed as a number, not a character.
template <typename Numbers>
std::string VersionText(const Numbers& numbers) {
  std::string text;
  for (const uint8_t n : numbers) text += (text.empty() ? "" : ".") + std::to_string(n);
  return text;
}

// Entries whose every text field holds something can be written as a line.
bool Writable(const FlashCtrEntry& e) {
  // An entry with an empty text field is not written back, nor one whose ssdid is blank or starts,
  // after spaces, vertical tabs and form feeds, with ';' or '#'.
  if (e.ssdid.empty() || e.ssvid.empty() || e.description.empty() || e.imageFileName.empty()) return false;
  const std::size_t first = e.ssdid.find_first_not_of(" \v\f");
  return first != std::string::npos && e.ssdid[first] != ';' && e.ssdid[first] != '#';
}

// Rebuilds a file line: the fields in reading order, commas between them, versions as dotted text
// and a closing newline.
std::string LineOf(const FlashCtrEntry& e) {
  return e.ssdid + "," + e.ssvid + "," + e.description + "," + VersionText(e.biosVersion) + "," +
         VersionText(e.efiVersion) + "," + VersionText(e.fcodeVersion) + "," + VersionText(e.firmwareVersion) + "," +
         e.imageFileName + "," + VersionText(e.mbiVersion) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  update::FlashCtrVersionList list;
  // The reader must report kFlashCtrRead whatever the bytes are.
  fuzz::Check(update::ReadFlashCtrEntries(in, list) == update::kFlashCtrRead);
  for (const FlashCtrEntry& e : list) {
    CheckText(e.ssdid, FlashCtrEntry::kIdMax);
    CheckText(e.ssvid, FlashCtrEntry::kIdMax);
    CheckText(e.description, FlashCtrEntry::kDescriptionMax);
    CheckText(e.imageFileName, FlashCtrEntry::kImageNameMax);
    const std::string& image = e.imageFileName;
    // The image name is never stored with a leading or trailing space or tab.
    fuzz::Check(image.empty() || (image.front() != ' ' && image.front() != '\t' && image.back() != ' ' &&
                                  image.back() != '\t'));

    const std::string line = LineOf(e);
    // Lines over 254 characters are left out of the round trip.
    if (!Writable(e) || line.size() > 254) continue;
    std::istringstream again(line);
    update::FlashCtrVersionList reread;
    fuzz::Check(update::ReadFlashCtrEntries(again, reread) == update::kFlashCtrRead);
    // Reading the rebuilt line must give exactly one entry equal to the one written.
    fuzz::Check(reread.size() == 1 && reread.front() == e);
  }
  return 0;
}
