/*
 * Builds test data files field by field: each Numeric or Text call appends a field at the current
 * bit offset, so the order of calls fixes the byte layout. FileText renders the fields as the text
 * lines of a data file. Bytes packs the same fields little-endian into a block, and Seal patches a
 * checksum field so that chosen words of that block sum to zero. The board-specific functions
 * chain these calls into fixed layouts and seal last, because sealing reads the bytes of every
 * field already added. WritePayload stores a rendered text under a folder named by the subsystem
 * ids.
 */
#include "testkit/board_config.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace testkit {
namespace {

// Reads a little-endian 32-bit word; at() throws std::out_of_range when the four bytes run past
// the end.
uint32_t WordAt(const std::vector<uint8_t>& bytes, std::size_t offset) {
  uint32_t word = 0;
  for (std::size_t i = 0; i < 4; ++i) word |= uint32_t{bytes.at(offset + i)} << (8 * i);
  return word;
}

// Upper-case hexadecimal with no prefix or leading zeros, so 0x5A gives "5A".
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

}  // namespace

// Comment and raw lines take no bits, so they never shift the offsets of later fields.
DataFileBuilder& DataFileBuilder::Comment(const std::string& text) { return Raw("; " + text); }

DataFileBuilder& DataFileBuilder::Raw(const std::string& line) {
  fields_.push_back({.label = line, .raw = true});
  return *this;
}

DataFileBuilder& DataFileBuilder::Numeric(const std::string& label, uint32_t bits, uint32_t value) {
  // Numeric fields pack bit-tightly: two 4-bit fields share one byte, the first in its low nibble.
  fields_.push_back({.label = label, .bits = bits, .value = value, .bitOffset = bitOffset_});
  bitOffset_ += bits;
  return *this;
}

DataFileBuilder& DataFileBuilder::Text(const std::string& label, uint32_t length, const std::string& value) {
  // Text fields start on a byte boundary: a bit offset of 20 rounds up to 24, and bits 20 to 23
  // stay zero.
  bitOffset_ = (bitOffset_ + 7) / 8 * 8;
  fields_.push_back({.label = label, .text = true, .bits = length, .textValue = value, .bitOffset = bitOffset_});
  // For a text field `length` counts bytes, and bits stores that byte count rather than a bit
  // count.
  bitOffset_ += std::size_t{length} * 8;
  return *this;
}

DataFileBuilder& DataFileBuilder::FillTo(std::size_t offset, uint32_t chunk) {
  // Each pass appends at most `chunk` bytes, so going from 0 to byte 300 with chunk 128 adds
  // fields of 128, 128 and 44 bytes; an offset at or below Size() adds nothing.
  for (int n = 0; Size() < offset; ++n) {
    const auto length = static_cast<uint32_t>(std::min<std::size_t>(chunk, offset - Size()));
    Text("Reserved area " + std::to_string(n), length, "");
  }
  return *this;
}

// Rounds up, so 20 bits written count as 3 bytes.
std::size_t DataFileBuilder::Size() const { return (bitOffset_ + 7) / 8; }

// Only a numeric field that starts exactly at byte `offset` matches; text, raw and zero-width
// fields are skipped, the first match wins, and a miss throws std::logic_error.
DataFileBuilder::Field* DataFileBuilder::FieldAt(std::size_t offset) {
  for (Field& field : fields_) {
    if (!field.raw && !field.text && field.bitOffset == offset * 8 && field.bits > 0) return &field;
  }
  throw std::logic_error("no numeric field at offset " + std::to_string(offset));
}

DataFileBuilder& DataFileBuilder::SetValue(std::size_t offset, uint32_t value) {
  FieldAt(offset)->value = value;
  return *this;
}

DataFileBuilder& DataFileBuilder::Seal(std::size_t checksumOffset, std::size_t start, std::size_t length) {
  Field* field = FieldAt(checksumOffset);
  // Zeroing the field first keeps its old value out of the sum, so when the field lies inside the
  // range the total comes out 0.
  field->value = 0;
  // Asks for at least start + length bytes, so a range past the written fields reads zero padding.
  const std::vector<uint8_t> bytes = Bytes(std::max(Size(), start + length));
  uint32_t sum = 0;
  for (std::size_t offset = start; offset < start + length; offset += 4) sum += WordAt(bytes, offset);
  // Stores the two's-complement negation of the sum: words summing to 0x10 make the field
  // 0xFFFFFFF0.
  field->value = 0u - sum;
  return *this;
}

