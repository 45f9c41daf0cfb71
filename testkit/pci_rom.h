// Builders for boot-code and firmware images: PCI expansion-ROM chains (common
// and standard x86 images, FCode, EFI, PXE), the 64 KB, 128 KB and 1 MB images
// of the older adapters, and firmware images with their two segments.
//
//   auto chain = testkit::RomChain({testkit::CommonBios(0xD00F), testkit::FCode(0xD00F),
//                                   testkit::Efi(0xD00F)});
//   auto image = testkit::MultibootImage(chain, testkit::FirmwareImage("KD", 0x8000));
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// One image of a chain.
struct RomImageSpec {
  uint8_t codeType = 0;          // 0 x86, 1 FCode, 2 PXE, 3 EFI
  uint16_t vendorId = 0x1D6A;
  uint16_t deviceId = 0;         // data structure device id
  uint16_t units = 1;            // length in 512-byte units (also the x86 length byte)
  uint16_t revision = 0x0328;    // high byte major, low byte minor (3.40)
  bool common = false;           // x86: "MODL" at 0x40, a model name and the common fields
  std::string hardwareType;      // x86: 4 characters at 0x09 ("D00F")
  uint8_t adapterTypeCode = 0;   // x86 common: byte 0x14
  uint16_t ssvid = 0;            // x86 common: 0x20
  uint16_t pciDeviceId = 0;      // x86 common: 0x2A
  std::string modelName;         // x86 common: 0x44
  uint16_t dataOffset = 0x1C;    // where the data structure starts
  bool goodChecksum = true;      // x86: the last byte makes the image sum to 0
  // Set on the last image by RomChain unless the chain says otherwise.
  std::optional<bool> last = std::nullopt;
};

// A common x86 BIOS image as the maker ships it, not yet personalised:
// hardware type and codes of `deviceId`'s chip, model "COMMON".
RomImageSpec CommonBios(uint16_t deviceId, uint16_t units = 8);
// A standard (per-chip) x86 image: the hardware type at 0x09, no "MODL".
RomImageSpec StandardBios(const std::string& hardwareType, uint16_t units = 8);
RomImageSpec FCode(uint16_t deviceId, uint16_t units = 4);
RomImageSpec Efi(uint16_t deviceId, uint16_t units = 4);
RomImageSpec Pxe(uint16_t deviceId, uint16_t units = 2);

// The images one after the other; the last one carries the last-image flag
// (unless its spec sets `last`), the others not.
std::vector<uint8_t> RomChain(const std::vector<RomImageSpec>& images);

// Recomputes the checksum byte of the x86 image at `offset`.
void FixRomChecksum(std::vector<uint8_t>& bytes, std::size_t offset);

// A firmware image: 32-bit big-endian words; word 3 holds the length of the
// first segment in words, the second segment follows with its length at word
// L1 + 3; each segment sums to 0 modulo 2^32. The marker "ISP" + family
// letters ("KD") + "xxFirmware" sits inside the first segment. Words 4, 5 and
// 6 hold the firmware version (major, minor, subminor). `words` is the length
// of the first segment (at least 16); the second has 8 words.
struct FirmwareVersion {
  uint8_t major = 8, minor = 7, subminor = 0;
};
std::vector<uint8_t> FirmwareImage(const std::string& familyLetters, uint32_t words = 0x400,
                                   FirmwareVersion version = {});

// An image of `size` bytes (0xFF-filled) with `chain` at 0 and, when given,
// `firmware` at 0x80000 (1 MB multi-boot images).
std::vector<uint8_t> MultibootImage(const std::vector<uint8_t>& chain, const std::vector<uint8_t>& firmware = {},
                                    std::size_t size = 0x100000);
// `chain` padded with 0xFF to `size` (64 KB and 128 KB whole-image files).
std::vector<uint8_t> PaddedImage(const std::vector<uint8_t>& chain, std::size_t size);

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace testkit
