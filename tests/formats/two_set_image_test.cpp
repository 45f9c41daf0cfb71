// The buffer steps of the KFxx and KGxx image updates: the PLDM package
// around an image, the KGxx signature region, the RISC firmware attributes
// and the KGxx component checks and combination.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "formats/two_set_image.h"
#include "formats/image_status_record.h"
#include "testkit/image_status.h"
#include "testkit/mbi.h"

namespace {

using Bytes = std::vector<uint8_t>;
using imagestatus::AdapterIdentity;

// Ids of the KGxx board the Rook images are built for, and an adapter with the same ids for the
// checks to compare against.
const testkit::MbiAdapterIds kBoard{0xD025, 0x1D6A, 0x0270};
const AdapterIdentity kAdapter{0xD025, 0, 0x1D6A, 0x0270, "KG2620"};

TEST(TwoSetImage, PldmPackageIsDetectedAndItsHeaderSizeCheckedAgainstTheFile) {
  const Bytes mbi = testkit::BuildMbi(testkit::RookMbi(kBoard));
  // Wraps the MBI behind a 0x90-byte PLDM header. A plain MBI is neither detected nor given a
  // header size.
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
    // The header size is stored low byte first at bytes 17 and 18.
    bad[17] = static_cast<uint8_t>(size);
    bad[18] = static_cast<uint8_t>(size >> 8);
    EXPECT_FALSE(imagestatus::MbiInsidePackage(bad)) << size;
  }
  // Eighteen bytes end before byte 18, so the size field itself is incomplete.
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
  // Built with a sum that does not check.
  const Bytes badSum = testkit::RookSignatureRegion({1, 2, 3}, 0x400, false);
  for (const Bytes* bad : std::vector<const Bytes*>{&noSecondTag, &lengthBeyond, &oddLength, &badSum}) {
    EXPECT_FALSE(imagestatus::ValidateRookSignatureRegion(*bad));
  }
  Bytes other(0x40, 0x11);  // not "08KS": passes unexamined
  EXPECT_TRUE(imagestatus::ValidateRookSignatureRegion(other));
  // Even two bytes, too few to hold the four-character tag, pass.
  EXPECT_TRUE(imagestatus::ValidateRookSignatureRegion(Bytes{'0', '8'}));
}

TEST(TwoSetImage, FirmwareAttributesComeFromAHeaderOfTheRightSupportWord) {
  Bytes risc = testkit::RiscFirmware({9, 1, 2}, 0x80, 0x200);
  risc[31] = 0x05;  // attribute word (big-endian)
  risc[39] = 0x03;  // extended attribute word
  uint64_t attributes = 1;
  // Asked with the header's own support word 0x80, the extended word lands above the attribute
  // word: 3 << 32 | 5.
  EXPECT_TRUE(imagestatus::GetFirmwareAttribute(risc, 0x80, attributes));
  EXPECT_EQ(attributes, (uint64_t{3} << 32) | 5);
  // A different support word still succeeds but clears the attributes to 0, overwriting the
  // earlier result.
  EXPECT_TRUE(imagestatus::GetFirmwareAttribute(risc, 0x40, attributes));
  EXPECT_EQ(attributes, 0u);
  // 119 bytes are too few for the header, so the call fails.
  EXPECT_FALSE(imagestatus::GetFirmwareAttribute(Bytes(119, 0), 0x80, attributes));
}

TEST(TwoSetImage, RookImageValidatesAndCombinesForTheAdapter) {
  const testkit::MbiSpec spec = testkit::RookMbi(kBoard);
  const Bytes mbi = testkit::BuildMbi(spec);
  // Card type looked up from the MBI's card list by the board's subsystem ids; the test needs it
  // non-negative.
  const int16_t cardType = mbi::ILT_CardTypeList_GetMyCardTypeFromCardList(mbi, kBoard.ssdid, kBoard.ssvid);
  ASSERT_GE(cardType, 0);
  for (const mbi::IltRegionEntry& entry : mbi::ReadIltRegionEntries(mbi)) {
    // Each ILT region validates with 0. Component validation and combination then return the
    // component count.
    EXPECT_EQ(imagestatus::ValidateRookImages(mbi, entry, kAdapter), 0) << std::hex << entry.regionNumber;
  }
  const int count = static_cast<int>(spec.components.size());
  EXPECT_EQ(imagestatus::ValidateRookImageComponents(mbi, cardType, kAdapter), count);
  Bytes combined = mbi;
  EXPECT_EQ(imagestatus::CombineRookImageComponentsInBuffer(mbi, combined, cardType, kAdapter), count);
}

