// Image status records over bytes built by testkit: which set they select
// (signatures, checksums, generations, ties, aux records), the alternate
// regions, and the records a switch prepares.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "formats/image_status_record.h"
#include "testkit/image_status.h"

namespace {

using imagestatus::FlashActiveRegionInfo;
using testkit::StatusRecordSpec;
using Bytes = std::vector<uint8_t>;

// ispType values: 25 for the KFxx cases and 27 for KGxx, as the lockdown test's KGxxChip case also
// uses 27.
constexpr int kKF = 25;
constexpr int kKG = 27;

// Record in force (mask 1); the default signature is the KGxx one, so KFxx cases pass kKF_SIG or
// the record counts as invalid.
StatusRecordSpec Active(uint16_t generation, uint32_t signature = testkit::kRookStatusSignature) {
  return {.mask = 1, .generation = generation, .signature = signature};
}
StatusRecordSpec Inactive(uint16_t generation, uint32_t signature = testkit::kRookStatusSignature) {
  return {.mask = 0, .generation = generation, .signature = signature};
}
// Aux records carry their own signature, a components bitmap and a tool id.
StatusRecordSpec Aux(uint8_t mask, uint16_t generation, uint8_t bitmap, uint8_t toolId = 0) {
  return {.mask = mask, .generation = generation, .signature = testkit::kAuxStatusSignature, .bitmap = bitmap,
          .toolId = toolId};
}
// Each region is 0x100 bytes with the 16-byte record first; the switch test expects the bytes
// after it to read 0xFF.
Bytes Region(const StatusRecordSpec& spec) { return testkit::StatusRegion(spec, 0x100); }

// expected holds seven values: the active set (activeRegion), four further set numbers, the
// generation of the chosen record and the tool id.
struct SelectionCase {
  std::string name;
  int ispType;
  StatusRecordSpec primary;
  StatusRecordSpec secondary;
  std::optional<StatusRecordSpec> auxPrimary;
  std::optional<StatusRecordSpec> auxSecondary;
  FlashActiveRegionInfo expected;
  friend void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }
};

class ActiveSetSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ActiveSetSelection, FromTheRecords) {
  const SelectionCase& c = GetParam();
  // An absent aux record becomes a region of 0xFF bytes, as an erased region reads.
  const Bytes auxPrimary = c.auxPrimary ? Region(*c.auxPrimary) : Bytes(0x100, 0xFF);
  const Bytes auxSecondary = c.auxSecondary ? Region(*c.auxSecondary) : Bytes(0x100, 0xFF);
  EXPECT_EQ(imagestatus::SelectActiveRegions(c.ispType, Region(c.primary), Region(c.secondary), auxPrimary,
                                             auxSecondary),
            c.expected);
}

constexpr uint32_t kKF_SIG = testkit::kTolanStatusSignature;

// The cases pin down these rules: a record in force beats a higher generation that is not (9
// inactive against 2 active gives set 2); otherwise the higher generation wins and a tie goes to
// set 1; an invalid record ranks as mask 0, generation 0. On KFxx the four middle values stay 0.
// On KGxx they follow the active set unless exactly one aux record is in force, whose bitmap then
// sends each set bit to set 2 (0x05 gives 2,1,2,1) and whose tool id is reported.
INSTANTIATE_TEST_SUITE_P(
    Records, ActiveSetSelection,
    ::testing::Values(
        SelectionCase{"OnlyPrimaryActive", kKF, Active(3, kKF_SIG), Inactive(9, kKF_SIG), {}, {}, {1, 0, 0, 0, 0, 3, 0}},
        SelectionCase{"OnlySecondaryActive", kKF, Inactive(9, kKF_SIG), Active(2, kKF_SIG), {}, {}, {2, 0, 0, 0, 0, 2, 0}},
        SelectionCase{"BothActiveHigherSecondaryWins", kKF, Active(7, kKF_SIG), Active(9, kKF_SIG), {}, {},
                      {2, 0, 0, 0, 0, 9, 0}},
        SelectionCase{"BothActiveTieIsSetOne", kKF, Active(5, kKF_SIG), Active(5, kKF_SIG), {}, {}, {1, 0, 0, 0, 0, 5, 0}},
        SelectionCase{"BothInactiveHigherPrimaryWins", kKF, Inactive(8, kKF_SIG), Inactive(4, kKF_SIG), {}, {},
                      {1, 0, 0, 0, 0, 8, 0}},
        // A KGxx signature on a KFxx board is no record: mask 0, generation 0.
        SelectionCase{"WrongGenerationSignatureIsInvalid", kKF, Active(5), Inactive(1, kKF_SIG), {}, {},
                      {2, 0, 0, 0, 0, 1, 0}},
        SelectionCase{"BadChecksumIsInvalid", kKG, {.mask = 1, .generation = 9, .goodChecksum = false}, Inactive(1), {},
                      {}, {2, 2, 2, 2, 2, 1, 0}},
        SelectionCase{"BothInvalidIsSetOne", kKG, {.mask = 1, .goodChecksum = false}, {.signature = 0}, {}, {},
                      {1, 1, 1, 1, 1, 0, 0}},
        SelectionCase{"AuxPrimaryInForce", kKG, Active(4), Inactive(3), Aux(1, 2, 0x05, 7), Aux(0, 9, 0x0A, 8),
                      {1, 2, 1, 2, 1, 4, 7}},
        SelectionCase{"AuxSecondaryInForce", kKG, Active(4), Inactive(3), Aux(0, 2, 0x05, 7), Aux(1, 1, 0x0A, 8),
                      {1, 1, 2, 1, 2, 4, 8}},
        // Both aux records invalid, image status inactive, secondary newer: everything from set 2.
        SelectionCase{"AuxInvalidFollowsNewerSecondary", kKG, Inactive(3), Inactive(6), {}, {}, {2, 2, 2, 2, 2, 6, 0}},
        SelectionCase{"AuxTieFollowsPrimary", kKG, Active(3), Inactive(6), Aux(1, 2, 0x0F, 7), Aux(1, 3, 0x00, 8),
                      {1, 1, 1, 1, 1, 3, 7}}),
    [](const auto& p) { return p.param.name; });

