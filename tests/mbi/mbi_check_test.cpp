/*
 * Checks how chip ids map to CNA generations and what verdict ValidateMbiForAdapter gives for
 * images built by testkit. Each verdict case builds its spec only when the loop reaches it, then
 * validates the file against that case's adapter. It matches the status code and a piece of the
 * reason text. A status of 0 must also come with an empty reason, every expected component
 * validated and card type 1. A chip id with no generation gives no verdict at all.
 */
#include "formats/mbi_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testkit/mbi.h"

namespace {

// Ids next to the known ones, such as 0xD012 and 0xD015, must map to no generation, so the mapping
// is a list of exact ids and not a range.
TEST(MbiForAdapter, GenerationsByChip) {
  EXPECT_EQ(mbi::CnaGenerationOfChip(0xD011), mbi::CnaGeneration::kFirst);
  EXPECT_EQ(mbi::CnaGenerationOfChip(0xD013), mbi::CnaGeneration::kOrin);
  for (const uint16_t chip : {0xD016, 0xD031, 0xD01C, 0xD032}) {
    EXPECT_EQ(mbi::CnaGenerationOfChip(chip), mbi::CnaGeneration::kNessa) << std::hex << chip;
  }
  for (const uint16_t chip : {0xD00F, 0xD012, 0xD015, 0xD01D, 0xD025, 0x1234}) {
    EXPECT_FALSE(mbi::CnaGenerationOfChip(chip)) << std::hex << chip;
  }
}

// reasonPart is found with std::string::find, so the empty parts of the passing cases match any
// reason. Those cases depend on the separate empty-reason check instead.
struct VerdictCase {
  const char* name;
  std::function<testkit::MbiSpec()> spec;
  mbi::MbiAdapter adapter;
  int status;
  std::string reasonPart;
};

TEST(MbiForAdapter, VerdictAndReason) {
  using namespace testkit;
  const mbi::MbiAdapter first{0xD011, 0x1D6A, 0x0230, 0x77};
  const mbi::MbiAdapter orin{0xD013, 0x1D6A, 0x0242, 0x58};
  const mbi::MbiAdapter nessa{0xD016, 0x1D6A, 0x0250, 0x10};
  const std::vector<VerdictCase> cases = {
      {"first generation", [] { return FirstGenerationMbi(); }, first, 0, ""},
      {"Orin", [] { return OrinMbi(); }, orin, 0, ""},
      {"Nessa", [] { return NessaMbi(); }, nessa, 0, ""},
      {"Nessa image on an Orin adapter", [] { return NessaMbi({0xD013, 0x1D6A, 0x0242}); }, orin, 505,
       "region 0x70"},
      {"other board", [] { return OrinMbi(); }, {0xD013, 0x1D6A, 0x0999, 0x58}, 451, "no default card list"},
      {"table version",
       [] {
         MbiSpec spec = OrinMbi();
         spec.tableVersion = 7;
         return spec;
       },
       orin, 506, "version"},
      {"bad component",
       [] {
         MbiSpec spec = OrinMbi();
         spec.components[ComponentIndex(spec, 0x72)].bytes[100] ^= 1;
         return spec;
       },
       orin, 452, "region 0x72 (entry 4"},
      {"a card type with bit 15 set",
       [] {
         MbiSpec spec = OrinMbi();
         spec.cardLists[1].cardType = 0x8001;
         return spec;
       },
       orin, 451, "0x8001 is not a usable card type"},
      {"first generation ignores the chip revision",
       [] {
         MbiSpec spec = FirstGenerationMbi();
         spec.tableVersion = 9;
         return spec;
       },
       first, 0, ""},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = BuildMbi(c.spec());
    const std::optional<mbi::MbiVerdict> verdict = mbi::ValidateMbiForAdapter(file, c.adapter);
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->status, c.status);
    EXPECT_NE(verdict->reason.find(c.reasonPart), std::string::npos) << verdict->reason;
    if (c.status == 0) {
      EXPECT_TRUE(verdict->reason.empty());
      // validated equal to expected, with expected above zero, means at least one component was
      // counted and none was skipped or refused.
      EXPECT_EQ(verdict->validated, verdict->expected);
      EXPECT_GT(verdict->expected, 0);
      EXPECT_EQ(verdict->cardType, 1);
    }
  }
  // 0xD00F has no generation (see GenerationsByChip), so the call returns an empty optional rather
  // than a verdict with a failing status.
  EXPECT_FALSE(mbi::ValidateMbiForAdapter(BuildMbi(OrinMbi()), {0xD00F, 0x1D6A, 0x0242, 0}));
}

}  // namespace
