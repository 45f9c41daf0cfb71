/*
 * Builds PCI expansion ROM images and chains of them for tests, along with firmware images and
 * padded flash images, and writes byte vectors to files. Specs from CommonBios, StandardBios,
 * FCode, Efi and Pxe go through BuildImage inside RomChain. RomChain sets each image's last-image
 * flag from its place in the chain unless the spec overrides it. Within an image, header fields
 * are written first and the PCI data structure last, and then an x86 image gets the byte checksum
 * that makes it sum to 0 mod 256. FirmwareImage produces two big-endian segments that each sum to
 * zero, and MultibootImage places such firmware at a fixed offset in a 0xFF-padded image.
 */
#include "testkit/pci_rom.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string_view>

namespace testkit {
namespace {

// Images are sized in 512-byte units, and the length byte at offset 2 counts them.
constexpr std::size_t kUnit = 512;
constexpr std::size_t kX86Length = 0x02;
constexpr std::size_t kHardwareType = 0x09;
constexpr std::size_t kAdapterTypeCode = 0x14;
constexpr std::size_t kDataPointer = 0x18;
constexpr std::size_t kSsvid = 0x20;
constexpr std::size_t kPciDeviceId = 0x2A;
// A common image carries the text MODL at 0x40, followed by the model name at 0x44.
constexpr std::size_t kModelMarker = 0x40;
constexpr std::size_t kModelName = 0x44;
// Longer model names are cut to 18 characters before a space is appended.
constexpr std::size_t kModelNameMax = 18;
// Past every field of a common image, so the data structure overlaps none.
constexpr uint16_t kCommonDataOffset = 0x60;
// The data structure as the PCI firmware layout has it.
constexpr std::size_t kPcirSize = 0x18;
constexpr uint16_t kCorvaneVendorId = 0x1D6A;
// MultibootImage writes firmware at this offset, 512 KiB into the image.
constexpr std::size_t kMultibootFirmwareOffset = 0x80000;

// The adapter type code the maker's common x86 image carries for each chip.
struct ChipCode {
  uint16_t deviceId;
  uint8_t adapterTypeCode;
};
// CommonBios looks device ids up here; an id that is not listed gets code 0.
constexpr auto kAdapterTypeCodes = std::to_array<ChipCode>({
    {0xD002, 0x15}, {0xD004, 0x1A}, {0xD005, 0x1D}, {0xD00A, 0x22}, {0xD00B, 0x25}, {0xD008, 0x1F},
    {0xD009, 0x20}, {0xD00D, 0x29}, {0xD00E, 0x28}, {0xD00F, 0x2F}, {0xD010, 0x31}, {0xD011, 0x32},
    {0xD013, 0x33}, {0xD014, 0x35}, {0xD016, 0x40}, {0xD017, 0x40}, {0xD019, 0x41}, {0xD01A, 0x42},
    {0xD01B, 0x44}, {0xD01C, 0x40}, {0xD01D, 0x40}, {0xD01E, 0x40}, {0xD01F, 0x40}, {0xD020, 0x40},
    {0xD021, 0x40}, {0xD022, 0x40}, {0xD023, 0x40}, {0xD024, 0x40}, {0xD025, 0x40}, {0xD026, 0x40},
    {0xD027, 0x40}, {0xD028, 0x40}, {0xD029, 0x40}, {0xD02A, 0x40}, {0xD02B, 0x40}, {0xD02C, 0x40},
});

// Writers that leave out what does not fit, so an image with a hostile
// pointer or length still builds.
void Put8(std::vector<uint8_t>& bytes, std::size_t offset, uint8_t value) {
  if (offset < bytes.size()) bytes[offset] = value;
}
void PutLe16(std::vector<uint8_t>& bytes, std::size_t offset, uint16_t value) {
  Put8(bytes, offset, static_cast<uint8_t>(value));
  Put8(bytes, offset + 1, static_cast<uint8_t>(value >> 8));
}
void PutText(std::vector<uint8_t>& bytes, std::size_t offset, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) Put8(bytes, offset + i, static_cast<uint8_t>(text[i]));
}

// Produces four uppercase hex digits, most significant first, so 0xD013 gives D013.
std::string ChipCodeText(uint16_t deviceId) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i, deviceId >>= 4) text[static_cast<std::size_t>(i)] = kDigits[deviceId & 0xF];
  return text;
}

