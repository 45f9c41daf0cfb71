/*
 * Turns the adapter list file, plain or enciphered, into SubSystemEntry records and finds entries
 * by subsystem ids. Both readers split lines with NextLine and PopulateSubSystemData. The plain
 * reader filters lines by comma count and skips bad ones, while the enciphered reader deciphers
 * the whole file with one Blowfish cipher keyed by kSubSystemListKey and demands six fields per
 * line. LoadSubSystemList tries the enciphered reading first and the plain one only when that
 * gives no list. Entries keep field text exactly as read, line ends included.
 */
#include "inventory/subsystem_list.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <new>

#include "inventory/blowfish.h"
#include "log/log.h"

namespace inventory {
namespace {

constexpr std::size_t kPlainRequiredFields = 5;
constexpr std::size_t kEncipheredRequiredFields = 6;
constexpr std::size_t kMaxFields = 7;
constexpr std::size_t kIgnoredCommaCount = 3;  // headers, comments and blank lines

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The next line as a 2048-byte fgets buffer would hold it: up to and including
// the line feed, at most kSubSystemLineMax characters. Like a C string, the
// text ends at a zero byte, which is how the zero padding of an enciphered
// file reads.
std::string_view NextLine(std::string_view text, std::size_t& position) {
  const std::size_t start = position;
  const std::size_t limit = std::min(text.size(), start + kSubSystemLineMax);
  std::size_t end = start;
  while (end < limit && text[end] != '\n') ++end;
  // A found line feed stays in the line; with none within the limit, the line stops there and the
  // next call continues, so a 3000-character line reads as 2047 characters, then 953.
  if (end < limit) ++end;
  position = end;
  std::string_view line = text.substr(start, end - start);
  // The cut leaves position past the zero bytes, so a run of padding zeros after the last line
  // feed reads as one empty line.
  return line.substr(0, line.find('\0'));
}

std::string Cut(std::string_view text, std::size_t max) { return std::string(text.substr(0, max)); }

const Blowfish& ListCipher() {
  // Built on the first call and then shared by every encipher and decipher call.
  static const Blowfish cipher(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(kSubSystemListKey.data()), kSubSystemListKey.size()));
  return cipher;
}

std::size_t RoundUpToBlock(std::size_t size) {
  // With Blowfish's 8-byte blocks, 13 becomes 16, 16 stays 16 and 0 stays 0.
  return (size + Blowfish::kBlockSize - 1) / Blowfish::kBlockSize * Blowfish::kBlockSize;
}

// Every line must hold six fields; a failing first line rejects the whole
// buffer, a failing later line (the zero padding among them) is skipped.
std::optional<SubSystemList> ParseDecipheredText(std::string_view text) {
  SubSystemList list;
  std::size_t position = 0;
  while (position < text.size()) {
    std::optional<SubSystemEntry> entry =
        PopulateSubSystemData(NextLine(text, position), kEncipheredRequiredFields);
    if (!entry) {
      // Routine for plain files and for the padding line, hence Debug.
      klog::CoreTrace(
          klog::kDebug,
          "BuildSubSystemListFromEncryptedFile: Error encountered when reading buffer!");
      // Only a failure before any entry is kept rejects the buffer, which lets LoadSubSystemList
      // fall back to plain reading; an empty buffer still gives an empty list.
      if (list.empty()) return std::nullopt;
      continue;
    }
    list.push_back(std::move(*entry));
  }
  return list;
}

}  // namespace

bool IsSubSystemDataLine(std::string_view line) {
  std::size_t commas = 0;
  const std::size_t limit = std::min(line.size(), kSubSystemCommaScanMax);
  for (std::size_t i = 0; i < limit && line[i] != '\n'; ++i) {
    if (line[i] == ',') ++commas;
  }
  // More than three commas means at least four, the fewest that five fields need: "a,b,c,d" is
  // ignored, while "a,b,c,d,e" is split.
  return commas > kIgnoredCommaCount;
}

