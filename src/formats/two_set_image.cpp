/*
 * Checks and assembles KGxx and KFxx multi-boot images for one adapter. Components are found
 * through the image's ILT region entries, and EntryIsForAdapter picks those whose card type and
 * chip revision fit. ValidateComponentsWith runs a per-region check on each chosen entry.
 * CombineTwoSetComponents copies each chosen component into a second buffer at its own offset and
 * personalises the boot code and, for KGxx only, the board config blocks. Smaller helpers unwrap a
 * PLDM package, read component versions and RISC attributes, map regions to their set-2 copies,
 * and work out the KFxx status record generations.
 */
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

// The RISC firmware header is 120 bytes; GetFirmwareAttribute refuses shorter components, so the
// three big-endian words at bytes 28, 32 and 36 can then be read without further checks.
constexpr std::size_t kRiscHeaderSize = 120;
constexpr std::size_t kRiscAttribute = 7 * 4;
constexpr std::size_t kRiscIspSupport = 8 * 4;
constexpr std::size_t kRiscExtendedAttribute = 9 * 4;
// PEP components carry their version in bytes 77 to 79, read in reverse: byte 79 is the major, 78
// the minor and 77 the subminor, so a component needs 80 bytes.
constexpr std::size_t kComponentVersionBytes = 76;  // 76..79, shown as 79.78.77
// ISP support words tried in this order against KGxx RISC firmware; the first that validates
// accepts it, so 0x80 is tried only after the other three fail.
constexpr std::array<uint32_t, 4> kRookRiscSupportTried = {0x20, 0x10, 0x40, 0x80};

// Big-endian read with no bounds check of its own: callers must ensure that offset + 4 lies within
// bytes.
uint32_t Be32(std::span<const uint8_t> bytes, std::size_t offset) {
  return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
         uint32_t{bytes[offset + 3]};
}

// The size test comes before memcmp, so a component shorter than offset + 4 bytes reports no tag
// instead of being read past its end.
bool HasTag(std::span<const uint8_t> bytes, std::size_t offset) {
  static constexpr char kTag[4] = {'0', '8', 'K', 'S'};
  return bytes.size() >= offset + 4 && std::memcmp(bytes.data() + offset, kTag, 4) == 0;
}

// A board config block checked by making it ready for the adapter on a copy.
bool FixupAccepts(int (*fixup)(std::span<uint8_t>, uint16_t, uint16_t), std::span<const uint8_t> component,
                  const AdapterIdentity& adapter) {
  // The fixups write into their buffer, so the check runs on a copy and validation never changes
  // the image's own bytes.
  std::vector<uint8_t> copy(component.begin(), component.end());
  return fixup(copy, adapter.ssvid, adapter.ssdid) == 0;
}

bool BootCodeAccepted(std::span<const uint8_t> component, const AdapterIdentity& adapter) {
  // Both conditions must hold: the boot image list is not empty, and the FCoE PCI header chain at
  // offset 0 is valid for the chip's device id.
  return !mbi::ListBootImages(component).empty() &&
         update::ValidateFCoEPciHeaders(component, 0, adapter.chipDeviceId) == 1;
}

bool RiscAccepted(std::span<const uint8_t> mbi, const mbi::IltRegionEntry& entry) {
  mbi::ComponentVersionRecord record;
  // Each attempt fills the record, which is then discarded; only whether any support word
  // validates matters.
  for (uint32_t support : kRookRiscSupportTried) {
    if (mbi::ValidateRiscFirmwareImageGeneric(mbi, entry, record, support) == 1) return true;
  }
  klog::CoreTrace(klog::kDebug, "%s", "Unknown firmware supported value!");
  return false;
}

}  // namespace

int CoreIsPLDMFwImage(std::span<const uint8_t> image) {
  // An image shorter than the 16-byte id is not a package, so the comparison never reads past the
  // image.
  return image.size() >= kPldmPackageId.size() && std::equal(kPldmPackageId.begin(), kPldmPackageId.end(), image.begin())
             ? 1
             : 0;
}

