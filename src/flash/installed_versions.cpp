/*
 * Gathers the component versions installed on an adapter, choosing the source by ispType. ispType
 * 10 to 12 take the multi-boot version from a signed 64-byte block inside firmware region 0x01.
 * KFxx and later take it from the flash memo block. Everything else parses VPD text fields with
 * the small decimal parsers at the top. Each parser fills a fixed-size array of bytes, so every
 * number is taken modulo 256.
 */
#include "flash/installed_versions.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "flash/flash_memo.h"
#include "flash/option_rom_region.h"
#include "formats/chip_table.h"
#include "inventory/vpd_fields.h"
#include "log/log.h"
#include "sdm/sdm_library.h"

namespace mbi {
namespace {

// The installed-version reads use 256-byte text buffers.
constexpr std::size_t kVersionTextMax = 255;

// The multi-boot version block near the end of firmware region 0x01.
constexpr uint32_t kMbiBlockOffset = 0x3FFC0;
constexpr uint32_t kMbiBlockSize = 64;
constexpr std::string_view kMbiBlockSignature = "CMBV";

// Leading decimal digits of `count` characters at `pos`, modulo 256; 0
// when there are none.
uint8_t DecimalAt(std::string_view text, std::size_t pos, std::size_t count) {
  // Each digit is added in uint8_t, so the value wraps: "300" gives 44.
  uint8_t value = 0;
  // The start is clamped to the text length, so a position past the end gives an empty view and 0.
  for (const char c : text.substr(std::min(pos, text.size()), count)) {
    if (c < '0' || c > '9') break;
    value = static_cast<uint8_t>(value * 10 + (c - '0'));
  }
  return value;
}

// "MM.mm": major from characters 0-1, minor from 3-4.
void TwoPartVersion(std::string_view text, std::array<uint8_t, 2>& version) {
  // "12.05" gives {12, 5}. Characters 0-1 and 3-4 are read whatever character sits between them.
  version = {DecimalAt(text, 0, 2), DecimalAt(text, 3, 2)};
}

// "MM.mm.ss", "MMM.mmm.sss", or any other text split at the points.
void FirmwareVersion(std::string_view text, std::array<uint8_t, 3>& version) {
  if (text.size() == 8) {
    // "11.02.30" gives {11, 2, 30}.
    version = {DecimalAt(text, 0, 2), DecimalAt(text, 3, 2), DecimalAt(text, 6, 2)};
    return;
  }
  if (text.size() == 11) {
    version = {DecimalAt(text, 0, 3), DecimalAt(text, 4, 3), DecimalAt(text, 8, 3)};
    return;
  }
  // In the fallback, numbers that are not reached stay 0. "3.1" gives {3, 1, 0}: after "1", start
  // becomes 4, which is past the length of 3, so the loop stops.
  version = {};
  std::size_t start = 0;
  for (uint8_t& number : version) {
    if (start > text.size()) break;
    // With no further point, the rest of the text is taken as the last number.
    const std::size_t end = std::min(text.find('.', start), text.size());
    number = DecimalAt(text, start, end - start);
    start = end + 1;
  }
}

// Only the digits count: major, minor and third number from digit pairs.
void DigitVersion(std::string_view text, std::array<uint8_t, 3>& version) {
  std::string digits;
  // Everything but digits is dropped before pairing. "v2.01.4" becomes "2014" and gives {20, 14,
  // 0}.
  std::ranges::copy_if(text, std::back_inserter(digits), [](char c) { return c >= '0' && c <= '9'; });
  version = {DecimalAt(digits, 0, 2), DecimalAt(digits, 2, 2), DecimalAt(digits, 4, 2)};
}

int VersionsFromVpd(const inventory::HBADeviceRecord& port, ExistingFlashVersions& versions) {
  std::string text;
  auto read = [&](const char* keyword) {
    // Cleared before each read, so a field that writes nothing cannot leave the previous field's
    // text behind to be parsed.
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

  // VV, then RM, then V9: the first one found supplies the multi-boot version. The text is parsed
  // even when none of the three is found.
  int status = read("VV");
  if (status != kVpdFieldFound) status = read("RM");
  if (status != kVpdFieldFound) status = read("V9");
  DigitVersion(text, versions.mbiVersion);
  if (read("VA") == kVpdFieldFound) DigitVersion(text, versions.ffvVersion);
  // The result is that of the last multi-boot field tried. V1 to V5 and VA never affect it.
  return status;
}

}  // namespace

int GetExistingCNAFlashImageVersions(const inventory::HBADeviceRecord& port, ExistingFlashVersions& versions) {
  const int ispType = inventory::GetIspType(port.DeviceId());
  // For ispType 10 to 12, the adapter entry is needed because the firmware region is read through
  // the library.
  if (ispType >= 10 && ispType <= 12) {
    const inventory::AdapterEntry* entry = inventory::FindAdapterEntry(port);
    if (entry == nullptr) return kStatusNoAdapter;
    return getMBImageVersionInFirmwareFromAdapter(*entry, versions);
  }
  // The image-status adapters keep the multi-boot version in their flash memo block.
  if (ispType >= inventory::kIspTypeKFxx) {
    const inventory::AdapterEntry* entry = inventory::FindAdapterEntry(port);
    if (entry == nullptr) return kStatusNoAdapter;
    imagestatus::SFlashMemoBlock block{};
    const int status = imagestatus::GetAdapterFlashMemoBlock(*entry, block);
    // Only the three multi-boot bytes are copied. All other version fields keep whatever the
    // caller put in them.
    if (status == 0) std::copy_n(block.begin() + imagestatus::memo::kMbiVersion, 3, versions.mbiVersion.begin());
    return status;
  }
  return VersionsFromVpd(port, versions);
}

int getMBImageVersionInFirmwareFromAdapter(const inventory::AdapterEntry& entry, ExistingFlashVersions& versions) {
  const int ispType = inventory::GetIspType(entry.deviceId);
  // Outside ispType 10 to 12 nothing is read and 0 is returned, with `versions` untouched.
  if (ispType < 10 || ispType > 12) return 0;
  if (entry.portKind == sdm::node::kPortKindVirtual) return kStatusVirtualPort;

  // Zero-filled, so a region read that ends early reads as "no signature".
  std::vector<uint8_t> block(kMbiBlockSize, 0);
  uint32_t size = 0;
  // When the firmware region cannot be sized, the 64 bytes are read straight from their offset
  // instead of from the whole region.
  if (update::GetOptionROMRegionSize(entry, update::kRegionFirmware, size) != update::kRegionOk) {
    const sdm::EntryPoints& api = sdm::Api();
    if (api.SDGetOptionRomOffset == nullptr ||
        api.SDGetOptionRomOffset(entry.sdmHandle, 0, block.data(), kMbiBlockSize, kMbiBlockOffset) !=
            sdm::kStatusSuccess) {
      return kStatusRegionUnreadable;
    }
  } else {
    // ispType 12 reads into a 0x80000-byte buffer, the others into 0x40000 bytes.
    const uint32_t regionSize = ispType == 12 ? 0x80000 : 0x40000;
    std::vector<uint8_t> region(regionSize, 0);
    const int status = update::GetOptionROMRegionData(entry, region, update::kRegionFirmware, size);
    if (status != update::kRegionOk) return status;
    const std::size_t available = std::min<std::size_t>(region.size(), size);
    // A region shorter than the block's end leaves the block all zero, which the signature check
    // then reports as no signature.
    if (available >= kMbiBlockOffset + kMbiBlockSize) {
      std::copy_n(region.begin() + kMbiBlockOffset, kMbiBlockSize, block.begin());
    }
  }

  if (!std::equal(kMbiBlockSignature.begin(), kMbiBlockSignature.end(), block.begin())) {
    klog::CoreTrace(klog::kDebug, "isCorrectFirmwareMBImage: No signature found!");
    versions.mbiVersion = {};
    return 0;
  }
  // The three bytes after the four signature bytes are major, minor and subminor.
  versions.mbiVersion = {block[4], block[5], block[6]};
  return 0;
}

}  // namespace mbi
