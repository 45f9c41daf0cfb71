#include "formats/bios_default_area.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string_view>
#include <vector>

#include "testkit/pci_rom.h"

namespace {

constexpr int kCnaIspType = 13;

void Put(std::vector<uint8_t>& bytes, std::size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// A chain of an x86 image (4 KB) and an EFI image; the x86 image carries
// "SVID" with `svid` and the defaults marker at `marker` followed by `fill`.
std::vector<uint8_t> BootCode(uint16_t svid, std::size_t marker, uint8_t fill) {
  testkit::RomImageSpec bios = testkit::StandardBios("D01C", 8);
  bios.dataOffset = 0x80;  // bytes 28 to 33 hold "SVID" and its word
  std::vector<uint8_t> chain = testkit::RomChain({bios, testkit::Efi(0xD01C)});
  Put(chain, 28, "SVID");
  chain[32] = static_cast<uint8_t>(svid);
  chain[33] = static_cast<uint8_t>(svid >> 8);
  Put(chain, marker, "MEISP ");
  std::fill_n(chain.begin() + static_cast<std::ptrdiff_t>(marker + 6), 508, fill);
  testkit::FixRomChecksum(chain, 0);
  return chain;
}

uint8_t ByteSum(const std::vector<uint8_t>& bytes, std::size_t length) {
  return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length), 0u));
}

TEST(BiosDefaultArea, CarriesTheSubsystemVendorWordAndTheDefaultsIntoTheNewImage) {
  const std::vector<uint8_t> current = BootCode(0x1234, 0x200, 0xAB);
  std::vector<uint8_t> fresh = BootCode(0x1D6A, 0x300, 0x00);
  const std::vector<uint8_t> efiBefore(fresh.begin() + 0x1000, fresh.end());

  ASSERT_EQ(mbi::PreserveBiosDefaultArea(kCnaIspType, current, fresh), mbi::kBiosDefaultAreaKept);
  EXPECT_EQ(fresh[32], 0x34);
  EXPECT_EQ(fresh[33], 0x12);
  // 512 bytes from "ISP " of the current image land at "ISP " of the new one.
  EXPECT_TRUE(std::equal(current.begin() + 0x202, current.begin() + 0x402, fresh.begin() + 0x302));
  EXPECT_EQ(ByteSum(fresh, 0x1000), 0) << "the x86 image sums to zero again";
  EXPECT_TRUE(std::equal(efiBefore.begin(), efiBefore.end(), fresh.begin() + 0x1000)) << "EFI image untouched";
}

TEST(BiosDefaultArea, Refusals) {
  const std::vector<uint8_t> current = BootCode(0x1234, 0x200, 0xAB);
  std::vector<uint8_t> fresh = BootCode(0x1D6A, 0x300, 0x00);
  EXPECT_EQ(mbi::PreserveBiosDefaultArea(11, current, fresh), mbi::kBiosDefaultAreaFailed) << "older adapters";

  std::vector<uint8_t> zeroLength = fresh;
  zeroLength[2] = 0;
  EXPECT_EQ(mbi::PreserveBiosDefaultArea(kCnaIspType, current, zeroLength), mbi::kBiosDefaultAreaFailed);

  std::vector<uint8_t> pastTheEnd = fresh;
  pastTheEnd[2] = 0x40;  // 32 KB in a 6 KB buffer
  EXPECT_EQ(mbi::PreserveBiosDefaultArea(kCnaIspType, current, pastTheEnd), mbi::kBiosDefaultAreaFailed);

  // A marker too close to the image's end: the defaults would spill into the next image.
  std::vector<uint8_t> lateMarker = BootCode(0x1D6A, 0x0F00, 0x00);
  const std::vector<uint8_t> efiBefore(lateMarker.begin() + 0x1000, lateMarker.end());
  EXPECT_EQ(mbi::PreserveBiosDefaultArea(kCnaIspType, current, lateMarker), mbi::kBiosDefaultAreaFailed);
  EXPECT_TRUE(std::equal(efiBefore.begin(), efiBefore.end(), lateMarker.begin() + 0x1000));
}

TEST(BiosDefaultArea, ImagesWithoutTheMarkersAreOnlyReSummed) {
  std::vector<uint8_t> current(0x1000, 0xFF);  // blank flash: nothing to carry
  std::vector<uint8_t> fresh = BootCode(0x1D6A, 0x300, 0x00);
  const std::vector<uint8_t> before = fresh;
  ASSERT_EQ(mbi::PreserveBiosDefaultArea(kCnaIspType, current, fresh), mbi::kBiosDefaultAreaKept);
  EXPECT_EQ(fresh, before);
}

}  // namespace
