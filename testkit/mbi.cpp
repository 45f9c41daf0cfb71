/*
 * Builds multi-boot image files for tests. The component builders return byte vectors with
 * headers, versions, trailers and zero-summing checks. The whole-image functions gather these into
 * an MbiSpec with card lists, and BuildMbi writes the table at the front and copies each component
 * to an aligned offset after it. MbiComponentOffsets and BuildMbi both use TableLength, so the
 * offsets the table records match where the bytes land unless a spec's offset or length knob
 * overrides them. Every checksum is computed after the bytes it covers are in place, and
 * FixIltChecksum redoes the table checksum after a test edits a built file.
 */
#include "testkit/mbi.h"

#include <algorithm>
#include <stdexcept>

namespace testkit {
namespace {

// Each table slot is 32 bytes: slot 0 holds the header, slots 1..C hold the C component entries,
// slot C+1 holds the timestamp, and the card area starts at slot C+2.
constexpr std::size_t kSlot = 32;
constexpr std::size_t kCardAreaHeader = 8;
constexpr std::size_t kCardListHeader = 8;
constexpr std::size_t kCardEntry = 8;
// A trailer component keeps its trailer in its last 32 bytes; only the first seven trailer bytes
// (signature and version) are written, and the rest stay zero.
constexpr std::size_t kTrailer = 32;
constexpr uint32_t kCrbinitSignature = 0x40400000;
constexpr uint32_t kPegtuneSignature = 0x40400001;
constexpr uint32_t kBootloaderSignature = 0x40400002;
// MpiConfig's checksum covers this many bytes, which is 320 little-endian dwords; in a shorter
// component the missing bytes count as zero.
constexpr std::size_t kMpiConfigSummed = 1280;

// Writes past the end of the vector are dropped, so knobs that point fields outside a buffer still
// build; every Put helper in this file goes through here.
void Put8(std::vector<uint8_t>& bytes, std::size_t offset, uint8_t value) {
  if (offset < bytes.size()) bytes[offset] = value;
}
void PutLe16(std::vector<uint8_t>& bytes, std::size_t offset, uint16_t value) {
  Put8(bytes, offset, static_cast<uint8_t>(value));
  Put8(bytes, offset + 1, static_cast<uint8_t>(value >> 8));
}
void PutLe32(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) Put8(bytes, offset + i, static_cast<uint8_t>(value >> (8 * i)));
}
void PutBe32(std::vector<uint8_t>& bytes, std::size_t offset, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) Put8(bytes, offset + i, static_cast<uint8_t>(value >> (24 - 8 * i)));
}
// Unlike the writers, the Get readers do not check bounds, so the caller must keep offset + 1 (or
// offset + 3 for GetLe32) inside the vector.
uint16_t GetLe16(const std::vector<uint8_t>& bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
uint32_t GetLe32(const std::vector<uint8_t>& bytes, std::size_t offset) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  return value;
}
void PutVersion(std::vector<uint8_t>& bytes, std::size_t offset, MbiVersion version) {
  Put8(bytes, offset, version.major);
  Put8(bytes, offset + 1, version.minor);
  Put8(bytes, offset + 2, version.subminor);
}

// Adds the 16-bit little-endian words of the first length bytes with wraparound. An odd last byte
// is left out, so a length of 5 sums bytes 0..3 only. length must not exceed the vector size.
uint16_t Sum16(const std::vector<uint8_t>& bytes, std::size_t length) {
  uint16_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2) sum = static_cast<uint16_t>(sum + GetLe16(bytes, i));
  return sum;
}

// Little-endian 32-bit sum of the first `words` words.
uint32_t Sum32(const std::vector<uint8_t>& bytes, std::size_t words) {
  uint32_t sum = 0;
  for (std::size_t word = 0; word < words; ++word) sum += GetLe32(bytes, word * 4);
  return sum;
}

// Deterministic filler, so components are not all zero.
void Fill(std::vector<uint8_t>& bytes, std::size_t from, std::size_t to, uint32_t seed) {
  for (std::size_t i = from; i < to && i < bytes.size(); ++i) {
    // Each byte depends on both the seed and its index, so different seeds give different contents
    // and the same arguments always give the same bytes.
    bytes[i] = static_cast<uint8_t>((seed * 2654435761u + i * 40503u) >> 13);
  }
}