uint16_t CoreGetPLDMFwImageHeaderSize(std::span<const uint8_t> image) {
  if (CoreIsPLDMFwImage(image) == 0) return 0;
  // The header size is a little-endian u16 at byte 17; a read that yields nothing gives 0, which
  // MbiInsidePackage then refuses.
  return sdm::ReadLe16(image, kPldmHeaderSizeOffset).value_or(0);
}

std::optional<std::span<const uint8_t>> MbiInsidePackage(std::span<const uint8_t> file) {
  if (CoreIsPLDMFwImage(file) == 0) return file;
  const uint16_t headerSize = CoreGetPLDMFwImageHeaderSize(file);
  // A header size below 19 would end inside its own size field, and one at or past the file size
  // leaves no image bytes. Example: size 0x200 in a 0x10000-byte file yields the last 0xFE00
  // bytes.
  if (headerSize < kPldmHeaderSizeOffset + 2 || headerSize >= file.size()) {
    klog::CoreTrace(klog::kDebug, "MbiInsidePackage: package header size %u outside the file (%zu bytes)",
                    static_cast<unsigned>(headerSize), file.size());
    return std::nullopt;
  }
  return file.subspan(headerSize);
}

bool ValidateRookSignatureRegion(std::span<const uint8_t> component) {
  // Without the leading tag the component is not a signature region this code knows, and it passes
  // unexamined.
  if (!HasTag(component, 0)) return true;
  const std::optional<uint32_t> length = sdm::ReadLe32(component, kSignatureLengthOffset);
  // The length must be a whole number of 32-bit words, no longer than the component, and the word
  // sum over it must be zero; a length of 400, for example, sums 100 words. Requiring the tag at
  // 388 also means at least 392 bytes, which keeps the version bytes 5 to 7 traced below inside
  // the component.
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
  // Cleared first so that every return, including the too-short one, leaves a defined value.
  attributes = 0;
  if (component.size() < kRiscHeaderSize) return false;
  // A different support word is not a failure: the function still returns true with attributes 0.
  // Example: attribute 0x1 and extended attribute 0x2 give 0x0000000200000001.
  if (Be32(component, kRiscIspSupport) == ispSupport) {
    attributes = (uint64_t{Be32(component, kRiscExtendedAttribute)} << 32) | Be32(component, kRiscAttribute);
  }
  return true;
}

mbi::Version3 ComponentVersion(std::span<const uint8_t> component, const mbi::IltRegionEntry& entry) {
  // Each case falls back to the ILT entry's own version when its bytes cannot be read.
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
  // The card type is passed as its unsigned 16-bit pattern; an entry chip revision of 0 matches
  // every adapter revision.
  return mbi::CardTypeComapre(entry.swapModeCardType, static_cast<uint16_t>(cardType)) == 1 &&
         (entry.chipRevision == 0 || entry.chipRevision == chipRevision);
}

bool HasComponentForAdapter(std::span<const uint8_t> mbi, uint16_t code, int16_t cardType, uint16_t chipRevision) {
  for (const mbi::IltRegionEntry& entry : mbi::ReadIltRegionEntries(mbi)) {
    if (entry.regionNumber == code && EntryIsForAdapter(entry, cardType, chipRevision) &&
        mbi::ValidateImageChipRevision(&entry, chipRevision) == 0) {
      return true;
    }
  }
  // Reached only when no entry passed all three tests; the trace names the region code and the
  // card type.
  klog::CoreTrace(klog::kDebug, "HasComponentForAdapter: no component of region 0x%x for card type %d",
                  unsigned{code}, int{cardType});
  return false;
}

int ValidateRookImages(std::span<const uint8_t> mbi, const mbi::IltRegionEntry& entry, const AdapterIdentity& adapter) {
  const auto bytes = mbi::ComponentBytes(mbi, entry);
  // A component whose bytes cannot be taken from the file fails with kRookBadSignature, whatever
  // its region, before the region switch.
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
    // The version record is local and discarded; only the validation result is used.
    case kRegionMpiFirmware: {
      mbi::ComponentVersionRecord record;
      return mbi::ValidateMpiFirmwareImage(mbi, entry, record) == 1 ? 0 : kRookBadMpiFirmware;
    }
    // Region codes without a check here, such as the PEP firmware, the softROMs and the SERDES
    // region, pass.
    default:
      return 0;
  }
}

