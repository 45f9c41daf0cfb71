// Buffer steps of the KFxx and KGxx multi-boot image updates: the PLDM
// package header some files come wrapped in, the KGxx signature region, the
// RISC firmware attributes the library is told before that region is
// written, the version a component carries, and the KGxx component checks and
// combination (each component made ready for the adapter in a second image
// buffer). Every offset and length read from the file is checked against it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/flash_memo_block.h"
#include "formats/image_status_record.h"
#include "formats/ilt.h"
#include "formats/mbi_components.h"
#include "formats/vpd_update.h"

namespace imagestatus {

// ---- PLDM firmware update package ---------------------------------------------

inline constexpr std::array<uint8_t, 16> kPldmPackageId = {0xF0, 0x18, 0x87, 0x8C, 0xCB, 0x7D, 0x49, 0x43,
                                                           0x98, 0x00, 0xA0, 0x2F, 0x05, 0x9A, 0xCA, 0x02};
inline constexpr std::size_t kPldmHeaderSizeOffset = 17;  // u16

// 1 when the image starts with the PLDM package id.
int CoreIsPLDMFwImage(std::span<const uint8_t> image);
// The package header size; 0 when the image is not a package.
uint16_t CoreGetPLDMFwImageHeaderSize(std::span<const uint8_t> image);
// The multi-boot image inside the file: the whole file when it is not a
// package, the bytes after the package header when it is; nothing when the
// header size leaves no image (shorter than its own fields, or reaching to
// or past the end of the file).
std::optional<std::span<const uint8_t>> MbiInsidePackage(std::span<const uint8_t> file);

// ---- Components ----------------------------------------------------------------

inline constexpr uint16_t kRegionRiscFirmware = 0x01;
inline constexpr uint16_t kRegionBootCode = 0x07;
inline constexpr uint16_t kRegionBootCodeExpansion = 0x11;
inline constexpr uint16_t kRegionFwPreloadArea = 0x13;
inline constexpr uint16_t kRegionSignature = 0x9E;
inline constexpr uint16_t kRegionFcBoardConfig = 0xBA;
inline constexpr uint16_t kRegionPepBoardConfig = 0xCF;
inline constexpr uint16_t kRegionPepFirmware = 0xD1;
inline constexpr uint16_t kRegionPepSoftRom = 0xD2;
inline constexpr uint16_t kRegionMpiFirmware = 0xD3;
inline constexpr uint16_t kRegionMpiSoftRom = 0x101;
inline constexpr uint16_t kRegionPcieSerdes = 0x102;
inline constexpr uint16_t kRegionFcSoftRom = 0x103;

// The ISP support word of the KGxx RISC firmware.
inline constexpr uint32_t kRookRiscSupport = 0x80;
inline constexpr uint32_t kTolanRiscSupport = 0x40;

// KGxx signature region: "08KS" at 0 and 388, the word sum over the length at
// 12 (at most the component) zero. A component without "08KS" at its start
// passes unexamined.
inline constexpr std::size_t kSignatureLengthOffset = 12;
inline constexpr std::size_t kSignatureSecondTag = 388;
bool ValidateRookSignatureRegion(std::span<const uint8_t> component);

// The RISC firmware attributes: (extended attribute << 32) | attribute when
// the header's ISP device support word equals `ispSupport`, else 0. False
// (attributes 0) when the component is shorter than its 120-byte header.
bool GetFirmwareAttribute(std::span<const uint8_t> component, uint32_t ispSupport, uint64_t& attributes);

// The version a component carries, as its progress text shows it: RISC
// firmware from its header, PEP firmware, softROM and board config from
// bytes 79, 78, 77; otherwise the entry's version.
mbi::Version3 ComponentVersion(std::span<const uint8_t> component, const mbi::IltRegionEntry& entry);

// The memo block versions of an image, from its ILT header.
ImageVersions ImageVersionsOf(const mbi::IltHeader& header);

// Component results of the KGxx checks.
inline constexpr int kRookBadSignature = -36;
inline constexpr int kRookBadMpiFirmware = -37;
inline constexpr int kRookBadPreloadArea = -38;
inline constexpr int kRookBadFcBoardConfig = -39;
inline constexpr int kRookBadPepBoardConfig = -40;

// The adapter the image is made ready for.
struct AdapterIdentity {
  uint16_t chipDeviceId = 0;
  uint16_t chipRevision = 0;
  uint16_t ssvid = 0;  // from the adapter's NVRAM
  uint16_t ssdid = 0;
  std::string model;
};

// 0, or the component's negative result.
int ValidateRookImages(std::span<const uint8_t> mbi, const mbi::IltRegionEntry& entry, const AdapterIdentity& adapter);
// The number of components of the card type (entries of chip revision 0 or
// the adapter's) that pass, or the first negative result.
int ValidateRookImageComponents(std::span<const uint8_t> mbi, int16_t cardType, const AdapterIdentity& adapter);

// Combination results.
inline constexpr int kCombineBootCode = -27;
inline constexpr int kCombinePreloadArea = -38;
inline constexpr int kCombinePepBoardConfig = -40;
inline constexpr int kCombineFcBoardConfig = -46;
// Copies every component of the card type into `combined` (the size of the
// image) at its own offset and makes the boot code and board config blocks
// ready for the adapter. The number combined, or the first negative result.
int CombineRookImageComponentsInBuffer(std::span<const uint8_t> mbi, std::span<uint8_t> combined, int16_t cardType,
                                       const AdapterIdentity& adapter);

// Whether an ILT entry is for the adapter: its card-type mask takes the card
// type and its chip revision is 0 or the adapter's.
bool EntryIsForAdapter(const mbi::IltRegionEntry& entry, int16_t cardType, uint16_t chipRevision);

// Whether the image holds a component of `code` that the update writes into
// the adapter: an entry for the adapter that the chip revision check takes.
// A set switched to must have every one of its regions written, so an image
// without one cannot make a whole set.
bool HasComponentForAdapter(std::span<const uint8_t> mbi, uint16_t code, int16_t cardType, uint16_t chipRevision);

// ---- KFxx ----------------------------------------------------------------------

inline constexpr uint16_t kRegionExtendedMpiFirmware = 0xE1;
inline constexpr uint16_t kRegionTrunkingPepFirmware = 0x66;

// The region that receives a component of `code` in region set `set`: set 1
// writes the code itself; set 2 the second copy of the signature, boot code,
// extended MPI, trunking PEP and RISC firmware. Single-copy regions (MPI and
// PEP firmware, the VPDs, the status records) are the same in both sets.
uint32_t GetActualRegionToUpdate(uint16_t code, uint32_t& region, uint8_t set);

// The KFxx component slots in the order both KFxx flows write them (0 ends
// nothing; a zero slot matches no entry). Image entries carry the set-1 code
// of the trunking PEP firmware, 0x66, so that slot names 0x66; the second
// copy, 0x67, is reached through GetActualRegionToUpdate.
inline constexpr std::size_t kTolanSequenceSlots = 14;
inline constexpr std::array<uint16_t, kTolanSequenceSlots> kTolanFlashUpdateSequence = {
    0x9E, 0x07, 0xE1, 0xD3, 0xD1, 0x66, 0x01, 0x14, 0x16, 0xD4, 0xD6, 0, 0, 0};
// The slots the image checks look at (the three zero slots left out).
inline constexpr std::size_t kTolanCheckedSlots = 13;
inline constexpr std::array<uint16_t, 4> kTolanVpdUpdateSequence = {0x14, 0x16, 0xD4, 0xD6};

// Fill `table` (at most its size) from the sequences above.
void InitTolanFlashUpdateSequence(std::span<uint16_t> table, uint16_t chipRevision);
void InitTolanVpdUpdateSequence(std::span<uint16_t> table, uint16_t chipRevision, uint8_t set);

// 0, or the component's negative result: RISC firmware for ISP support 0x40
// (-9), boot code (-8); other codes pass.
int ValidateTolanImages(std::span<const uint8_t> mbi, const mbi::IltRegionEntry& entry, const AdapterIdentity& adapter);
// The number of components of the card type that pass, or the first negative result.
int ValidateTolanImageComponents(std::span<const uint8_t> mbi, int16_t cardType, const AdapterIdentity& adapter);
// Every component of the card type copied into `combined` at its own offset,
// the boot code made ready for the adapter. The number combined, or -27.
int CombineTolanImageComponentsInBuffer(std::span<const uint8_t> mbi, std::span<uint8_t> combined, int16_t cardType,
                                        const AdapterIdentity& adapter);

// The versions the VPD of a KFxx adapter gets from the image: BIOS, FCode
// and EFI of the boot code (GetTolanImageVersions), the RISC firmware's, and
// the image's own.
mbi::VpdVersions TolanVpdVersions(std::span<const uint8_t> mbi, int16_t cardType, uint16_t chipRevision);

// The generations the offline KFxx update gives the two image status records
// when it makes set 1 the active set; nothing when the records are to be
// left alone (set 1 already the only active one, or a record not valid).
// Generations never go below 0 or above 65534: past 65534 the primary starts
// again at 1 and the secondary at 0.
struct TolanStatusGenerations {
  uint16_t primary = 0;
  uint16_t secondary = 0;
};
std::optional<TolanStatusGenerations> TolanOfflineStatusGenerations(std::span<const uint8_t> primary,
                                                                    std::span<const uint8_t> secondary);
// The two records made so: the primary active with its generation, the
// secondary inactive with its own, checksums recomputed. False on a buffer
// shorter than a record.
bool ApplyTolanStatusGenerations(std::span<uint8_t> primary, std::span<uint8_t> secondary,
                                 const TolanStatusGenerations& generations);

}  // namespace imagestatus