DataFileBuilder& DataFileBuilder::SealWritten(std::size_t checksumOffset) {
  // The length is Size() rounded up to whole words, so 34 written bytes are sealed as 36.
  return Seal(checksumOffset, 0, (Size() + 3) / 4 * 4);
}

std::string DataFileBuilder::FileText() const {
  std::string text;
  for (const Field& field : fields_) {
    if (field.raw) {
      text += field.label;
    } else if (field.text) {
      text += field.label + " [\"" + std::to_string(field.bits) + "\"] = \"" + field.textValue + "\"";
    } else {
      // Shifting 1u by 32 is undefined, so 32-bit fields take the maximum directly; a 4-bit field
      // prints as "[0-Fh]".
      const uint32_t max = field.bits >= 32 ? 0xFFFFFFFFu : (1u << field.bits) - 1;
      text += field.label + " [0-" + Hex(max) + "h] = " + Hex(field.value);
    }
    text += "\n";
  }
  return text;
}

std::vector<uint8_t> DataFileBuilder::Bytes(std::size_t size, uint8_t fill) const {
  // The block is never shorter than the written fields, whatever `size` asks for, and bytes that
  // no field touches keep `fill`.
  std::vector<uint8_t> bytes(std::max(size, Size()), fill);
  // Bits of a partially filled byte start from zero, as the reader packs them.
  for (const Field& field : fields_) {
    if (field.raw) continue;
    if (field.text) {
      const std::size_t start = field.bitOffset / 8;
      // The field's `bits` bytes are zeroed first, so a value shorter than its length ends in zero
      // padding.
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), field.bits, uint8_t{0});
      std::copy(field.textValue.begin(), field.textValue.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
      continue;
    }
    for (uint32_t i = 0; i < field.bits; ++i) {
      const std::size_t bit = field.bitOffset + i;
      // A byte is cleared where a field's bit starts it, replacing `fill`; a byte continued from
      // the previous field keeps the bits that field set.
      if (bit % 8 == 0) bytes[bit / 8] = 0;
      // Bit i of the value goes to bit i of the field, low bits first: a 16-bit field at byte 12
      // holding 0x0240 writes 0x40, then 0x02.
      if ((field.value >> i) & 1u) bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | (1u << (bit % 8)));
    }
  }
  return bytes;
}

// Layout: signature at 0, version bytes 4 to 7, checksum at 8, ids at 12 and 14, link speed and
// port mode as the two nibbles of byte 16, flags at 17, text 18 to 33, reserved word at 34; 36
// bytes in all.
DataFileBuilder PepBoardConfigFile(BoardConfigVersion version, uint16_t ssvid, uint16_t ssdid, uint32_t signature) {
  DataFileBuilder file;
  file.Comment("PEP board configuration")
      .Numeric("Signature", 32, signature)
      .Numeric("Test version", 8, version.test)
      .Numeric("Sub-minor version", 8, version.subminor)
      .Numeric("Minor version", 8, version.minor)
      .Numeric("Major version", 8, version.major)
      .Numeric("Checksum", 32, 0)
      .Numeric("Subsystem Vendor ID", 16, ssvid)
      .Numeric("Subsystem Device ID", 16, ssdid)
      .Numeric("Link speed", 4, 3)
      .Numeric("Port mode  ", 4, 1)
      .Numeric("Feature_exclusive flags", 8, 0x5A)
      .Text("Board name", 16, "PEP board")
      .Numeric("Reserved field", 16, 0);
  // SealWritten covers bytes 0 to 35, the checksum at 8 included.
  return file.SealWritten(8);
}

