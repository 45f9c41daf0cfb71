#include "driver/flash_control_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>
#include <string_view>

#include "formats/chip_table.h"
#include "inventory/hba_list.h"
#include "formats/text.h"
#include "log/log.h"
#include "oss/oss.h"
#include "flash/installed_versions.h"

namespace update {
namespace {

// A line is read in pieces of at most this many characters; the rest of a
// longer line is read as a line of its own.
constexpr std::size_t kPieceMax = 254;
// A version field is cut to this many characters before it is split.
constexpr std::size_t kVersionFieldMax = 11;
// Fields are separated by runs of these; a carriage return is part of a
// line end whichever way the file was written.
constexpr std::string_view kSeparators = ",\t\n\r";

enum FieldPosition : std::size_t {
  kFieldSsdid,
  kFieldSsvid,
  kFieldDescription,
  kFieldBios,
  kFieldEfi,
  kFieldFcode,
  kFieldFirmware,
  kFieldImageName,
  kFieldMbi,
  kFieldCount,
};

FlashCtrVersionList& ProcessList() {
  static FlashCtrVersionList list;
  return list;
}

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Cut(std::string_view text, std::size_t max) { return std::string(text.substr(0, max)); }

std::string_view TrimSpacesAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads the next piece of `in`: up to and including a line end, at most
// kPieceMax characters. A zero byte ends the piece's text.
bool NextPiece(std::istream& in, std::string& piece) {
  piece.clear();
  char c = 0;
  while (piece.size() < kPieceMax && in.get(c)) {
    piece.push_back(c);
    if (c == '\n') break;
  }
  if (piece.empty()) return false;
  piece.resize(std::min(piece.find('\0'), piece.size()));
  return true;
}

// Empty, blank, and ";" or "#" after leading white space.
bool IsSkippedLine(std::string_view line) {
  const auto first = std::find_if_not(line.begin(), line.end(), IsWhiteSpace);
  return first == line.end() || *first == ';' || *first == '#';
}

void ParseVersionField(std::string_view field, std::span<uint8_t> version) {
  ParseVersionText(field.substr(0, kVersionFieldMax), version);
}

void StoreField(std::size_t position, std::string_view field, FlashCtrEntry& entry) {
  switch (position) {
    case kFieldSsdid: entry.ssdid = Cut(field, FlashCtrEntry::kIdMax); break;
    case kFieldSsvid: entry.ssvid = Cut(field, FlashCtrEntry::kIdMax); break;
    case kFieldDescription: entry.description = Cut(field, FlashCtrEntry::kDescriptionMax); break;
    case kFieldBios: ParseVersionField(field, entry.biosVersion); break;
    case kFieldEfi: ParseVersionField(field, entry.efiVersion); break;
    case kFieldFcode: ParseVersionField(field, entry.fcodeVersion); break;
    case kFieldFirmware: ParseVersionField(field, entry.firmwareVersion); break;
    case kFieldImageName:
      entry.imageFileName = Cut(TrimSpacesAndTabs(field), FlashCtrEntry::kImageNameMax);
      break;
    case kFieldMbi: ParseVersionField(field, entry.mbiVersion); break;
    default: break;  // fields after the ninth are ignored
  }
}

// The fields of one entry line: a run of separators counts as one, so no
// field is ever empty; missing trailing fields stay zero.
FlashCtrEntry ParseEntryLine(std::string_view line) {
  FlashCtrEntry entry;
  std::size_t position = 0;
  std::size_t start = line.find_first_not_of(kSeparators);
  while (start != std::string_view::npos && position < kFieldCount) {
    const std::size_t end = std::min(line.find_first_of(kSeparators, start), line.size());
    StoreField(position++, line.substr(start, end - start), entry);
    start = line.find_first_not_of(kSeparators, end);
  }
  return entry;
}

std::string IdText(uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(id));
  return text;
}

// Text of a fixed-size record field: up to its first zero byte.
template <std::size_t Offset, std::size_t Size, std::size_t N>
std::string_view RecordText(const std::array<uint8_t, N>& record) {
  const std::span<const uint8_t, Size> field = sdm::Field<Offset, Size>(record);
  const std::string_view text(reinterpret_cast<const char*>(field.data()), field.size());
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

bool IsLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsPunctuation(char c) { return c > ' ' && c < 0x7F && !IsLetterOrDigit(c); }

// A version text as the adapter reports it: a leading white-space character
// dropped, then only letters, digits, white space and punctuation kept.
std::string CleanVersionText(std::string_view text) {
  if (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  std::string cleaned;
  std::ranges::copy_if(text, std::back_inserter(cleaned),
                       [](char c) { return IsLetterOrDigit(c) || IsWhiteSpace(c) || IsPunctuation(c); });
  return cleaned;
}

// From these ispTypes on an adapter reports its EFI, FCode and flash firmware
// versions as numbers, and its multi-boot image version.
constexpr int kFirstComponentIspType = 8;
constexpr int kFirstMultiBootVersionIspType = 12;

}  // namespace

void ParseVersionText(std::string_view text, std::span<uint8_t> version) {
  std::ranges::fill(version, uint8_t{0});
  std::size_t index = 0;
  std::size_t start = 0;
  while (index < version.size() && start <= text.size()) {
    const std::size_t end = std::min(text.find('.', start), text.size());
    std::string_view part = text.substr(start, end - start);
    part.remove_prefix(std::min(part.find_first_not_of(" \t"), part.size()));
    uint8_t value = 0;  // the decimal number modulo 256, whatever its length
    for (const char c : part) {
      if (c < '0' || c > '9') break;
      value = static_cast<uint8_t>(value * 10 + (c - '0'));
    }
    version[index++] = value;
    start = end + 1;
  }
}

int ReadFlashCtrEntries(std::istream& in, FlashCtrVersionList& list) {
  std::string piece;
  while (NextPiece(in, piece)) {
    if (IsSkippedLine(piece)) continue;
    try {
      list.push_back(ParseEntryLine(piece));
    } catch (const std::bad_alloc&) {
      return kFlashCtrOutOfMemory;
    }
  }
  return kFlashCtrRead;
}

int BuildFlashCtrListFromFile(const std::string& path) {
  klog::CoreTrace(klog::kDebug, "BuildFlashCtrListFromFile: Enter...");
  std::ifstream file;
  if (!OSSIsNotRegularFile(path)) file.open(path);  // text mode: "\r\n" reads as a line end on Windows
  if (!file.is_open()) {
    klog::ConsolePrint("Unable to open file %s!", path.c_str());
    return kFlashCtrUnreadable;
  }
  const int status = ReadFlashCtrEntries(file, ProcessList());
  file.close();
  if (status != kFlashCtrRead) return status;
  PrintFlashCtrVersionList(ProcessList());
  klog::CoreTrace(klog::kDebug, "BuildFlashCtrListFromFile: Exit");
  return kFlashCtrRead;
}

const FlashCtrVersionList& GetFlashCtrVersionList() { return ProcessList(); }

void DeleteFlashCtrVersionList() { ProcessList().clear(); }

const FlashCtrEntry* FindFlashCtrEntry(const FlashCtrVersionList& list, uint16_t ssdid, uint16_t ssvid) {
  const std::string device = IdText(ssdid);
  const std::string vendor = IdText(ssvid);
  const auto match = std::ranges::find_if(list, [&](const FlashCtrEntry& entry) {
    return inventory::EqualIgnoringCase(entry.ssdid, device) && inventory::EqualIgnoringCase(entry.ssvid, vendor);
  });
  return match == list.end() ? nullptr : &*match;
}

void GetVersionFromFlashCtrFile(const inventory::HBADeviceRecord& port, FlashCtrEntry& entry) {
  const uint16_t ssdid = sdm::Le16<sdm::chip::kSubsystemDeviceId>(port.chipProperty);
  const uint16_t ssvid = sdm::Le16<sdm::chip::kSubsystemVendorId>(port.chipProperty);
  if (const FlashCtrEntry* found = FindFlashCtrEntry(ProcessList(), ssdid, ssvid)) {
    klog::CoreTrace(klog::kDebug, "GetVersionFromFlashCtrFile: Found matching entry in file!");
    entry = *found;
  }
}

int BuildFlashCtrListFromHBA(const inventory::HBADeviceRecord& port, FlashCtrEntry& entry) {
  const inventory::SubsystemIds ids = inventory::ReadNvramSubsystemIds(port);
  entry.ssdid = IdText(ids.ssdid);
  entry.ssvid = IdText(ids.ssvid);
  const inventory::AdapterEntry* adapter = inventory::FindAdapterEntry(port);
  entry.description = Cut(adapter != nullptr ? std::string_view(adapter->model)
                                             : RecordText<sdm::node::kModel, sdm::node::kModelSize>(port.nodeProperty),
                          FlashCtrEntry::kDescriptionMax);

  const auto& node = port.nodeProperty;
  ParseVersionText(CleanVersionText(RecordText<sdm::node::kBootCodeVersion, sdm::node::kBootCodeVersionSize>(node)),
                   entry.biosVersion);
  const int ispType = inventory::GetIspType(port.DeviceId());
  if (ispType < kFirstComponentIspType) {
    ParseVersionText(
        CleanVersionText(RecordText<sdm::node::kFirmwareVersion, sdm::node::kFirmwareVersionSize>(node)),
        entry.firmwareVersion);
    return 0;
  }
  const uint32_t valid = sdm::Le32<sdm::node::kValidFlags>(node);
  if (valid & sdm::node::kValidEfi) {
    std::ranges::copy(sdm::Field<sdm::node::kEfiVersion, 2>(node), entry.efiVersion.begin());
  }
  std::ranges::copy(sdm::Field<sdm::node::kFcodeVersion, 2>(node), entry.fcodeVersion.begin());
  if (valid & sdm::node::kValidFlashFirmware) {
    std::ranges::copy(sdm::Field<sdm::node::kFlashFirmwareVersion, 3>(node), entry.firmwareVersion.begin());
  }
  if (ispType >= kFirstMultiBootVersionIspType) {
    mbi::ExistingFlashVersions installed;
    if (mbi::GetExistingCNAFlashImageVersions(port, installed) == 0) entry.mbiVersion = installed.mbiVersion;
  }
  return 0;
}

void PrintFlashCtrVersionList(const FlashCtrVersionList& list) {
  klog::CoreTrace(klog::kDebug, "PrintFlashCtrVersionList: Enter...");
  for (const FlashCtrEntry& e : list) {
    klog::CoreTrace(klog::kDebug,
                    "PrintFlashCtrVersionList: ssdid=%s ssvid=%s (%s) %d.%02d %d.%02d %d.%02d %d.%02d.%02d %s "
                    "%d.%02d.%02d",
                    e.ssdid.c_str(), e.ssvid.c_str(), e.description.c_str(), e.biosVersion[0], e.biosVersion[1],
                    e.efiVersion[0], e.efiVersion[1], e.fcodeVersion[0], e.fcodeVersion[1], e.firmwareVersion[0],
                    e.firmwareVersion[1], e.firmwareVersion[2], e.imageFileName.c_str(), e.mbiVersion[0],
                    e.mbiVersion[1], e.mbiVersion[2]);
  }
  klog::CoreTrace(klog::kDebug, "PrintFlashCtrVersionList: Exit");
}

}  // namespace update