namespace {

using ComponentCheck = int (*)(std::span<const uint8_t>, const mbi::IltRegionEntry&, const AdapterIdentity&);

int ValidateComponentsWith(ComponentCheck check, const char* name, std::span<const uint8_t> mbi, int16_t cardType,
                           const AdapterIdentity& adapter) {
  // Counts the entries for the adapter that pass; entries for other card types or chip revisions
  // are skipped and not counted, so 0 means that none applied.
  int valid = 0;
  for (const mbi::IltRegionEntry& entry : mbi::ReadIltRegionEntries(mbi)) {
    if (!EntryIsForAdapter(entry, cardType, adapter.chipRevision)) continue;
    const int result = check(mbi, entry, adapter);
    // A check returns 0 or a negative code; the first negative code stops the walk and is returned
    // unchanged, so later entries are never checked.
    if (result < 0) {
      klog::CoreTrace(klog::kDebug, "%s: region 0x%x refused (%d)", name, static_cast<unsigned>(entry.regionNumber),
                      result);
      return result;
    }
    ++valid;
  }
  return valid;
}

}  // namespace

int ValidateRookImageComponents(std::span<const uint8_t> mbi, int16_t cardType, const AdapterIdentity& adapter) {
  return ValidateComponentsWith(ValidateRookImages, "ValidateRookImageComponents", mbi, cardType, adapter);
}

namespace {

// Copies every component of the card type into `combined` and makes the boot
// code (and, for KGxx, the board config blocks) ready for the adapter.
int CombineTwoSetComponents(std::span<const uint8_t> mbi, std::span<uint8_t> combined, int16_t cardType,
                            const AdapterIdentity& adapter, bool boardConfigBlocks) {
  // combined must be at least as large as the image, so a component that lies inside the image at
  // entry.offset also fits at the same offset in combined.
  if (combined.size() < mbi.size()) return kCombineBootCode;
  int count = 0;
  for (const mbi::IltRegionEntry& entry : mbi::ReadIltRegionEntries(mbi)) {
    if (!EntryIsForAdapter(entry, cardType, adapter.chipRevision)) continue;
    const auto bytes = mbi::ComponentBytes(mbi, entry);
    // A component outside the file stops the whole combination with kCombineBootCode, whatever its
    // region.
    if (!bytes) return kCombineBootCode;
    // Entries not for the adapter are not copied, so those ranges of combined keep whatever the
    // caller put there.
    std::copy(bytes->begin(), bytes->end(), combined.begin() + entry.offset);
    // Personalisation works on this copy in combined; the source image stays unchanged.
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
        // With boardConfigBlocks false (KFxx) the three board config regions are copied but left
        // as they are.
        if (boardConfigBlocks && boardcfg::UpdateFWAPreloadBuffer(target, adapter.ssvid, adapter.ssdid) != 0) result = kCombinePreloadArea;
        break;
      case kRegionFcBoardConfig:
        if (boardConfigBlocks && boardcfg::UpdateFBCBuffer(target, adapter.ssvid, adapter.ssdid) != 0) result = kCombineFcBoardConfig;
        break;
      case kRegionPepBoardConfig:
        if (boardConfigBlocks && boardcfg::UpdatePEPBrdCfgBuffer(target, adapter.ssvid, adapter.ssdid) != 0) result = kCombinePepBoardConfig;
        break;
      default:
        break;
    }
    // The first failing component ends the combination; components already copied stay in
    // combined.
    if (result < 0) {
      klog::CoreTrace(klog::kDebug, "CombineTwoSetComponents: region 0x%x failed (%d)",
                      static_cast<unsigned>(entry.regionNumber), result);
      return result;
    }
    // A component is counted only after its copy and any fixup succeeded.
    ++count;
  }
  return count;
}

}  // namespace

