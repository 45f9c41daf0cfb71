// Builders of the KFxx and KGxx multi-boot images.
#include <stdexcept>

#include "testkit/board_config.h"
#include "testkit/mbi.h"

namespace testkit {
namespace {

// Writes value as four bytes, least significant first, starting at offset; for example 0x200 at
// offset 12 gives 00 02 00 00 in bytes 12 to 15. Using at() makes a write past the end throw
// std::out_of_range instead of growing the vector.
void PutLe32At(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Adds up the little-endian 32-bit words in the first length bytes, wrapping modulo 2^32. A
// trailing group of fewer than four bytes is left out, and length must not exceed bytes.size()
// because the reads are unchecked.
uint32_t WordSum(const std::vector<uint8_t>& bytes, std::size_t length) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i + 4 <= length; i += 4) {
    sum += uint32_t{bytes[i]} | (uint32_t{bytes[i + 1]} << 8) | (uint32_t{bytes[i + 2]} << 16) |
           (uint32_t{bytes[i + 3]} << 24);
  }
  return sum;
}

// Fills every byte from `from` to the end with (i * 7 + seed * 31) mod 256, so the same seed
// always gives the same contents and different seeds give different ones. For seed 2 the byte at
// index 16 is 112 + 62 = 174, or 0xAE.
void FillPattern(std::vector<uint8_t>& bytes, std::size_t from, uint8_t seed) {
  for (std::size_t i = from; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed * 31);
}

// Every component built here, KGxx or KFxx, gets card type mask 0x0001. The byte vector is moved
// in, not copied.
MbiComponent RookEntry(uint16_t region, std::vector<uint8_t> bytes, MbiVersion version) {
  MbiComponent component;
  component.region = region;
  component.bytes = std::move(bytes);
  component.version = version;
  component.cardTypeMask = 0x0001;
  return component;
}

// KFxx and KGxx boot code: BIOS, FCode (device id 0xFxxx of the chip) and EFI.
std::vector<uint8_t> TwoSetBootCode(uint16_t chip, uint16_t revision) {
  // The FCode device id keeps the low 12 bits of the chip id, so chip 0xD025 gives 0xF025. The
  // loop then gives all three images the same revision, which is how the two boot code regions of
  // one image differ (0x0300 + seed against 0x0400 + seed).
  std::vector<RomImageSpec> images = {CommonBios(chip, 1), FCode(static_cast<uint16_t>(0xF000 | (chip & 0x0FFF)), 1),
                                      Efi(chip, 1)};
  for (RomImageSpec& image : images) image.revision = revision;
  return BootCode(images);
}

}  // namespace

std::vector<uint8_t> RookSignatureRegion(MbiVersion version, std::size_t size, bool goodSum) {
  // The size must be a multiple of 4 because WordSum drops a partial last word, which would leave
  // the checksum not covering those bytes.
  if (size < 0x200 || size % 4 != 0) throw std::invalid_argument("RookSignatureRegion: size");
  std::vector<uint8_t> bytes(size, 0);
  // The pattern starts at byte 16, so the 16-byte header stays zero until the fields below are
  // written.
  FillPattern(bytes, 16, version.minor);
  const char tag[4] = {'0', '8', 'K', 'S'};
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(tag[i]);
    bytes[388 + i] = static_cast<uint8_t>(tag[i]);
  }
  bytes[4] = 0;
  bytes[5] = version.major;
  bytes[6] = version.minor;
  bytes[7] = version.subminor;
  // The checksum word is cleared before summing, so the sum covers only the other words of the
  // region.
  PutLe32At(bytes, 8, 0);
  PutLe32At(bytes, 12, static_cast<uint32_t>(size));
  // Stores the negated sum so the whole region sums to 0. For example, if the other words sum to
  // 0x10, the field becomes 0xFFFFFFF0 and the total wraps to 0. A bad sum adds 1, so the region
  // then sums to 1.
  PutLe32At(bytes, 8, 0u - WordSum(bytes, size) + (goodSum ? 0u : 1u));
  return bytes;
}

// Bytes 76 to 79 hold 0, subminor, minor and major, which is one little-endian word with major in
// the top byte. A size under 80 makes at() throw.
std::vector<uint8_t> VersionedComponent(MbiVersion version, uint8_t seed, std::size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  FillPattern(bytes, 0, seed);
  bytes.at(76) = 0;
  bytes.at(77) = version.subminor;
  bytes.at(78) = version.minor;
  bytes.at(79) = version.major;
  return bytes;
}