// Makes the dwords of `bytes` sum to 0 by adjusting the dword at `fixWord`
// (which the caller leaves free); one off when `good` is false.
void BalanceSum32(std::vector<uint8_t>& bytes, std::size_t fixWord, bool good) {
  // The fix dword is zeroed first so its old contents stay out of the sum. Storing the negated sum
  // then makes all dwords total 0 mod 2^32, or 1 when good is false. Only whole dwords count, so
  // trailing bytes of a size that is not a multiple of 4 are not covered.
  PutLe32(bytes, fixWord * 4, 0);
  const uint32_t sum = Sum32(bytes, bytes.size() / 4);
  PutLe32(bytes, fixWord * 4, 0u - sum + (good ? 0u : 1u));
}

std::size_t TableLength(const MbiSpec& spec) {
  // Example: 6 components and two lists of one entry each give 32 * 8 + 8 + 2 * (8 + 8) = 296
  // bytes.
  std::size_t length = kSlot * (spec.components.size() + 2) + kCardAreaHeader;
  for (const MbiCardList& list : spec.cardLists) length += kCardListHeader + kCardEntry * list.entries.size();
  return length;
}

// An alignment of 0 or 1 leaves the value unchanged; any other alignment rounds up, so 296 becomes
// 512 with 0x200.
std::size_t AlignUp(std::size_t value, std::size_t alignment) {
  return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

std::vector<uint8_t> TrailerComponent(uint32_t kindSignature, const TrailerSpec& spec, std::size_t size) {
  // The size must be at least 36 bytes so that the balancing dword before the trailer exists.
  if (size < kTrailer + 4) throw std::invalid_argument("trailer component: size too small");
  std::vector<uint8_t> bytes(size, 0);
  // Only the bytes before the trailer get filler, and it is seeded with the kind's signature so
  // each kind gets different contents.
  Fill(bytes, 0, size - kTrailer, kindSignature);
  // For the default Crbinit size of 0x4000, the trailer starts at 0x3FE0 and the balancing dword
  // is word 0xFF7 (bytes 0x3FDC..0x3FDF); its filler is replaced by the balance.
  const std::size_t trailer = size - kTrailer;
  // The signature knob replaces the kind's own signature, which gives a component that claims a
  // different kind.
  PutLe32(bytes, trailer, spec.signature.value_or(kindSignature));
  PutVersion(bytes, trailer + 4, spec.version);
  // The dword before the trailer balances the sum.
  BalanceSum32(bytes, trailer / 4 - 1, spec.goodSum);
  return bytes;
}

// These chips get a non-common x86 image plus PXE in BootCodeFor; every other chip gets the common
// x86 image plus FCode.
bool IsNicChip(uint16_t chip) { return chip == 0xD02D || chip == 0xD012 || chip == 0xD015; }

// The device id an FCode image of the chip carries.
uint16_t FCodeIdOf(uint16_t chip) { return chip == 0xD01C ? 0xF01C : chip; }

// Every entry built here carries card-type mask 1; the chip revision is 0 unless the caller passes
// one.
MbiComponent Entry(uint16_t region, std::vector<uint8_t> bytes, MbiVersion version, uint16_t chipRevision = 0) {
  MbiComponent component;
  component.region = region;
  component.bytes = std::move(bytes);
  component.version = version;
  component.cardTypeMask = 0x0001;
  component.chipRevision = chipRevision;
  return component;
}

}  // namespace

// ---- The file ------------------------------------------------------------------------

std::vector<std::size_t> MbiComponentOffsets(const MbiSpec& spec) {
  // Placement starts right after the whole table. Each position is aligned up before a component
  // is placed and then advanced by its real byte count, with the offset and length knobs ignored.
  // With alignment 0x200 and a 296-byte table, the first component lands at 512.
  std::vector<std::size_t> offsets;
  std::size_t position = TableLength(spec);
  for (const MbiComponent& component : spec.components) {
    position = AlignUp(position, spec.alignment);
    offsets.push_back(position);
    position += component.bytes.size();
  }
  return offsets;
}

