// The adapter subsystem list ("adapters.properties"): which boards, by PCI
// subsystem ids, are supported for update and what they are called. The file
// is read enciphered first and as plain text when that yields nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace inventory {

// Built into the program; a site's enciphered list must be made with it
// (the kelvara-encipher tool does).
inline constexpr std::string_view kSubSystemListKey = "kelvara.adapters.properties:Z7q#4v";
static_assert(kSubSystemListKey.size() == 34);

inline constexpr std::size_t kSubSystemLineMax = 2047;  // longer lines continue as the next line
inline constexpr std::size_t kSubSystemCommaScanMax = 255;  // commas counted only this far
inline constexpr std::size_t kSubSystemFileMax = 16 * 1024 * 1024;

// One line of the list. Texts keep what the file holds, cut to their limits;
// a last field keeps the line end that follows it.
struct SubSystemEntry {
  static constexpr std::size_t kIdMax = 19;
  static constexpr std::size_t kIspMax = 9;
  static constexpr std::size_t kDescriptionMax = 127;
  static constexpr std::size_t kFlagMax = 9;

  std::string ssdid;        // "0x%04X" text of the subsystem device id
  std::string ssvid;        // "0x%04X" text of the subsystem vendor id
  std::string isp;          // chip name, informational
  std::string description;  // copied into the adapter entry
  std::string supported;    // supported when it contains "TRUE"
  std::string field6 = "FALSE";
  std::string field7 = "FALSE";

  bool IsSupported() const { return supported.find("TRUE") != std::string::npos; }
  bool operator==(const SubSystemEntry&) const = default;
};

using SubSystemList = std::vector<SubSystemEntry>;

// Splits one line at commas, empty fields skipped. Fails when any of the first
// `requiredFields` fields (5 for the plain file, 6 for the enciphered one) is
// missing; fields 6 and 7 default to "FALSE".
std::optional<SubSystemEntry> PopulateSubSystemData(std::string_view line,
                                                    std::size_t requiredFields);

// True for a line the plain reader splits: more than three commas before its
// line feed among its first kSubSystemCommaScanMax characters. Other lines
// (headers, comments, blank lines) are ignored without a message.
bool IsSubSystemDataLine(std::string_view line);

// Plain text file: lines with three commas or fewer are ignored, lines missing
// a field are skipped with a trace. No list when the file cannot be read.
std::optional<SubSystemList> BuildSubSystemListFromFile(const std::string& fileName);

// Enciphered file: every line of the deciphered file, padding included, must
// hold six fields; no list when the first line fails or the file cannot be read.
std::optional<SubSystemList> BuildSubSystemListFromEncryptedFile(const std::string& fileName);

// The enciphered form first, then plain text; no list when both fail.
std::optional<SubSystemList> LoadSubSystemList(const std::string& fileName);

// The first entry whose ids are "0x%04X" of `ssdid` and `ssvid`, or nullptr.
const SubSystemEntry* FindSubSystemInSubSystemList(const SubSystemList& list, uint16_t ssdid,
                                                   uint16_t ssvid);

// The readers' rules over file contents already in memory; `fileName` only
// names the file in traces.
SubSystemList ParseSubSystemListText(std::span<const uint8_t> text, const std::string& fileName);
std::optional<SubSystemList> ParseEncipheredSubSystemList(std::span<const uint8_t> fileBytes);

// The enciphered form of a list text: zero bytes up to a whole block, then
// Blowfish ECB with kSubSystemListKey. Deciphering gives the padded text back.
std::vector<uint8_t> EncipherSubSystemList(std::span<const uint8_t> text);
std::vector<uint8_t> DecipherSubSystemList(std::span<const uint8_t> fileBytes);

}  // namespace inventory
