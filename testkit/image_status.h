// Builders for the two-set adapters' flash records and VPD images: image
// status records, flash memo blocks, VPD with both sections, and regions of a
// simulated board filled with them. Written apart from the program's own
// format code, so a test compares two independent readings of the layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testkit/sim_host.h"

namespace testkit {

constexpr uint32_t kTolanStatusSignature = 0xFACEFADE;
constexpr uint32_t kRookStatusSignature = 0xFACEFADF;
constexpr uint32_t kAuxStatusSignature = 0xFACEFAED;

struct StatusRecordSpec {
  uint8_t mask = 0;  // the whole status mask byte
  uint16_t generation = 0;
  uint32_t signature = kRookStatusSignature;
  uint8_t bitmap = 0;
  uint8_t toolId = 0;
  uint16_t version = 0x0001;  // low byte major, high byte minor
  uint8_t reserved = 0;       // byte 6
  bool goodChecksum = true;
};

// The 16-byte record.
std::vector<uint8_t> StatusRecord(const StatusRecordSpec& spec);
// A status region of `size` bytes: the record, then 0xFF.
std::vector<uint8_t> StatusRegion(const StatusRecordSpec& spec, std::size_t size);

struct MemoBlockSpec {
  std::array<uint8_t, 3> mbiVersion{};
  std::array<uint8_t, 4> ffvVersion{};  // components 1..4
  std::string buildDate = "20260101";
  std::array<uint8_t, 6> updated{};    // year - 2000, month, day, hour, minute, second
  std::array<uint8_t, 4> toolVersion{};
  bool goodChecksum = true;
};

// The 48-byte block, then 0xFF up to `size`.
std::vector<uint8_t> MemoBlockRegion(const MemoBlockSpec& spec, std::size_t size);

// A VPD image: identifier, read-only section with `readOnly` fields and "RV"
// (the sum of every byte up to its data byte is 0), read-write section with
// `readWrite` fields, end tag, zero bytes up to `size`.
std::vector<uint8_t> BuildVpdSections(const std::string& identifier,
                                      const std::vector<std::pair<std::string, std::string>>& readOnly,
                                      const std::vector<std::pair<std::string, std::string>>& readWrite,
                                      std::size_t size);

// Adds region `number` of `size` bytes to `board`, first holding `bytes`
// (written as a file into the host directory).
void AddRegionWithContents(HostBuilder& host, BoardBuilder& board, uint32_t number, uint32_t size,
                           const std::vector<uint8_t>& bytes);

}  // namespace testkit