// For 0xBA only the second field decides: boardConfigOnSet1 and set1, both 1 there, give 0x10B,
// while set2 leaves 0xBA. Several pairs are listed both ways under set1, and 0x02, 0x14 and 0x10B
// come back unchanged.
TEST(AlternateRegion, SetInForceIsLeftAlone) {
  const imagestatus::ActiveRegions set1{1, 1, 1, 1, 1};
  const imagestatus::ActiveRegions set2{2, 2, 2, 2, 2};
  const imagestatus::ActiveRegions boardConfigOnSet1{2, 1, 2, 2, 2};
  struct Case {
    uint32_t region;
    imagestatus::ActiveRegions active;
    uint32_t expected;
  };
  const Case cases[] = {
      {0x01, set1, 0x02},  {0x01, set2, 0x01},  {0x02, set1, 0x02},   {0x07, set1, 0x09},
      {0x11, set1, 0x0A},  {0x13, set1, 0x107}, {0x95, set1, 0x96},   {0x96, set1, 0x95},
      {0x96, set2, 0x96},  {0xDF, set1, 0x124}, {0x124, set1, 0xDF},  {0x125, set1, 0x126},
      {0x126, set1, 0x125}, {0xBA, boardConfigOnSet1, 0x10B}, {0xBA, set1 /*board config 1*/, 0x10B},
      {0xBA, set2, 0xBA},  {0x103, set1, 0x10A}, {0x14, set1, 0x14},  {0x10B, set1, 0x10B},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imagestatus::CoreGetAlternateRegion(c.region, c.active), c.expected) << std::hex << c.region;
  }
}

// The next generation is one above the higher of the two, except that a result past 65534 wraps to
// 1: (3,7) gives 8, (65533,2) gives 65534, (2,65534) gives 1, and an out-of-range 65535 also gives
// 1.
TEST(Generation, NextAfterTheHigherWrapsAfter65534) {
  EXPECT_EQ(imagestatus::NextImageStatusGeneration(3, 7), 8);
  EXPECT_EQ(imagestatus::NextImageStatusGeneration(7, 7), 8);
  EXPECT_EQ(imagestatus::NextImageStatusGeneration(65533, 2), 65534);
  EXPECT_EQ(imagestatus::NextImageStatusGeneration(2, 65534), 1);
  EXPECT_EQ(imagestatus::NextImageStatusGeneration(65535, 0), 1);
}

TEST(Checksum32, StoredValueMakesTheRecordSumToZero) {
  Bytes record = testkit::StatusRecord(Active(12));
  const Bytes good = record;
  // Bytes 8 and 9 lie inside the stored checksum, so spoiling them lets the next lines show that
  // the calculation rewrites the field.
  record[8] = record[9] = 0xEE;
  const uint32_t checksum = imagestatus::CoreCalculateChecksum32(record, 16);
  // The calculation writes the value back, restoring exactly the original bytes, and returns the
  // same value the getter then reads.
  EXPECT_EQ(record, good);
  EXPECT_EQ(checksum, imagestatus::CoreGetImageStatusCheckSum(record));
  EXPECT_EQ(imagestatus::CoreValidateChecksum32(record, 16), 0);
  record[3] ^= 1;
  EXPECT_EQ(imagestatus::CoreValidateChecksum32(record, 16), -1);
  // A span shorter than the 16 bytes asked for yields 0, and 15 bytes are too few to read a
  // signature from.
  EXPECT_EQ(imagestatus::CoreCalculateChecksum32(std::span<uint8_t>(record).first(12), 16), 0u) << "too short";
  EXPECT_EQ(imagestatus::CoreGetImageStatusSignature(std::span<const uint8_t>(record).first(15)), 0u);
}