// The seed becomes the minor number of every component version, of the image version and of the
// FFV version, and also shifts each pattern seed. Two seeds therefore give an older and a newer
// image that differ in every region.
MbiSpec RookMbi(const MbiAdapterIds& adapter, uint8_t seed) {
  const uint8_t minor = static_cast<uint8_t>(seed);
  const MbiVersion version{2, minor, 0};
  const BoardConfigVersion boardVersion{2, minor, 0, 0};
  MbiSpec spec;
  spec.imageVersion = {4, minor, 1};
  spec.ffvVersion = {4, minor, 1, 0};
  spec.cardLists = CardListsFor(adapter);
  // The regions are listed in order. Only the RISC firmware in region 0x01 carries its own version
  // {9, minor, 2} instead of the shared one.
  spec.components = {
      RookEntry(0x9E, RookSignatureRegion(version), version),
      RookEntry(0x07, TwoSetBootCode(adapter.deviceId, static_cast<uint16_t>(0x0300 + seed)), version),
      RookEntry(0x11, TwoSetBootCode(adapter.deviceId, static_cast<uint16_t>(0x0400 + seed)), version),
      RookEntry(0xD2, VersionedComponent(version, static_cast<uint8_t>(seed + 1)), version),
      RookEntry(0xD1, VersionedComponent(version, static_cast<uint8_t>(seed + 2), 0x800), version),
      RookEntry(0xCF, HeaderBlock(0x4D414349, boardVersion, 0, 0, 0x300).Bytes(0x300), version),
      RookEntry(0x13, HeaderBlock(0x4D41434A, boardVersion, 0, 0, 0x200).Bytes(0x200), version),
      RookEntry(0x101, VersionedComponent(version, static_cast<uint8_t>(seed + 3)), version),
      RookEntry(0xD3, MpiFirmware({.version = version}, 0x400), version),
      RookEntry(0x102, VersionedComponent(version, static_cast<uint8_t>(seed + 4)), version),
      RookEntry(0x103, VersionedComponent(version, static_cast<uint8_t>(seed + 5)), version),
      RookEntry(0xBA, FcBoardConfigFile(boardVersion, adapter.ssvid, adapter.ssdid).Bytes(0x1400), version),
      RookEntry(0x01, RiscFirmware({9, minor, 2}, 0x80, 0x800), {9, minor, 2}),
  };
  return spec;
}

// Builds the KFxx image the same way, with component major 3 and image major 5. Here region 0x9E
// is a plain versioned component, not a signature region.
MbiSpec TolanMbi(const MbiAdapterIds& adapter, uint8_t seed) {
  const uint8_t minor = static_cast<uint8_t>(seed);
  const MbiVersion version{3, minor, 0};
  MbiSpec spec;
  spec.imageVersion = {5, minor, 1};
  spec.ffvVersion = {5, minor, 1, 0};
  spec.cardLists = CardListsFor(adapter);
  spec.components = {
      RookEntry(0x9E, VersionedComponent(version, static_cast<uint8_t>(seed + 6), 0x400), version),
      RookEntry(0x07, TwoSetBootCode(adapter.deviceId, static_cast<uint16_t>(0x0300 + seed)), version),
      RookEntry(0xE1, VersionedComponent(version, static_cast<uint8_t>(seed + 7), 0x600), version),
      RookEntry(0xD3, MpiFirmware({.version = version}, 0x400), version),
      RookEntry(0xD1, VersionedComponent(version, static_cast<uint8_t>(seed + 2), 0x800), version),
      RookEntry(0x66, VersionedComponent(version, static_cast<uint8_t>(seed + 8), 0x800), version),
      RookEntry(0x01, RiscFirmware({9, minor, 2}, 0x40, 0x800), {9, minor, 2}),
  };
  return spec;
}

// Builds the header of headerSize bytes: the fixed 16-byte identifier, a 1 at byte 16 and
// headerSize little-endian at bytes 17 and 18, followed by the MBI. With headerSize 0x80, bytes 17
// and 18 are 0x80 and 0x00 and the MBI starts at offset 0x80. A headerSize below 19 makes at()
// throw.
std::vector<uint8_t> PldmPackage(const std::vector<uint8_t>& mbi, uint16_t headerSize) {
  static const uint8_t kId[16] = {0xF0, 0x18, 0x87, 0x8C, 0xCB, 0x7D, 0x49, 0x43,
                                  0x98, 0x00, 0xA0, 0x2F, 0x05, 0x9A, 0xCA, 0x02};
  std::vector<uint8_t> file(headerSize, 0);
  std::copy(std::begin(kId), std::end(kId), file.begin());
  file.at(16) = 1;
  file.at(17) = static_cast<uint8_t>(headerSize);
  file.at(18) = static_cast<uint8_t>(headerSize >> 8);
  file.insert(file.end(), mbi.begin(), mbi.end());
  return file;
}

}  // namespace testkit
