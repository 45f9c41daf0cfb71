// PCI expansion-ROM image chains (x86 BIOS, FCode, EFI, PXE): the walk over a
// chain, the personalisation of the maker's common boot-code images for one
// adapter (hardware type, adapter type code, subsystem ids, device id, model
// name, checksum), and their validation. Every operation works on a buffer in
// memory and checks each offset and length it takes from the image against
// that buffer: an image that would reach past it is refused, never read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace update {

// Statuses of the image operations.
inline constexpr int kRomOk = 0;
inline constexpr int kRomUnknownHardware = 9;
inline constexpr int kRomNotForAdapter = 10;  // also the EFI validation's wrong device
inline constexpr int kRomWrongDevice = 11;    // the FCode validation's wrong device
inline constexpr int kRomBadChecksum = 12;
inline constexpr int kRomNotPciImage = 22;
inline constexpr int kRomNoRomSignature = 23;

// ROM image header (offsets from the image start).
namespace rom {
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kSignature = 0x00;         // 0x55, 0xAA
inline constexpr std::size_t kX86Length = 0x02;         // u8, 512-byte units
inline constexpr std::size_t kHardwareType = 0x09;      // 4 characters, common image
inline constexpr std::size_t kAdapterTypeCode = 0x14;   // u8, common image
inline constexpr std::size_t kDataOffset = 0x18;        // u16
inline constexpr std::size_t kSubsystemVendorId = 0x20; // u16, common x86 image
inline constexpr std::size_t kPciDeviceId = 0x2A;       // u16, common x86 image
inline constexpr std::size_t kModelMarker = 0x40;       // "MODL"
inline constexpr std::size_t kModelName = 0x44;
inline constexpr std::size_t kModelNameSize = 19;       // 18 characters and a blank
inline constexpr std::size_t kUnit = 512;
}  // namespace rom

// PCI data structure (offsets from its own start).
namespace pcir {
inline constexpr std::size_t kSize = 32;
inline constexpr std::size_t kSignature = 0x00;  // "PCIR"
inline constexpr std::size_t kVendorId = 0x04;
inline constexpr std::size_t kDeviceId = 0x06;
inline constexpr std::size_t kImageLength = 0x10;  // u16, 512-byte units
inline constexpr std::size_t kRevision = 0x12;     // high byte major, low byte minor
inline constexpr std::size_t kCodeType = 0x14;
inline constexpr std::size_t kIndicator = 0x15;
inline constexpr uint8_t kLastImage = 0x80;
}  // namespace pcir

enum RomCodeType : uint8_t {
  kCodeTypeX86 = 0,
  kCodeTypeFCode = 1,
  kCodeTypePxe = 2,  // traced as HP PA RISC
  kCodeTypeEfi = 3,
};

// Device ids of data images.
inline constexpr uint16_t kDataImageVpd = 1;
inline constexpr uint16_t kDataImageD001Firmware = 2;
inline constexpr uint16_t kDataImageD002Firmware = 3;

// One image of a chain as read from a buffer: both signatures were found and
// the header and data structure lie inside the buffer. The image's own length
// is not checked here (see Length()).
struct RomImage {
  std::size_t offset = 0;      // of the image in the buffer
  std::size_t dataOffset = 0;  // of the data structure, from the image start
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
  uint16_t lengthUnits = 0;
  uint16_t revision = 0;
  uint8_t codeType = 0;
  uint8_t indicator = 0;
  bool IsLast() const { return (indicator & pcir::kLastImage) != 0; }
  std::size_t Length() const { return std::size_t{lengthUnits} * rom::kUnit; }
};

// The image at `offset`, or nothing when a signature is missing or the header
// or data structure does not fit.
std::optional<RomImage> ReadRomImage(std::span<const uint8_t> buffer, std::size_t offset);

// 1 when the image at `offset` is a PCI image: both signatures, and a data
// image device id (1 to 3) or a code type 0 to 3.
int IsThisPciImage(std::span<const uint8_t> buffer, std::size_t offset);

// The image at `offset` as every chain walk takes it: a PCI image of at least
// one unit that lies inside the buffer, its data structure inside itself.
// Nothing otherwise, which ends a walk: a hostile length or pointer can neither
// reach past the buffer nor make a walk stand still.
std::optional<RomImage> ReadChainImage(std::span<const uint8_t> buffer, std::size_t offset);