std::optional<SubSystemEntry> PopulateSubSystemData(std::string_view line,
                                                    std::size_t requiredFields) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // Splitting stops at seven fields; the seventh ends at its comma, and anything after that comma
  // is dropped.
  while (start <= line.size() && fields.size() < kMaxFields) {
    std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) comma = line.size();
    // Empty fields vanish, so "a,,b" gives two fields; a comma just before the line feed leaves
    // the line end as a field of its own, so "a,b,c,d,e,\n" gives six.
    if (comma > start) fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  if (fields.size() < std::max(requiredFields, kPlainRequiredFields)) return std::nullopt;

  SubSystemEntry entry;
  entry.ssdid = Cut(fields[0], SubSystemEntry::kIdMax);
  entry.ssvid = Cut(fields[1], SubSystemEntry::kIdMax);
  entry.isp = Cut(fields[2], SubSystemEntry::kIspMax);
  entry.description = Cut(fields[3], SubSystemEntry::kDescriptionMax);
  entry.supported = Cut(fields[4], SubSystemEntry::kFlagMax);
  if (fields.size() > 5) entry.field6 = Cut(fields[5], SubSystemEntry::kFlagMax);
  if (fields.size() > 6) entry.field7 = Cut(fields[6], SubSystemEntry::kFlagMax);
  return entry;
}

SubSystemList ParseSubSystemListText(std::span<const uint8_t> text, const std::string& fileName) {
  const std::string_view all = AsText(text);
  SubSystemList list;
  std::size_t position = 0;
  int lineNumber = 0;
  while (position < all.size()) {
    std::string_view line = NextLine(all, position);
    // Counts NextLine pieces, so after an over-long line the traced numbers include its
    // continuation.
    ++lineNumber;
    if (!IsSubSystemDataLine(line)) continue;
    std::optional<SubSystemEntry> entry = PopulateSubSystemData(line, kPlainRequiredFields);
    if (!entry) {
      klog::CoreTrace(klog::kWarning,
                      "BuildSubSystemListFromFile: Failed to build adapter subsystem list from "
                      "file %s line %d!",
                      fileName.c_str(), lineNumber);
      continue;
    }
    list.push_back(std::move(*entry));
  }
  return list;
}

std::optional<SubSystemList> BuildSubSystemListFromFile(const std::string& fileName) {
  FilePtr file(std::fopen(fileName.c_str(), "r"));
  if (!file) {
    klog::CoreTrace(klog::kWarning,
                    "BuildSubSystemListFromFile: Cannot open the adapter properties file %s !",
                    fileName.c_str());
    return std::nullopt;
  }
  std::vector<uint8_t> text;
  std::array<uint8_t, 4096> chunk{};
  std::size_t got = 0;
  // The size is checked after each 4096-byte chunk, so reading stops at most one chunk past
  // kSubSystemFileMax.
  while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
    text.insert(text.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    if (text.size() > kSubSystemFileMax) {
      klog::CoreTrace(klog::kError, "BuildSubSystemListFromFile: File %s is larger than %zu bytes!",
                      fileName.c_str(), kSubSystemFileMax);
      return std::nullopt;
    }
  }
  // A zero from fread means end of file or a read error; ferror tells the two apart.
  if (std::ferror(file.get())) {
    klog::CoreTrace(klog::kError, "BuildSubSystemListFromFile: Failed to read the %s file!",
                    fileName.c_str());
    return std::nullopt;
  }
  return ParseSubSystemListText(text, fileName);
}