// A region to corrupt and the result the validation must return for it.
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
    // One byte is flipped with 0x5A: byte 20 of region 0x9E, byte 33 of 0xD3 and 0x01, and byte 0
    // of the rest.
    bytes[c.region == 0x9E ? 20 : (c.region == 0xD3 || c.region == 0x01 ? 33 : 0)] ^= 0x5A;
    const Bytes mbi = testkit::BuildMbi(spec);
    const int16_t cardType = mbi::ILT_CardTypeList_GetMyCardTypeFromCardList(mbi, kBoard.ssdid, kBoard.ssvid);
    EXPECT_EQ(imagestatus::ValidateRookImageComponents(mbi, cardType, kAdapter), c.result) << std::hex << c.region;
  }
}

// ---- KFxx ----------------------------------------------------------------------

const testkit::MbiAdapterIds kTolanBoard{0xD01D, 0x1D6A, 0x0240};
// The KFxx adapter the Tolan checks compare against; its ids match kTolanBoard.
const AdapterIdentity kTolanAdapter{0xD01D, 0, 0x1D6A, 0x0240, "KF2640"};

TEST(TolanImage, SetTwoWritesTheSecondCopyOfTheRegionsThatHaveOne) {
  // Pairs of region code and the region written for set 2. Codes without a second copy, 0x67 among
  // them, map to themselves.
  const std::pair<uint16_t, uint32_t> cases[] = {{0x01, 0x02}, {0x07, 0x09}, {0x66, 0x67}, {0x9E, 0x9F}, {0xE1, 0xE5},
                                                 {0xD3, 0xD3}, {0xD1, 0xD1}, {0x14, 0x14}, {0x95, 0x95}, {0x67, 0x67}};
  for (const auto& [code, set2] : cases) {
    uint32_t region = 0;
    // Set 1 returns the code unchanged and also stores it in region.
    EXPECT_EQ(imagestatus::GetActualRegionToUpdate(code, region, 1), code);
    EXPECT_EQ(region, code);
    EXPECT_EQ(imagestatus::GetActualRegionToUpdate(code, region, 2), set2) << std::hex << code;
    EXPECT_EQ(region, set2);
  }
  // The trunking PEP firmware slot carries the code image entries use.
  std::array<uint16_t, imagestatus::kTolanSequenceSlots> sequence{};
  imagestatus::InitTolanFlashUpdateSequence(sequence, 0);
  EXPECT_NE(std::ranges::find(sequence, uint16_t{0x66}), sequence.end());
}

TEST(TolanImage, ImageValidatesAndCombinesAndABrokenComponentRejectsIt) {
  const testkit::MbiSpec spec = testkit::TolanMbi(kTolanBoard);
  const Bytes mbi = testkit::BuildMbi(spec);
  const int16_t cardType = mbi::ILT_CardTypeList_GetMyCardTypeFromCardList(mbi, kTolanBoard.ssdid, kTolanBoard.ssvid);
  ASSERT_GE(cardType, 0);
  const int count = static_cast<int>(spec.components.size());
  // Validation and combination of the unmodified image both return its component count.
  EXPECT_EQ(imagestatus::ValidateTolanImageComponents(mbi, cardType, kTolanAdapter), count);
  Bytes combined = mbi;
  EXPECT_EQ(imagestatus::CombineTolanImageComponentsInBuffer(mbi, combined, cardType, kTolanAdapter), count);

  const BrokenComponent cases[] = {{0x01, mbi::kBadRiscFirmware}, {0x07, mbi::kBadFcoeBootCode}};
  for (const BrokenComponent& c : cases) {
    testkit::MbiSpec broken = testkit::TolanMbi(kTolanBoard);
    Bytes& bytes = broken.components[testkit::ComponentIndex(broken, c.region)].bytes;
    bytes[c.region == 0x01 ? 35 : 0] ^= 0x5A;  // the ISP support word; the ROM signature
    const Bytes image = testkit::BuildMbi(broken);
    EXPECT_EQ(imagestatus::ValidateTolanImageComponents(image, cardType, kTolanAdapter), c.result) << std::hex
                                                                                                   << c.region;
  }
  // A KGxx RISC firmware (ISP support 0x80) is no KFxx firmware.
  testkit::MbiSpec kg = testkit::TolanMbi(kTolanBoard);
  kg.components[testkit::ComponentIndex(kg, 0x01)].bytes = testkit::RiscFirmware({9, 1, 2}, 0x80, 0x800);
  EXPECT_EQ(imagestatus::ValidateTolanImageComponents(testkit::BuildMbi(kg), cardType, kTolanAdapter),
            mbi::kBadRiscFirmware);
}