// The position just after the last image of the chain that starts at `start`,
// or nothing when the chain ends without a last image (a non-PCI image, or the
// end of the buffer, comes first).
std::optional<std::size_t> FindRomChainEnd(std::span<const uint8_t> buffer, std::size_t start);

// Header and data structure as read from a file.
struct RomHeaderBytes {
  std::array<uint8_t, rom::kHeaderSize> header{};
  std::array<uint8_t, pcir::kSize> data{};
};

// Reads the header at the file's current position and the data structure at
// `base` plus the header's pointer. 1 when both signatures are found; 0 after
// one Error line otherwise.
int ReadRomHeaderFromFile(std::istream& file, RomHeaderBytes& out, std::streamoff base);

// Trace only: the fields of one image.
void DumpRomHeader(const RomHeaderBytes& image, int imageNumber);

// Checksum of the x86 image at `offset`: its bytes sum to 0 modulo 256. With
// `update` the last byte is written first. 1 when the last byte is right; 0
// when it is not, or when the image does not fit in the buffer.
int ComputeChecksum(bool update, std::span<uint8_t> buffer, std::size_t offset);

// 1 for a common x86 (BIOS) image: "MODL" at 0x40.
int isCommonBIOSImage(std::span<const uint8_t> buffer, std::size_t offset);

// "D00F" for "ISPD00F"; a text without "ISP" unchanged; at most 9 characters.
std::string HardwareTypeText(std::string_view chipType);

// Personalises a common x86 image for an adapter. 0, or 9 for an unknown chip
// (or an image too short to hold the fields).
int UpdateImage(uint16_t ssdid, uint16_t ssvid, std::span<uint8_t> buffer, std::string_view modelName,
                std::string_view chipType, std::size_t offset);
int UpdateiSCSIImage(uint16_t ssdid, uint16_t ssvid, std::span<uint8_t> image, std::string_view modelName,
                     std::string_view chipType);

// 0 valid; 10 not for this adapter; 12 bad checksum.
int Validate(std::span<const uint8_t> buffer, std::string_view hardwareType, std::size_t offset);

// Write the chip's PCI device id into the image's data structure.
int UpdateImageEFI(uint16_t ssdid, uint16_t ssvid, std::span<uint8_t> buffer, std::string_view chipType,
                   std::size_t offset);
int updateImageFCode(uint16_t ssdid, uint16_t ssvid, std::span<uint8_t> buffer, std::string_view chipType,
                     std::size_t offset);

// 0 valid; 10 (EFI) or 11 (FCode) wrong device; 12 bad checksum; 23 no ROM
// signature.
int validateEFI(std::span<const uint8_t> buffer, std::string_view hardwareType, std::size_t offset);
int validateFCode(std::span<const uint8_t> buffer, std::string_view hardwareType, std::size_t offset);

// Whether the maker ships a common EFI or FCode image for the chip (first 4
// characters of the hardware type).
bool HasCommonEfiImage(std::string_view hardwareType);
bool HasCommonFCodeImage(std::string_view hardwareType);

// The FCode device id that the FCode image of a D01C, KFxx or KGxx chip
// carries instead of the chip's own device id; nothing for other chips.
std::optional<uint16_t> FCodeDeviceIdOfChip(std::string_view hardwareType);

// Personalises every image of the chain at `start`. 0 or the first failure.
int UpdateAllPciHeaders(std::span<uint8_t> buffer, std::size_t start, uint16_t ssvid, uint16_t ssdid,
                        uint16_t chipDeviceId, std::string_view modelName);
// The same for iSCSI chips; 22 when `start` is not a PCI image.
int UpdateiSCSIPciHeaders(std::span<uint8_t> buffer, std::size_t start, uint16_t ssvid, uint16_t ssdid,
                          uint16_t chipDeviceId, std::string_view modelName);

// 1 when the whole chain at `start` is valid for the chip, else 0.
int ValidateFCoEPciHeaders(std::span<const uint8_t> buffer, std::size_t start, uint16_t chipDeviceId);
int ValidateiSCSIPciHeaders(std::span<const uint8_t> buffer, std::size_t start, uint16_t chipDeviceId);
int ValidateNICPciHeaders(std::span<const uint8_t> buffer, std::size_t start, uint16_t chipDeviceId);

}  // namespace update
