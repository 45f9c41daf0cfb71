// The word sums that check flash blocks: a block is good when the sum of its
// little-endian words is 0, and a writer makes it so by storing the two's
// complement of the other words' sum in a checksum field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace mbi {

// Sum of the first `wordCount` little-endian 16-bit words of `block`, modulo
// 2^16 (traced). Nothing when the block holds fewer bytes than the words need.
std::optional<uint16_t> HLPR_Sum16(std::span<const uint8_t> block, std::size_t wordCount);

// The same over 32-bit words, modulo 2^32.
std::optional<uint32_t> HLPR_Sum32(std::span<const uint8_t> block, std::size_t wordCount);

}  // namespace mbi