std::vector<uint8_t> BuildMbi(const MbiSpec& spec) {
  const std::size_t tableLength = TableLength(spec);
  // The real table length must fit the 16-bit length field at offset 6.
  if (tableLength > 0xFFFF) throw std::invalid_argument("BuildMbi: the ILT does not fit its 16-bit length");
  const std::vector<std::size_t> offsets = MbiComponentOffsets(spec);
  std::size_t end = tableLength;
  if (!spec.components.empty()) end = offsets.back() + spec.components.back().bytes.size();
  // Gaps between components and padding up to minimumSize stay 0xFF. The table area is zeroed, so
  // unwritten fields, including the checksum at 8..9, read 0 until the end.
  std::vector<uint8_t> file(std::max(end, spec.minimumSize), 0xFF);
  std::fill(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(tableLength), uint8_t{0});

  // n is the default region count: one entry per component plus the timestamp slot, which sits at
  // slot n.
  const std::size_t n = spec.components.size() + 1;  // entries and the timestamp
  // Only the first four characters of the signature are written; a shorter signature leaves the
  // remaining bytes zero.
  for (std::size_t i = 0; i < 4 && i < spec.signature.size(); ++i) file[i] = static_cast<uint8_t>(spec.signature[i]);
  PutLe16(file, 4, spec.tableVersion);
  // Knobs can make the header report a table length or region count that differs from the layout,
  // but the layout itself always uses the real values.
  PutLe16(file, 6, spec.tableLength.value_or(static_cast<uint16_t>(tableLength)));
  PutLe16(file, 10, spec.regionCount.value_or(static_cast<uint16_t>(n)));
  PutVersion(file, 13, spec.imageVersion);
  Put8(file, 16, spec.buildMonth);
  Put8(file, 17, spec.buildDay);
  PutLe16(file, 18, spec.buildYear);
  for (std::size_t i = 0; i < 4; ++i) Put8(file, 21 + i, spec.ffvVersion[i]);

  for (std::size_t i = 0; i < spec.components.size(); ++i) {
    const MbiComponent& component = spec.components[i];
    const std::size_t slot = kSlot * (i + 1);
    PutLe16(file, slot, component.region);
    PutVersion(file, slot + 3, component.version);
    // The offset and length knobs change only what the entry records; the bytes are still copied
    // to the computed offset.
    PutLe32(file, slot + 6, component.offset.value_or(static_cast<uint32_t>(offsets[i])));
    PutLe32(file, slot + 10, component.length.value_or(static_cast<uint32_t>(component.bytes.size())));
    PutLe16(file, slot + 14, component.cardTypeMask);
    PutLe16(file, slot + 16, component.chipRevision);
    std::ranges::copy(component.bytes, file.begin() + static_cast<std::ptrdiff_t>(offsets[i]));
  }

  // The timestamp slot follows the last entry slot. Its first six bytes and byte 12 stay zero, and
  // byte 13 gets a fixed 4.
  const std::size_t stamp = kSlot * n;
  PutLe16(file, stamp + 6, spec.timestamp.year);
  Put8(file, stamp + 8, spec.timestamp.month);
  Put8(file, stamp + 9, spec.timestamp.day);
  Put8(file, stamp + 10, spec.timestamp.hour);
  Put8(file, stamp + 11, spec.timestamp.minute);
  Put8(file, stamp + 13, 4);

  // The card area begins at slot n + 1, the kSlot * (components + 2) that TableLength counts. It
  // opens with an 8-byte header whose first word is the list count, followed by each list's 8-byte
  // header and its 8-byte entries.
  std::size_t position = kSlot * (n + 1);
  PutLe16(file, position, spec.cardListCount.value_or(static_cast<uint16_t>(spec.cardLists.size())));
  position += kCardAreaHeader;
  for (const MbiCardList& list : spec.cardLists) {
    PutLe16(file, position, list.cardType);
    PutLe16(file, position + 2, list.entryCount.value_or(static_cast<uint16_t>(list.entries.size())));
    position += kCardListHeader;
    for (const MbiCardEntry& entry : list.entries) {
      PutLe16(file, position, entry.vendorId);
      PutLe16(file, position + 2, entry.deviceId);
      PutLe16(file, position + 4, entry.ssvid);
      PutLe16(file, position + 6, entry.ssdid);
      position += kCardEntry;
    }
  }

  // The checksum is computed last, over the table only, while bytes 8..9 are still zero. Storing
  // the negated sum makes the table's 16-bit words total 0, or 1 when goodChecksum is false; for
  // example, a sum of 0x1234 stores 0xEDCC.
  const uint16_t sum = Sum16(file, tableLength);
  PutLe16(file, 8, static_cast<uint16_t>(0u - sum + (spec.goodChecksum ? 0u : 1u)));
  return file;
}

