#include "flash_versions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cvsdm {
namespace {

// PCI expansion-ROM header and data structure fields.
constexpr std::size_t kRomHeaderSize = 0x1A;
constexpr std::size_t kRomDataPointer = 0x18;
constexpr std::size_t kDataStructureSize = 0x16;
constexpr std::size_t kDataImageLength = 0x10;  // u16, 512-byte units
constexpr std::size_t kDataRevision = 0x12;     // u16: high byte major, low byte minor
constexpr std::size_t kDataCodeType = 0x14;
constexpr std::size_t kDataIndicator = 0x15;
constexpr uint8_t kLastImage = 0x80;
constexpr uint64_t kImageUnit = 512;
constexpr int kMaxChainImages = 16;

constexpr uint8_t kCodeX86 = 0;
constexpr uint8_t kCodeFCode = 1;
constexpr uint8_t kCodeEfi = 3;

// Firmware image: 32-bit big-endian words; word 3 is the first segment's
// length in words, words 4 to 6 the version.
constexpr std::size_t kFirmwareLengthWord = 3;
constexpr std::size_t kFirmwareVersionWord = 4;
constexpr std::size_t kFirmwareHeadWords = 7;

std::optional<uint32_t> ReadBe32(std::span<const uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[offset + i];
  return value;
}

// The chain walk: every image's header and data structure are read through
// the bounds-checked reader, and the walk ends at the last image, at a
// non-image, at a zero length or after kMaxChainImages.
void ReadBootCode(const FlashReader& flash, FlashVersions& versions) {
  uint64_t start = 0;
  for (int image = 0; image < kMaxChainImages; ++image) {
    std::array<uint8_t, kRomHeaderSize> header{};
    if (!flash(start, header) || header[0] != 0x55 || header[1] != 0xAA) return;
    std::array<uint8_t, kDataStructureSize> data{};
    if (!flash(start + *sdm::ReadLe16(header, kRomDataPointer), data) || std::memcmp(data.data(), "PCIR", 4) != 0) {
      return;
    }
    const uint16_t revision = *sdm::ReadLe16(data, kDataRevision);
    const std::array<uint8_t, 2> version{static_cast<uint8_t>(revision >> 8), static_cast<uint8_t>(revision)};
    std::optional<std::array<uint8_t, 2>>* slot = nullptr;
    switch (data[kDataCodeType]) {
      case kCodeX86: slot = &versions.bios; break;
      case kCodeFCode: slot = &versions.fcode; break;
      case kCodeEfi: slot = &versions.efi; break;
      default: break;
    }
    if (slot != nullptr && !*slot) *slot = version;
    const uint16_t units = *sdm::ReadLe16(data, kDataImageLength);
    if ((data[kDataIndicator] & kLastImage) != 0 || units == 0) return;
    start += units * kImageUnit;
  }
}

// Words 4 to 6 count as the version only when word 3 is a first-segment
// length that fits the region and holds them, and each is a byte.
std::optional<std::array<uint8_t, 3>> ReadFirmware(const FlashReader& flash, const FirmwareRegionPlace& region) {
  std::array<uint8_t, kFirmwareHeadWords * 4> head{};
  if (region.size < head.size() || !flash(region.offset, head)) return std::nullopt;
  const uint32_t length = *ReadBe32(head, kFirmwareLengthWord * 4);
  if (length < kFirmwareHeadWords || length > region.size / 4) return std::nullopt;
  std::array<uint8_t, 3> version{};
  for (std::size_t i = 0; i < version.size(); ++i) {
    const uint32_t word = *ReadBe32(head, (kFirmwareVersionWord + i) * 4);
    if (word > 0xFF) return std::nullopt;
    version[i] = static_cast<uint8_t>(word);
  }
  return version;
}

template <std::size_t Offset, std::size_t Size>
void PutText(sdm::NodePropertyRecord& node, const char* text) {
  const auto field = sdm::MutableField<Offset, Size>(node);
  std::fill(field.begin(), field.end(), uint8_t{0});
  std::memcpy(field.data(), text, std::min(std::strlen(text), Size - 1));
}

}  // namespace

FlashVersions ReadFlashVersions(const FlashReader& flash, std::optional<FirmwareRegionPlace> firmwareRegion) {
  FlashVersions versions;
  ReadBootCode(flash, versions);
  if (firmwareRegion) versions.firmware = ReadFirmware(flash, *firmwareRegion);
  return versions;
}

void ApplyFlashVersions(const FlashVersions& versions, sdm::NodePropertyRecord& node) {
  uint32_t valid = sdm::Le32<sdm::node::kValidFlags>(node);
  char text[32];
  if (versions.bios) {
    std::snprintf(text, sizeof text, "%d.%02d", (*versions.bios)[0], (*versions.bios)[1]);
    PutText<sdm::node::kBootCodeVersion, sdm::node::kBootCodeVersionSize>(node, text);
  }
  if (versions.efi) {
    std::ranges::copy(*versions.efi, sdm::MutableField<sdm::node::kEfiVersion, 2>(node).begin());
    valid |= sdm::node::kValidEfi;
  }
  if (versions.fcode) {
    const auto field = sdm::MutableField<sdm::node::kFcodeVersion, 3>(node);
    field[0] = (*versions.fcode)[0];
    field[1] = (*versions.fcode)[1];
    field[2] = 0;
    valid |= sdm::node::kValidFcode;
  }
  if (versions.firmware) {
    const auto& v = *versions.firmware;
    std::snprintf(text, sizeof text, "%d.%02d.%02d", v[0], v[1], v[2]);
    PutText<sdm::node::kFirmwareVersion, sdm::node::kFirmwareVersionSize>(node, text);
    std::ranges::copy(v, sdm::MutableField<sdm::node::kFlashFirmwareVersion, 3>(node).begin());
    valid |= sdm::node::kValidFlashFirmware;
  }
  sdm::PutLe32<sdm::node::kValidFlags>(node, valid);
}

}  // namespace cvsdm
