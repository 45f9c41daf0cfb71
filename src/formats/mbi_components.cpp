/*
 * Validates the components of a multi-boot image for one card type and records their versions.
 * Per-generation DispatchRow tables map a region number to a validator and its failure code.
 * ValidateComponents first reads the ILT header into the record, then walks the region entries of
 * the card type (for Nessa, only those of the adapter's chip revision). It stops at the first
 * validator that fails and fills the ComponentFailure. The validators fall into three families:
 * boot-code chains checked by PCI headers and a version walk, trailer components checked by
 * signature and a zero 32-bit word sum, and firmware headers checked against the entry's version.
 * All of them write into the one shared ComponentVersionRecord, so after a failure the record
 * still holds what earlier entries wrote.
 */
#include "formats/mbi_components.h"

#include <algorithm>

#include "formats/checksum.h"
#include "formats/pci_rom_image.h"
#include "log/log.h"
#include "sdm/sdm_api.h"

namespace mbi {
namespace {

using component::kTrailerSize;

// A read beyond the span yields 0 rather than an error, so callers check the size first, as the
// readers below do.
uint32_t Le32At(std::span<const uint8_t> bytes, std::size_t offset) { return sdm::ReadLe32(bytes, offset).value_or(0); }

// Big-endian counterpart. The size test is split so that offset + 4 cannot overflow, and an
// out-of-range read gives 0.
uint32_t Be32At(std::span<const uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  return static_cast<uint32_t>(bytes[offset]) << 24 | static_cast<uint32_t>(bytes[offset + 1]) << 16 |
         static_cast<uint32_t>(bytes[offset + 2]) << 8 | static_cast<uint32_t>(bytes[offset + 3]);
}

// Unchecked indexing: the caller must have checked that three bytes from offset lie inside bytes.
Version3 Version3At(std::span<const uint8_t> bytes, std::size_t offset) {
  return {bytes[offset], bytes[offset + 1], bytes[offset + 2]};
}

Version3 EntryVersion(const IltRegionEntry& entry) {
  return {entry.regionVerMajor, entry.regionVerMinor, entry.regionVerSubminor};
}

// The component's bytes; traced when the entry reaches past the file.
std::optional<std::span<const uint8_t>> ComponentOf(const char* name, std::span<const uint8_t> mbi,
                                                    const IltRegionEntry& entry) {
  std::optional<std::span<const uint8_t>> bytes = ComponentBytes(mbi, entry);
  if (!bytes) {
    klog::AppLog(klog::kDebug, "%s: component 0x%x..+0x%x lies beyond the file (%zu bytes)", name,
                 unsigned{entry.offset}, unsigned{entry.length}, mbi.size());
  }
  return bytes;
}

// Only whole 32-bit words are summed, so up to three trailing bytes are ignored. A sum that cannot
// be taken compares unequal to zero and fails.
bool WordsSumToZero(std::span<const uint8_t> bytes) {
  return HLPR_Sum32(bytes, bytes.size() / 4) == uint32_t{0};
}

// ---- Boot-code versions ----------------------------------------------------------

using BootField = Version2 ComponentVersionRecord::*;

// Where each code type of a boot-code kind goes: code types 0, 1, 2, 3 (x86,
// FCode, PXE, EFI); nullptr where the kind does not allow the code type.
struct BootKind {
  uint16_t kind;
  std::array<BootField, 4> fields;
};

using R = ComponentVersionRecord;
// Code types 0 and 2 share one field in each array, so the later image of the two in a chain
// overwrites the earlier one's version.
constexpr std::array<BootField, 4> kNicFields{&R::nicPxe, &R::nicFCode, &R::nicPxe, &R::nicEfi};
constexpr std::array<BootField, 4> kFcFields{&R::fcBios, &R::fcFCode, &R::fcBios, &R::fcEfi};
constexpr std::array<BootField, 4> kFcoeFields{&R::fcoeBios, &R::fcoeFCode, &R::fcoeBios, &R::fcoeEfi};
constexpr std::array<BootField, 4> kIscsiFields{&R::iscsiBoot, &R::iscsiFCode, &R::iscsiBoot, &R::iscsiEfi};

// Rows are matched by the chip device id a validator passes as kind. A kind with no row fails the
// walk at its first image.
constexpr auto kFirstGenerationKinds = std::to_array<BootKind>({
    {0xD02D, kNicFields},
    {0xD011, {&R::fcBios, &R::fcFCode, nullptr, &R::fcEfi}},  // no PXE image in FCoE boot code
});
constexpr auto kOrinKinds = std::to_array<BootKind>({
    {0xD012, kNicFields},
    {0xD013, kFcFields},
    {0xD014, kIscsiFields},
});
constexpr auto kNessaKinds = std::to_array<BootKind>({
    {0xD015, kNicFields},
    {0xD016, kFcoeFields},
    {0xD017, kIscsiFields},
    {0xD01C, kFcFields},
});

// Copies one image's header and data structure into the fixed arrays DumpRomHeader prints. The
// copy lengths are those arrays' sizes, counted from offsets of an image the chain reader
// returned.
void DumpImage(std::span<const uint8_t> bootCode, const update::RomImage& image, int number) {
  update::RomHeaderBytes bytes;
  std::copy_n(bootCode.begin() + static_cast<std::ptrdiff_t>(image.offset), bytes.header.size(),
              bytes.header.begin());
  std::copy_n(bootCode.begin() + static_cast<std::ptrdiff_t>(image.offset + image.dataOffset), bytes.data.size(),
              bytes.data.begin());
  update::DumpRomHeader(bytes, number);
}

// Device ids in this inclusive range mark data images, which end the walk as a bad header.
bool IsDataImage(const update::RomImage& image) {
  return image.deviceId >= update::kDataImageVpd && image.deviceId <= update::kDataImageD002Firmware;
}

// Walks the chain from offset 0 and records each image's revision as major (high byte) and minor
// (low byte) in the field for its code type. For example, revision 0x0312 is recorded as 3.18. The
// walk succeeds at the image marked last.
int WalkBootVersions(const char* name, std::span<const BootKind> kinds, std::span<const uint8_t> bootCode,
                     ComponentVersionRecord& record, uint16_t kind) {
  const auto row = std::ranges::find(kinds, kind, &BootKind::kind);
  // This first read at offset 0 separates "no image at all" from a bad header later in the chain.
  if (!update::ReadRomImage(bootCode, 0)) {
    klog::AppLog(klog::kDebug, "%s: Unknown image", name);
    return kVersionsUnknownImage;
  }
  std::size_t position = 0;
  for (int number = 0;; ++number) {
    // An image of length 0, or one that reaches past the component, ends the
    // walk like bytes that are not an image.
    const std::optional<update::RomImage> image = update::ReadChainImage(bootCode, position);
    if (!image || IsDataImage(*image) || image->codeType > update::kCodeTypeEfi) {
      klog::AppLog(klog::kDebug, "%s: Invalid image header at 0x%zx", name, position);
      return kVersionsBadHeader;
    }
    DumpImage(bootCode, *image, number);
    // The code type, already limited to kCodeTypeEfi above, indexes the row. A null field, or a
    // kind with no row, refuses the chain after the image was dumped.
    const BootField field = row == kinds.end() ? nullptr : row->fields[image->codeType];
    if (field == nullptr) {
      klog::AppLog(klog::kDebug, "%s: Invalid boot code type %04X", name, unsigned{kind});
      return kVersionsCodeTypeNotAllowed;
    }
    record.*field = {static_cast<uint8_t>(image->revision >> 8), static_cast<uint8_t>(image->revision & 0xFF)};
    if (image->IsLast()) return kVersionsOk;
    // The next image starts right after this one. The walk ends only at the last-marked image or
    // at a failed read.
    position += image->Length();
  }
}

// ---- Boot-code validators ----------------------------------------------------------

using PciHeaderCheck = int (*)(std::span<const uint8_t>, std::size_t, uint16_t);
using VersionWalk = int (*)(std::span<const uint8_t>, ComponentVersionRecord&, uint16_t);

// One boot-code check: chip is passed both to the PCI header check and as the kind for the version
// walk.
struct BootCodeCheck {
  const char* name;
  uint16_t chip;
  PciHeaderCheck pciHeaders;
  const char* pciHeadersName;
  VersionWalk versions;
  bool locator;  // a flash layout table locator follows the chain
};

// The steps run in order: bytes in range, PCI headers at offset 0, version walk, then the locator
// if required. The first failure is logged and returns false. When only the locator fails, the
// walk has already written its versions into record.
bool CheckBootCode(const BootCodeCheck& check, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                   ComponentVersionRecord& record) {
  const std::optional<std::span<const uint8_t>> bootCode = ComponentOf(check.name, mbi, entry);
  if (!bootCode) return false;
  if (check.pciHeaders(*bootCode, 0, check.chip) != 1) {
    klog::AppLog(klog::kDebug, "%s: %s Failed!", check.name, check.pciHeadersName);
    return false;
  }
  const int versions = check.versions(*bootCode, record, check.chip);
  if (versions != kVersionsOk) {
    klog::AppLog(klog::kDebug, "%s: Unable to read boot code versions (%d).", check.name, versions);
    return false;
  }
  if (check.locator && ValidateFLTLocator(*bootCode) != 1) {
    klog::AppLog(klog::kDebug, "%s: Unable to validate FLTDS.", check.name);
    return false;
  }
  return true;
}

constexpr const char* kNicHeaders = "ValidateNICPciHeaders";
constexpr const char* kFcoeHeaders = "ValidateFCoEPciHeaders";
constexpr const char* kIscsiHeaders = "ValidateiSCSIPciHeaders";

// ---- Trailer components ------------------------------------------------------------

struct TrailerCheck {
  const char* name;
  // Component word used in the failure log.
  const char* failure;
  uint32_t signature;
  // Record member that receives the trailer's version.
  Version3 ComponentVersionRecord::*field;
  std::size_t fixedSize;  // 0: the entry's length
};

// The Orin forms check a fixed size; pegtune uses the bootloader size.
constexpr TrailerCheck kOrinBootloader{"ValidateBootloader", "Bootloader", component::kBootloaderSignature,
                                       &R::bootloader, component::kOrinBootloaderSize};
constexpr TrailerCheck kOrinCrbinit{"ValidateCRBinit", "CRBinit", component::kCrbinitSignature, &R::crbinit,
                                    component::kOrinCrbinitSize};
constexpr TrailerCheck kOrinPegtune{"ValidatePegtune", "Pegtune", component::kPegtuneSignature, &R::pegtune,
                                    component::kOrinBootloaderSize};
// The generic forms take the entry's full length, so the trailer is the entry's last bytes.
constexpr TrailerCheck kGenericBootloader{"ValidateBootloaderImageGeneric", "Bootloader",
                                          component::kBootloaderSignature, &R::bootloader, 0};
constexpr TrailerCheck kGenericCrbinit{"ValidateCRBinitImageGeneric", "CRBinit", component::kCrbinitSignature,
                                       &R::crbinit, 0};
constexpr TrailerCheck kGenericPegtune{"ValidatePegtuneImageGeneric", "Pegtune", component::kPegtuneSignature,
                                       &R::pegtune, 0};

// Takes the first size bytes, reads the trailer from their end, and requires a matching signature
// and a zero word sum over them before storing the version. For example, with fixedSize 0 and a
// 0x4000-byte entry, both the trailer and the sum come from those 0x4000 bytes.
int CheckTrailerComponent(const TrailerCheck& check, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                          ComponentVersionRecord& record) {
  std::optional<std::span<const uint8_t>> bytes = ComponentOf(check.name, mbi, entry);
  const std::size_t size = check.fixedSize != 0 ? check.fixedSize : (bytes ? bytes->size() : 0);
  // The fixed Orin forms must be whole: a shorter entry would have its
  // trailer and sum taken from whatever follows it in the file.
  if (bytes && size >= kTrailerSize && bytes->size() >= size) {
    const std::span<const uint8_t> image = bytes->first(size);
    const std::optional<ComponentTrailer> trailer = ReadComponentTrailer(image);
    if (trailer && trailer->signature == check.signature && WordsSumToZero(image)) {
      record.*check.field = trailer->version;
      return 1;
    }
  }
  klog::AppLog(klog::kDebug, "%s: [ERROR] %s Image validation failed.\n", check.name, check.failure);
  return 0;
}

// The Orin region loop writes an entry when its region is in the adapter's
// update sequence (the VPD aside) and its chip revision passes.
bool OrinRegionLoopWrites(const IltRegionEntry& entry, uint16_t chipRevision) {
  // The sequence is rebuilt on every call. The VPD region never counts, even when listed.
  const std::vector<uint16_t> sequence = ILT_InitOrinRegionsToUpdate(chipRevision);
  return entry.regionNumber != kRegionCnaVpd && std::ranges::find(sequence, entry.regionNumber) != sequence.end() &&
         ValidateImageChipRevision(&entry, chipRevision) == 0;
}

// An Orin MBI may carry one component per chip revision; the others' are
// not checked. Whatever the adapter will be written with is, always.
bool OrinChecksFixedSize(const IltRegionEntry& entry, uint16_t chipRevision) {
  const uint16_t image = entry.chipRevision;
  // An entry counts as another revision's when its nonzero revision is below kOrinChipRevision54
  // or differs from the adapter's; revision 0 always counts as the adapter's.
  const bool otherRevision = image != 0 && (image < kOrinChipRevision54 || image != chipRevision);
  return !otherRevision || OrinRegionLoopWrites(entry, chipRevision);
}

bool OrinChecksFirmware(const IltRegionEntry& entry, uint16_t chipRevision) {
  const uint16_t image = entry.chipRevision;
  const bool firmwareRegion = entry.regionNumber == kRegionOrinFirmwareRev54 || entry.regionNumber == ORIN_FW_IMAGE;
  // For firmware, a nonzero entry revision counts as the adapter's only when the adapter is at
  // least kOrinChipRevision54, the region is one of the two firmware regions, and both revisions
  // are equal.
  const bool otherRevision =
      image != 0 && (chipRevision < kOrinChipRevision54 || !firmwareRegion || image != chipRevision);
  return !otherRevision || OrinRegionLoopWrites(entry, chipRevision);
}

int CheckOrinFixedSize(const TrailerCheck& check, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                       ComponentVersionRecord& record, uint16_t chipRevision) {
  if (!OrinChecksFixedSize(entry, chipRevision)) {
    klog::AppLog(klog::kDebug, "%s: chip revision 0x%x entry not checked for chip revision 0x%x", check.name,
                 unsigned{entry.chipRevision}, unsigned{chipRevision});
    // A skipped entry returns 1, the success value, so ValidateComponents counts it as validated.
    return 1;
  }
  return CheckTrailerComponent(check, mbi, entry, record);
}

// Requires the signature and a total length between the header size and the component size. The
// zero word sum covers only totalLength bytes, so anything after them is not summed.
int CheckCnaFirmware(const char* name, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                     ComponentVersionRecord& record) {
  const std::optional<std::span<const uint8_t>> bytes = ComponentOf(name, mbi, entry);
  const std::optional<CnaFirmwareHeader> header = bytes ? ReadCnaFirmwareHeader(*bytes) : std::nullopt;
  // The header's total length must lie inside the component and hold the header.
  if (header && header->signature == component::kCnaFirmwareSignature &&
      header->totalLength >= component::kCnaFirmwareHeaderSize && header->totalLength <= bytes->size() &&
      WordsSumToZero(bytes->first(header->totalLength))) {
    record.cnaFirmware = header->version;
    return 1;
  }
  klog::AppLog(klog::kDebug, "%s: [ERROR] Firmware Image validation failed.\n", name);
  return 0;
}

int CheckMpiHeader(const char* name, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                   std::optional<uint32_t> cookie, uint32_t capability, Version3& recorded) {
  const std::optional<std::span<const uint8_t>> bytes = ComponentOf(name, mbi, entry);
  const std::optional<MpiFirmwareHeader> header = bytes ? ReadMpiFirmwareHeader(*bytes) : std::nullopt;
  if (header && (!cookie || header->cookie == *cookie) && header->version == EntryVersion(entry) &&
      header->capability == capability) {
    recorded = header->version;
    return 1;
  }
  klog::AppLog(klog::kDebug, "%s: [ERROR] Image validation failed.", name);
  return 0;
}

// ---- Dispatch -------------------------------------------------------------------------

using Validator = bool (*)(std::span<const uint8_t>, const IltRegionEntry&, ComponentVersionRecord&, uint16_t);

// A region number, the code returned when its validator fails, and the validator. A region missing
// from its table is not checked and counts as valid.
struct DispatchRow {
  uint16_t region;
  int failure;
  Validator validate;
};

// All validators share one signature. The lambdas adapt the int-returning ones by comparing with 1
// and drop the chip revision where it is unused.
constexpr auto kFirstGenerationDispatch = std::to_array<DispatchRow>({
    {UNCPMPRESSED_FW_FCOE, kBadRiscFirmware,
     [](auto mbi, const auto& e, auto& r, uint16_t) {
       return ValidateRiscFirmwareImageGeneric(mbi, e, r, component::kRiscAttributesFirstGeneration) == 1;
     }},
    {BOOT_CODE_FCOE, kBadFcoeBootCode, [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateBootCode(mbi, e, r); }},
    {NIC_BOOT_CODE_FCOE, kBadNicBootCode,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateNICBootCode(mbi, e, r); }},
    {MPI_RISC_FW_FCOE, kBadMpiFirmware,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateMpiFirmwareImage(mbi, e, r) == 1; }},
    {MPI_CONFIG_PARAMS, kBadMpiFirmware,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateMpiConfigParamImage(mbi, e, r) == 1; }},
    {EDC_PHY_FW_FCOE, kBadEdcFirmware,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateEdcFirmwareImage(mbi, e, r) == 1; }},
});

