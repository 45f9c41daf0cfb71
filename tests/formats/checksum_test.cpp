/*
 * Checks that HLPR_Sum16 and HLPR_Sum32 add a block's little-endian words with wraparound. They
 * return no value when the block is shorter than the requested word count, including a count so
 * large that its byte size overflows.
 */
#include "formats/checksum.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(WordSums, AddLittleEndianWordsModuloTheirWidth) {
  const std::vector<uint8_t> block = {0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(mbi::HLPR_Sum16(block, 2), uint16_t{0x0000});  // 0x8001 + 0x7FFF wraps to 0
  EXPECT_EQ(mbi::HLPR_Sum16(block, 4), uint16_t{0x0100});
  EXPECT_EQ(mbi::HLPR_Sum32(block, 2), uint32_t{0x01000000} + 0x7FFF8001u);
  EXPECT_EQ(mbi::HLPR_Sum32(block, 0), uint32_t{0});
}

TEST(WordSums, RefuseABlockShorterThanItsWords) {
  const std::vector<uint8_t> block(7, 0);
  EXPECT_EQ(mbi::HLPR_Sum16(block, 4), std::nullopt);
  EXPECT_EQ(mbi::HLPR_Sum32(block, 2), std::nullopt);
  EXPECT_EQ(mbi::HLPR_Sum16(block, SIZE_MAX), std::nullopt);
  EXPECT_EQ(mbi::HLPR_Sum32(block, 1), uint32_t{0});
}

}  // namespace
