// The buffer steps of the KFxx and KGxx image updates: the PLDM package
// around an image, the KGxx signature region, the RISC firmware attributes
// and the KGxx component checks and combination.
#include <gtest/gtest.h>

#include <vector>

#include "formats/two_set_image.h"
#include "testkit/mbi.h"

namespace {

using Bytes = std::vector<uint8_t>;
using imagestatus::AdapterIdentity;

const testkit::MbiAdapterIds kBoard{0xD025, 0x1D6A, 0x0270};
const AdapterIdentity kAdapter{0xD025, 0, 0x1D6A, 0x0270, "KG2620"};

TEST(TwoSetImage, PldmPackageIsDetectedAndItsHeaderSizeCheckedAgainstTheFile) {
  const Bytes mbi = testkit::BuildMbi(testkit::RookMbi(kBoard));
  const Bytes package = testkit::PldmPackage(mbi, 0x90);
  EXPECT_EQ(imagestatus::CoreIsPLDMFwImage(package), 1);
  EXPECT_EQ(imagestatus::CoreGetPLDMFwImageHeaderSize(package), 0x90);
  EXPECT_EQ(imagestatus::CoreIsPLDMFwImage(mbi), 0);
  EXPECT_EQ(imagestatus::CoreGetPLDMFwImageHeaderSize(mbi), 0);
  const auto inside = imagestatus::MbiInsidePackage(package);
  ASSERT_TRUE(inside);
  EXPECT_TRUE(std::equal(inside->begin(), inside->end(), mbi.begin(), mbi.end()));
  // A header size reaching the end of the file, or shorter than its own fields.
  for (uint16_t size : {uint16_t{0}, uint16_t{18}, static_cast<uint16_t>(package.size())}) {
    Bytes bad = package;
    bad[17] = static_cast<uint8_t>(size);
    bad[18] = static_cast<uint8_t>(size >> 8);
    EXPECT_FALSE(imagestatus::MbiInsidePackage(bad)) << size;
  }
  const Bytes truncated(package.begin(), package.begin() + 18);
  EXPECT_FALSE(imagestatus::MbiInsidePackage(truncated));
}

TEST(TwoSetImage, SignatureRegionChecks) {
  const Bytes good = testkit::RookSignatureRegion({1, 2, 3});
  EXPECT_TRUE(imagestatus::ValidateRookSignatureRegion(good));
  Bytes noSecondTag = good;
  noSecondTag[388] = 'X';
  Bytes lengthBeyond = good;
  lengthBeyond[13] = 0x40;  // 0x4000 + size: past the component
  Bytes oddLength = good;
  oddLength[12] = 0x02;
  const Bytes badSum = testkit::RookSignatureRegion({1, 2, 3}, 0x400, false);
  for (const Bytes* bad : std::vector<const Bytes*>{&noSecondTag, &lengthBeyond, &oddLength, &badSum}) {
    EXPECT_FALSE(imagestatus::ValidateRookSignatureRegion(*bad));
  }
  Bytes other(0x40, 0x11);  // not "08KS": passes unexamined
  EXPECT_TRUE(imagestatus::ValidateRookSignatureRegion(other));
  EXPECT_TRUE(imagestatus::ValidateRookSignatureRegion(Bytes{'0', '8'}));
}

TEST(TwoSetImage, FirmwareAttributesComeFromAHeaderOfTheRightSupportWord) {
  Bytes risc = testkit::RiscFirmware({9, 1, 2}, 0x80, 0x200);
  risc[31] = 0x05;  // attribute word (big-endian)
  risc[39] = 0x03;  // extended attribute word
  uint64_t attributes = 1;
  EXPECT_TRUE(imagestatus::GetFirmwareAttribute(risc, 0x80, attributes));
  EXPECT_EQ(attributes, (uint64_t{3} << 32) | 5);
  EXPECT_TRUE(imagestatus::GetFirmwareAttribute(risc, 0x40, attributes));
  EXPECT_EQ(attributes, 0u);
  EXPECT_FALSE(imagestatus::GetFirmwareAttribute(Bytes(119, 0), 0x80, attributes));
}

TEST(TwoSetImage, RookImageValidatesAndCombinesForTheAdapter) {
  const testkit::MbiSpec spec = testkit::RookMbi(kBoard);
  const Bytes mbi = testkit::BuildMbi(spec);
  const int16_t cardType = mbi::ILT_CardTypeList_GetMyCardTypeFromCardList(mbi, kBoard.ssdid, kBoard.ssvid);
  ASSERT_GE(cardType, 0);
  for (const mbi::IltRegionEntry& entry : mbi::ReadIltRegionEntries(mbi)) {
    EXPECT_EQ(imagestatus::ValidateRookImages(mbi, entry, kAdapter), 0) << std::hex << entry.regionNumber;
  }
  const int count = static_cast<int>(spec.components.size());
  EXPECT_EQ(imagestatus::ValidateRookImageComponents(mbi, cardType, kAdapter), count);
  Bytes combined = mbi;
  EXPECT_EQ(imagestatus::CombineRookImageComponentsInBuffer(mbi, combined, cardType, kAdapter), count);
}

struct BrokenComponent {
  uint16_t region;
  int result;
};

TEST(TwoSetImage, ABrokenComponentRejectsTheImage) {
  const BrokenComponent cases[] = {{0x9E, imagestatus::kRookBadSignature}, {0xCF, imagestatus::kRookBadPepBoardConfig},
                                   {0x13, imagestatus::kRookBadPreloadArea}, {0xBA, imagestatus::kRookBadFcBoardConfig},
                                   {0xD3, imagestatus::kRookBadMpiFirmware}, {0x01, mbi::kBadRiscFirmware}};
  for (const BrokenComponent& c : cases) {
    testkit::MbiSpec spec = testkit::RookMbi(kBoard);
    Bytes& bytes = spec.components[testkit::ComponentIndex(spec, c.region)].bytes;
    bytes[c.region == 0x9E ? 20 : (c.region == 0xD3 || c.region == 0x01 ? 33 : 0)] ^= 0x5A;
    const Bytes mbi = testkit::BuildMbi(spec);
    const int16_t cardType = mbi::ILT_CardTypeList_GetMyCardTypeFromCardList(mbi, kBoard.ssdid, kBoard.ssvid);
    EXPECT_EQ(imagestatus::ValidateRookImageComponents(mbi, cardType, kAdapter), c.result) << std::hex << c.region;
  }
}

}  // namespace
