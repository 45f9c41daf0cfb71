#include "formats/two_set_image.h"

#include <algorithm>
#include <cstring>

#include "formats/board_config_file.h"
#include "formats/checksum.h"
#include "formats/mbi_combine.h"
#include "formats/pci_rom_image.h"
#include "log/log.h"
#include "sdm/sdm_api.h"

namespace imagestatus {
namespace {

constexpr std::size_t kRiscHeaderSize = 120;
constexpr std::size_t kRiscAttribute = 7 * 4;
constexpr std::size_t kRiscIspSupport = 8 * 4;
constexpr std::size_t kRiscExtendedAttribute = 9 * 4;
constexpr std::size_t kComponentVersionBytes = 76;  // 76..79, shown as 79.78.77
constexpr std::array<uint32_t, 4> kRookRiscSupportTried = {0x20, 0x10, 0x40, 0x80};

uint32_t Be32(std::span<const uint8_t> bytes, std::size_t offset) {
  return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
         uint32_t{bytes[offset + 3]};
}

bool HasTag(std::span<const uint8_t> bytes, std::size_t offset) {
  static constexpr char kTag[4] = {'0', '8', 'K', 'S'};
  return bytes.size() >= offset + 4 && std::memcmp(bytes.data() + offset, kTag, 4) == 0;
}

// A board config block checked by making it ready for the adapter on a copy.
bool FixupAccepts(int (*fixup)(std::span<uint8_t>, uint16_t, uint16_t), std::span<const uint8_t> component,
                  const AdapterIdentity& adapter) {
  std::vector<uint8_t> copy(component.begin(), component.end());
  return fixup(copy, adapter.ssvid, adapter.ssdid) == 0;
}

bool BootCodeAccepted(std::span<const uint8_t> component, const AdapterIdentity& adapter) {
  return !mbi::ListBootImages(component).empty() &&
         update::ValidateFCoEPciHeaders(component, 0, adapter.chipDeviceId) == 1;
}

bool RiscAccepted(std::span<const uint8_t> mbi, const mbi::IltRegionEntry& entry) {
  mbi::ComponentVersionRecord record;
  for (uint32_t support : kRookRiscSupportTried) {
    if (mbi::ValidateRiscFirmwareImageGeneric(mbi, entry, record, support) == 1) return true;
  }
  klog::CoreTrace(klog::kDebug, "%s", "Unknown firmware supported value!");
  return false;
}

}  // namespace

int CoreIsPLDMFwImage(std::span<const uint8_t> image) {
  return image.size() >= kPldmPackageId.size() && std::equal(kPldmPackageId.begin(), kPldmPackageId.end(), image.begin())
             ? 1
             : 0;
}

uint16_t CoreGetPLDMFwImageHeaderSize(std::span<const uint8_t> image) {
  if (CoreIsPLDMFwImage(image) == 0) return 0;
  return sdm::ReadLe16(image, kPldmHeaderSizeOffset).value_or(0);
}

std::optional<std::span<const uint8_t>> MbiInsidePackage(std::span<const uint8_t> file) {
  if (CoreIsPLDMFwImage(file) == 0) return file;
  const uint16_t headerSize = CoreGetPLDMFwImageHeaderSize(file);
  if (headerSize < kPldmHeaderSizeOffset + 2 || headerSize >= file.size()) {
    klog::CoreTrace(klog::kDebug, "MbiInsidePackage: package header size %u outside the file (%zu bytes)",
                    static_cast<unsigned>(headerSize), file.size());
    return std::nullopt;
  }
  return file.subspan(headerSize);
}

bool ValidateRookSignatureRegion(std::span<const uint8_t> component) {
  if (!HasTag(component, 0)) return true;
  const std::optional<uint32_t> length = sdm::ReadLe32(component, kSignatureLengthOffset);
  const bool sound = HasTag(component, kSignatureSecondTag) && length && *length % 4 == 0 &&
                     *length <= component.size() && mbi::HLPR_Sum32(component, *length / 4) == 0u;
  if (!sound) {
    klog::CoreTrace(klog::kDebug, "%s", "Invalid data!");
    return false;
  }
  klog::CoreTrace(klog::kDebug, "ValidateRookSignatureRegion: version %u.%u.%u", unsigned{component[5]},
                  unsigned{component[6]}, unsigned{component[7]});
  return true;
}

bool GetFirmwareAttribute(std::span<const uint8_t> component, uint32_t ispSupport, uint64_t& attributes) {
  attributes = 0;
  if (component.size() < kRiscHeaderSize) return false;
  if (Be32(component, kRiscIspSupport) == ispSupport) {
    attributes = (uint64_t{Be32(component, kRiscExtendedAttribute)} << 32) | Be32(component, kRiscAttribute);
  }
  return true;
}

mbi::Version3 ComponentVersion(std::span<const uint8_t> component, const mbi::IltRegionEntry& entry) {
  switch (entry.regionNumber) {
    case kRegionRiscFirmware:
      if (const auto header = mbi::ReadRiscFirmwareHeader(component)) {
        return {static_cast<uint8_t>(header->major), static_cast<uint8_t>(header->minor),
                static_cast<uint8_t>(header->subminor)};
      }
      break;
    case kRegionPepFirmware:
    case kRegionPepSoftRom:
      if (component.size() >= kComponentVersionBytes + 4) {
        return {component[kComponentVersionBytes + 3], component[kComponentVersionBytes + 2],
                component[kComponentVersionBytes + 1]};
      }
      break;
    default:
      break;
  }
  return {entry.regionVerMajor, entry.regionVerMinor, entry.regionVerSubminor};
}

ImageVersions ImageVersionsOf(const mbi::IltHeader& header) {
  ImageVersions versions;
  std::copy(header.imageVersion.begin(), header.imageVersion.end(), versions.mbiVersion.begin());
  versions.ffvVersion = header.ffvVersion;
  versions.buildYear = header.buildYear;
  versions.buildMonth = header.buildMonth;
  versions.buildDay = header.buildDay;
  return versions;
}

bool EntryIsForAdapter(const mbi::IltRegionEntry& entry, int16_t cardType, uint16_t chipRevision) {
  return mbi::CardTypeComapre(entry.swapModeCardType, static_cast<uint16_t>(cardType)) == 1 &&
         (entry.chipRevision == 0 || entry.chipRevision == chipRevision);
}

int ValidateRookImages(std::span<const uint8_t> mbi, const mbi::IltRegionEntry& entry, const AdapterIdentity& adapter) {
  const auto bytes = mbi::ComponentBytes(mbi, entry);
  if (!bytes) return kRookBadSignature;  // beyond the file: no check can pass
  const std::span<const uint8_t> component = *bytes;
  switch (entry.regionNumber) {
    case kRegionRiscFirmware:
      return RiscAccepted(mbi, entry) ? 0 : mbi::kBadRiscFirmware;
    case kRegionBootCode:
    case kRegionBootCodeExpansion:
      return BootCodeAccepted(component, adapter) ? 0 : mbi::kBadFcoeBootCode;
    case kRegionFwPreloadArea:
      return FixupAccepts(boardcfg::UpdateFWAPreloadBuffer, component, adapter) ? 0 : kRookBadPreloadArea;
    case kRegionSignature:
      return ValidateRookSignatureRegion(component) ? 0 : kRookBadSignature;
    case kRegionFcBoardConfig:
      return FixupAccepts(boardcfg::UpdateFBCBuffer, component, adapter) ? 0 : kRookBadFcBoardConfig;
    case kRegionPepBoardConfig:
      return FixupAccepts(boardcfg::UpdatePEPBrdCfgBuffer, component, adapter) ? 0 : kRookBadPepBoardConfig;
    case kRegionMpiFirmware: {
      mbi::ComponentVersionRecord record;
      return mbi::ValidateMpiFirmwareImage(mbi, entry, record) == 1 ? 0 : kRookBadMpiFirmware;
    }
    default:
      return 0;
  }
}

int ValidateRookImageComponents(std::span<const uint8_t> mbi, int16_t cardType, const AdapterIdentity& adapter) {
  int valid = 0;
  for (const mbi::IltRegionEntry& entry : mbi::ReadIltRegionEntries(mbi)) {
    if (!EntryIsForAdapter(entry, cardType, adapter.chipRevision)) continue;
    const int result = ValidateRookImages(mbi, entry, adapter);
    if (result < 0) {
      klog::CoreTrace(klog::kDebug, "ValidateRookImageComponents: region 0x%x refused (%d)",
                      static_cast<unsigned>(entry.regionNumber), result);
      return result;
    }
    ++valid;
  }
  return valid;
}

int CombineRookImageComponentsInBuffer(std::span<const uint8_t> mbi, std::span<uint8_t> combined, int16_t cardType,
                                       const AdapterIdentity& adapter) {
  if (combined.size() < mbi.size()) return kCombineBootCode;
  int count = 0;
  for (const mbi::IltRegionEntry& entry : mbi::ReadIltRegionEntries(mbi)) {
    if (!EntryIsForAdapter(entry, cardType, adapter.chipRevision)) continue;
    const auto bytes = mbi::ComponentBytes(mbi, entry);
    if (!bytes) return kCombineBootCode;
    std::copy(bytes->begin(), bytes->end(), combined.begin() + entry.offset);
    const std::span<uint8_t> target = combined.subspan(entry.offset, entry.length);
    int result = 0;
    switch (entry.regionNumber) {
      case kRegionBootCode:
      case kRegionBootCodeExpansion:
        if (!mbi::PersonaliseBootCode(target, {adapter.ssvid, adapter.ssdid, adapter.model}, adapter.chipDeviceId,
                                      mbi::PciHeaderForm::kAll, true)) {
          result = kCombineBootCode;
        }
        break;
      case kRegionFwPreloadArea:
        if (boardcfg::UpdateFWAPreloadBuffer(target, adapter.ssvid, adapter.ssdid) != 0) result = kCombinePreloadArea;
        break;
      case kRegionFcBoardConfig:
        if (boardcfg::UpdateFBCBuffer(target, adapter.ssvid, adapter.ssdid) != 0) result = kCombineFcBoardConfig;
        break;
      case kRegionPepBoardConfig:
        if (boardcfg::UpdatePEPBrdCfgBuffer(target, adapter.ssvid, adapter.ssdid) != 0) result = kCombinePepBoardConfig;
        break;
      default:
        break;
    }
    if (result < 0) {
      klog::CoreTrace(klog::kDebug, "CombineRookImage: region 0x%x failed (%d)",
                      static_cast<unsigned>(entry.regionNumber), result);
      return result;
    }
    ++count;
  }
  return count;
}

}  // namespace imagestatus