// activeGlobal is the set in force before the switch, and 0 is refused with -1; generation is what
// the target must carry after success.
struct SwitchCase {
  std::string name;
  StatusRecordSpec primary;
  StatusRecordSpec secondary;
  uint8_t activeGlobal;
  int result;
  uint8_t target;
  uint16_t generation;  // of the target record
  std::optional<uint16_t> leftGeneration = std::nullopt;  // nothing: the set left keeps its generation
  friend void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
};

class ImageStatusSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(ImageStatusSwitch, TargetBecomesTheValidActiveRecord) {
  const SwitchCase& c = GetParam();
  Bytes primary = Region(c.primary);
  Bytes secondary = Region(c.secondary);
  // Kept to prove a refused switch writes nothing and to read the generation the record left had
  // before.
  const Bytes primaryBefore = primary, secondaryBefore = secondary;
  uint8_t target = 0;
  ASSERT_EQ(imagestatus::PrepareImageStatusSwitch(primary, secondary, c.activeGlobal,
                                                  testkit::kRookStatusSignature, target),
            c.result);
  if (c.result != 0) {
    EXPECT_EQ(primary, primaryBefore);
    EXPECT_EQ(secondary, secondaryBefore);
    return;
  }
  EXPECT_EQ(target, c.target);
  const Bytes& on = c.target == 2 ? secondary : primary;
  const Bytes& off = c.target == 2 ? primary : secondary;
  const Bytes& offBefore = c.target == 2 ? primaryBefore : secondaryBefore;
  EXPECT_EQ(imagestatus::CoreIsImageStatusRegionValid(on, testkit::kRookStatusSignature), 1);
  EXPECT_EQ(imagestatus::CoreGetImageStatusMask(on), 1);
  EXPECT_EQ(imagestatus::CoreGetImageStatusGenerationNumber(on), c.generation);
  EXPECT_EQ(imagestatus::CoreGetImageStatusMask(off), 0);
  EXPECT_EQ(imagestatus::CoreGetImageStatusGenerationNumber(off),
            c.leftGeneration.value_or(imagestatus::CoreGetImageStatusGenerationNumber(offBefore)));
  // Only the first 16 bytes of the target are rewritten; the rest must still be the 0xFF padding
  // Region produced.
  EXPECT_TRUE(std::equal(on.begin() + 16, on.end(), Bytes(0x100 - 16, 0xFF).begin())) << "the rest as read";
  // Selection on the written regions, with empty aux spans, must land on the set the switch chose.
  EXPECT_EQ(imagestatus::SelectActiveRegions(kKG, primary, secondary, {}, {}).activeRegion, c.target);
}

// Target generations are the next after the higher record: 4 and 2 give 5, 9 and 4 give 10, 6 and
// 6 give 7, and 65534 wraps to 1, when the record left must read 0.
INSTANTIATE_TEST_SUITE_P(
    Switches, ImageStatusSwitch,
    ::testing::Values(SwitchCase{"ToSecondary", Active(4), Inactive(2), 1, 0, 2, 5},
                      SwitchCase{"ToPrimary", Inactive(4), Active(9), 2, 0, 1, 10},
                      SwitchCase{"TieTakesPrimaryPlusOne", Active(6), Inactive(6), 1, 0, 2, 7},
                      // After a wrap the record left gets 0, so it never outranks the new one.
                      SwitchCase{"WrapsToOne", Inactive(65534), Active(3), 2, 0, 1, 1, 0},
                      SwitchCase{"WrapFromTheActiveRecord", Active(65534), Inactive(9), 1, 0, 2, 1, 0},
                      // An erased target record is written whole: signature and checksum.
                      SwitchCase{"ErasedTargetMadeValid", Active(4), {.mask = 0xFF, .generation = 0xFFFF, .signature = 0xFFFFFFFF}, 1, 0, 2, 5},
                      SwitchCase{"UnknownActiveSetRefused", Active(4), Inactive(2), 0, -1, 0, 0}),
    [](const auto& p) { return p.param.name; });