// Parses the first four characters as hex and returns 0 unless all four parse. D013 followed by
// anything gives 0xD013, while D01 or D01G gives 0.
uint16_t DeviceIdOfHardwareType(const std::string& hardwareType) {
  uint16_t id = 0;
  const std::string_view code = std::string_view(hardwareType).substr(0, 4);
  const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), id, 16);
  return error == std::errc() && end == code.data() + code.size() && code.size() == 4 ? id : 0;
}

// Sums the size - 1 bytes starting at offset and returns the byte that brings the total to 0 mod
// 256. When the low byte is already 0, the result 0x100 casts to 0. size must be at least 1.
uint8_t ChecksumOf(const std::vector<uint8_t>& bytes, std::size_t offset, std::size_t size) {
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto sum = std::accumulate(first, first + static_cast<std::ptrdiff_t>(size - 1), 0u);
  return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

std::vector<uint8_t> BuildImage(const RomImageSpec& spec, bool last) {
  // An image of length 0 still takes one block, so its header is there.
  std::vector<uint8_t> bytes(std::max<std::size_t>(spec.units, 1) * kUnit, 0);
  bytes[0] = 0x55;
  bytes[1] = 0xAA;
  // Only the low 8 bits of units fit in the length byte, so 256 units read as 0 and 300 as 44,
  // while the buffer keeps its full size.
  bytes[kX86Length] = static_cast<uint8_t>(spec.units);
  PutLe16(bytes, kDataPointer, spec.dataOffset);
  if (spec.codeType == 0) {
    // The hardware type is cut to four characters.
    PutText(bytes, kHardwareType, std::string_view(spec.hardwareType).substr(0, 4));
    if (spec.common) {
      Put8(bytes, kAdapterTypeCode, spec.adapterTypeCode);
      PutLe16(bytes, kSsvid, spec.ssvid);
      PutLe16(bytes, kPciDeviceId, spec.pciDeviceId);
      PutText(bytes, kModelMarker, "MODL");
      const std::string name = spec.modelName.substr(0, kModelNameMax) + " ";
      PutText(bytes, kModelName, name);
    }
  }
  // The data structure last: an image whose fields overlap it still walks.
  const std::size_t data = spec.dataOffset;
  // The data structure is written after the header fields, so it wins wherever they overlap. With
  // CommonBios it starts at 0x60, past the model name, which ends before 0x57.
  PutText(bytes, data, "PCIR");
  PutLe16(bytes, data + 0x04, spec.vendorId);
  PutLe16(bytes, data + 0x06, spec.deviceId);
  PutLe16(bytes, data + 0x0A, static_cast<uint16_t>(kPcirSize));
  // The data structure holds the full 16-bit unit count, unlike the 8-bit length byte.
  PutLe16(bytes, data + 0x10, spec.units);
  PutLe16(bytes, data + 0x12, spec.revision);
  Put8(bytes, data + 0x14, spec.codeType);
  // Bit 7 of this byte marks the last image of a chain.
  Put8(bytes, data + 0x15, last ? 0x80 : 0x00);
  // The checksum covers the image as its length byte gives it.
  const std::size_t x86Size = std::size_t{bytes[kX86Length]} * kUnit;
  // Only x86 images (code type 0) get a checksum, and only when the length byte covers at least
  // one unit and no more than the buffer; the checksum goes in the last byte of that span.
  if (spec.codeType == 0 && x86Size > 0 && x86Size <= bytes.size()) {
    const std::size_t size = x86Size;
    const uint8_t checksum = ChecksumOf(bytes, 0, size);
    // A bad checksum is the good value plus one.
    bytes[size - 1] = spec.goodChecksum ? checksum : static_cast<uint8_t>(checksum + 1);
  }
  return bytes;
}

// Offsets here are word indexes, not byte offsets, and writes are not bounds-checked, so callers
// must keep word * 4 + 3 inside the vector.
void PutBe32(std::vector<uint8_t>& bytes, std::size_t word, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[word * 4 + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}
uint32_t GetBe32(const std::vector<uint8_t>& bytes, std::size_t word) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[word * 4 + i];
  return value;
}

// Words [first, first + count): word 3 holds `count`, the last word makes the sum 0.
void FinishSegment(std::vector<uint8_t>& bytes, std::size_t first, std::size_t count) {
  // Word 3 is written before the sum is taken, so the count is covered. The last word holds the
  // negated big-endian sum; for example, a sum of 5 stores 0xFFFFFFFB.
  PutBe32(bytes, first + 3, static_cast<uint32_t>(count));
  uint32_t sum = 0;
  for (std::size_t word = first; word + 1 < first + count; ++word) sum += GetBe32(bytes, word);
  PutBe32(bytes, first + count - 1, 0u - sum);
}

}  // namespace