void FixIltChecksum(std::vector<uint8_t>& file) {
  // Uses the length the header reports, capped at the file size, so a test that changed that field
  // gets a sum over its new value. The result is always a good checksum. The file must hold at
  // least 10 bytes.
  const std::size_t tableLength = std::min<std::size_t>(GetLe16(file, 6), file.size());
  // The field is zeroed first so the old checksum stays out of the new sum.
  PutLe16(file, 8, 0);
  PutLe16(file, 8, static_cast<uint16_t>(0u - Sum16(file, tableLength)));
}

std::vector<MbiCardList> CardListsFor(const MbiAdapterIds& adapter, uint16_t cardType) {
  // Both lists carry the same single entry: vendor id 0x1D6A and the adapter's device and
  // subsystem ids.
  const MbiCardEntry entry{0x1D6A, adapter.deviceId, adapter.ssvid, adapter.ssdid};
  return {MbiCardList{0, {entry}}, MbiCardList{cardType, {entry}}};
}

// ---- Components --------------------------------------------------------------------------

std::vector<uint8_t> FltLocatorBytes(FltLocator locator) {
  // The locator holds the signature at 0..3, 16-bit fields at 6 and 8, and the checksum at 14;
  // every other byte stays zero.
  std::vector<uint8_t> bytes(16, 0);
  for (std::size_t i = 0; i < 4 && i < locator.signature.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(locator.signature[i]);
  }
  PutLe16(bytes, 6, 0x0001);  // a layout version
  PutLe16(bytes, 8, 0x0400);
  PutLe16(bytes, 14, 0);
  // With the field zeroed first, the negated sum makes all eight 16-bit words total 0, or 1 when
  // goodChecksum is false.
  PutLe16(bytes, 14, static_cast<uint16_t>(0u - Sum16(bytes, 16) + (locator.goodChecksum ? 0u : 1u)));
  return bytes;
}

std::vector<uint8_t> BootCode(const std::vector<RomImageSpec>& images, FltLocator locator) {
  // The locator goes right after the last ROM image, so it starts at a multiple of 512 bytes.
  std::vector<uint8_t> bytes = RomChain(images);
  if (locator.present) {
    const std::vector<uint8_t> flt = FltLocatorBytes(locator);
    bytes.insert(bytes.end(), flt.begin(), flt.end());
  }
  return bytes;
}

std::vector<uint8_t> BootCodeFor(uint16_t chip, uint16_t revision, bool withLocator) {
  std::vector<RomImageSpec> images;
  // A NIC chip gets a plain x86 image (code type 0, not common) before PXE and EFI. Each image is
  // one 512-byte unit, so the chain is 1536 bytes before the locator.
  if (IsNicChip(chip)) {
    RomImageSpec x86;
    x86.codeType = 0;
    x86.deviceId = chip;
    x86.units = 1;
    images = {x86, Pxe(chip, 1), Efi(chip, 1)};
  } else {
    // Other chips get the common x86 image. FCode uses FCodeIdOf, so the FCode image for chip
    // 0xD01C names 0xF01C.
    images = {CommonBios(chip, 1), FCode(FCodeIdOf(chip), 1), Efi(chip, 1)};
  }
  // The revision is set after the specs are built, so all three images carry it.
  for (RomImageSpec& image : images) image.revision = revision;
  return BootCode(images, FltLocator{.present = withLocator});
}

std::vector<uint8_t> Bootloader(TrailerSpec spec, std::size_t size) {
  return TrailerComponent(kBootloaderSignature, spec, size);
}
std::vector<uint8_t> Crbinit(TrailerSpec spec, std::size_t size) {
  return TrailerComponent(kCrbinitSignature, spec, size);
}
std::vector<uint8_t> Pegtune(TrailerSpec spec, std::size_t size) {
  return TrailerComponent(kPegtuneSignature, spec, size);
}