DataFileBuilder HeaderBlock(uint32_t signature, BoardConfigVersion version, uint16_t ssvid, uint16_t ssdid,
                            std::size_t dataBytes) {
  DataFileBuilder block;
  // The ids sit at 16 and 18 and again, swapped, at 264 and 266; when `dataBytes` is at or below
  // 268 the last FillTo adds nothing.
  block.Numeric("Signature", 32, signature)
      .Numeric("Test version", 8, version.test)
      .Numeric("Sub-minor version", 8, version.subminor)
      .Numeric("Minor version", 8, version.minor)
      .Numeric("Major version", 8, version.major)
      .Numeric("Checksum", 32, 0)
      .Numeric("Data length in words", 32, static_cast<uint32_t>(dataBytes / 4))
      .Numeric("Subsystem Vendor ID", 16, ssvid)
      .Numeric("Subsystem Device ID", 16, ssdid)
      .FillTo(264)
      .Numeric("Second board id (device)", 16, ssdid)
      .Numeric("Second board id (vendor)", 16, ssvid)
      .FillTo(dataBytes);
  // The data length field holds dataBytes / 4, and the seal covers exactly those bytes from 0.
  return block.Seal(8, 0, dataBytes);
}

DataFileBuilder FcBoardConfigFile(BoardConfigVersion serdesVersion, uint16_t ssvid, uint16_t ssdid,
                                  uint32_t serdesSignature) {
  constexpr std::size_t kSerdes = 0x1200;
  DataFileBuilder file;
  // Header checksum at 8, data length 0x1200 / 4 words at 12, ids at 16 and 18, SFP settings at
  // 0x1C0 and 0x1C1.
  file.Comment("FC board configuration")
      .Numeric("Signature", 32, 0x28464243)
      .Numeric("Test version", 8, serdesVersion.test)
      .Numeric("Sub-minor version", 8, serdesVersion.subminor)
      .Numeric("Minor version", 8, serdesVersion.minor)
      .Numeric("Major version", 8, serdesVersion.major)
      .Numeric("Checksum", 32, 0)
      .Numeric("Data length in words", 32, kSerdes / 4)
      .Numeric("Subsystem Vendor ID", 16, ssvid)
      .Numeric("Subsystem Device ID", 16, ssdid)
      .FillTo(0x1C0)
      .Numeric("SFP temperature poll time", 8, 30)
      .Numeric("SFP temperature poll enable", 8, 0x01);
  for (int port = 0; port < 4; ++port) {
    // Port bases step by 0x3C0 from 0x332: port 1 at 0x332, port 4 at 0xE72, and each FEC byte
    // lies four bytes after its BBCR byte.
    const std::size_t base = 0x332 + static_cast<std::size_t>(port) * 0x3C0;
    const std::string name = "Port " + std::to_string(port + 1);
    file.FillTo(base).Numeric(name + " BBCR", 8, 8).FillTo(base + 4).Numeric(name + " FEC mode", 8, 0x02);
  }
  // Sub-block: signature at 0x1200, version bytes 0x1204 to 0x1207, checksum 0x1208, length 0x10
  // words, ids at 0x1210 and 0x1212, lane word at 0x1214, padded to 0x1240.
  file.FillTo(kSerdes)
      .Numeric("Serdes signature", 32, serdesSignature)
      .Numeric("Serdes test version", 8, serdesVersion.test)
      .Numeric("Serdes sub-minor version", 8, serdesVersion.subminor)
      .Numeric("Serdes minor version", 8, serdesVersion.minor)
      .Numeric("Serdes major version", 8, serdesVersion.major)
      .Numeric("Serdes checksum", 32, 0)
      .Numeric("Serdes data length in words", 32, 0x40 / 4)
      .Numeric("Serdes subsystem vendor ID", 16, ssvid)
      .Numeric("Serdes subsystem device id", 16, ssdid)
      .Numeric("Lane equalisation", 32, 0x00C0FFEE)
      .FillTo(kSerdes + 0x40);
  // The two sealed ranges do not overlap, so each checksum brings its own block to 0 independently
  // of the other.
  return file.Seal(kSerdes + 8, kSerdes, 0x40).Seal(8, 0, kSerdes);
}

