/*
 * Tests the chip tables and the board predicates. It checks how a device id maps to an ISP type
 * and a family name, that every row of ChipTypeTable agrees with the lookup functions, how chip
 * names are formatted, and where the type-range predicates change value. It also checks a set of
 * predicates keyed on subsystem device and vendor ids. Each predicate case is stored as a lambda,
 * so functions with different signatures share one parameterised test named through CaseName. The
 * last test routes klog into a scratch directory to compare the exact debug lines those predicates
 * print.
 */
#include "formats/chip_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "scratch.h"

namespace {

using testing::HasSubstr;

// One device id, the ISP type it must map to, and the family name that type must give.
struct IspCase {
  uint16_t deviceId;
  int ispType;
  const char* family;
};

// Labels each case by its device id in hex.
void PrintTo(const IspCase& c, std::ostream* os) { *os << std::hex << c.deviceId; }

// Several ids share one type, and ids without a table row, such as 0x0000, 0xFFFF and 0xD018, all
// map to type 12 with family KDxx.
constexpr IspCase kIspCases[] = {
    {0xD02E, 0, "KLxx"},  {0xD001, 1, "KAxx"},  {0xD005, 5, "KBxx"},  {0xD009, 7, "KJxx"},
    {0xD00D, 8, "KHxx"},  {0xD00B, 11, "KCxx"}, {0xD00F, 12, "KDxx"}, {0xD00C, 12, "KDxx"},
    {0xD018, 12, "KDxx"}, {0xD01A, 12, "KDxx"}, {0x0000, 12, "KDxx"}, {0xFFFF, 12, "KDxx"},
    {0xD010, 13, "NExx"}, {0xD02D, 14, "NAxx"}, {0xD02F, 19, "NCxx"}, {0xD016, 21, "NDxx"},
    {0xD031, 21, "NDxx"}, {0xD030, 23, "NDxx"}, {0xD032, 24, "KExx"}, {0xD01D, 25, "KFxx"},
    {0xD034, 25, "KFxx"}, {0xD01B, 26, "NExx"}, {0xD025, 27, "KGxx"}, {0xD035, 27, "KGxx"},
};

class IspTypeTest : public testing::TestWithParam<IspCase> {};

TEST_P(IspTypeTest, ClassifiesTheDeviceId) {
  const IspCase& c = GetParam();
  EXPECT_EQ(inventory::GetIspType(c.deviceId), c.ispType);
  EXPECT_STREQ(inventory::GetChipFamily(c.ispType), c.family);
}

INSTANTIATE_TEST_SUITE_P(Table, IspTypeTest, testing::ValuesIn(kIspCases));

// Walks the whole table. Device ids must be unique. Each row's chip code must equal ChipNameUpper
// without its ISP prefix, and each row's family must agree with GetChipFamily for its type. A set
// of 28 distinct ints with minimum 0 and maximum 27 can only be 0 through 27, so the types cover
// that range with no gap. Type 28 has an empty family name, and 0xD018 has no row even though
// GetIspType still maps it.
TEST(ChipTableTest, RowsAreConsistent) {
  std::set<uint16_t> deviceIds;
  std::set<int> ispTypes;
  for (const inventory::ChipTypeRow& row : inventory::ChipTypeTable()) {
    EXPECT_TRUE(deviceIds.insert(row.deviceId).second) << std::hex << row.deviceId;
    EXPECT_EQ("ISP" + std::string(row.chipCode), inventory::ChipNameUpper(row.deviceId));
    EXPECT_STREQ(row.family, inventory::GetChipFamily(row.ispType));
    ispTypes.insert(row.ispType);
  }
  EXPECT_EQ(ispTypes.size(), 28u);
  EXPECT_EQ(*ispTypes.begin(), 0);
  EXPECT_EQ(*ispTypes.rbegin(), 27);
  EXPECT_EQ(inventory::FindChipType(0xD018), nullptr);
  EXPECT_STREQ(inventory::GetChipFamily(28), "");
}

// A name is ISP followed by four zero-padded hex digits, so 0x0A1 gives ISP00A1; the two forms
// differ only in the case of the digits.
TEST(ChipTableTest, ChipNames) {
  EXPECT_EQ(inventory::ChipNameLower(0xD02E), "ISPd02e");
  EXPECT_EQ(inventory::ChipNameUpper(0xD02E), "ISPD02E");
  EXPECT_EQ(inventory::ChipNameUpper(0x0A1), "ISP00A1");
}

// Each pair of calls puts one argument on each side of the point where a predicate changes value.
// First-generation FC is true at 7 and false at 8; VPD serial numbers start at 8; CNA is true at
// 13 and 23 but false at 12 and 24; ENode MAC starts at 15. Image-status flash is true for 25 and
// 27 but not for 26. The device-id predicates need not follow the type, since 0xD010 maps to type
// 13 yet is rejected.
TEST(ChipTableTest, FamilyGroupBoundaries) {
  EXPECT_TRUE(inventory::IsFirstGenerationFc(7));
  EXPECT_FALSE(inventory::IsFirstGenerationFc(8));
  EXPECT_FALSE(inventory::HasVpdSerialNumber(7));
  EXPECT_TRUE(inventory::HasVpdSerialNumber(8));
  EXPECT_FALSE(inventory::IsCnaIspType(12));
  EXPECT_TRUE(inventory::IsCnaIspType(13));
  EXPECT_TRUE(inventory::IsCnaIspType(23));
  EXPECT_FALSE(inventory::IsCnaIspType(24));
  EXPECT_FALSE(inventory::CarriesEnodeMacAddress(14));
  EXPECT_TRUE(inventory::CarriesEnodeMacAddress(15));
  EXPECT_TRUE(inventory::IsImageStatusFlashType(25));
  EXPECT_FALSE(inventory::IsImageStatusFlashType(26));
  EXPECT_TRUE(inventory::IsImageStatusFlashType(27));
  EXPECT_TRUE(inventory::IsCnaChipDeviceId(0xD02D));
  EXPECT_TRUE(inventory::IsCnaChipDeviceId(0xD030));
  EXPECT_FALSE(inventory::IsCnaChipDeviceId(0xD010));  // the first CNA chip has no ENode MAC here
  EXPECT_TRUE(inventory::IsNcxxCnaDeviceId(0xD02F));
  EXPECT_FALSE(inventory::IsNcxxCnaDeviceId(0xD011));
}

// Wraps one predicate call in a lambda, so predicates with different argument lists and return
// types fit one parameter list; the result is compared as an int.
struct PredicateCase {
  const char* name;
  std::function<int()> call;
  int expected;
};

void PrintTo(const PredicateCase& c, std::ostream* os) { *os << c.name; }

// Most groups pair a matching call with one that keeps the board id but changes the vendor id, or
// the reverse, which shows each predicate needs both ids to match. For example, board 0x0118 gives
// class 3 with one vendor but 0 with 0x1014. int{} converts the bool from IsD023BoardLimitedTo16G
// so every lambda returns int.
std::vector<PredicateCase> PredicateCases() {
  using namespace inventory;
  return {
      {"SingleBiosDell", [] { return IsSingleBiosChipBoard(0x0170, 0x1028); }, 12},
      {"SingleBiosIbm", [] { return IsSingleBiosChipBoard(0x027D, 0x1014); }, 12},
      {"SingleBiosOther1749", [] { return IsSingleBiosChipBoard(0x0102, 0x1749); }, 12},
      {"SingleBiosWrongVendor", [] { return IsSingleBiosChipBoard(0x0170, 0x1D6A); }, 0},
      {"PortClassIbm", [] { return GetOemPortClass(0x02FB, 0x1014); }, 1},
      {"PortClassIntel", [] { return GetOemPortClass(0x34A0, 0x8086); }, 1},
      {"PortClassWrongVendor", [] { return GetOemPortClass(0x027D, 0x103C); }, 0},
      {"PortClassDell", [] { return GetOemPortClass(0x0170, 0x1028); }, 2},
      {"PortClassIntel2", [] { return GetOemPortClass(0x34BC, 0x8086); }, 2},
      {"PortClassListA", [] { return GetOemPortClass(0x0118, 0x1D6A); }, 3},
      {"PortClassListAOtherVendor", [] { return GetOemPortClass(0x0118, 0x1014); }, 0},
      {"PortClassHp", [] { return GetOemPortClass(0x7041, 0x103C); }, 3},
      {"PortClassCompaq", [] { return GetOemPortClass(0x0109, 0x0E11); }, 3},
      {"PortClassOrdinary", [] { return GetOemPortClass(0x0170, 0x1D6A); }, 0},
      {"Sun2G4G", [] { return GetSunBoardType(0x012C, 0x1D6A); }, 1},
      {"Sun8G", [] { return GetSunBoardType(0x0140, 0x1D6A); }, 2},
      {"SunOtherVendor", [] { return GetSunBoardType(0x0140, 0x103C); }, 0},
      {"EdcNaxx", [] { return isEDCUpdateSupported(14, 0x0160, 0x1D6A); }, 1},
      {"EdcNbxx", [] { return isEDCUpdateSupported(15, 0x0169, 0x1D6A); }, 1},
      {"EdcOtherChip", [] { return isEDCUpdateSupported(16, 0x0160, 0x1D6A); }, 0},
      {"EdcOtherBoard", [] { return isEDCUpdateSupported(15, 0x0170, 0x1D6A); }, 0},
      {"Tolan16G", [] { return isTolan16GHBA(0xD023, 0x0240, 0x1D6A); }, 1},
      {"Tolan16GOtherChip", [] { return isTolan16GHBA(0xD021, 0x0240, 0x1D6A); }, 0},
      {"Tolan16GOtherVendor", [] { return isTolan16GHBA(0xD01D, 0x0240, 0x103C); }, 0},
      {"D01DNot16G", [] { return IsD01DBoardOtherThan16G(0xD01D, 0x0290, 0x1D6A); }, 1},
      {"D01D16G", [] { return IsD01DBoardOtherThan16G(0xD01D, 0x024D, 0x1D6A); }, 0},
      {"D01ENot16G", [] { return IsD01DBoardOtherThan16G(0xD01E, 0x0290, 0x1D6A); }, 0},
      {"VavodozEarlyChip", [] { return isVavodozFeatureUnSupportedAdapters(20, 0, 0); }, 1},
      {"VavodozListF", [] { return isVavodozFeatureUnSupportedAdapters(25, 0x0283, 0x1D6A); }, 1},
      {"VavodozHp", [] { return isVavodozFeatureUnSupportedAdapters(21, 0x1939, 0x103C); }, 1},
      {"VavodozHpIdOtherVendor",
       [] { return isVavodozFeatureUnSupportedAdapters(27, 0x1939, 0x1D6A); }, 0},
      {"VavodozSupported", [] { return isVavodozFeatureUnSupportedAdapters(21, 0x0240, 0x1D6A); },
       0},
      {"D023Hpe", [] { return int{IsD023BoardLimitedTo16G(0x02BC, 0x1590)}; }, 1},
      {"D023HpeIdOtherVendor", [] { return int{IsD023BoardLimitedTo16G(0x02BC, 0x1D6A)}; }, 0},
      {"D023ListG", [] { return int{IsD023BoardLimitedTo16G(0x029F, 0x1D6A)}; }, 1},
      {"D023Other", [] { return int{IsD023BoardLimitedTo16G(0x02B9, 0x1D6A)}; }, 0},
  };
}

class OemPredicateTest : public testing::TestWithParam<PredicateCase> {};

// Makes the call stored in the case and compares its int result with the expected value.
TEST_P(OemPredicateTest, RecognisesTheBoard) { EXPECT_EQ(GetParam().call(), GetParam().expected); }

// CaseName takes each case's name field, so a failure is reported under names such as
// Boards/OemPredicateTest.RecognisesTheBoard/EdcOtherChip.
INSTANTIATE_TEST_SUITE_P(Boards, OemPredicateTest, testing::ValuesIn(PredicateCases()),
                         inventory_test::CaseName<OemPredicateTest::ParamType>);

// A known board id returns 1 and rewrites the model text. The model is then reset, so the last
// check shows two things: 0x34BA returns 1 yet leaves KD2562 unchanged, and the unknown board
// 0x0170 returns 0 without touching the string.
TEST(OemPredicateTest, ModelRename) {
  std::string model = "KD2562";
  EXPECT_EQ(inventory::ApplyOemModelRename(0x027D, model), 1);
  EXPECT_EQ(model, "FCEC-D004");
  model = "KD2562";
  EXPECT_EQ(inventory::ApplyOemModelRename(0x34BA, model), 1);
  EXPECT_EQ(inventory::ApplyOemModelRename(0x0170, model), 0);
  EXPECT_EQ(model, "KD2562");
}

// Each of the five calls must add exactly one debug line, in call order. The expected text also
// fixes the format: ids appear as lower-case four-digit hex with the vendor first, and the EDC
// check prints its result differently depending on whether the answer is 1 or 0.
TEST(OemPredicateTest, DebugMessages) {
  inventory_test::ScratchDir dir;
  inventory_test::LogCapture log(dir);
  inventory::GetSunBoardType(0x0120, 0x1D6A);
  inventory::GetSunBoardType(0x0141, 0x1D6A);
  inventory::isEDCUpdateSupported(15, 0x0160, 0x1D6A);
  inventory::isEDCUpdateSupported(13, 0x0160, 0x1D6A);
  inventory::isVavodozFeatureUnSupportedAdapters(25, 0x0280, 0x1D6A);
  EXPECT_EQ(log.Console(),
            "Debug: SUN 2G/4G adapter detected (SSVID/SSDID = 0x1d6a/0x0120)\n"
            "Debug: SUN 8G adapter (HBA/CNA) detected (SSVID/SSDID = 0x1d6a/0x0141)\n"
            "Debug: isEDCUpdateSupported: isEDCUpdateSupported (ispType=15) = 1\n"
            "Debug: isEDCUpdateSupported: isEDCUpdateSupported returns 0\n"
            "Debug: isVavodozFeatureUnSupportedAdapters detected (SSVID/SSDID = 0x1d6a/0x0280)\n");
}

}  // namespace
