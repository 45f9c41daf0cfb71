/*
 * Reads, checks and rewrites the 48-byte memo block whose layout the header gives; a block is good
 * when its twelve little-endian 32-bit words sum to 0. RewriteFlashMemoBlock works on a copy of
 * the whole region: it rebuilds a block that lacks the signature, stores the image versions, tool
 * id, tool version and update time, stores the checksum last and only then copies back.
 * ParseFlashMemoBlock reads the same fields and undoes the byte reorderings the writer applies to
 * the FFV and tool versions.
 */
#include "formats/flash_memo_block.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "formats/checksum.h"
#include "log/log.h"
#include "sdm/sdm_api.h"

namespace imagestatus {
namespace {

constexpr std::string_view kMemoSignature = "FMBS";
constexpr std::string_view kToolIdWritten = "RURE";
// 48 bytes give twelve 32-bit words.
constexpr std::size_t kMemoWords = kFlashMemoBlockSize / 4;

// Copies exactly `size` raw bytes without stopping at a NUL, so 0x00 or 0xFF bytes stay in the
// string; the caller keeps offset + size inside the block.
std::string TextAt(std::span<const uint8_t> block, std::size_t offset, std::size_t size) {
  return {reinterpret_cast<const char*>(block.data() + offset), size};
}

void PutText(std::span<uint8_t> block, std::size_t offset, std::string_view text) {
  // There is no bounds check; every caller writes at a fixed offset inside the 48 bytes.
  std::copy(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

bool isCorrectFlashMemoBlockSignature(std::span<const uint8_t> block, std::size_t length) {
  // A length beyond the span is cut to it; for example 100 over a 48-byte span becomes 48.
  length = std::min(length, block.size());
  if (length < kMemoSignature.size() || TextAt(block, memo::kSignature, kMemoSignature.size()) != kMemoSignature) {
    return false;
  }
  // Neither kMemoTooShort nor kMemoBadChecksum changes the result; they only leave out the trace
  // line.
  if (VerifyChecksum32Bit(block, length) == kMemoOk) {
    klog::CoreTrace(klog::kDebug, "isCorrectFlashMemoBlockSignature: Checksum is OK");
  }
  return true;
}

int VerifyChecksum32Bit(std::span<const uint8_t> block, std::size_t length) {
  if (std::min(length, block.size()) < kFlashMemoBlockSize) return kMemoTooShort;
  // The length test above means HLPR_Sum32 always finds its twelve words; the fallback 1 could
  // never count as a good sum anyway.
  return mbi::HLPR_Sum32(block, kMemoWords).value_or(1) == 0 ? kMemoOk : kMemoBadChecksum;
}

uint32_t ComputeChecksum32(std::span<uint8_t> block) {
  if (block.size() < kFlashMemoBlockSize) return 0;
  // The field is zeroed first so that the old checksum does not enter the sum.
  sdm::WriteLe32(block, memo::kChecksum, 0);
  // The sum is negated modulo 2^32: if the other words sum to 0x10, the checksum is 0xFFFFFFF0 and
  // the twelve words then wrap to 0.
  const uint32_t checksum = 0u - mbi::HLPR_Sum32(block, kMemoWords).value_or(0);
  sdm::WriteLe32(block, memo::kChecksum, checksum);
  return checksum;
}

int RewriteFlashMemoBlock(std::span<uint8_t> region, const ImageVersions* versions, const MemoTime& now,
                          const std::array<uint8_t, 4>& toolVersion) {
  if (region.size() < kFlashMemoBlockSize) return kMemoNoBuffer;
  // The region is not touched until the final copy, and that copy always happens once the size
  // test passes.
  std::vector<uint8_t> copy(region.begin(), region.end());
  if (!isCorrectFlashMemoBlockSignature(copy, copy.size())) {
    // The whole region becomes 0xFF, not only the first 48 bytes.
    std::ranges::fill(copy, uint8_t{0xFF});
    PutText(copy, memo::kSignature, kMemoSignature);
    sdm::WriteLe32(copy, memo::kHeaderLength, memo::kHeaderLengthWords);
    sdm::WriteLe32(copy, memo::kHeaderVersion, memo::kHeaderVersionWritten);
  }
  if (versions != nullptr) {
    std::ranges::copy(versions->mbiVersion, copy.begin() + memo::kMbiVersion);
    const auto& ffv = versions->ffvVersion;
    // The last two FFV components trade places: {1, 2, 3, 4} is stored as 1, 2, 4, 3.
    const std::array<uint8_t, 4> ffvBytes = {ffv[0], ffv[1], ffv[3], ffv[2]};
    std::ranges::copy(ffvBytes, copy.begin() + memo::kFfvVersion);
    char date[16];
    // The moduli cap the parts at 4, 2 and 2 digits, so the text is exactly eight characters and
    // fits the buffer with its NUL.
    std::snprintf(date, sizeof date, "%04d%02d%02d", versions->buildYear % 10000, versions->buildMonth % 100,
                  versions->buildDay % 100);
    // Only the eight digits are written; the NUL stays out of the block.
    PutText(copy, memo::kBuildDate, std::string_view(date, memo::kBuildDateSize));
  }
  PutText(copy, memo::kToolId, kToolIdWritten);
  // The tool version is stored as its bytes 2, 3, 0, 1; ParseFlashMemoBlock maps them back.
  const std::array<uint8_t, 4> toolBytes = {toolVersion[2], toolVersion[3], toolVersion[0], toolVersion[1]};
  std::ranges::copy(toolBytes, copy.begin() + memo::kToolVersion);
  sdm::WriteLe16(copy, memo::kUpdateYear, now.year);
  copy[memo::kUpdateMonth] = now.month;
  copy[memo::kUpdateDay] = now.day;
  copy[memo::kUpdateHour] = now.hour;
  copy[memo::kUpdateMinute] = now.minute;
  copy[memo::kUpdateSecond] = now.second;
  // The checksum must come last so that it covers every field written above.
  ComputeChecksum32(copy);
  std::ranges::copy(copy, region.begin());
  return kMemoOk;
}

std::optional<FlashMemoBlockFields> ParseFlashMemoBlock(std::span<const uint8_t> block) {
  // Only the signature decides here; a bad checksum is reported through checksumGood instead.
  if (block.size() < kFlashMemoBlockSize || TextAt(block, memo::kSignature, 4) != kMemoSignature) {
    return std::nullopt;
  }
  FlashMemoBlockFields fields;
  fields.checksumGood = VerifyChecksum32Bit(block, block.size()) == kMemoOk;
  // The 48-byte test above puts every fixed offset read here inside the block.
  fields.headerLength = *sdm::ReadLe32(block, memo::kHeaderLength);
  fields.headerVersion = *sdm::ReadLe32(block, memo::kHeaderVersion);
  const auto ffv = block.subspan(memo::kFfvVersion, 4);
  // Undoes the swap of the last two components made by the writer.
  fields.ffvVersion = {ffv[0], ffv[1], ffv[3], ffv[2]};
  std::copy_n(block.begin() + memo::kMbiVersion, 3, fields.mbiVersion.begin());
  fields.buildDate = TextAt(block, memo::kBuildDate, memo::kBuildDateSize);
  fields.toolId = TextAt(block, memo::kToolId, 4);
  fields.updated = {*sdm::ReadLe16(block, memo::kUpdateYear), block[memo::kUpdateMonth], block[memo::kUpdateDay],
                    block[memo::kUpdateHour],                 block[memo::kUpdateMinute], block[memo::kUpdateSecond]};
  const auto tool = block.subspan(memo::kToolVersion, 4);
  // Stored bytes 2, 3, 0, 1 go back to positions 0 to 3, giving the tool version as the writer
  // received it.
  fields.toolVersion = {tool[2], tool[3], tool[0], tool[1]};
  return fields;
}

}  // namespace imagestatus