// Only the Orin trailer and firmware validators receive the chip revision. The two firmware region
// numbers share one validator.
constexpr auto kOrinDispatch = std::to_array<DispatchRow>({
    {ORIN_FCOE_BOOT_CODE, kBadFcoeBootCode,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateOrinFCoEBootCode(mbi, e, r); }},
    {ORIN_NIC_BOOT_CODE, kBadNicBootCode,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateOrinNICBootCode(mbi, e, r); }},
    {ORIN_ISCSI_BOOT_CODE, kBadFcoeBootCode,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateOriniSCSIBootCode(mbi, e, r); }},
    {ORIN_CRBINIT, kBadCrbinit,
     [](auto mbi, const auto& e, auto& r, uint16_t rev) { return ValidateCRBinitImage(mbi, e, r, rev) == 1; }},
    {ORIN_BOOTLOADER, kBadBootloader,
     [](auto mbi, const auto& e, auto& r, uint16_t rev) { return ValidateBootloaderImage(mbi, e, r, rev) == 1; }},
    {ORIN_PEGTUNE, kBadPegtune,
     [](auto mbi, const auto& e, auto& r, uint16_t rev) { return ValidatePegtuneImage(mbi, e, r, rev) == 1; }},
    {kRegionOrinFirmwareRev54, kBadCnaFirmware,
     [](auto mbi, const auto& e, auto& r, uint16_t rev) { return ValidateOrinFirmwareImage(mbi, e, r, rev) == 1; }},
    {ORIN_FW_IMAGE, kBadCnaFirmware,
     [](auto mbi, const auto& e, auto& r, uint16_t rev) { return ValidateOrinFirmwareImage(mbi, e, r, rev) == 1; }},
});