// Fills every common-image field: the hardware type from the device id, the adapter type code from
// the table, and a data structure offset of 0x60 that keeps it clear of them.
RomImageSpec CommonBios(uint16_t deviceId, uint16_t units) {
  RomImageSpec spec;
  spec.codeType = 0;
  spec.deviceId = deviceId;
  spec.units = units;
  spec.common = true;
  spec.hardwareType = ChipCodeText(deviceId);
  const auto row = std::ranges::find(kAdapterTypeCodes, deviceId, &ChipCode::deviceId);
  spec.adapterTypeCode = row != kAdapterTypeCodes.end() ? row->adapterTypeCode : 0;
  spec.ssvid = kCorvaneVendorId;
  spec.pciDeviceId = deviceId;
  spec.modelName = "COMMON";
  spec.dataOffset = kCommonDataOffset;
  return spec;
}

// The device id comes from the hardware type text and is 0 when its first four characters are not
// hex.
RomImageSpec StandardBios(const std::string& hardwareType, uint16_t units) {
  RomImageSpec spec;
  spec.codeType = 0;
  spec.deviceId = DeviceIdOfHardwareType(hardwareType);
  spec.units = units;
  spec.hardwareType = hardwareType;
  return spec;
}

namespace {
// Shared by FCode, Efi and Pxe, which differ only in code type (1, 3 and 2).
RomImageSpec BootCode(uint8_t codeType, uint16_t deviceId, uint16_t units) {
  RomImageSpec spec;
  spec.codeType = codeType;
  spec.deviceId = deviceId;
  spec.units = units;
  return spec;
}
}  // namespace

RomImageSpec FCode(uint16_t deviceId, uint16_t units) { return BootCode(1, deviceId, units); }
RomImageSpec Efi(uint16_t deviceId, uint16_t units) { return BootCode(3, deviceId, units); }
RomImageSpec Pxe(uint16_t deviceId, uint16_t units) { return BootCode(2, deviceId, units); }

std::vector<uint8_t> RomChain(const std::vector<RomImageSpec>& images) {
  std::vector<uint8_t> chain;
  for (std::size_t i = 0; i < images.size(); ++i) {
    // An explicit last knob wins; otherwise only the final image is flagged.
    const bool last = images[i].last.value_or(i + 1 == images.size());
    const std::vector<uint8_t> image = BuildImage(images[i], last);
    chain.insert(chain.end(), image.begin(), image.end());
  }
  return chain;
}

