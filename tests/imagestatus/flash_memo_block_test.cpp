// The flash memo block: checks of signature and checksum, and the rewrite of
// a region that holds a block or none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/flash_memo_block.h"
#include "testkit/image_status.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The expected blocks below carry this time with the year written as 26, while the parsed field
// gives the year back as 2026.
const imagestatus::MemoTime kNow{2026, 3, 1, 12, 34, 56};
const std::array<uint8_t, 4> kTool = {2, 3, 0, 1};

TEST(FlashMemoBlock, ChecksOfSignatureAndChecksum) {
  const Bytes good = testkit::MemoBlockRegion({.mbiVersion = {3, 20, 5}}, 48);
  Bytes bad = good;
  // Flipping one bit of byte 20 breaks only the checksum. The checksum check answers 25 for it and
  // 29 for a length of 47, one short of the block.
  bad[20] ^= 1;
  EXPECT_EQ(imagestatus::VerifyChecksum32Bit(good, 48), 0);
  EXPECT_EQ(imagestatus::VerifyChecksum32Bit(bad, 48), 25);
  EXPECT_EQ(imagestatus::VerifyChecksum32Bit(good, 47), 29);
  EXPECT_TRUE(imagestatus::isCorrectFlashMemoBlockSignature(good, 48));
  EXPECT_TRUE(imagestatus::isCorrectFlashMemoBlockSignature(bad, 48)) << "a wrong checksum does not refuse the block";
  // An erased region and a three-byte buffer both fail the signature check.
  EXPECT_FALSE(imagestatus::isCorrectFlashMemoBlockSignature(Bytes(48, 0xFF), 48));
  EXPECT_FALSE(imagestatus::isCorrectFlashMemoBlockSignature(Bytes{'F', 'M', 'B'}, 3));
}

TEST(FlashMemoBlock, RebuiltFromErasedWithVersionsToolAndTime) {
  Bytes region(0x100, 0xFF);
  const imagestatus::ImageVersions versions{{3, 20, 5}, {1, 2, 3, 4}, 2025, 11, 7};
  // Rewriting an erased region builds a whole block from the versions, the tool and the time
  // given.
  ASSERT_EQ(imagestatus::RewriteFlashMemoBlock(region, &versions, kNow, kTool), 0);
  // Written independently: the same versions, tool and time as a fresh block.
  const Bytes expected = testkit::MemoBlockRegion({.mbiVersion = {3, 20, 5},
                                                   .ffvVersion = {1, 2, 3, 4},
                                                   .buildDate = "20251107",
                                                   .updated = {26, 3, 1, 12, 34, 56},
                                                   .toolVersion = {2, 3, 0, 1}},
                                                  0x100);
  EXPECT_EQ(region, expected);
  // Bytes 23 and 43 are left erased by a fresh block.
  EXPECT_EQ(region[23], 0xFF);
  EXPECT_EQ(region[43], 0xFF);
  const auto fields = imagestatus::ParseFlashMemoBlock(region);
  ASSERT_TRUE(fields.has_value());
  EXPECT_TRUE(fields->checksumGood);
  EXPECT_EQ(fields->ffvVersion, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(fields->toolVersion, kTool);
  EXPECT_EQ(fields->buildDate, "20251107");
}

// With null versions, the MBI version and build date already in the block are kept, while the
// update time and the checksum are rewritten.
TEST(FlashMemoBlock, ExistingBlockKeepsWhatIsNotRewritten) {
  Bytes region = testkit::MemoBlockRegion({.mbiVersion = {1, 2, 3}, .buildDate = "20240101"}, 0x80);
  // Bytes inside and past the block that the rewrite must leave alone.
  region[23] = 0x5A;
  region[0x60] = 0x11;  // past the block
  ASSERT_EQ(imagestatus::RewriteFlashMemoBlock(region, nullptr, kNow, kTool), 0);
  const auto fields = imagestatus::ParseFlashMemoBlock(region);
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->mbiVersion, (std::array<uint8_t, 3>{1, 2, 3})) << "no image versions given";
  EXPECT_EQ(fields->buildDate, "20240101");
  EXPECT_EQ(fields->updated.year, 2026);
  EXPECT_EQ(fields->updated.second, 56);
  EXPECT_TRUE(fields->checksumGood);
  EXPECT_EQ(region[23], 0x5A);
  EXPECT_EQ(region[0x60], 0x11);
}

// 47 bytes is one less than the 48-byte block. The rewrite answers 115 and leaves the buffer as it
// was, an empty buffer gets the same answer, and parsing fails.
TEST(FlashMemoBlock, ShortBufferRefusedUntouched) {
  Bytes region(47, 0xFF);
  EXPECT_EQ(imagestatus::RewriteFlashMemoBlock(region, nullptr, kNow, kTool), 115);
  EXPECT_EQ(region, Bytes(47, 0xFF));
  EXPECT_EQ(imagestatus::RewriteFlashMemoBlock({}, nullptr, kNow, kTool), 115);
  EXPECT_FALSE(imagestatus::ParseFlashMemoBlock(region).has_value());
}

}  // namespace