std::vector<uint8_t> CnaFirmware(CnaFirmwareSpec spec, std::size_t size) {
  // At least 32 bytes are needed so the header and the balancing word at bytes 16..19 exist.
  if (size < 32) throw std::invalid_argument("CnaFirmware: size too small");
  std::vector<uint8_t> bytes(size, 0);
  // Filler starts at 16, so bytes 7..11 stay zero.
  Fill(bytes, 16, size, spec.signature);
  PutLe32(bytes, 0, spec.signature);
  PutVersion(bytes, 4, spec.version);
  // A totalLength knob changes both the field written at 12 and the span the sum covers; for
  // example, 0x1002 covers 0x1000 bytes.
  const uint32_t totalLength = spec.totalLength.value_or(static_cast<uint32_t>(size));
  PutLe32(bytes, 12, totalLength);
  // Word 4 balances the words the total length covers.
  std::vector<uint8_t> summed(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                                  totalLength / 4 * 4, size)));
  // The balance is computed on a copy cut to whole dwords of totalLength, capped at size, and only
  // word 4 is copied back, so bytes past totalLength are not covered. If the span is under 20
  // bytes, word 4 keeps its filler.
  if (summed.size() >= 20) {
    BalanceSum32(summed, 4, spec.goodSum);
    std::ranges::copy(summed.begin() + 16, summed.begin() + 20, bytes.begin() + 16);
  }
  return bytes;
}

std::vector<uint8_t> RiscFirmware(MbiVersion version, uint32_t attributes, std::size_t size) {
  // The size is at least 120 bytes. Below 120, only the version at 16..27 and the attributes at
  // 32..35 are non-zero. The whole-image builders pass 8, 16 or 32 and still get 120 bytes.
  std::vector<uint8_t> bytes(std::max<std::size_t>(size, 120), 0);
  Fill(bytes, 120, bytes.size(), attributes);
  PutBe32(bytes, 16, version.major);
  PutBe32(bytes, 20, version.minor);
  PutBe32(bytes, 24, version.subminor);
  PutBe32(bytes, 32, attributes);
  return bytes;
}

std::vector<uint8_t> MpiFirmware(MpiFirmwareSpec spec, std::size_t size) {
  // The size is at least 36 bytes. The cookie is stored little-endian, the version in bytes
  // 17..19, and the capability big-endian.
  std::vector<uint8_t> bytes(std::max<std::size_t>(size, 36), 0);
  Fill(bytes, 36, bytes.size(), spec.capability);
  PutLe32(bytes, 0, spec.cookie);
  PutVersion(bytes, 17, spec.version);
  PutBe32(bytes, 32, spec.capability);
  return bytes;
}

std::vector<uint8_t> EdcFirmware(MbiVersion version, std::size_t size) {
  // EDC firmware is MPI firmware with capability 0x20000008 instead of 0x10000008.
  return MpiFirmware({version, 0x5555BBBB, 0x20000008}, size);
}

std::vector<uint8_t> MpiConfig(MpiConfigSpec spec, std::size_t size) {
  // The first 32 bytes are the header, and filler goes only after it.
  std::vector<uint8_t> bytes(std::max<std::size_t>(size, 32), 0);
  Fill(bytes, 32, bytes.size(), spec.signature);
  PutLe32(bytes, 0, spec.signature);
  // The words at 8..20 are derived from the size: for the default 0x800 bytes they read 32, 0x7E0,
  // 32 and 0x410.
  PutLe32(bytes, 8, 32);
  PutLe32(bytes, 12, static_cast<uint32_t>(bytes.size() - 32));
  PutLe32(bytes, 16, 32);
  PutLe32(bytes, 20, 32 + static_cast<uint32_t>((bytes.size() - 32) / 2));
  PutLe16(bytes, 24, spec.ssvid);
  PutLe16(bytes, 26, spec.ssdid);
  // The version bytes are stored in reverse order, with subminor at 28 and major at 30.
  Put8(bytes, 28, spec.version.subminor);
  Put8(bytes, 29, spec.version.minor);
  Put8(bytes, 30, spec.version.major);
  // The sum runs over a 1280-byte copy that is zero-padded when the component is shorter and cut
  // when it is longer, so bytes from 1280 on never affect the checksum.
  std::vector<uint8_t> summed(kMpiConfigSummed, 0);
  std::copy_n(bytes.begin(), std::min(bytes.size(), summed.size()), summed.begin());
  // Zeroing dword 1 in the copy keeps the checksum field out of its own sum.
  PutLe32(summed, 4, 0);
  PutLe32(bytes, 4, 0u - Sum32(summed, summed.size() / 4) + (spec.goodChecksum ? 0u : 1u));
  return bytes;
}

