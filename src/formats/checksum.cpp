/*
 * Sums the little-endian 16- or 32-bit words of a block through one shared template, wrapping
 * modulo the word size, and traces each sum it returns; a word count the block cannot hold gives
 * nothing and no trace.
 */
#include "formats/checksum.h"

#include "log/log.h"

namespace mbi {
namespace {

template <typename Word>
std::optional<Word> SumWords(std::span<const uint8_t> block, std::size_t wordCount) {
  // Dividing the size instead of multiplying the count cannot overflow; for example 10 bytes hold
  // two 32-bit words, so a count of 3 gives nothing.
  if (wordCount > block.size() / sizeof(Word)) return std::nullopt;
  Word sum = 0;
  const uint8_t* bytes = block.data();
  for (std::size_t i = 0; i < wordCount; ++i, bytes += sizeof(Word)) {
    Word word = 0;
    // Byte b fills bits 8*b upward, so bytes 01 02 03 04 read as 0x04030201 whatever the host byte
    // order.
    for (std::size_t b = 0; b < sizeof(Word); ++b) word = static_cast<Word>(word | Word{bytes[b]} << (8 * b));
    sum = static_cast<Word>(sum + word);
  }
  return sum;
}

}  // namespace

std::optional<uint16_t> HLPR_Sum16(std::span<const uint8_t> block, std::size_t wordCount) {
  const std::optional<uint16_t> sum = SumWords<uint16_t>(block, wordCount);
  if (sum) klog::CoreTrace(klog::kDebug, "HLPR_Sum16: 0x%04x over %zu words", unsigned{*sum}, wordCount);
  return sum;
}

std::optional<uint32_t> HLPR_Sum32(std::span<const uint8_t> block, std::size_t wordCount) {
  const std::optional<uint32_t> sum = SumWords<uint32_t>(block, wordCount);
  if (sum) klog::CoreTrace(klog::kDebug, "HLPR_Sum32: 0x%08x over %zu words", *sum, wordCount);
  return sum;
}

}  // namespace mbi