// The Nessa rows use the generic trailer forms and receive no chip revision, because
// ValidateComponents filters Nessa entries by revision before dispatch.
constexpr auto kNessaDispatch = std::to_array<DispatchRow>({
    {OPT_ROM_REGION_NESSA_FW_IMAGE_FC, kBadRiscFirmware,
     [](auto mbi, const auto& e, auto& r, uint16_t) {
       return ValidateRiscFirmwareImageGeneric(mbi, e, r, component::kRiscAttributesNessaFc) == 1;
     }},
    {OPT_ROM_REGION_NESSA_BOOT_CODE_FC, kBadNicBootCode,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateNessaFCBootCode(mbi, e, r); }},
    {OPT_ROM_REGION_NESSA_BOOT_CODE_NIC, kBadNicBootCode,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateNessaNICBootCode(mbi, e, r); }},
    {OPT_ROM_REGION_NESSA_BOOT_CODE_ISCSI, kBadFcoeBootCode,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateNessaiSCSIBootCode(mbi, e, r); }},
    {OPT_ROM_REGION_NESSA_CRBINIT, kBadCrbinit,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateCRBinitImageGeneric(mbi, e, r) == 1; }},
    {OPT_ROM_REGION_NESSA_BOOTLOADER, kBadBootloader,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateBootloaderImageGeneric(mbi, e, r) == 1; }},
    {OPT_ROM_REGION_NESSA_PEGTUNE, kBadPegtune,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidatePegtuneImageGeneric(mbi, e, r) == 1; }},
    {OPT_ROM_REGION_NESSA_FW_IMAGE, kBadCnaFirmware,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateNicFirmware(mbi, e, r) == 1; }},
    {OPT_ROM_REGION_NESSA_BOOT_CODE_FCOE, kBadFcoeBootCode,
     [](auto mbi, const auto& e, auto& r, uint16_t) { return ValidateNessaFCoEBootCode(mbi, e, r); }},
    {OPT_ROM_REGION_NESSA_FW_IMAGE_FCOE, kBadRiscFirmware,
     [](auto mbi, const auto& e, auto& r, uint16_t) {
       return ValidateRiscFirmwareImageGeneric(mbi, e, r, component::kRiscAttributesNessaFcoe) == 1;
     }},
});