// ---- Whole images ------------------------------------------------------------------------

MbiSpec FirstGenerationMbi(const MbiAdapterIds& adapter) {
  // Each entry's version repeats what its component carries, so the entry and the component agree.
  MbiSpec spec;
  spec.cardLists = CardListsFor(adapter);
  spec.components = {
      Entry(0x2E, BootCodeFor(0xD02D, 0x0310), {3, 16, 0}),
      Entry(0x41, MpiConfig({.version = {1, 4, 2}, .ssvid = adapter.ssvid, .ssdid = adapter.ssdid}), {1, 4, 2}),
      Entry(0x45, EdcFirmware({1, 8, 0}), {1, 8, 0}),
      Entry(0x40, MpiFirmware({.version = {1, 40, 6}}), {1, 40, 6}),
      Entry(0x07, BootCodeFor(0xD011, 0x0230), {2, 48, 0}),
      Entry(0x01, RiscFirmware({5, 3, 12}, 8), {5, 3, 12}),
  };
  return spec;
}

// If chipRevision is 0x54, the 0x97 entry takes 0x58 instead, so it never shares revision 0x54
// with the 0x74 entry.
MbiSpec OrinMbi(const MbiAdapterIds& adapter, uint16_t chipRevision) {
  MbiSpec spec;
  spec.cardLists = CardListsFor(adapter);
  spec.components = {
      Entry(0x07, BootCodeFor(0xD013, 0x0302), {3, 2, 0}),
      Entry(0x4F, BootCodeFor(0xD014, 0x0201), {2, 1, 0}),
      Entry(0x2E, BootCodeFor(0xD012, 0x0410), {4, 16, 0}),
      Entry(0x70, Crbinit({.version = {4, 7, 1}}), {4, 7, 1}),
      Entry(0x72, Bootloader({.version = {4, 7, 2}}), {4, 7, 2}),
      Entry(0x73, Pegtune({.version = {4, 7, 3}}), {4, 7, 3}),
      Entry(0x74, CnaFirmware({.version = {4, 6, 9}}), {4, 6, 9}, 0x54),
      Entry(0x97, CnaFirmware({.version = {4, 7, 10}}), {4, 7, 10}, chipRevision == 0x54 ? 0x58 : chipRevision),
  };
  return spec;
}

// Boot code here is built without locators, and only the CRBinit entry carries chipRevision. The
// two RISC firmware components come out 120 bytes each even though sizes 16 and 32 are passed.
MbiSpec NessaMbi(const MbiAdapterIds& adapter, uint16_t chipRevision) {
  MbiSpec spec;
  spec.cardLists = CardListsFor(adapter);
  spec.components = {
      Entry(0x07, BootCodeFor(0xD01C, 0x0312, false), {3, 18, 0}),
      Entry(0x2E, BootCodeFor(0xD015, 0x0501, false), {5, 1, 0}),
      Entry(0xA2, BootCodeFor(0xD016, 0x0313, false), {3, 19, 0}),
      Entry(0x4F, BootCodeFor(0xD017, 0x0204, false), {2, 4, 0}),
      Entry(0x70, Crbinit({.version = {5, 2, 1}}, 0x1000), {5, 2, 1}, chipRevision),
      Entry(0x72, Bootloader({.version = {5, 2, 2}}, 0x2000), {5, 2, 2}),
      Entry(0x73, Pegtune({.version = {5, 2, 3}}, 0x2000), {5, 2, 3}),
      Entry(0xA4, RiscFirmware({8, 5, 1}, 16), {8, 5, 1}),
      Entry(0x01, RiscFirmware({8, 5, 2}, 32), {8, 5, 2}),
      Entry(0x97, CnaFirmware({.version = {5, 2, 30}}, 0x2000), {5, 2, 30}),
  };
  return spec;
}

std::size_t ComponentIndex(const MbiSpec& spec, uint16_t region) {
  // Returns the first component whose region matches, so later duplicates are never found; a
  // region with no match throws out_of_range.
  const auto found = std::ranges::find(spec.components, region, &MbiComponent::region);
  if (found == spec.components.end()) throw std::out_of_range("ComponentIndex: no component of that region");
  return static_cast<std::size_t>(found - spec.components.begin());
}

}  // namespace testkit