void FixRomChecksum(std::vector<uint8_t>& bytes, std::size_t offset) {
  // The length byte at offset + 2 must lie inside the vector.
  if (offset >= bytes.size() || bytes.size() - offset <= kX86Length) {
    throw std::out_of_range("FixRomChecksum: no image at that offset");
  }
  const std::size_t size = std::size_t{bytes[offset + kX86Length]} * kUnit;
  // A zero length byte or an image that runs past the end throws; otherwise the image's last byte
  // gets the good checksum.
  if (size == 0 || bytes.size() - offset < size) throw std::out_of_range("FixRomChecksum: image past the end");
  bytes[offset + size - 1] = ChecksumOf(bytes, offset, size);
}

std::vector<uint8_t> FirmwareImage(const std::string& familyLetters, uint32_t words, FirmwareVersion version) {
  constexpr std::size_t kSecondSegmentWords = 8;
  constexpr std::size_t kVersionWord = 4;
  constexpr std::size_t kMarkerWord = 8;  // four words, after the version
  // The first segment has at least 16 words, so the version and marker words fit; the second
  // segment is always 8 words. For example, words = 100 gives (100 + 8) * 4 = 432 bytes.
  const std::size_t firstWords = std::max<std::size_t>(words, 16);
  std::vector<uint8_t> bytes((firstWords + kSecondSegmentWords) * 4, 0);
  for (std::size_t word = 0; word < firstWords + kSecondSegmentWords; ++word) {
    // Every word gets a distinct filler value before the fixed fields overwrite some of them.
    PutBe32(bytes, word, static_cast<uint32_t>(0x9E3779B9u * (word + 1)));
  }
  PutBe32(bytes, kVersionWord, version.major);
  PutBe32(bytes, kVersionWord + 1, version.minor);
  PutBe32(bytes, kVersionWord + 2, version.subminor);
  // The marker is 3 + up to 2 + 10 = 15 characters, so it fits in the 16 zeroed bytes of words
  // 8..11 with a zero after it; family letters 25 give ISP25xxFirmware.
  const std::string marker = "ISP" + familyLetters.substr(0, 2) + "xxFirmware";
  const auto markerStart = bytes.begin() + kMarkerWord * 4;
  std::fill(markerStart, markerStart + 16, uint8_t{0});
  std::ranges::copy(marker, markerStart);
  // The segments are finished last so the version and marker fall inside the first segment's sum;
  // the second segment's count goes in word firstWords + 3.
  FinishSegment(bytes, 0, firstWords);
  FinishSegment(bytes, firstWords, kSecondSegmentWords);
  return bytes;
}

std::vector<uint8_t> MultibootImage(const std::vector<uint8_t>& chain, const std::vector<uint8_t>& firmware,
                                    std::size_t size) {
  std::vector<uint8_t> image = PaddedImage(chain, size);
  if (!firmware.empty()) {
    // The firmware must fit between 0x80000 and size. The chain is copied first, and the firmware
    // is written over whatever lies at that offset.
    if (size < kMultibootFirmwareOffset || size - kMultibootFirmwareOffset < firmware.size()) {
      throw std::invalid_argument("MultibootImage: the firmware does not fit");
    }
    std::ranges::copy(firmware, image.begin() + kMultibootFirmwareOffset);
  }
  return image;
}

std::vector<uint8_t> PaddedImage(const std::vector<uint8_t>& chain, std::size_t size) {
  // A chain larger than the image throws; otherwise the bytes after the chain stay 0xFF.
  if (chain.size() > size) throw std::invalid_argument("PaddedImage: the chain is larger than the image");
  std::vector<uint8_t> image(size, 0xFF);
  std::ranges::copy(chain, image.begin());
  return image;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The file is opened in binary mode and any existing file is truncated. A failed open leaves the
  // stream failed, so the check after the write catches both a failed open and a failed write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("WriteFile: cannot write " + path);
}

}  // namespace testkit