int Dispatch(std::span<const DispatchRow> table, const IltRegionEntry& entry, std::span<const uint8_t> mbi,
             ComponentVersionRecord& record, uint16_t chipRevision) {
  // Linear search by region number; the first matching row wins.
  const auto row = std::ranges::find(table, entry.regionNumber, &DispatchRow::region);
  if (row == table.end()) return kComponentOk;  // a region that is not checked
  return row->validate(mbi, entry, record, chipRevision) ? kComponentOk : row->failure;
}

struct Generation {
  const char* name;
  std::span<const DispatchRow> dispatch;
  bool nessa;  // build date and FFV into the record; only the adapter's chip revision
};

// Always clears failure and copies the image version from the ILT header first, even when the card
// type is negative. Entries whose card type does not compare equal are skipped, and for Nessa so
// are entries of another nonzero chip revision. For example, three matching entries that all pass
// return 3; a failure on the second returns its code, and failure names that entry.
int ValidateComponents(const Generation& generation, std::span<const uint8_t> mbi, int expectedCount,
                       int16_t cardType, ComponentVersionRecord& record, uint16_t chipRevision,
                       ComponentFailure* failure) {
  if (failure != nullptr) *failure = ComponentFailure{};
  if (const std::optional<IltHeader> header = ReadIltHeader(mbi)) {
    record.mbiImage = {header->imageVersion[0], header->imageVersion[1], header->imageVersion[2]};
    if (generation.nessa) {
      // Only Nessa records the build date and FFV version from the header.
      record.buildMonth = header->buildMonth;
      record.buildDay = header->buildDay;
      record.buildYear = header->buildYear;
      record.ffvVersion = header->ffvVersion;
    }
  }
  // A negative card type returns 0 before any entry is read, which keeps the cast below from
  // seeing a value with bit 15 set.
  if (cardType < 0) return 0;
  int validated = 0;
  for (const IltRegionEntry& entry : ReadIltRegionEntries(mbi)) {
    if (CardTypeComapre(entry.swapModeCardType, static_cast<uint16_t>(cardType)) != 1) continue;
    if (generation.nessa && entry.chipRevision != 0 && entry.chipRevision != chipRevision) continue;
    const int status = Dispatch(generation.dispatch, entry, mbi, record, chipRevision);
    if (status != kComponentOk) {
      klog::AppLog(klog::kDebug, "%s: Validated failed!", generation.name);
      if (failure != nullptr) *failure = {entry, status};
      return status;
    }
    ++validated;
  }
  klog::AppLog(klog::kDebug, "%s: %d of %d components validated", generation.name, validated, expectedCount);
  return validated;
}

}  // namespace