DataFileBuilder FwPreloadFile(int ispType, BoardConfigVersion version, uint16_t ssvid, uint16_t ssdid) {
  DataFileBuilder file;
  file.Comment("Firmware preload table");
  switch (ispType) {
    case 12:
    case 15: {
      // `major` is the byte offset of the major version: the sub-minor, minor, major and reserved
      // bytes fall on 24 to 27 for type 12 and on 48 to 51 for type 15.
      const std::size_t major = ispType == 12 ? 26 : 50;
      file.Numeric("Signature", 32, ispType == 12 ? 0xCABA3821 : 0xCABA4821)
          .Numeric("Table checksum", 32, 0)
          .FillTo(major - 2)
          .Numeric("Sub-minor version", 8, version.subminor)
          .Numeric("Minor version", 8, version.minor)
          .Numeric("Major version", 8, version.major)
          .Numeric("Reserved byte", 8, 0);
      break;
    }
    default: {
      // Types 27 and 25 have their own signatures; every other type that is not 12 or 15 takes the
      // third.
      const uint32_t signature = ispType == 27 ? 0x4D41434A : ispType == 25 ? 0x5041554C : 0xCABAD015;
      file.Numeric("Signature", 32, signature)
          .Numeric("Test version", 8, version.test)
          .Numeric("Sub-minor version", 8, version.subminor)
          .Numeric("Minor version", 8, version.minor)
          .Numeric("Major version", 8, version.major)
          .Numeric("Table checksum", 32, 0)
          .Numeric("Data length in words", 32, 8)
          .Numeric("Subsystem vendor ID", 16, ssvid)
          .Numeric("Subsystem device ID", 16, ssdid)
          .Numeric("Preload entry count", 32, 2)
          .Numeric("Preload entry 0", 32, 0x00010203)
          .Numeric("Preload entry 1", 32, 0x04050607);
      break;
    }
  }
  // The checksum follows the signature at 4 in the 12 and 15 layouts and the version bytes at 8
  // otherwise; type 12 seals 28 bytes, type 15 52, the default layout 32.
  return file.SealWritten(ispType == 12 || ispType == 15 ? 4 : 8);
}

DataFileBuilder NessaBoardConfigFile(const std::array<uint32_t, 8>& boardIds, uint8_t setting) {
  DataFileBuilder file;
  // Parameter version at bytes 0 and 1, setting at 2, flags at 3, checksum word at 0x1C left 0,
  // padding in 512-byte chunks up to the eight id words at 0x1800 to 0x181F; the file is not
  // sealed here.
  file.Comment("Board configuration parameters")
      .Numeric("Parameter version", 16, 0x0102)
      .Numeric("Port speed setting", 8, setting)
      .Numeric("Feature_exclusive flags", 8, 0x11)
      .FillTo(0x1C)
      .Numeric("Checksum", 32, 0)
      .FillTo(0x1800, 512);
  for (std::size_t i = 0; i < boardIds.size(); ++i) file.Numeric("Board id word " + std::to_string(i), 32, boardIds[i]);
  return file;
}

std::vector<uint8_t> NessaBlock(const std::array<uint32_t, 8>& boardIds, uint8_t setting,
                                const std::array<uint8_t, 6>& evenMac, const std::array<uint8_t, 6>& oddMac) {
  std::vector<uint8_t> block = NessaBoardConfigFile(boardIds, setting).Bytes(0x5000);
  for (std::size_t i = 0; i < 6; ++i) {
    // MAC bytes are stored reversed: evenMac[5] lands at 0x410 and evenMac[0] at 0x415.
    block[0x410 + i] = evenMac[5 - i];
    block[0x418 + i] = oddMac[5 - i];
  }
  uint32_t sum = 0;
  // Sums all 0x5000 bytes while the checksum bytes still hold 0, so storing the negation at 0x1C
  // makes the words of the whole block total 0.
  for (std::size_t offset = 0; offset < block.size(); offset += 4) sum += WordAt(block, offset);
  const uint32_t checksum = 0u - sum;
  // Written low byte first, matching how WordAt reads it.
  for (std::size_t i = 0; i < 4; ++i) block[0x1C + i] = static_cast<uint8_t>(checksum >> (8 * i));
  return block;
}

std::filesystem::path WritePayload(const std::filesystem::path& dir, uint16_t ssvid, uint16_t ssdid,
                                   const std::string& name, const std::string& text) {
  char folder[16];
  // Ids 0x1D6A and 0x0240 give "x1D6Ax0240"; the ten characters fit the buffer.
  std::snprintf(folder, sizeof folder, "x%04Xx%04X", ssvid, ssdid);
  std::filesystem::create_directories(dir / folder);
  const std::filesystem::path path = dir / folder / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failure to open or to write shows up in the stream state here and becomes a
  // std::runtime_error.
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

}  // namespace testkit
