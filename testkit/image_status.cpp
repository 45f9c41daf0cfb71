/*
 * Assembles raw flash byte images for tests: fixed-layout status records and memo blocks, each
 * closed by a 32-bit word checksum that can be made deliberately wrong, and VPD images whose
 * read-only section carries a byte checksum. Status and memo regions are padded with 0xFF up to
 * the requested size, VPD images with 0x00. AddRegionWithContents writes such bytes into the host
 * directory and gives a board region that file as its first contents.
 */
#include "testkit/image_status.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "testkit/pci_rom.h"

namespace testkit {
namespace {

// Little-endian, low byte first.
void Put16(std::vector<uint8_t>& bytes, std::size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Stores at `at` the word that makes the first `words` words sum to 0 (plus 1
// when a bad checksum is wanted).
void PutWordChecksum(std::vector<uint8_t>& bytes, std::size_t words, std::size_t at, bool good) {
  // Clearing the slot keeps a stale value out of the sum; with `good` false the words total 1
  // instead of 0.
  Put32(bytes, at, 0);
  uint32_t sum = 0;
  for (std::size_t w = 0; w < words; ++w) {
    sum += static_cast<uint32_t>(bytes[4 * w]) | static_cast<uint32_t>(bytes[4 * w + 1]) << 8 |
           static_cast<uint32_t>(bytes[4 * w + 2]) << 16 | static_cast<uint32_t>(bytes[4 * w + 3]) << 24;
  }
  Put32(bytes, at, 0u - sum + (good ? 0u : 1u));
}

}  // namespace

std::vector<uint8_t> StatusRecord(const StatusRecordSpec& spec) {
  // Layout: mask 0, generation 1 and 2, version 3 and 4, bitmap 5, reserved 6, tool id 7, checksum
  // 8 to 11, signature 12 to 15; the signature goes in before the checksum so the sum includes it.
  std::vector<uint8_t> record(16, 0);
  record[0] = spec.mask;
  Put16(record, 1, spec.generation);
  Put16(record, 3, spec.version);
  record[5] = spec.bitmap;
  record[6] = spec.reserved;
  record[7] = spec.toolId;
  Put32(record, 12, spec.signature);
  PutWordChecksum(record, 4, 8, spec.goodChecksum);
  return record;
}

std::vector<uint8_t> StatusRegion(const StatusRecordSpec& spec, std::size_t size) {
  std::vector<uint8_t> region = StatusRecord(spec);
  // Every byte past the 16-byte record becomes 0xFF.
  region.resize(size, 0xFF);
  return region;
}

std::vector<uint8_t> MemoBlockRegion(const MemoBlockSpec& spec, std::size_t size) {
  // Exactly eight characters fill bytes 24 to 31; any other length throws.
  if (spec.buildDate.size() != 8) throw std::invalid_argument("build date " + spec.buildDate);
  std::vector<uint8_t> block(48, 0xFF);
  // Fixed header: tag at 0, words 12 and 3 at 4 and 8, checksum slot at 12.
  std::copy_n("FMBS", 4, block.begin());
  Put32(block, 4, 12);
  Put32(block, 8, 3);
  const auto& ffv = spec.ffvVersion;
  // The last two components are swapped, so {1, 2, 3, 4} is stored as 1, 2, 4, 3.
  block[16] = ffv[0];
  block[17] = ffv[1];
  block[18] = ffv[3];
  block[19] = ffv[2];
  // Bytes 23 and 43 keep their 0xFF between the fields.
  std::copy(spec.mbiVersion.begin(), spec.mbiVersion.end(), block.begin() + 20);
  std::copy(spec.buildDate.begin(), spec.buildDate.end(), block.begin() + 24);
  std::copy_n("RURE", 4, block.begin() + 32);
  // The year becomes a full 16-bit value: updated[0] of 26 stores 2026 at 36 and 37, with month to
  // second following at 38 to 42.
  Put16(block, 36, static_cast<uint16_t>(2000 + spec.updated[0]));
  std::copy(spec.updated.begin() + 1, spec.updated.end(), block.begin() + 38);
  const auto& tool = spec.toolVersion;
  // The halves are swapped, so {a, b, c, d} is stored as c, d, a, b.
  block[44] = tool[2];
  block[45] = tool[3];
  block[46] = tool[0];
  block[47] = tool[1];
  // The checksum covers all twelve words, the whole 48-byte block before padding.
  PutWordChecksum(block, 12, 12, spec.goodChecksum);
  block.resize(size, 0xFF);
  return block;
}

std::vector<uint8_t> BuildVpdSections(const std::string& identifier,
                                      const std::vector<std::pair<std::string, std::string>>& readOnly,
                                      const std::vector<std::pair<std::string, std::string>>& readWrite,
                                      std::size_t size) {
  std::vector<uint8_t> vpd;
  vpd.reserve(std::max<std::size_t>(size, 1024));  // no reallocation: g++ -O3 warns falsely on a grown copy
  // Identifier tag followed by a little-endian 16-bit length.
  vpd.push_back(0x82);
  vpd.push_back(static_cast<uint8_t>(identifier.size()));
  vpd.push_back(static_cast<uint8_t>(identifier.size() >> 8));
  vpd.insert(vpd.end(), identifier.begin(), identifier.end());
  auto fields = [&](const std::vector<std::pair<std::string, std::string>>& list) {
    for (const auto& [keyword, value] : list) {
      // A keyword must have two characters and a value must fit its one-byte length; otherwise
      // std::invalid_argument is thrown.
      if (keyword.size() != 2 || value.size() > 255) throw std::invalid_argument("VPD field " + keyword);
      vpd.insert(vpd.end(), keyword.begin(), keyword.end());
      vpd.push_back(static_cast<uint8_t>(value.size()));
      vpd.insert(vpd.end(), value.begin(), value.end());
    }
  };
  vpd.insert(vpd.end(), {0x90, 0, 0});
  fields(readOnly);
  // RV with length 1 and a data byte of 0, which is summed with the rest before it is replaced.
  vpd.insert(vpd.end(), {'R', 'V', 1, 0});
  uint8_t sum = 0;
  for (uint8_t b : vpd) sum = static_cast<uint8_t>(sum + b);
  // Bytes summing to 0x1234 have low byte 0x34, so the data byte becomes 0xCC and the total wraps
  // to 0.
  vpd.back() = static_cast<uint8_t>(-sum);
  vpd.insert(vpd.end(), {0x91, 0, 0});
  fields(readWrite);
  vpd.push_back(0x78);
  // An image longer than `size` throws rather than being cut; a shorter one is zero-filled up to
  // `size`.
  if (vpd.size() > size) throw std::invalid_argument("VPD larger than " + std::to_string(size));
  vpd.resize(size, 0x00);
  return vpd;
}

void AddRegionWithContents(HostBuilder& host, BoardBuilder& board, uint32_t number, uint32_t size,
                           const std::vector<uint8_t>& bytes) {
  char name[64];
  // Board "b1" and region 0x10 give "contents/b1-0x0010.bin".
  std::snprintf(name, sizeof name, "contents/%s-0x%04X.bin", board.Name().c_str(), number);
  std::filesystem::create_directories(host.Dir() / "contents");
  WriteFile((host.Dir() / name).string(), bytes);
  // The board gets the name relative to the host directory, while the file itself is written under
  // host.Dir().
  board.RegionFromFile(number, size, name);
}

}  // namespace testkit