// ---- Readers ---------------------------------------------------------------------------

std::optional<ComponentTrailer> ReadComponentTrailer(std::span<const uint8_t> bytes) {
  // The trailer is the last kTrailerSize bytes: a little-endian signature followed by a three-byte
  // version.
  if (bytes.size() < kTrailerSize) return std::nullopt;
  const std::span<const uint8_t> trailer = bytes.last(kTrailerSize);
  return ComponentTrailer{Le32At(trailer, 0), Version3At(trailer, 4)};
}

std::optional<CnaFirmwareHeader> ReadCnaFirmwareHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < component::kCnaFirmwareHeaderSize) return std::nullopt;
  // The signature, the version at offset 4 and the total length are read only after the size
  // check.
  return CnaFirmwareHeader{Le32At(bytes, 0), Version3At(bytes, 4), Le32At(bytes, component::kCnaFirmwareLength)};
}

std::optional<RiscFirmwareHeader> ReadRiscFirmwareHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < component::kRiscHeaderSize) return std::nullopt;
  // RISC header words are big-endian, unlike the little-endian headers read elsewhere in this
  // file.
  return RiscFirmwareHeader{Be32At(bytes, 16), Be32At(bytes, 20), Be32At(bytes, 24), Be32At(bytes, 32)};
}

