// The fix-ups that personalise board configuration blocks taken from an
// image, and the carry-over of the running FC board configuration's settings.
#include <gtest/gtest.h>

#include <vector>

#include "formats/board_config_file.h"
#include "sdm/sdm_api.h"
#include "testkit/board_config.h"

namespace {

// The ids each call writes into a block. Both are nonzero, because a zero id makes the preload and
// FC calls return kFixupNoIds.
constexpr uint16_t kSsvid = 0x1D6A;
constexpr uint16_t kSsdid = 0x0260;
// Offset of the serdes sub-block in an FC board config block. The main block's words are summed up
// to this offset, and the sub-block carries its own 0x40-byte sum.
constexpr std::size_t kSerdes = 0x1200;

// ReadLe16's result is dereferenced without a check, so callers pass only offsets that lie inside
// the block.
uint16_t Le16(const std::vector<uint8_t>& block, std::size_t offset) { return *sdm::ReadLe16(block, offset); }

std::vector<uint8_t> HeaderBlock(uint32_t signature, std::size_t dataBytes = 0x200, std::size_t size = 0x400) {
  return testkit::HeaderBlock(signature, {1, 2, 3, 4}, 0, 0, dataBytes).Bytes(size, 0xFF);
}

std::vector<uint8_t> FbcBlock() { return testkit::FcBoardConfigFile({3, 1, 0, 0}, 0, 0).Bytes(0x2000, 0xFF); }

// The ids land at 16 and 18 in vendor, device order, and again at 264 and 266 in device, vendor
// order. The 0x200 data bytes must then sum to zero as 16-bit words.
TEST(PepBlockFixup, WritesTheIdsTwiceAndMakesTheDataSumToZero) {
  std::vector<uint8_t> block = HeaderBlock(boardcfg::kPepKgxxSignature);
  ASSERT_EQ(boardcfg::UpdatePEPBrdCfgBuffer(block, kSsvid, kSsdid), 0);
  EXPECT_EQ(Le16(block, 16), kSsvid);
  EXPECT_EQ(Le16(block, 18), kSsdid);
  EXPECT_EQ(Le16(block, 264), kSsdid);
  EXPECT_EQ(Le16(block, 266), kSsvid);
  EXPECT_TRUE(boardcfg::WordsSumToZero(block, 0x200));
}

// Three blocks are refused: one with the plain PEP signature instead of the KGxx one, one whose
// length field at 12 claims more data than the block holds, and one cut to 260 bytes, short of the
// second id pair at 264.
TEST(PepBlockFixup, RefusesABlockItCannotTrust) {
  std::vector<uint8_t> beyond = testkit::HeaderBlock(boardcfg::kPepKgxxSignature, {}, 0, 0, 0x200)
                                    .SetValue(12, 0x1000)  // 16 KB of data in a 1 KB block
                                    .Bytes(0x400);
  std::vector<uint8_t> cut = HeaderBlock(boardcfg::kPepKgxxSignature);
  cut.resize(260);
  const std::vector<uint8_t> refused[] = {HeaderBlock(boardcfg::kPepSignature), beyond, cut};
  for (const std::vector<uint8_t>& original : refused) {
    // The call works on a copy, so comparing it with the original shows that the refusal wrote
    // nothing.
    std::vector<uint8_t> block = original;
    EXPECT_EQ(boardcfg::UpdatePEPBrdCfgBuffer(block, kSsvid, kSsdid), boardcfg::kFixupInvalidBlock);
    EXPECT_EQ(block, original);
  }
}

TEST(PreloadBlockFixup, ValidatesThenPersonalises) {
  std::vector<uint8_t> block = HeaderBlock(boardcfg::kFwaKgxxSignature);
  ASSERT_EQ(boardcfg::UpdateFWAPreloadBuffer(block, kSsvid, kSsdid), 0);
  EXPECT_EQ(Le16(block, 16), kSsvid);
  EXPECT_EQ(Le16(block, 18), kSsdid);
  EXPECT_TRUE(boardcfg::WordsSumToZero(block, 0x200));
  // Bytes after the data do not take part in the sum.
  EXPECT_EQ(block[0x300], 0xFF);

  std::vector<uint8_t> noIds = HeaderBlock(boardcfg::kFwaKgxxSignature);
  EXPECT_EQ(boardcfg::UpdateFWAPreloadBuffer(noIds, 0, 0), boardcfg::kFixupNoIds);
  std::vector<uint8_t> damaged = HeaderBlock(boardcfg::kFwaKgxxSignature);
  // This byte lies inside the 0x200 summed data bytes, so the block fails validation before any id
  // is written.
  damaged[0x100] ^= 0x40;
  const std::vector<uint8_t> original = damaged;
  EXPECT_EQ(boardcfg::UpdateFWAPreloadBuffer(damaged, kSsvid, kSsdid), boardcfg::kFixupInvalidBlock);
  EXPECT_EQ(damaged, original);
  // A PEP-signed block is not a preload block, so the preload call refuses it.
  std::vector<uint8_t> pep = HeaderBlock(boardcfg::kPepKgxxSignature);
  EXPECT_EQ(boardcfg::UpdateFWAPreloadBuffer(pep, kSsvid, kSsdid), boardcfg::kFixupInvalidBlock);
}

TEST(FcBlockFixup, PersonalisesTheBlockAndItsSerdesSubBlock) {
  std::vector<uint8_t> block = FbcBlock();
  ASSERT_EQ(boardcfg::UpdateFBCBuffer(block, kSsvid, kSsdid), 0);
  // The same ids must appear in the header at 0 and in the sub-block's header at kSerdes.
  for (std::size_t base : {std::size_t{0}, kSerdes}) {
    EXPECT_EQ(Le16(block, base + 16), kSsvid);
    EXPECT_EQ(Le16(block, base + 18), kSsdid);
  }
  EXPECT_TRUE(boardcfg::WordsSumToZero(block, kSerdes));
  EXPECT_TRUE(boardcfg::WordsSumToZero(std::span<const uint8_t>(block).subspan(kSerdes), 0x40));
}

TEST(FcBlockFixup, ARefusedBlockIsLeftAsItWas) {
  std::vector<uint8_t> badSerdes = FbcBlock();
  // The flipped byte lies within the sub-block's 0x40 summed bytes, so only the sub-block's sum
  // breaks.
  badSerdes[kSerdes + 0x20] ^= 1;
  std::vector<uint8_t> badHeader = FbcBlock();
  badHeader[0x100] ^= 1;
  std::vector<uint8_t> noSerdes = FbcBlock();
  // Cut to 8 bytes past kSerdes, the block no longer holds the sub-block's 0x40 bytes.
  noSerdes.resize(kSerdes + 8);
  for (const std::vector<uint8_t>& original : {badSerdes, badHeader, noSerdes}) {
    std::vector<uint8_t> block = original;
    EXPECT_EQ(boardcfg::UpdateFBCBuffer(block, kSsvid, kSsdid), boardcfg::kFixupInvalidBlock);
    EXPECT_EQ(block, original);
  }
  std::vector<uint8_t> block = FbcBlock();
  // A single zero id, here the device id, is enough for kFixupNoIds.
  EXPECT_EQ(boardcfg::UpdateFBCBuffer(block, kSsvid, 0), boardcfg::kFixupNoIds);
}

// The running copy's own settings: poll time 45, poll disabled, port BBCR
// 2, 3, 4, 5, FEC off on every port.
std::vector<uint8_t> RunningFbc() {
  testkit::DataFileBuilder file = testkit::FcBoardConfigFile({3, 0, 0, 0}, kSsvid, kSsdid);
  file.SetValue(0x1C0, 45).SetValue(0x1C1, 0x00);
  // Port settings sit 0x3C0 bytes apart, so port 3's BBCR is at 0x332 + 3 * 0x3C0 = 0xE72. Ports 0
  // to 3 get the values 2 to 5.
  for (std::size_t port = 0; port < 4; ++port) {
    file.SetValue(0x332 + port * 0x3C0, static_cast<uint32_t>(port + 2)).SetValue(0x336 + port * 0x3C0, 0);
  }
  return file.Seal(8, 0, kSerdes).Bytes(0x2000, 0xFF);
}

TEST(FcSettingsCarryOver, KeepsTheRunningCopysSettings) {
  std::vector<uint8_t> next = FbcBlock();
  // The running copy holds 0x00 at 0x1C1 and 0 at 0x336. The expected results are therefore 0x81
  // -> 0x80 (bit 0 from the running copy) and 0x43 -> 0x41 (bit 1 from it), and the new block's
  // other set bits stay.
  next[0x1C1] = 0x81;  // only bit 0 belongs to the adapter
  next[0x336] = 0x43;  // only bit 1
  ASSERT_EQ(boardcfg::CorePreserveFCBrdCfgData(27, kSsvid, kSsdid, RunningFbc(), next), 0);
  EXPECT_EQ(next[0x1C0], 45);
  EXPECT_EQ(next[0x1C1], 0x80);
  EXPECT_EQ(next[0x336], 0x41);
  for (std::size_t port = 0; port < 4; ++port) EXPECT_EQ(next[0x332 + port * 0x3C0], port + 2);
  // The new block started with zero ids, so the carry-over writes the ids too and leaves the words
  // up to kSerdes summing to zero.
  EXPECT_EQ(Le16(next, 16), kSsvid);
  EXPECT_EQ(Le16(next, 18), kSsdid);
  EXPECT_TRUE(boardcfg::WordsSumToZero(next, kSerdes));
}

// A blank all-0xFF or damaged running copy is not an error. The call still returns 0, and the new
// block keeps its own poll time of 30 and port 0 BBCR of 8.
TEST(FcSettingsCarryOver, NothingIsCarriedFromABlankOrDamagedCopy) {
  std::vector<uint8_t> damaged = RunningFbc();
  // One flipped bit at 0x40 is enough for the running copy to be rejected as a source.
  damaged[0x40] ^= 1;
  const std::vector<uint8_t> sources[] = {std::vector<uint8_t>(0x2000, 0xFF), damaged};
  for (const std::vector<uint8_t>& current : sources) {
    std::vector<uint8_t> next = FbcBlock();
    ASSERT_EQ(boardcfg::CorePreserveFCBrdCfgData(25, kSsvid, kSsdid, current, next), 0);
    EXPECT_EQ(next[0x1C0], 30);  // the new block's own setting
    EXPECT_EQ(next[0x332], 8);
    EXPECT_TRUE(boardcfg::WordsSumToZero(next, kSerdes));
  }
}

// Each of these returns -1: a first argument of 24, an empty running copy, a target that is a PEP
// header rather than an FC block, and a target whose length field at 12 claims more than its
// 0x2000 bytes.
TEST(FcSettingsCarryOver, Refusals) {
  std::vector<uint8_t> next = FbcBlock();
  EXPECT_EQ(boardcfg::CorePreserveFCBrdCfgData(24, kSsvid, kSsdid, RunningFbc(), next), -1);
  // An empty running copy is refused, whereas the 0x2000-byte blank one above is accepted and
  // simply carries nothing.
  EXPECT_EQ(boardcfg::CorePreserveFCBrdCfgData(27, kSsvid, kSsdid, {}, next), -1);
  std::vector<uint8_t> wrong = HeaderBlock(boardcfg::kPepKgxxSignature, 0x200, 0x2000);
  EXPECT_EQ(boardcfg::CorePreserveFCBrdCfgData(27, kSsvid, kSsdid, RunningFbc(), wrong), -1);
  std::vector<uint8_t> beyond = testkit::FcBoardConfigFile({3, 0, 0, 0}, 0, 0).SetValue(12, 0x10000).Bytes(0x2000);
  EXPECT_EQ(boardcfg::CorePreserveFCBrdCfgData(27, kSsvid, kSsdid, RunningFbc(), beyond), -1);
}

}  // namespace