int CombineRookImageComponentsInBuffer(std::span<const uint8_t> mbi, std::span<uint8_t> combined, int16_t cardType,
                                       const AdapterIdentity& adapter) {
  return CombineTwoSetComponents(mbi, combined, cardType, adapter, true);
}

// ---- KFxx ----------------------------------------------------------------------

uint32_t GetActualRegionToUpdate(uint16_t code, uint32_t& region, uint8_t set) {
  struct SecondCopy {
    uint16_t set1;
    uint16_t set2;
  };
  // Each pair is a set-1 region code and the region that holds its second copy in set 2; codes not
  // listed have a single copy shared by both sets.
  static constexpr SecondCopy kSecondCopies[] = {{0x01, 0x02}, {0x07, 0x09}, {0x66, 0x67}, {0x9E, 0x9F}, {0xE1, 0xE5}};
  region = code;
  // Example: code 0x07 in the secondary set gives 0x09, while 0xD3 stays 0xD3; in any other set
  // every code maps to itself. The result is both returned and stored in region.
  if (set == kSetSecondary) {
    const auto* found = std::ranges::find(kSecondCopies, code, &SecondCopy::set1);
    if (found != std::end(kSecondCopies)) region = found->set2;
  }
  return region;
}

void InitTolanFlashUpdateSequence(std::span<uint16_t> table, uint16_t /*chipRevision*/) {
  // Copies the shorter of the two lengths: a shorter table gets a prefix of the sequence, and a
  // longer one keeps its extra slots untouched. The chip revision does not change the sequence.
  std::copy_n(kTolanFlashUpdateSequence.begin(), std::min(table.size(), kTolanFlashUpdateSequence.size()),
              table.begin());
}

void InitTolanVpdUpdateSequence(std::span<uint16_t> table, uint16_t /*chipRevision*/, uint8_t /*set*/) {
  // Same rule as the flash sequence; neither the chip revision nor the set changes it.
  std::copy_n(kTolanVpdUpdateSequence.begin(), std::min(table.size(), kTolanVpdUpdateSequence.size()), table.begin());
}

int ValidateTolanImages(std::span<const uint8_t> mbi, const mbi::IltRegionEntry& entry, const AdapterIdentity& adapter) {
  // Taken once for all cases; every case requires it, so a component outside the file never
  // passes.
  const auto bytes = mbi::ComponentBytes(mbi, entry);
  switch (entry.regionNumber) {
    case kRegionRiscFirmware: {
      mbi::ComponentVersionRecord record;
      // Unlike KGxx, only the single ISP support word kTolanRiscSupport is tried.
      return bytes && mbi::ValidateRiscFirmwareImageGeneric(mbi, entry, record, kTolanRiscSupport) == 1
                 ? 0
                 : mbi::kBadRiscFirmware;
    }
    case kRegionBootCode:
      return bytes && BootCodeAccepted(*bytes, adapter) ? 0 : mbi::kBadFcoeBootCode;
    // A component of any other region that lies outside the file is reported as kBadRiscFirmware.
    default:
      // Every other component is written as it stands, but it must lie in the file.
      return bytes ? 0 : mbi::kBadRiscFirmware;
  }
}

int ValidateTolanImageComponents(std::span<const uint8_t> mbi, int16_t cardType, const AdapterIdentity& adapter) {
  return ValidateComponentsWith(ValidateTolanImages, "ValidateTolanImageComponents", mbi, cardType, adapter);
}

int CombineTolanImageComponentsInBuffer(std::span<const uint8_t> mbi, std::span<uint8_t> combined, int16_t cardType,
                                        const AdapterIdentity& adapter) {
  // false leaves the KFxx board config regions as the image carries them; only the boot code is
  // personalised.
  return CombineTwoSetComponents(mbi, combined, cardType, adapter, false);
}