std::optional<MpiFirmwareHeader> ReadMpiFirmwareHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < component::kMpiHeaderSize) return std::nullopt;
  // The MPI header mixes byte orders: a little-endian cookie, raw version bytes, and a big-endian
  // capability word.
  return MpiFirmwareHeader{Le32At(bytes, 0), Version3At(bytes, component::kMpiVersion),
                           Be32At(bytes, component::kMpiCapability)};
}

std::optional<MpiConfigHeader> ReadMpiConfigHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < component::kMpiConfigHeaderSize) return std::nullopt;
  MpiConfigHeader header;
  header.signature = Le32At(bytes, 0);
  header.checksum = Le32At(bytes, component::kMpiConfigChecksum);
  header.headerSize = Le32At(bytes, 8);
  header.dataSize = Le32At(bytes, 12);
  header.port0Offset = Le32At(bytes, 16);
  header.port1Offset = Le32At(bytes, 20);
  header.ssvid = sdm::ReadLe16(bytes, 24).value_or(0);
  header.ssdid = sdm::ReadLe16(bytes, 26).value_or(0);
  // The version bytes are stored in reverse, so byte 30 becomes the first of the three.
  header.version = {bytes[30], bytes[29], bytes[28]};
  return header;
}

// Unlike the version walk, this listing stops quietly at the first unreadable image and returns
// what it found so far. An empty result means no image at offset 0.
std::vector<BootImageInfo> ListBootImages(std::span<const uint8_t> bytes) {
  std::vector<BootImageInfo> images;
  std::size_t position = 0;
  while (const std::optional<update::RomImage> image = update::ReadChainImage(bytes, position)) {
    images.push_back({position, image->codeType, image->deviceId,
                      {static_cast<uint8_t>(image->revision >> 8), static_cast<uint8_t>(image->revision & 0xFF)},
                      image->IsLast()});
    if (image->IsLast()) break;
    position += image->Length();
  }
  return images;
}

// ---- Boot-code versions -------------------------------------------------------------------

int GetImageVersions(std::span<const uint8_t> bootCode, ComponentVersionRecord& record, uint16_t kind) {
  // The three version readers differ only in their kinds table.
  return WalkBootVersions("GetImageVersions", kFirstGenerationKinds, bootCode, record, kind);
}

int GetOrinImageVersions(std::span<const uint8_t> bootCode, ComponentVersionRecord& record, uint16_t kind) {
  return WalkBootVersions("GetOrinImageVersions", kOrinKinds, bootCode, record, kind);
}

int GetNessaImageVersions(std::span<const uint8_t> bootCode, ComponentVersionRecord& record, uint16_t kind) {
  return WalkBootVersions("GetNessaImageVersions", kNessaKinds, bootCode, record, kind);
}

// ---- Boot-code validators ----------------------------------------------------------------

bool ValidateNICBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry, ComponentVersionRecord& record) {
  // NIC and FC boot code of the first two generations must carry a locator; every Nessa boot code
  // is checked without one.
  return CheckBootCode({"ValidateNICBootCode", 0xD02D, &update::ValidateNICPciHeaders, kNicHeaders,
                        &GetImageVersions, true},
                       mbi, entry, record);
}

bool ValidateBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry, ComponentVersionRecord& record) {
  return CheckBootCode({"ValidateBootCode", 0xD011, &update::ValidateFCoEPciHeaders, kFcoeHeaders,
                        &GetImageVersions, true},
                       mbi, entry, record);
}

bool ValidateOrinNICBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                             ComponentVersionRecord& record) {
  return CheckBootCode({"ValidateOrinNICBootCode", 0xD012, &update::ValidateNICPciHeaders, kNicHeaders,
                        &GetOrinImageVersions, true},
                       mbi, entry, record);
}

bool ValidateOrinFCoEBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                              ComponentVersionRecord& record) {
  return CheckBootCode({"ValidateOrinFCoEBootCode", 0xD013, &update::ValidateFCoEPciHeaders, kFcoeHeaders,
                        &GetOrinImageVersions, true},
                       mbi, entry, record);
}