// Without the record left going to 0, every switch after the first wrap
// would wrap again and store generation 1.
TEST(Generation, SwitchesAfterAWrapCountOnFromOne) {
  // The first switch, from set 1, writes set 2 with generation 1 (65534 wrapped) and sets the
  // primary to 0; the second, from set 2, writes the primary with the next after max(0, 1), which
  // is 2.
  Bytes primary = Region(Active(65534));
  Bytes secondary = Region(Inactive(9));
  uint8_t target = 0;
  ASSERT_EQ(imagestatus::PrepareImageStatusSwitch(primary, secondary, 1, testkit::kRookStatusSignature, target), 0);
  ASSERT_EQ(imagestatus::PrepareImageStatusSwitch(primary, secondary, 2, testkit::kRookStatusSignature, target), 0);
  EXPECT_EQ(target, 1);
  EXPECT_EQ(imagestatus::CoreGetImageStatusGenerationNumber(primary), 2);
  EXPECT_EQ(imagestatus::CoreGetImageStatusGenerationNumber(secondary), 1);

  // Aux switches follow the same wrap rule: 65534 and 9 give 1 on the secondary and 0 on the
  // primary, and the next switch gives the primary 2.
  Bytes auxPrimary = Region(Aux(1, 65534, 0x00));
  Bytes auxSecondary = Region(Aux(0, 9, 0x00));
  ASSERT_EQ(imagestatus::PrepareAuxImageStatusSwitch(auxPrimary, auxSecondary, 1, target), 0);
  EXPECT_EQ(target, 2);
  EXPECT_EQ(imagestatus::CoreGetImageStatusGenerationNumber(auxSecondary), 1);
  EXPECT_EQ(imagestatus::CoreGetImageStatusGenerationNumber(auxPrimary), 0);
  ASSERT_EQ(imagestatus::PrepareAuxImageStatusSwitch(auxPrimary, auxSecondary, 2, target), 0);
  EXPECT_EQ(target, 1);
  EXPECT_EQ(imagestatus::CoreGetImageStatusGenerationNumber(auxPrimary), 2);
}

// The expected bitmaps read as: bit 0 set exactly when the board config taken over is 2 (0x06
// becomes 0x07 from config 1, 0x01 becomes 0x00 from config 2), the other bits copied from the
// newer record. In the first three cases the target is the record not in force, or the lower
// generation when neither is, and its generation is the next after the higher.
TEST(AuxImageStatusSwitch, NewRecordPutsTheOtherBoardConfigInForce) {
  struct Case {
    const char* name;
    StatusRecordSpec primary;
    StatusRecordSpec secondary;
    uint8_t activeBoardConfig;
    uint8_t target;
    uint8_t bitmap;
    uint16_t generation;
  };
  const Case cases[] = {
      {"PrimaryActive", Aux(1, 3, 0x06, 9), Aux(0, 2, 0x00), 1, 2, 0x07, 4},
      {"SecondaryActive", Aux(0, 3, 0x00), Aux(1, 5, 0x01, 9), 2, 1, 0x00, 6},
      {"BothInactiveLowerPrimaryIsTarget", Aux(0, 1, 0x00), Aux(0, 5, 0x03), 1, 1, 0x03, 6},
      // Both invalid while the flash runs board config 2: the new record must name copy 1.
      {"BothInvalidFollowsTheCopyInForce", {.signature = 0xFFFFFFFF}, {.signature = 0xFFFFFFFF}, 2, 2, 0x00, 1},
  };
  for (const Case& c : cases) {
    Bytes primary = Region(c.primary);
    Bytes secondary = Region(c.secondary);
    uint8_t target = 0;
    ASSERT_EQ(imagestatus::PrepareAuxImageStatusSwitch(primary, secondary, c.activeBoardConfig, target), 0) << c.name;
    EXPECT_EQ(target, c.target) << c.name;
    const Bytes& on = target == 2 ? secondary : primary;
    const Bytes& off = target == 2 ? primary : secondary;
    EXPECT_EQ(imagestatus::CoreIsImageStatusRegionValid(on, testkit::kAuxStatusSignature), 1) << c.name;
    EXPECT_EQ(imagestatus::CoreGetImageStatusMask(on), 1) << c.name;
    EXPECT_EQ(imagestatus::CoreGetImageStatusComponentsBitMap(on), c.bitmap) << c.name;
    // A freshly prepared aux record carries tool id 0 even when the record it replaces had one (9
    // in the first two cases).
    EXPECT_EQ(imagestatus::CoreGetImageStatusToolId(on), 0) << c.name;
    EXPECT_EQ(imagestatus::CoreGetImageStatusGenerationNumber(on), c.generation) << c.name;
    EXPECT_EQ(imagestatus::CoreGetImageStatusMask(off), 0) << c.name;
  }
}

}  // namespace
