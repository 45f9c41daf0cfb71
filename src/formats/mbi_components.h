// The components of a multi-boot image and their validation: boot-code chains
// with their flash layout table locator, CNA and RISC firmware headers, MPI and
// EDC firmware, MPI configuration parameters, and the bootloader, CRBinit and
// pegtune components with their trailer. While validating, the versions of the
// components go into the component version record, which the VPD update and
// the flash memo block take from there.
//
// Every validator works on the component's own bytes (the ILT entry's offset
// and length, checked against the file): nothing before or after a component
// is ever read as part of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/ilt.h"

namespace mbi {

// Results of the per-region dispatch.
inline constexpr int kComponentOk = 0;
inline constexpr int kBadNicBootCode = -5;      // also the Nessa FC boot code
inline constexpr int kBadMpiFirmware = -6;      // also the MPI configuration
inline constexpr int kBadEdcFirmware = -7;
inline constexpr int kBadFcoeBootCode = -8;     // also the iSCSI boot code
inline constexpr int kBadRiscFirmware = -9;
inline constexpr int kBadBootloader = -10;
inline constexpr int kBadPegtune = -11;
inline constexpr int kBadCrbinit = -12;
inline constexpr int kBadCnaFirmware = -13;

// Results of the boot-code version walk.
inline constexpr int kVersionsOk = 0;
inline constexpr int kVersionsUnknownImage = 2;   // no image at the component's start
inline constexpr int kVersionsBadHeader = 3;      // a bad header, or the chain runs into non-image bytes
inline constexpr int kVersionsCodeTypeNotAllowed = 4;

struct Version2 {
  uint8_t major = 0, minor = 0;
  bool operator==(const Version2&) const = default;
};
struct Version3 {
  uint8_t major = 0, minor = 0, subminor = 0;
  bool operator==(const Version3&) const = default;
};

// The component version record of one update. The FC fields hold the FCoE
// function's boot code on first-generation and Orin adapters and the FC
// function's on Nessa adapters, whose FCoE function has fields of its own.
struct ComponentVersionRecord {
  Version2 nicPxe, nicFCode, nicEfi;
  Version2 iscsiEfi, iscsiFCode, iscsiBoot;
  Version2 fcBios, fcFCode, fcEfi;
  Version2 fcoeBios, fcoeFCode, fcoeEfi;
  Version3 riscFirmware, mpiFirmware, edcFirmware;
  Version3 mbiImage;  // from the ILT header
  Version3 mpiConfig, bootloader, crbinit, pegtune, cnaFirmware;
  uint8_t buildMonth = 0, buildDay = 0;
  uint16_t buildYear = 0;
  std::array<uint8_t, 4> ffvVersion{};
  bool operator==(const ComponentVersionRecord&) const = default;
};

// Component layouts.
namespace component {
inline constexpr std::size_t kTrailerSize = 32;  // last 32 bytes: u32 signature, then major, minor, subminor
inline constexpr uint32_t kCrbinitSignature = 0x40400000;
inline constexpr uint32_t kPegtuneSignature = 0x40400001;
inline constexpr uint32_t kBootloaderSignature = 0x40400002;
inline constexpr uint32_t kCnaFirmwareSignature = 0x40400003;
inline constexpr std::size_t kOrinBootloaderSize = 0x20000;  // also pegtune
inline constexpr std::size_t kOrinCrbinitSize = 0x4000;
inline constexpr std::size_t kCnaFirmwareHeaderSize = 16;  // u32 signature, version, _, u32 total length at 12
inline constexpr std::size_t kCnaFirmwareLength = 12;
inline constexpr std::size_t kRiscHeaderSize = 120;  // big-endian words: 16 major, 20 minor, 24 subminor, 32 attributes
inline constexpr uint32_t kRiscAttributesFirstGeneration = 8;
inline constexpr uint32_t kRiscAttributesNessaFc = 32;
inline constexpr uint32_t kRiscAttributesNessaFcoe = 16;
inline constexpr std::size_t kMpiHeaderSize = 36;  // u32 cookie, version at 17..19, big-endian capability at 32
inline constexpr std::size_t kMpiVersion = 17;
inline constexpr std::size_t kMpiCapability = 32;
inline constexpr uint32_t kEdcCookie = 0x5555BBBB;
inline constexpr uint32_t kMpiCapabilityWord = 0x10000008;
inline constexpr uint32_t kEdcCapabilityWord = 0x20000008;
inline constexpr std::size_t kMpiConfigHeaderSize = 32;
inline constexpr uint32_t kMpiConfigSignature = 0x5555AAAA;
inline constexpr std::size_t kMpiConfigChecksum = 4;
inline constexpr std::size_t kMpiConfigSummedBytes = 1280;  // 320 dwords
inline constexpr std::size_t kMpiConfigBufferSize = 0x10000;
}  // namespace component

// ---- Readers (also for tools that show what an image holds) ------------------

struct ComponentTrailer {
  uint32_t signature = 0;
  Version3 version;
};
// The trailer in the last 32 bytes of `component`.
std::optional<ComponentTrailer> ReadComponentTrailer(std::span<const uint8_t> component);

struct CnaFirmwareHeader {
  uint32_t signature = 0;
  Version3 version;
  uint32_t totalLength = 0;
};
std::optional<CnaFirmwareHeader> ReadCnaFirmwareHeader(std::span<const uint8_t> component);

struct RiscFirmwareHeader {
  uint32_t major = 0, minor = 0, subminor = 0, attributes = 0;
};
std::optional<RiscFirmwareHeader> ReadRiscFirmwareHeader(std::span<const uint8_t> component);

struct MpiFirmwareHeader {
  uint32_t cookie = 0;
  Version3 version;
  uint32_t capability = 0;
};
std::optional<MpiFirmwareHeader> ReadMpiFirmwareHeader(std::span<const uint8_t> component);

struct MpiConfigHeader {
  uint32_t signature = 0, checksum = 0, headerSize = 0, dataSize = 0, port0Offset = 0, port1Offset = 0;
  uint16_t ssvid = 0, ssdid = 0;
  Version3 version;  // bytes 30, 29, 28
};
std::optional<MpiConfigHeader> ReadMpiConfigHeader(std::span<const uint8_t> component);

// One image of a boot-code chain as the version walk sees it.
struct BootImageInfo {
  std::size_t offset = 0;
  uint8_t codeType = 0;
  uint16_t deviceId = 0;
  Version2 revision;
  bool last = false;
};
// The images of the chain at the start of `component`, up to the last one or
// the first that is not a sound image.
std::vector<BootImageInfo> ListBootImages(std::span<const uint8_t> component);

// ---- Boot-code version walk ----------------------------------------------------

// Walk the chain at the start of `bootCode` and record each image's revision
// by code type for the boot-code kind (a PCI device id).
int GetImageVersions(std::span<const uint8_t> bootCode, ComponentVersionRecord& record, uint16_t kind);
int GetOrinImageVersions(std::span<const uint8_t> bootCode, ComponentVersionRecord& record, uint16_t kind);
int GetNessaImageVersions(std::span<const uint8_t> bootCode, ComponentVersionRecord& record, uint16_t kind);

// ---- Validators (true / 1 valid) -----------------------------------------------

bool ValidateNICBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry, ComponentVersionRecord& record);
bool ValidateBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry, ComponentVersionRecord& record);
bool ValidateOrinNICBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                             ComponentVersionRecord& record);
bool ValidateOrinFCoEBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                              ComponentVersionRecord& record);
bool ValidateOriniSCSIBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                               ComponentVersionRecord& record);
bool ValidateNessaNICBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                              ComponentVersionRecord& record);
bool ValidateNessaFCoEBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                               ComponentVersionRecord& record);
bool ValidateNessaiSCSIBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                ComponentVersionRecord& record);
bool ValidateNessaFCBootCode(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                             ComponentVersionRecord& record);