bool ValidateOriniSCSIBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                               ComponentVersionRecord& record) {
  return CheckBootCode({"ValidateOriniSCSIBootCode", 0xD014, &update::ValidateiSCSIPciHeaders, kIscsiHeaders,
                        &GetOrinImageVersions, true},
                       mbi, entry, record);
}

bool ValidateNessaNICBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                              ComponentVersionRecord& record) {
  // Nessa boot code skips the locator check; each kind is checked as its own chip device id.
  return CheckBootCode({"ValidateNessaNICBootCode", 0xD015, &update::ValidateNICPciHeaders, kNicHeaders,
                        &GetNessaImageVersions, false},
                       mbi, entry, record);
}

bool ValidateNessaFCoEBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                               ComponentVersionRecord& record) {
  return CheckBootCode({"ValidateNessaFCoEBootCode", 0xD016, &update::ValidateFCoEPciHeaders, kFcoeHeaders,
                        &GetNessaImageVersions, false},
                       mbi, entry, record);
}

bool ValidateNessaiSCSIBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                ComponentVersionRecord& record) {
  return CheckBootCode({"ValidateNessaiSCSIBootCode", 0xD017, &update::ValidateiSCSIPciHeaders, kIscsiHeaders,
                        &GetNessaImageVersions, false},
                       mbi, entry, record);
}

bool ValidateNessaFCBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                             ComponentVersionRecord& record) {
  // Nessa FC boot code is checked with the FCoE header rules as device 0xD01C.
  return CheckBootCode({"ValidateNessaFCBootCode", 0xD01C, &update::ValidateFCoEPciHeaders, kFcoeHeaders,
                        &GetNessaImageVersions, false},
                       mbi, entry, record);
}

// ---- Trailer and firmware validators --------------------------------------------------------

int ValidateBootloaderImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                            ComponentVersionRecord& record, uint16_t chipRevision) {
  // The Orin fixed-size validators take the chip revision only for the skip rule above.
  return CheckOrinFixedSize(kOrinBootloader, mbi, entry, record, chipRevision);
}

int ValidateCRBinitImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry, ComponentVersionRecord& record,
                         uint16_t chipRevision) {
  return CheckOrinFixedSize(kOrinCrbinit, mbi, entry, record, chipRevision);
}

int ValidatePegtuneImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry, ComponentVersionRecord& record,
                         uint16_t chipRevision) {
  return CheckOrinFixedSize(kOrinPegtune, mbi, entry, record, chipRevision);
}

int ValidateOrinFirmwareImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                              ComponentVersionRecord& record, uint16_t chipRevision) {
  // Firmware of another chip revision is skipped with success unless the region loop would write
  // it.
  if (!OrinChecksFirmware(entry, chipRevision)) {
    klog::AppLog(klog::kDebug, "ValidateOrinFirmware: chip revision 0x%x entry not checked for chip revision 0x%x",
                 unsigned{entry.chipRevision}, unsigned{chipRevision});
    return 1;
  }
  return CheckCnaFirmware("ValidateOrinFirmware", mbi, entry, record);
}

int ValidateBootloaderImageGeneric(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                   ComponentVersionRecord& record) {
  return CheckTrailerComponent(kGenericBootloader, mbi, entry, record);
}

int ValidateCRBinitImageGeneric(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                ComponentVersionRecord& record) {
  return CheckTrailerComponent(kGenericCrbinit, mbi, entry, record);
}

int ValidatePegtuneImageGeneric(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                ComponentVersionRecord& record) {
  return CheckTrailerComponent(kGenericPegtune, mbi, entry, record);
}

int ValidateNicFirmware(std::span<const uint8_t> mbi, const IltRegionEntry& entry, ComponentVersionRecord& record) {
  return CheckCnaFirmware("ValidateNicFirmware", mbi, entry, record);
}

int ValidateRiscFirmwareImageGeneric(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                     ComponentVersionRecord& record, uint32_t expectedAttributes) {
  const char* name = "ValidateRiscFirmwareImageGeneric";
  const std::optional<std::span<const uint8_t>> bytes = ComponentOf(name, mbi, entry);
  const std::optional<RiscFirmwareHeader> header = bytes ? ReadRiscFirmwareHeader(*bytes) : std::nullopt;
  // The header's major, minor and subminor words must equal the entry's version bytes, and its
  // attributes must equal the generation's expected value. The version recorded is the entry's.
  if (header && header->major == entry.regionVerMajor && header->minor == entry.regionVerMinor &&
      header->subminor == entry.regionVerSubminor && header->attributes == expectedAttributes) {
    record.riscFirmware = EntryVersion(entry);
    return 1;
  }
  klog::AppLog(klog::kDebug, "%s: [ERROR] RISC firmware image validation failed (attributes 0x%x expected).", name,
               expectedAttributes);
  return 0;
}

int ValidateMpiFirmwareImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                             ComponentVersionRecord& record) {
  return CheckMpiHeader("ValidateMpiFirmwareImage", mbi, entry, std::nullopt, component::kMpiCapabilityWord,
                        record.mpiFirmware);
}

int ValidateEdcFirmwareImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                             ComponentVersionRecord& record) {
  return CheckMpiHeader("ValidateEdcFirmwareImage", mbi, entry, component::kEdcCookie, component::kEdcCapabilityWord,
                        record.edcFirmware);
}

int ValidateMpiConfigParamImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                ComponentVersionRecord& record) {
  const char* name = "ValidateMpiConfigParamImage";
  const std::optional<std::span<const uint8_t>> bytes = ComponentOf(name, mbi, entry);
  const std::optional<MpiConfigHeader> header = bytes ? ReadMpiConfigHeader(*bytes) : std::nullopt;
  // A missing header and a wrong signature are both logged as a signature mismatch.
  if (!header || header->signature != component::kMpiConfigSignature) {
    klog::AppLog(klog::kDebug, "%s: Unable to validate Mpi config param image (Signature mismatched)", name);
    return 0;
  }
  // The component is handled in a 64 KB working buffer: a longer one cannot be.
  if (bytes->size() > component::kMpiConfigBufferSize) {
    klog::AppLog(klog::kDebug, "%s: Unable to validate Mpi config param image (larger than 64 KB)", name);
    return 0;
  }
  // The summed part of the zero-padded working buffer, checksum field as 0.
  std::array<uint8_t, component::kMpiConfigSummedBytes> summed{};
  // A shorter component is zero-padded up to the summed area; only the summed area of a longer one
  // is checked.
  std::copy_n(bytes->begin(), std::min(bytes->size(), summed.size()), summed.begin());
  // The stored checksum is zeroed in the copy so it does not count towards its own sum.
  sdm::WriteLe32(summed, component::kMpiConfigChecksum, 0);
  const uint32_t sum = HLPR_Sum32(summed, summed.size() / 4).value_or(0);
  // The stored value must be the two's complement of the sum. For example, words summing to
  // 0x00000010 need a checksum of 0xFFFFFFF0.
  if (static_cast<uint32_t>(0u - sum) != header->checksum) {
    klog::AppLog(klog::kDebug, "%s: Unable to validate Mpi config param image (Invalid checksum)", name);
    return 0;
  }
  record.mpiConfig = header->version;
  return 1;
}

// ---- Dispatch and components of a card type ----------------------------------------------------

int ValidateImages(const IltRegionEntry& entry, std::span<const uint8_t> mbi, ComponentVersionRecord& record) {
  // The first generation and Nessa pass chip revision 0, which their validators ignore.
  return Dispatch(kFirstGenerationDispatch, entry, mbi, record, 0);
}

int ValidateOrinImages(const IltRegionEntry& entry, std::span<const uint8_t> mbi, ComponentVersionRecord& record,
                       uint16_t chipRevision) {
  return Dispatch(kOrinDispatch, entry, mbi, record, chipRevision);
}

int ValidateNessaImages(const IltRegionEntry& entry, std::span<const uint8_t> mbi, ComponentVersionRecord& record) {
  return Dispatch(kNessaDispatch, entry, mbi, record, 0);
}

int ValidateImageComponents(std::span<const uint8_t> mbi, int expectedCount, int16_t cardType,
                            ComponentVersionRecord& record, ComponentFailure* failure) {
  return ValidateComponents({"ValidateImageComponents", kFirstGenerationDispatch, false}, mbi, expectedCount,
                            cardType, record, 0, failure);
}

int ValidateOrinImageComponents(std::span<const uint8_t> mbi, int expectedCount, int16_t cardType,
                                ComponentVersionRecord& record, uint16_t chipRevision, ComponentFailure* failure) {
  // Orin entries are not filtered by chip revision here; Orin's validators decide per entry
  // whether to skip them.
  return ValidateComponents({"ValidateOrinImageComponents", kOrinDispatch, false}, mbi, expectedCount, cardType,
                            record, chipRevision, failure);
}

int ValidateNessaImageComponents(std::span<const uint8_t> mbi, int expectedCount, int16_t cardType,
                                 ComponentVersionRecord& record, uint16_t chipRevision, ComponentFailure* failure) {
  return ValidateComponents({"ValidateNessaImageComponents", kNessaDispatch, true}, mbi, expectedCount, cardType,
                            record, chipRevision, failure);
}

// Turns a dispatch failure code into the name used in a refusal reason. Any code not listed reads
// as "component".
const char* ComponentFailureName(int code) {
  switch (code) {
    case kBadNicBootCode: return "NIC (or Nessa FC) boot code";
    case kBadMpiFirmware: return "MPI firmware or configuration";
    case kBadEdcFirmware: return "EDC firmware";
    case kBadFcoeBootCode: return "FCoE or iSCSI boot code";
    case kBadRiscFirmware: return "RISC firmware";
    case kBadBootloader: return "bootloader";
    case kBadPegtune: return "pegtune";
    case kBadCrbinit: return "CRBinit";
    case kBadCnaFirmware: return "CNA firmware";
    default: return "component";
  }
}

}  // namespace mbi