std::optional<SubSystemList> BuildSubSystemListFromEncryptedFile(const std::string& fileName) {
  FilePtr file(std::fopen(fileName.c_str(), "rb"));
  if (!file) {
    klog::CoreTrace(klog::kWarning,
                    "BuildSubSystemListFromEncryptedFile: Cannot open the adapter properties file "
                    "%s !",
                    fileName.c_str());
    return std::nullopt;
  }
  // After the seek to the end, ftell gives the byte count; -1 marks a failed seek or ftell, and
  // the seek back to the start must also succeed before reading.
  const long length = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1L;
  if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
    klog::CoreTrace(klog::kError,
                    "BuildSubSystemListFromEncryptedFile: Unable to seek end of file %s !",
                    fileName.c_str());
    return std::nullopt;
  }
  const auto fileSize = static_cast<std::size_t>(length);
  // Checked before allocating, so no buffer beyond the rounded-up limit is requested.
  if (fileSize > kSubSystemFileMax) {
    klog::CoreTrace(klog::kError,
                    "BuildSubSystemListFromEncryptedFile: File %s is larger than %zu bytes!",
                    fileName.c_str(), kSubSystemFileMax);
    return std::nullopt;
  }
  const std::size_t bufferSize = RoundUpToBlock(fileSize);
  std::vector<uint8_t> buffer;
  try {
    // Zero-filled, so a file that is not a whole number of blocks is deciphered with zeros in the
    // tail of its last block.
    buffer.resize(bufferSize, 0);
  } catch (const std::bad_alloc&) {
    klog::CoreTrace(
        klog::kError,
        "BuildSubSystemListFromEncryptedFile: Unable to allocate %d for encrypted buffer!",
        static_cast<int>(bufferSize));
    return std::nullopt;
  }
  // Exactly fileSize bytes must arrive; a short read rejects the file.
  if (std::fread(buffer.data(), 1, fileSize, file.get()) != fileSize) {
    klog::CoreTrace(klog::kError,
                    "BuildSubSystemListFromEncryptedFile: Failed to read the %s file!",
                    fileName.c_str());
    return std::nullopt;
  }
  if (!ListCipher().DecipherEcb(buffer)) return std::nullopt;  // cannot happen: whole blocks
  return ParseDecipheredText(AsText(buffer));
}

std::optional<SubSystemList> ParseEncipheredSubSystemList(std::span<const uint8_t> fileBytes) {
  // Same rules as the file reader, without its size limit.
  const std::vector<uint8_t> text = DecipherSubSystemList(fileBytes);
  return ParseDecipheredText(AsText(text));
}

std::optional<SubSystemList> LoadSubSystemList(const std::string& fileName) {
  if (std::optional<SubSystemList> list = BuildSubSystemListFromEncryptedFile(fileName))
    return list;
  // Reached when opening, reading or the first deciphered line fails; an empty file deciphers to
  // an empty list and so is never read as plain text.
  return BuildSubSystemListFromFile(fileName);
}

const SubSystemEntry* FindSubSystemInSubSystemList(const SubSystemList& list, uint16_t ssdid,
                                                   uint16_t ssvid) {
  // Ids become four upper-case hex digits, so 0x1a2 becomes "0x01A2"; fields are not trimmed, so
  // lower-case hex or blanks around a field never match.
  const std::string ssdidText = klog::FormatCut(SubSystemEntry::kIdMax, "0x%04X", unsigned{ssdid});
  const std::string ssvidText = klog::FormatCut(SubSystemEntry::kIdMax, "0x%04X", unsigned{ssvid});
  for (const SubSystemEntry& entry : list) {
    if (entry.ssdid == ssdidText && entry.ssvid == ssvidText) {
      klog::CoreTrace(klog::kDebug, "FindSubSystemInSubSystemList: Found SSVID: %s SSDID %s.",
                      entry.ssvid.c_str(), entry.ssdid.c_str());
      // Points into list and stays valid only while list is unchanged.
      return &entry;
    }
  }
  return nullptr;
}

std::vector<uint8_t> EncipherSubSystemList(std::span<const uint8_t> text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // Empty text gives empty output; otherwise zeros fill the last block, and the enciphered reader
  // later meets them as a zero-cut line.
  bytes.resize(RoundUpToBlock(bytes.size()), 0);
  if (!ListCipher().EncipherEcb(bytes)) bytes.clear();  // cannot happen: whole blocks
  return bytes;
}

std::vector<uint8_t> DecipherSubSystemList(std::span<const uint8_t> fileBytes) {
  std::vector<uint8_t> bytes(fileBytes.begin(), fileBytes.end());
  // Input that is not a whole number of blocks gets zero bytes before deciphering, as the file
  // reader does.
  bytes.resize(RoundUpToBlock(bytes.size()), 0);
  if (!ListCipher().DecipherEcb(bytes)) bytes.clear();  // cannot happen: whole blocks
  return bytes;
}

}  // namespace inventory
