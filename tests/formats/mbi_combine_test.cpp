/*
 * Tests three image-building steps on MBI files made by testkit. The first combines every
 * component of the card type into an update buffer under a time-stamped ILT whose 16-bit words sum
 * to zero. The second refuses a component placed over the table or past the image, and the third
 * cuts one ILT region into a region-sized buffer filled out with 0xFF. Each file is built from an
 * OrinMbi spec, so component offsets come from MbiComponentOffsets rather than fixed numbers.
 */
#include "formats/mbi_combine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "formats/checksum.h"
#include "formats/ilt.h"
#include "testkit/mbi.h"

namespace {

constexpr testkit::MbiAdapterIds kOrin{0xD013, 0x1D6A, 0x0242};
const mbi::BootCodeOwner kOwner{0x1D6A, 0x0242, "CNA-Test"};

// A fixed broken-down time. tm_year counts from 1900, so the stamped table reads back year 2026.
std::tm Noon() {
  std::tm now{};
  now.tm_year = 126;
  now.tm_mon = 11;
  now.tm_mday = 13;
  now.tm_hour = 12;
  return now;
}

// Returns the first ILT entry for the region. When none exists it records a test failure and
// returns an empty entry, so the test can go on.
mbi::IltRegionEntry EntryOf(const std::vector<uint8_t>& file, uint16_t region) {
  for (const mbi::IltRegionEntry& entry : mbi::ReadIltRegionEntries(file)) {
    if (entry.regionNumber == region) return entry;
  }
  ADD_FAILURE() << "no entry of region " << region;
  return {};
}

TEST(MbiCombine, EveryComponentOfTheCardTypeAtItsOffsetUnderTheTimeStampedTable) {
  const testkit::MbiSpec spec = testkit::OrinMbi(kOrin, 0x58);
  const std::vector<uint8_t> file = testkit::BuildMbi(spec);
  std::vector<uint8_t> update(file.size(), 0);

  EXPECT_EQ(mbi::CombineOrinImageComponentsInBuffer(update, file, 8, 1, kOwner, Noon()), 8);
  const std::vector<std::size_t> offsets = testkit::MbiComponentOffsets(spec);
  const std::size_t crbinit = testkit::ComponentIndex(spec, 0x70);
  EXPECT_TRUE(std::equal(spec.components[crbinit].bytes.begin(), spec.components[crbinit].bytes.end(),
                         update.begin() + static_cast<std::ptrdiff_t>(offsets[crbinit])));
  const uint16_t tableLength = mbi::ReadIltHeader(update)->tableLength;
  // tableLength is in bytes, so halving it sums each 16-bit word of the table.
  EXPECT_EQ(mbi::HLPR_Sum16(update, tableLength / 2), 0);
  EXPECT_EQ(mbi::ReadIltTimestamp(update)->year, 2026);
  // The boot code carries the adapter's subsystem ids now.
  const std::size_t boot = offsets[testkit::ComponentIndex(spec, 0x07)];
  EXPECT_NE(std::vector<uint8_t>(update.begin() + static_cast<std::ptrdiff_t>(boot),
                                 update.begin() + static_cast<std::ptrdiff_t>(boot + 0x200)),
            std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(boot),
                                 file.begin() + static_cast<std::ptrdiff_t>(boot + 0x200)));
}

TEST(MbiCombine, AComponentOutsideTheImageOrOverTheTableIsRefused) {
  // 0x10 puts the component over the table at the file's start; 0x7FFFFFF0 puts it far past the
  // image's end.
  for (std::optional<uint32_t> offset : {std::optional<uint32_t>(0x10), std::optional<uint32_t>(0x7FFFFFF0)}) {
    testkit::MbiSpec spec = testkit::OrinMbi(kOrin, 0x58);
    spec.components[testkit::ComponentIndex(spec, 0x72)].offset = offset;
    const std::vector<uint8_t> file = testkit::BuildMbi(spec);
    std::vector<uint8_t> update(file.size(), 0);
    EXPECT_EQ(mbi::CombineOrinImageComponentsInBuffer(update, file, 8, 1, kOwner, Noon()), mbi::kCombineOutsideImage)
        << *offset;
  }
}

TEST(MbiCombine, RegionBuffers) {
  testkit::MbiSpec spec = testkit::OrinMbi(kOrin, 0x54);
  std::vector<uint8_t> firmware = testkit::CnaFirmware({}, 0x1000);
  // The component is 0x1800 bytes: 0x1000 of firmware, then 0x800 of 0xFF padding, which
  // kCutPadding may drop but not the data before it.
  firmware.resize(0x1800, 0xFF);  // padded past its length
  spec.components[testkit::ComponentIndex(spec, 0x74)].bytes = firmware;
  const std::vector<uint8_t> file = testkit::BuildMbi(spec);
  const uint16_t tableLength = mbi::ReadIltHeader(file)->tableLength;
  const mbi::IltRegionEntry boot = EntryOf(file, 0x07);
  const mbi::IltRegionEntry fw = EntryOf(file, 0x74);
  const mbi::IltRegionEntry crbinit = EntryOf(file, 0x70);
  mbi::IltRegionEntry beyond = crbinit;
  // Same offset as the crbinit entry but with the whole file's length, so it ends past the file.
  beyond.length = static_cast<uint32_t>(file.size());

  struct Case {
    const char* name;
    mbi::IltRegionEntry entry;
    uint32_t regionSize;
    bool table;
    mbi::OversizeRule rule;
    int status;
    std::size_t kept;  // bytes before the 0xFF fill
  };
  // For boot code with its table, the buffer holds the region's bytes, then the table copied from
  // the file's start, then 0xFF. One byte less room than both need is refused.
  const Case cases[] = {
      {"boot code and its table", boot, 0x10000, true, mbi::OversizeRule::kRefuse, mbi::kRegionBufferOk,
       boot.length + tableLength},
      {"boot code whose table does not fit", boot, boot.length + tableLength - 1, true, mbi::OversizeRule::kRefuse,
       mbi::kRegionBufferTooLarge, 0},
      {"firmware padding cut", fw, 0x1000, false, mbi::OversizeRule::kCutPadding, mbi::kRegionBufferOk, 0x1000},
      {"firmware data never cut", fw, 0xFFF, false, mbi::OversizeRule::kCutPadding, mbi::kRegionBufferTooLarge, 0},
      {"larger and refused", fw, 0x1000, false, mbi::OversizeRule::kRefuse, mbi::kRegionBufferTooLarge, 0},
      {"outside the image", beyond, 0x100000, false, mbi::OversizeRule::kRefuse, mbi::kRegionBufferOutsideImage, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> region;
    EXPECT_EQ(mbi::BuildCnaRegionBuffer(file, c.entry, c.regionSize, c.table, c.rule, region), c.status);
    if (c.status != mbi::kRegionBufferOk) continue;
    ASSERT_EQ(region.size(), c.regionSize);
    // Compares only up to kept bytes, since the cut firmware keeps 0x1000 of its 0x1800-byte
    // entry.
    EXPECT_TRUE(std::equal(region.begin(), region.begin() + std::min<std::ptrdiff_t>(c.entry.length, c.kept),
                           file.begin() + c.entry.offset));
    if (c.table) {
      EXPECT_TRUE(std::equal(region.begin() + c.entry.length, region.begin() + static_cast<std::ptrdiff_t>(c.kept),
                             file.begin()));
    }
    EXPECT_TRUE(std::all_of(region.begin() + static_cast<std::ptrdiff_t>(c.kept), region.end(),
                            [](uint8_t b) { return b == 0xFF; }));
  }
}

}  // namespace