// Activity mask and generation of the primary (p, gP) and secondary (s, gS) status records, and
// the generations the offline update must give them, or nothing when no change is needed.
struct OfflineStatusCase {
  const char* name;
  uint8_t p;
  uint16_t gP;
  uint8_t s;
  uint16_t gS;
  std::optional<std::pair<uint16_t, uint16_t>> expected;
};

TEST(TolanImage, OfflineUpdateMakesSetOneActiveWithGenerationsThatNeverWrap) {
  // Traced from the cases: with set 2 active at 7, the primary takes 7 and the secondary drops to
  // 6. At generation 0 both stay 0 rather than going below. Equal inactive records at 5 raise the
  // primary to 6, and a higher active primary is left as it is. Equal records at 65534 restart at
  // 1 and 0 instead of passing the 16-bit limit.
  const OfflineStatusCase cases[] = {
      {"set 1 already active", 1, 4, 0, 3, std::nullopt},
      {"set 2 active", 0, 4, 1, 7, std::pair<uint16_t, uint16_t>{7, 6}},
      {"set 2 active at generation 0", 0, 0, 1, 0, std::pair<uint16_t, uint16_t>{0, 0}},
      {"both active, secondary higher", 1, 7, 1, 9, std::pair<uint16_t, uint16_t>{9, 8}},
      {"both inactive, equal", 0, 5, 0, 5, std::pair<uint16_t, uint16_t>{6, 5}},
      {"both active, primary higher", 1, 9, 1, 2, std::pair<uint16_t, uint16_t>{9, 2}},
      {"equal at the top", 1, 65534, 1, 65534, std::pair<uint16_t, uint16_t>{1, 0}},
  };
  for (const OfflineStatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes primary = testkit::StatusRecord({.mask = c.p, .generation = c.gP, .signature = testkit::kTolanStatusSignature});
    Bytes secondary =
        testkit::StatusRecord({.mask = c.s, .generation = c.gS, .signature = testkit::kTolanStatusSignature});
    const auto generations = imagestatus::TolanOfflineStatusGenerations(primary, secondary);
    ASSERT_EQ(generations.has_value(), c.expected.has_value());
    if (!generations) continue;
    EXPECT_EQ(generations->primary, c.expected->first);
    EXPECT_EQ(generations->secondary, c.expected->second);
    // After the new generations are written, both records read back valid and the primary set is
    // selected.
    ASSERT_TRUE(imagestatus::ApplyTolanStatusGenerations(primary, secondary, *generations));
    const auto p = imagestatus::ReadStatusRecord(primary, imagestatus::kTolanImageStatusSignature);
    const auto s = imagestatus::ReadStatusRecord(secondary, imagestatus::kTolanImageStatusSignature);
    EXPECT_TRUE(p.valid && s.valid);
    EXPECT_EQ(imagestatus::SelectActiveSet(p, s), imagestatus::kSetPrimary);
  }
  // A record that is not valid leaves both alone.
  const Bytes valid = testkit::StatusRecord({.mask = 0, .generation = 3, .signature = testkit::kTolanStatusSignature});
  // Built without the KFxx status signature, so it is not a valid record here.
  const Bytes kgxx = testkit::StatusRecord({.mask = 1, .generation = 3});
  EXPECT_FALSE(imagestatus::TolanOfflineStatusGenerations(valid, kgxx));
  // Sixteen 0xFF bytes are not a valid record either, here in the primary position.
  EXPECT_FALSE(imagestatus::TolanOfflineStatusGenerations(Bytes(16, 0xFF), valid));
}

}  // namespace
