// The flash memo block: 48 bytes at the start of a memo block region that
// record what was last written into the flash, and by which tool.
//   0 "FMBS"   4 u32 header length in words (12)   8 u32 header version (3)
//   12 u32 checksum (the twelve words sum to 0)   16 FFV version (bytes 1st,
//   2nd, 4th, 3rd component)   20 MBI version (3)   23 kept   24 build date
//   "YYYYMMDD"   32 tool id "RURE"   36 u16 year, month, day, hour, minute,
//   second of the update   43 kept   44 tool version (its bytes 2, 3, 0, 1)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace imagestatus {

inline constexpr std::size_t kFlashMemoBlockSize = 48;
using SFlashMemoBlock = std::array<uint8_t, kFlashMemoBlockSize>;

namespace memo {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kHeaderLength = 4;
inline constexpr std::size_t kHeaderVersion = 8;
inline constexpr std::size_t kChecksum = 12;
inline constexpr std::size_t kFfvVersion = 16;
inline constexpr std::size_t kMbiVersion = 20;
inline constexpr std::size_t kBuildDate = 24;
inline constexpr std::size_t kBuildDateSize = 8;
inline constexpr std::size_t kToolId = 32;
inline constexpr std::size_t kUpdateYear = 36;
inline constexpr std::size_t kUpdateMonth = 38;
inline constexpr std::size_t kUpdateDay = 39;
inline constexpr std::size_t kUpdateHour = 40;
inline constexpr std::size_t kUpdateMinute = 41;
inline constexpr std::size_t kUpdateSecond = 42;
inline constexpr std::size_t kToolVersion = 44;
inline constexpr uint32_t kHeaderLengthWords = 12;
inline constexpr uint32_t kHeaderVersionWritten = 3;
}  // namespace memo

// Results of the memo block checks and writer.
inline constexpr int kMemoOk = 0;
inline constexpr int kMemoBadChecksum = 25;
inline constexpr int kMemoTooShort = 29;
inline constexpr int kMemoNoBuffer = 115;

// The versions of the image that was written, from its header.
struct ImageVersions {
  std::array<uint8_t, 3> mbiVersion{};  // major, minor, sub-minor
  std::array<uint8_t, 4> ffvVersion{};  // components 1..4
  uint16_t buildYear = 0;
  uint8_t buildMonth = 0;
  uint8_t buildDay = 0;
};

// A local time of day.
struct MemoTime {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
};

// True when the block starts with "FMBS" (the checksum is checked and only a
// good one traced; a wrong checksum does not refuse the block).
bool isCorrectFlashMemoBlockSignature(std::span<const uint8_t> block, std::size_t length);
// kMemoTooShort for fewer than 48 bytes, kMemoBadChecksum when the twelve
// words do not sum to 0, else kMemoOk.
int VerifyChecksum32Bit(std::span<const uint8_t> block, std::size_t length);
// Stores and returns the checksum of a block of at least 48 bytes (0 and
// nothing stored for a shorter one).
uint32_t ComputeChecksum32(std::span<uint8_t> block);

// Rewrites the memo block at the start of `region`: a block without "FMBS"
// is rebuilt from 0xFF over the whole region; the image versions (when
// given), tool id, `toolVersion` and `now` are stored, then the checksum.
// kMemoNoBuffer and nothing changed for an empty region or one shorter than
// the block.
int RewriteFlashMemoBlock(std::span<uint8_t> region, const ImageVersions* versions, const MemoTime& now,
                          const std::array<uint8_t, 4>& toolVersion);

// The fields of a block, for displays; nothing without "FMBS" or on fewer
// than 48 bytes.
struct FlashMemoBlockFields {
  bool checksumGood = false;
  uint32_t headerLength = 0;
  uint32_t headerVersion = 0;
  std::array<uint8_t, 4> ffvVersion{};  // components 1..4
  std::array<uint8_t, 3> mbiVersion{};
  std::string buildDate;
  std::string toolId;
  MemoTime updated;
  std::array<uint8_t, 4> toolVersion{};  // bytes 0..3 as the tool gave them
};
std::optional<FlashMemoBlockFields> ParseFlashMemoBlock(std::span<const uint8_t> block);

}  // namespace imagestatus
