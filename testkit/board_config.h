// Builders for board configuration data files and the flash blocks they
// describe: a test lists the fields of a file in a few lines, takes its text
// for the payload folder and its bytes for an adapter's region.
//
//   auto file = testkit::PepBoardConfigFile({1, 2, 3, 4}, 0, 0x0240);
//   testkit::WritePayload(dir, 0x1D6A, 0x0240, "PEPKFBC.dat", file.Text());
//   std::vector<uint8_t> region = testkit::PepBoardConfigFile({1, 0, 0, 0}, 0x1D6A, 0x0240).Bytes(0x1000);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

class DataFileBuilder {
 public:
  DataFileBuilder& Comment(const std::string& text);
  // A line as it is (for malformed lines).
  DataFileBuilder& Raw(const std::string& line);
  // "label [0-<max>h] = <value>": a field of `bits` bits (max 2^bits - 1).
  DataFileBuilder& Numeric(const std::string& label, uint32_t bits, uint32_t value);
  // "label ["<length>"] = "<value>"".
  DataFileBuilder& Text(const std::string& label, uint32_t length, const std::string& value);
  // Zero text fields up to byte `offset` (at most `chunk` bytes each).
  DataFileBuilder& FillTo(std::size_t offset, uint32_t chunk = 128);
  // Sets the 32-bit field at byte `checksumOffset` so that the words of
  // [start, start + length) of Bytes() sum to 0.
  DataFileBuilder& Seal(std::size_t checksumOffset, std::size_t start, std::size_t length);
  // The same over the words that cover every byte the file writes.
  DataFileBuilder& SealWritten(std::size_t checksumOffset);
  // Changes the value of the numeric field that starts at byte `offset`.
  DataFileBuilder& SetValue(std::size_t offset, uint32_t value);

  // Bytes written so far (a partial byte counts).
  std::size_t Size() const;
  // The file's text, one field per line.
  std::string FileText() const;
  // The block the file writes over `size` bytes of `fill`.
  std::vector<uint8_t> Bytes(std::size_t size, uint8_t fill = 0) const;

 private:
  struct Field {
    std::string label = {};  // or the whole line of a comment or raw line
    bool raw = false;
    bool text = false;
    uint32_t bits = 0;
    uint32_t value = 0;
    std::string textValue = {};
    std::size_t bitOffset = 0;
  };
  Field* FieldAt(std::size_t offset);
  std::vector<Field> fields_;
  std::size_t bitOffset_ = 0;
};

struct BoardConfigVersion {
  uint8_t major = 1;
  uint8_t minor = 0;
  uint8_t subminor = 0;
  uint8_t test = 0;
};

// PEP board configuration ("_TL_", or another signature): signature, the
// version bytes (test first), checksum, subsystem ids, a few settings and a
// text; the checksum sealed over the written words.
DataFileBuilder PepBoardConfigFile(BoardConfigVersion version, uint16_t ssvid, uint16_t ssdid,
                                   uint32_t signature = 0x5F4C545F);

// A header block as the KGxx images carry them ("ICAM" PEP, "JCAM" firmware
// preload): signature, version, checksum, data length, ids at 16 and 18,
// `dataBytes` bytes in all, sealed.
DataFileBuilder HeaderBlock(uint32_t signature, BoardConfigVersion version, uint16_t ssvid, uint16_t ssdid,
                            std::size_t dataBytes);

// FC board configuration: "CBF(" header whose data ends at 0x1200, the SFP
// and per-port settings, and the "ULS(" serdes sub-block at 0x1200 (0x40
// bytes) with `serdesVersion`; both sealed.
DataFileBuilder FcBoardConfigFile(BoardConfigVersion serdesVersion, uint16_t ssvid, uint16_t ssdid,
                                  uint32_t serdesSignature = 0x28534C55);

// Firmware preload table of a chip generation: its signature, the version
// where the generation keeps it, checksum, ids; sealed with the ids written.
DataFileBuilder FwPreloadFile(int ispType, BoardConfigVersion version, uint16_t ssvid, uint16_t ssdid);

// Nessa board configuration: a few settings, the checksum line at 0x1C, zero
// fill over the address area up to the eight id words at 0x1800.
DataFileBuilder NessaBoardConfigFile(const std::array<uint32_t, 8>& boardIds, uint8_t setting);
// An adapter's Nessa block (0x5000 bytes): the file's bytes, the ENode MAC
// addresses in the address area, a good checksum.
std::vector<uint8_t> NessaBlock(const std::array<uint32_t, 8>& boardIds, uint8_t setting,
                                const std::array<uint8_t, 6>& evenMac, const std::array<uint8_t, 6>& oddMac);

// Writes `text` as DIR/x<SSVID>x<SSDID>/<name> (upper-case hexadecimal ids).
std::filesystem::path WritePayload(const std::filesystem::path& dir, uint16_t ssvid, uint16_t ssdid,
                                   const std::string& name, const std::string& text);

}  // namespace testkit
