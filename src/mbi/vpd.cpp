/*
 * Reads keyword fields from an adapter's VPD and works out the flash versions already installed on
 * it. RetrieveSpecificVPDField fetches the raw VPD through the SDM library, and FindVpdField walks
 * it item by item to find one keyword. GetExistingCNAFlashImageVersions picks the source of the
 * versions by ispType. Types 10 to 12 read the multi-boot block from firmware region 0x01, and
 * types from kIspTypeKFxx on report the region as unreadable. All other types parse version text
 * from VPD keywords, and the parsing helpers turn that text into byte triples with each number
 * taken modulo 256.
 */
#include "mbi/vpd.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "inventory/chip_table.h"
#include "log/log.h"
#include "sdm/sdm_library.h"
#include "update/option_rom_region.h"

namespace mbi {
namespace {

// Adapters from this ispType on hold 1024 bytes of VPD, older ones 512.
constexpr int kFirstLargeVpdIspType = 16;
// Every item but a start tag and a keyword field is three bytes long.
constexpr std::size_t kItemHeaderSize = 3;
// The installed-version reads use 256-byte text buffers.
constexpr std::size_t kVersionTextMax = 255;

// Keywords whose data is returned as it stands, and keywords whose data loses
// its surrounding blanks and tabs; any other keyword is found but not read.
constexpr std::array<std::string_view, 7> kVerbatimKeywords = {"RV", "RW", "PN", "EC", "SN", "V0", "MN"};
constexpr std::array<std::string_view, 11> kTrimmedKeywords = {"V1", "V2", "V3", "V4", "V5", "V9",
                                                               "VV", "YA", "FC", "FN", "RM"};

// The multi-boot version block near the end of firmware region 0x01.
constexpr uint32_t kMbiBlockOffset = 0x3FFC0;
constexpr uint32_t kMbiBlockSize = 64;
// The block begins with these four bytes, and bytes 4, 5 and 6 that follow hold the three
// multi-boot version numbers.
constexpr std::string_view kMbiBlockSignature = "CMBV";

bool Contains(std::span<const std::string_view> keywords, std::string_view keyword) {
  return std::ranges::find(keywords, keyword) != keywords.end();
}

std::string_view TrimBlanksAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // The length runs from the first to the last kept character, so "  7.1\t" gives first 2, last 4
  // and the text "7.1".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The field's data as C text: up to the first zero byte, at most `maxLength`.
std::string_view DataText(std::span<const uint8_t> data, std::size_t maxLength) {
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // find gives npos when there is no zero byte, and the min then keeps the whole field before the
  // cut to maxLength.
  text = text.substr(0, std::min(text.find('\0'), text.size()));
  return text.substr(0, maxLength);
}

// Leading decimal digits of `count` characters at `pos`, modulo 256; 0
// when there are none.
uint8_t DecimalAt(std::string_view text, std::size_t pos, std::size_t count) {
  uint8_t value = 0;
  // Clamping pos keeps substr from throwing, so a position past the end reads as no digits and
  // gives 0.
  for (const char c : text.substr(std::min(pos, text.size()), count)) {
    if (c < '0' || c > '9') break;
    // Reading stops at the first non-digit, so "1a" gives 1, and wraps past 255, so "300" gives
    // 44.
    value = static_cast<uint8_t>(value * 10 + (c - '0'));
  }
  return value;
}

// "MM.mm": major from characters 0-1, minor from 3-4.
void TwoPartVersion(std::string_view text, std::array<uint8_t, 2>& version) {
  // "11.02" gives {11, 2}, and a shorter text gives 0 for any missing part.
  version = {DecimalAt(text, 0, 2), DecimalAt(text, 3, 2)};
}

// "MM.mm.ss", "MMM.mmm.sss", or any other text split at the points.
void FirmwareVersion(std::string_view text, std::array<uint8_t, 3>& version) {
  if (text.size() == 8) {
    // "11.02.05" gives {11, 2, 5}.
    version = {DecimalAt(text, 0, 2), DecimalAt(text, 3, 2), DecimalAt(text, 6, 2)};
    return;
  }
  if (text.size() == 11) {
    version = {DecimalAt(text, 0, 3), DecimalAt(text, 4, 3), DecimalAt(text, 8, 3)};
    return;
  }
  version = {};
  std::size_t start = 0;
  for (uint8_t& number : version) {
    // Once start passes the end there are no parts left, and the numbers not yet reached stay 0.
    // For example "7.1" gives 7 and 1, then start becomes 4, which is past size 3, so the third
    // number stays 0.
    if (start > text.size()) break;
    const std::size_t end = std::min(text.find('.', start), text.size());
    number = DecimalAt(text, start, end - start);
    start = end + 1;
  }
}

// Only the digits count: major, minor and third number from digit pairs.
void DigitVersion(std::string_view text, std::array<uint8_t, 3>& version) {
  std::string digits;
  // "V12.3a.04" keeps "12304", which gives {12, 30, 4}.
  std::ranges::copy_if(text, std::back_inserter(digits), [](char c) { return c >= '0' && c <= '9'; });
  version = {DecimalAt(digits, 0, 2), DecimalAt(digits, 2, 2), DecimalAt(digits, 4, 2)};
}

int VersionsFromVpd(const inventory::HBADeviceRecord& port, ExistingFlashVersions& versions) {
  std::string text;
  // Clearing first means a failed read leaves the text empty, and an empty text parses as all
  // zeros.
  auto read = [&](const char* keyword) {
    text.clear();
    return RetrieveSpecificVPDField(port, keyword, text, kVersionTextMax);
  };
  read("V1");
  TwoPartVersion(text, versions.fcEfiVersion);
  read("V3");
  FirmwareVersion(text, versions.firmwareVersion);
  read("V4");
  TwoPartVersion(text, versions.fcBiosVersion);
  read("V5");
  TwoPartVersion(text, versions.fcFcodeVersion);

  // The multi-boot version comes from the first keyword found among VV, RM and V9. The returned
  // status is that of the last one tried, and the statuses of the earlier reads are ignored.
  int status = read("VV");
  if (status != kVpdFieldFound) status = read("RM");
  if (status != kVpdFieldFound) status = read("V9");
  DigitVersion(text, versions.mbiVersion);
  // ffvVersion changes only when VA is found, and otherwise keeps the caller's value.
  if (read("VA") == kVpdFieldFound) DigitVersion(text, versions.ffvVersion);
  return status;
}

}  // namespace

int FindVpdField(std::span<const uint8_t> vpd, const char keyword[2], std::size_t maxLength, std::string& value) {
  if (keyword == nullptr) return kVpdKeywordNotFound;
  // Both tags only have to occur somewhere in the buffer before the walk starts.
  if (std::ranges::find(vpd, kVpdStartTag) == vpd.end()) return kVpdNoStartTag;
  if (std::ranges::find(vpd, kVpdEndTag) == vpd.end()) return kVpdNoEndTag;
  const std::string_view wanted(keyword, 2);

  std::size_t pos = 0;
  while (pos < vpd.size()) {
    const uint8_t tag = vpd[pos];
    if (tag == kVpdEndTag) return kVpdKeywordNotFound;
    // Read-only tags, read-write tags and zero bytes are each stepped over as three-byte items, so
    // a zero-filled tail is walked in steps of three.
    if (tag == kVpdReadOnlyTag || tag == kVpdReadWriteTag || tag == 0x00) {
      pos += kItemHeaderSize;
      continue;
    }
    if (tag == kVpdStartTag) {
      // The start tag's 16-bit little-endian length follows the tag byte, and the walk skips the
      // header plus that many bytes.
      const std::optional<uint16_t> length = sdm::ReadLe16(vpd, pos + 1);
      if (!length) return kVpdKeywordNotFound;
      pos += kItemHeaderSize + *length;
      continue;
    }
    // Any other byte starts a keyword field, made of two keyword characters and then a one-byte
    // data length.
    if (vpd.size() - pos < kItemHeaderSize) return kVpdKeywordNotFound;
    const std::size_t dataStart = pos + kItemHeaderSize;
    const std::size_t length = vpd[pos + 2];
    const std::string_view found(reinterpret_cast<const char*>(&vpd[pos]), 2);
    if (found == wanted) {
      if (length > vpd.size() - dataStart) return kVpdKeywordNotFound;  // runs past the buffer
      const std::string_view text = DataText(vpd.subspan(dataStart, length), maxLength);
      // A keyword in neither list still returns found, but value is left as it was.
      if (Contains(kVerbatimKeywords, wanted)) {
        value = text;
      } else if (Contains(kTrimmedKeywords, wanted)) {
        value = TrimBlanksAndTabs(text);
      }
      return kVpdFieldFound;
    }
    // A field "SN" of length 10 at position 20 moves the walk to position 33.
    pos = dataStart + length;
  }
  return kVpdKeywordNotFound;
}

int RetrieveSpecificVPDField(const inventory::HBADeviceRecord& port, const char keyword[2], std::string& value,
                             std::size_t maxLength) {
  if (keyword == nullptr) return kVpdKeywordNotFound;
  const sdm::EntryPoints& api = sdm::Api();
  if (api.SDGetVpd == nullptr) return kVpdKeywordNotFound;
  const bool large = inventory::GetIspType(port.DeviceId()) >= kFirstLargeVpdIspType;
  // The buffer is zero-filled, and the whole buffer is searched whatever length the call reports
  // back.
  std::vector<uint8_t> vpd(large ? sdm::kVpdSizeLarge : sdm::kVpdSizeSmall, 0);
  uint32_t length = static_cast<uint32_t>(vpd.size());
  const sdm::Status status = api.SDGetVpd(port.sdmHandle, 0, vpd.data(), &length);
  if (status != sdm::kStatusSuccess) {
    klog::CoreTrace(klog::kDebug, "Error: Unable to read VPD data of HBA %d (0x%x %s)!",
                    static_cast<int>(port.instance), status, sdm::ErrorText(status).c_str());
    return kVpdKeywordNotFound;
  }
  return FindVpdField(vpd, keyword, maxLength, value);
}

std::optional<std::string> RetrieveSpecificVPDField(const inventory::HBADeviceRecord& port, const char keyword[2],
                                                    std::size_t maxLength) {
  std::string value;
  // Any status other than found, including a missing tag or a failed read, becomes nullopt.
  if (RetrieveSpecificVPDField(port, keyword, value, maxLength) != kVpdFieldFound) return std::nullopt;
  return value;
}

int GetExistingCNAFlashImageVersions(const inventory::HBADeviceRecord& port, ExistingFlashVersions& versions) {
  const int ispType = inventory::GetIspType(port.DeviceId());
  // Adapters of ispType 10 to 12 keep the multi-boot version in their firmware region, so the VPD
  // is not consulted for them.
  if (ispType >= 10 && ispType <= 12) {
    const inventory::AdapterEntry* entry = inventory::FindAdapterEntry(port);
    if (entry == nullptr) return kStatusNoAdapter;
    return getMBImageVersionInFirmwareFromAdapter(*entry, versions);
  }
  // The image-status adapters keep the version in their flash memo block,
  // whose reader is not wired in yet: no version for them so far.
  if (ispType >= inventory::kIspTypeKFxx) return kStatusRegionUnreadable;
  return VersionsFromVpd(port, versions);
}

int getMBImageVersionInFirmwareFromAdapter(const inventory::AdapterEntry& entry, ExistingFlashVersions& versions) {
  const int ispType = inventory::GetIspType(entry.deviceId);
  // For other types this returns 0 and leaves versions untouched.
  if (ispType < 10 || ispType > 12) return 0;
  if (entry.portKind == sdm::node::kPortKindVirtual) return kStatusVirtualPort;

  // Zero-filled, so a region read that ends early reads as "no signature".
  std::vector<uint8_t> block(kMbiBlockSize, 0);
  uint32_t size = 0;
  // When the region size cannot be had, only the 64-byte block is read, straight from its offset.
  if (update::GetOptionROMRegionSize(entry, update::kRegionFirmware, size) != update::kRegionOk) {
    const sdm::EntryPoints& api = sdm::Api();
    if (api.SDGetOptionRomOffset == nullptr ||
        api.SDGetOptionRomOffset(entry.sdmHandle, 0, block.data(), kMbiBlockSize, kMbiBlockOffset) !=
            sdm::kStatusSuccess) {
      return kStatusRegionUnreadable;
    }
  } else {
    // The block ends exactly at 0x40000, so even the 256 KiB buffer holds it whole.
    const uint32_t regionSize = ispType == 12 ? 0x80000 : 0x40000;
    std::vector<uint8_t> region(regionSize, 0);
    const int status = update::GetOptionROMRegionData(entry, region, update::kRegionFirmware, size);
    if (status != update::kRegionOk) return status;
    const std::size_t available = std::min<std::size_t>(region.size(), size);
    // A region reported shorter than 0x40000 leaves the block zeroed, which then reads as no
    // signature.
    if (available >= kMbiBlockOffset + kMbiBlockSize) {
      std::copy_n(region.begin() + kMbiBlockOffset, kMbiBlockSize, block.begin());
    }
  }

  if (!std::equal(kMbiBlockSignature.begin(), kMbiBlockSignature.end(), block.begin())) {
    klog::CoreTrace(klog::kDebug, "isCorrectFirmwareMBImage: No signature found!");
    // A missing signature is not a failure: the call returns 0 with the version zeroed.
    versions.mbiVersion = {};
    return 0;
  }
  versions.mbiVersion = {block[4], block[5], block[6]};
  return 0;
}

}  // namespace mbi