// Orin forms: fixed sizes. An entry that the adapter will not be written with
// (another chip revision's component) is accepted without a check; one it
// will be written with is always checked.
int ValidateBootloaderImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                            ComponentVersionRecord& record, uint16_t chipRevision);
int ValidateCRBinitImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry, ComponentVersionRecord& record,
                         uint16_t chipRevision);
int ValidatePegtuneImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry, ComponentVersionRecord& record,
                         uint16_t chipRevision);
int ValidateOrinFirmwareImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                              ComponentVersionRecord& record, uint16_t chipRevision);

// Nessa forms: the entry's length.
int ValidateBootloaderImageGeneric(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                   ComponentVersionRecord& record);
int ValidateCRBinitImageGeneric(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                ComponentVersionRecord& record);
int ValidatePegtuneImageGeneric(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                ComponentVersionRecord& record);
int ValidateNicFirmware(std::span<const uint8_t> mbi, const IltRegionEntry& entry, ComponentVersionRecord& record);

int ValidateRiscFirmwareImageGeneric(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                     ComponentVersionRecord& record, uint32_t expectedAttributes);
int ValidateMpiFirmwareImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                             ComponentVersionRecord& record);
int ValidateEdcFirmwareImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                             ComponentVersionRecord& record);
int ValidateMpiConfigParamImage(std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                                ComponentVersionRecord& record);

// ---- Per-generation dispatch ------------------------------------------------------

// 0 valid (or a region that is not checked), else the region's negative code.
int ValidateImages(const IltRegionEntry& entry, std::span<const uint8_t> mbi, ComponentVersionRecord& record);
int ValidateOrinImages(const IltRegionEntry& entry, std::span<const uint8_t> mbi, ComponentVersionRecord& record,
                       uint16_t chipRevision);
int ValidateNessaImages(const IltRegionEntry& entry, std::span<const uint8_t> mbi, ComponentVersionRecord& record);

// Which entry failed, for tools that explain a refusal.
struct ComponentFailure {
  std::optional<IltRegionEntry> entry;
  int code = kComponentOk;
};

// The number of components of the card type validated, or the first
// validator's negative code. `expectedCount` is only traced: the caller
// compares the count with HowManyImagesForCardType (Generic).
int ValidateImageComponents(std::span<const uint8_t> mbi, int expectedCount, int16_t cardType,
                            ComponentVersionRecord& record, ComponentFailure* failure = nullptr);
int ValidateOrinImageComponents(std::span<const uint8_t> mbi, int expectedCount, int16_t cardType,
                                ComponentVersionRecord& record, uint16_t chipRevision,
                                ComponentFailure* failure = nullptr);
// Only entries of chip revision 0 or the adapter's are validated and counted:
// the Nessa region loop never writes the others.
int ValidateNessaImageComponents(std::span<const uint8_t> mbi, int expectedCount, int16_t cardType,
                                 ComponentVersionRecord& record, uint16_t chipRevision,
                                 ComponentFailure* failure = nullptr);

// What a dispatch code means ("bootloader", "NIC boot code"...).
const char* ComponentFailureName(int code);

}  // namespace mbi