mbi::VpdVersions TolanVpdVersions(std::span<const uint8_t> mbi, int16_t cardType, uint16_t chipRevision) {
  constexpr uint16_t kFcBootCodeKind = 0xD01C;
  mbi::ComponentVersionRecord record;
  // The record gathers versions across every matching entry; entries whose bytes lie outside the
  // file are skipped, and the results of the two readers are not checked.
  for (const mbi::IltRegionEntry& entry : mbi::ReadIltRegionEntries(mbi)) {
    if (!EntryIsForAdapter(entry, cardType, chipRevision)) continue;
    const auto bytes = mbi::ComponentBytes(mbi, entry);
    if (!bytes) continue;
    if (entry.regionNumber == kRegionBootCode) mbi::GetNessaImageVersions(*bytes, record, kFcBootCodeKind);
    if (entry.regionNumber == kRegionRiscFirmware) {
      mbi::ValidateRiscFirmwareImageGeneric(mbi, entry, record, kTolanRiscSupport);
    }
  }
  mbi::VpdVersions versions;
  // Versions that no entry supplied stay as the record was constructed.
  versions.fcEfiVersion = {record.fcEfi.major, record.fcEfi.minor};
  versions.fcBiosVersion = {record.fcBios.major, record.fcBios.minor};
  versions.fcFcodeVersion = {record.fcFCode.major, record.fcFCode.minor};
  versions.firmwareVersion = {record.riscFirmware.major, record.riscFirmware.minor, record.riscFirmware.subminor};
  // Without a readable ILT header the image version keeps its default.
  if (const auto header = mbi::ReadIltHeader(mbi)) versions.mbiVersion = header->imageVersion;
  return versions;
}

std::optional<TolanStatusGenerations> TolanOfflineStatusGenerations(std::span<const uint8_t> primary,
                                                                    std::span<const uint8_t> secondary) {
  const StatusRecordState p = ReadStatusRecord(primary, kTolanImageStatusSignature);
  const StatusRecordState s = ReadStatusRecord(secondary, kTolanImageStatusSignature);
  // Either record being invalid, or set 1 already being the only active one (primary mask 1,
  // secondary mask 0), leaves both records alone.
  if (!p.valid || !s.valid) return std::nullopt;
  if (p.mask == 1 && s.mask == 0) return std::nullopt;
  uint32_t gP = p.generation;
  uint32_t gS = s.generation;
  // The secondary keeps one less than the primary, never below 0.
  const auto below = [](uint32_t generation) { return generation == 0 ? 0u : generation - 1; };
  // Worked cases: primary inactive and secondary active with gS 5 give 5 and 4; gP 3 and gS 7 give
  // 7 and 6; equal generations of 4 give 5 and 4; gP 6 over gS 2 stays 6 and 2.
  if (p.mask == 0 && s.mask == 1) {
    gP = gS;
    gS = below(gS);
  } else if (gS > gP) {
    gP = gS;
    gS = below(gS);
  } else if (gS == gP) {
    gP += 1;
  }
  // Past kMaxGeneration the pair restarts at 1 and 0, which keeps both values at or below
  // kMaxGeneration before the casts; for example, equal generations at kMaxGeneration push gP one
  // over and trigger the reset.
  if (gP > kMaxGeneration) {
    gP = 1;
    gS = 0;
  }
  return TolanStatusGenerations{static_cast<uint16_t>(gP), static_cast<uint16_t>(gS)};
}

bool ApplyTolanStatusGenerations(std::span<uint8_t> primary, std::span<uint8_t> secondary,
                                 const TolanStatusGenerations& generations) {
  // Both buffers must hold a whole record before any byte is changed, so a short buffer leaves
  // both records untouched.
  if (primary.size() < kImageStatusRecordSize || secondary.size() < kImageStatusRecordSize) return false;
  // The primary gets the active bit and the secondary loses it; the other mask bits are kept.
  primary[record::kStatusMask] |= record::kActiveBit;
  secondary[record::kStatusMask] &= static_cast<uint8_t>(~record::kActiveBit);
  sdm::WriteLe16(primary, record::kGeneration, generations.primary);
  sdm::WriteLe16(secondary, record::kGeneration, generations.secondary);
  // Checksums are recomputed last so they cover the new mask bits and generations; computing them
  // earlier would leave stale sums.
  CoreCalculateChecksum32(primary, kImageStatusRecordSize);
  CoreCalculateChecksum32(secondary, kImageStatusRecordSize);
  return true;
}

}  // namespace imagestatus
