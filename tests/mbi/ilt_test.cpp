/*
 * Tests the ILT readers and checks of multi-boot images. The images are built by testkit::BuildMbi
 * from an MbiSpec, and most cases change one field of SmallOrinSpec, so each expected status
 * follows from that one change. The readers return header, region entries, timestamp, card-type
 * lists and component bytes. The validators check the header, the chip revision of each region,
 * card-type matching and counting, region length, the flash layout table and its locator, and the
 * timestamp that UdpateTimeStamp writes into a copy.
 */
#include "formats/ilt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "formats/checksum.h"
#include "testkit/mbi.h"

namespace {

constexpr uint16_t kSsvid = 0x1D6A;
constexpr uint16_t kSsdid = 0x0242;
// The Orin board the card lists from CardListsFor name. CardTypes uses them as vendor 0x1D6A,
// device 0xD013 and subsystem ids kSsvid and kSsdid.
const testkit::MbiAdapterIds kOrinBoard{0xD013, kSsvid, kSsdid};

// A component of size bytes of 0xA5. The defaults are chip revision 0, which the rule tests treat
// as any revision for most regions, and card-type mask 1.
testkit::MbiComponent Component(uint16_t region, uint16_t chipRevision = 0, uint16_t mask = 0x0001,
                                std::size_t size = 64) {
  testkit::MbiComponent component;
  component.region = region;
  component.bytes.assign(size, 0xA5);
  component.chipRevision = chipRevision;
  component.cardTypeMask = mask;
  return component;
}

testkit::MbiSpec SmallOrinSpec() {
  testkit::MbiSpec spec;
  spec.cardLists = testkit::CardListsFor(kOrinBoard);
  // Regions 0x07 and 0x70 are for any chip revision, 0x74 only for 0x54 and 0x97 only for 0x58.
  // The header validation cases depend on this split.
  spec.components = {Component(0x07), Component(0x70), Component(0x74, 0x54), Component(0x97, 0x58)};
  return spec;
}

// ---- Round trip ---------------------------------------------------------------------

TEST(IltReaders, ReadBackWhatTheBuilderWrote) {
  testkit::MbiSpec spec = SmallOrinSpec();
  spec.signature = "CFIM";
  spec.components[1].version = {7, 8, 9};
  spec.components[1].cardTypeMask = 0x0006;
  spec.components[1].chipRevision = 0x58;
  const std::vector<uint8_t> file = testkit::BuildMbi(spec);
  const std::vector<std::size_t> offsets = testkit::MbiComponentOffsets(spec);

  const std::optional<mbi::IltHeader> header = mbi::ReadIltHeader(file);
  ASSERT_TRUE(header);
  EXPECT_EQ(std::string(header->signature.begin(), header->signature.end()), "CFIM");
  EXPECT_EQ(header->tableVersion, 4);
  // Five slots for four components: the table ends in a timestamp entry, which is counted but is
  // not a region.
  EXPECT_EQ(header->regionCount, 5);
  // Image version and build year are not set in the spec; these are the builder's defaults.
  EXPECT_EQ(header->imageVersion, (std::array<uint8_t, 3>{3, 20, 5}));
  EXPECT_EQ(header->buildYear, 2024);
  EXPECT_TRUE(mbi::IltChecksumHolds(file));

  const std::vector<mbi::IltRegionEntry> entries = mbi::ReadIltRegionEntries(file);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].regionNumber, 0x70);
  EXPECT_EQ(entries[1].regionVerMajor, 7);
  EXPECT_EQ(entries[1].regionVerSubminor, 9);
  EXPECT_EQ(entries[1].offset, offsets[1]);
  EXPECT_EQ(entries[1].length, 64u);
  EXPECT_EQ(entries[1].swapModeCardType, 0x0006);
  EXPECT_EQ(entries[1].chipRevision, 0x58);
  EXPECT_EQ(mbi::ILT_Region_GetRegionByIndex(file, 3)->regionNumber, 0x97);
  EXPECT_FALSE(mbi::ILT_Region_GetRegionByIndex(file, 4));  // the timestamp entry is no region

  const std::optional<mbi::IltTimestamp> stamp = mbi::ReadIltTimestamp(file);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->year, 2024);
  EXPECT_EQ(stamp->minute, 30);

  // CardListsFor gives two lists; the one at index 1 is card type 1 and holds the board's ssdid.
  const auto lists = mbi::ReadCardTypeLists(file);
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->size(), 2u);
  EXPECT_EQ((*lists)[1].cardType, 1);
  EXPECT_EQ((*lists)[1].entries.at(0).ssdid, kSsdid);
  EXPECT_EQ(mbi::ComponentBytes(file, entries[1])->size(), 64u);
}

// In each case a reader would have to go past the table or the file. Every reader then gives up
// with an empty vector, no value or a count of 0, rather than reading partly.
TEST(IltReaders, RefuseTablesThatCannotBeWalked) {
  struct Case {
    const char* name;
    std::function<void(testkit::MbiSpec&)> change;
  };
  const std::vector<Case> cases = {
      {"no timestamp entry (N = 0)", [](auto& s) { s.regionCount = 0; }},
      {"table shorter than its slots", [](auto& s) { s.tableLength = 32 * 5; }},
      {"table longer than the file", [](auto& s) { s.tableLength = 0xFFF0; }},
      {"N beyond the table", [](auto& s) { s.regionCount = 0xFFFF; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::MbiSpec spec = SmallOrinSpec();
    spec.alignment = 1;
    c.change(spec);
    const std::vector<uint8_t> file = testkit::BuildMbi(spec);
    EXPECT_FALSE(mbi::IsIltWalkable(file));
    EXPECT_TRUE(mbi::ReadIltRegionEntries(file).empty());
    EXPECT_FALSE(mbi::ReadCardTypeLists(file));
    EXPECT_FALSE(mbi::ILT_Region_GetRegionByIndex(file, 0));
    EXPECT_EQ(mbi::HowManyImagesForCardType(file, 1), 0);
  }
}

TEST(IltReaders, CardListsThatReachPastTheTableAreRefused) {
  testkit::MbiSpec spec = SmallOrinSpec();
  // The count says 2 while the list stores one entry, so the last entry would lie past the table.
  spec.cardLists[1].entryCount = 2;  // one entry more than the table holds
  EXPECT_FALSE(mbi::ReadCardTypeLists(testkit::BuildMbi(spec)));
  spec = SmallOrinSpec();
  spec.cardListCount = 3;
  EXPECT_FALSE(mbi::ReadCardTypeLists(testkit::BuildMbi(spec)));
  spec = SmallOrinSpec();
  spec.cardLists.clear();  // none at all is fine
  // With no lists the reader still succeeds and returns an empty vector, unlike the refusals
  // above.
  EXPECT_EQ(mbi::ReadCardTypeLists(testkit::BuildMbi(spec))->size(), 0u);
}

TEST(IltReaders, ComponentsBeyondTheFileHaveNoBytes) {
  mbi::IltRegionEntry entry;
  const std::vector<uint8_t> file(100, 0);
  // 90 + 10 = 100 fits the file exactly, and 90 + 11 does not. An offset of 0xFFFFFFFF is refused
  // too, whatever the length.
  entry.offset = 90;
  entry.length = 10;
  EXPECT_TRUE(mbi::ComponentBytes(file, entry));
  entry.length = 11;
  EXPECT_FALSE(mbi::ComponentBytes(file, entry));
  entry.offset = 0xFFFFFFFF;
  entry.length = 2;
  EXPECT_FALSE(mbi::ComponentBytes(file, entry));
}

// ---- Header validation -----------------------------------------------------------------

enum class HeaderKind { kOrin, kNessa };

// The expected status is checked both as the return value and in IltCheckDetail. kind picks the
// Orin or the Nessa validator, and ssdid is the adapter's id, kSsdid unless set.
struct HeaderCase {
  const char* name;
  std::function<void(testkit::MbiSpec&)> change;
  uint16_t chipRevision;
  int expected;
  HeaderKind kind = HeaderKind::kOrin;
  uint16_t ssdid = kSsdid;
};

TEST(IltHeaderValidation, EachRefusalHasItsStatus) {
  auto none = [](testkit::MbiSpec&) {};
  const std::vector<HeaderCase> cases = {
      {"valid, chip revision 0x58", none, 0x58, 0},
      {"valid, chip revision 0x54", none, 0x54, 0},
      {"first generation skips the region step", none, 0, 0},
      {"CFIM signature", [](auto& s) { s.signature = "CFIM"; }, 0x58, 0},
      {"other signature", [](auto& s) { s.signature = "CILX"; }, 0x58, 450},
      {"table version 5", [](auto& s) { s.tableVersion = 5; }, 0x58, 506},
      {"table version 5, first generation", [](auto& s) { s.tableVersion = 5; }, 0, 0},
      {"table version 5, Nessa", [](auto& s) { s.tableVersion = 5; }, 0, 506, HeaderKind::kNessa},
      {"N = 0", [](auto& s) { s.regionCount = 0; }, 0x58, 507},
      {"N = 0, first generation", [](auto& s) { s.regionCount = 0; }, 0, 507},
      {"table beyond the file", [](auto& s) { s.tableLength = 0xFFF0; }, 0x58, 507},
      {"CRBinit only for another chip revision", [](auto& s) { s.components[1].chipRevision = 0x50; }, 0x58, 505},
      {"CRBinit absent", [](auto& s) { s.components.erase(s.components.begin() + 1); }, 0x58, 0},
      {"CRBinit for the chip after one for another",
       [](auto& s) {
         s.components.insert(s.components.begin() + 1, Component(0x70, 0x50));
       },
       0x58, 0},
      {"firmware 0x97 only for 0x58 on chip 0x5A", none, 0x5A, 505},
      {"adapter in no default list", none, 0x58, 451, HeaderKind::kOrin, 0x0999},
      {"adapter only in the default list",
       [](auto& s) { s.cardLists[1].entries[0].ssdid = 0x0777; }, 0x58, 451},
      {"card lists reach beyond the table", [](auto& s) { s.cardListCount = 9; }, 0x58, 451},
      {"Nessa wants 0x97 for its chip revision", none, 0x58, 0, HeaderKind::kNessa},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::MbiSpec spec = SmallOrinSpec();
    c.change(spec);
    const std::vector<uint8_t> file = testkit::BuildMbi(spec);
    mbi::IltCheckDetail detail;
    const int status =
        c.kind == HeaderKind::kOrin
            ? mbi::ValidateILTImageHeader(c.ssdid, kSsvid, file, c.chipRevision, &detail)
            : mbi::ValidateNessaILTImageHeader(c.ssdid, kSsvid, file, c.chipRevision, &detail);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(detail.status, c.expected);
    // The reason text is filled exactly when the status is nonzero.
    EXPECT_EQ(detail.reason.empty(), c.expected == 0);
  }
}

TEST(IltHeaderValidation, ShortBuffersAreRefusedAndTheRegionsFoundAreRecorded) {
  const std::vector<uint8_t> file = testkit::BuildMbi(SmallOrinSpec());
  const std::span<const uint8_t> bytes(file);
  // 31 bytes is one byte short of a 32-byte slot, so even the header cannot be read; an empty
  // buffer fails the same way.
  EXPECT_EQ(mbi::ValidateILTImageHeader(kSsdid, kSsvid, bytes.first(31), 0x58), 451);
  EXPECT_EQ(mbi::ValidateILTImageHeader(kSsdid, kSsvid, {}, 0x58), 451);

  mbi::IltCheckDetail detail;
  ASSERT_EQ(mbi::ValidateILTImageHeader(kSsdid, kSsvid, file, 0x54, &detail), 0);
  // Only regions of the update list that the image holds are recorded. Revision 0x54 takes 0x74
  // and leaves out 0x97; 0x58 does the opposite. The second call replaces the earlier list; it
  // does not append to it.
  EXPECT_EQ(detail.regionsToUpdate, (std::vector<uint16_t>{0x07, 0x70, 0x74}));
  ASSERT_EQ(mbi::ValidateILTImageHeader(kSsdid, kSsvid, file, 0x58, &detail), 0);
  EXPECT_EQ(detail.regionsToUpdate, (std::vector<uint16_t>{0x07, 0x70, 0x97}));
}

TEST(IltHeaderValidation, RegionPrecheckLooksAtSignatureAndVersionOnly) {
  const std::vector<uint16_t> orin = mbi::ILT_InitOrinRegionsToUpdate(0x58);
  auto precheck = [&](const testkit::MbiSpec& spec) {
    return mbi::ValidateILTImageRegionsToUpdate(testkit::BuildMbi(spec), orin, 0x58);
  };
  testkit::MbiSpec spec = SmallOrinSpec();
  EXPECT_EQ(precheck(spec), 0);
  spec.regionCount = 0;
  // Unlike full header validation, which returns 507 for N = 0, the precheck passes.
  EXPECT_EQ(precheck(spec), 0);
  spec = SmallOrinSpec();
  spec.signature = "NONE";
  EXPECT_EQ(precheck(spec), 450);
  spec = SmallOrinSpec();
  spec.tableVersion = 9;
  EXPECT_EQ(precheck(spec), 506);
  const std::vector<uint16_t> nessa = mbi::ILT_InitNessaRegionsToUpdate();
  // The Nessa precheck of ten zero bytes at revision 0 returns 0.
  EXPECT_EQ(mbi::ValidateNessaILTImageRegionsToUpdate(std::vector<uint8_t>(10, 0), nessa, 0), 0);
}

TEST(IltRegions, UpdateListsFollowTheChipRevision) {
  // The two Orin lists differ only in the seventh region: 0x74 for 0x54 and 0x97 for 0x58.
  EXPECT_EQ(mbi::ILT_InitOrinRegionsToUpdate(0x54),
            (std::vector<uint16_t>{0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x74, 0x81}));
  EXPECT_EQ(mbi::ILT_InitOrinRegionsToUpdate(0x58),
            (std::vector<uint16_t>{0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x97, 0x81}));
  EXPECT_EQ(mbi::ILT_InitNessaRegionsToUpdate(),
            (std::vector<uint16_t>{0x07, 0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xA4, 0x01, 0x97, 0x81, 0x14, 0x16}));
}

// ---- Chip revision rule ------------------------------------------------------------------

TEST(ChipRevisionRule, ByRegion) {
  struct Case {
    uint16_t region, image, adapter, mask;
    int expected;
  };
  // Regions 0x101, 0x112, 0x07, 0xE5, 0x72 and 0xD1 accept any pair, and the mask never changes
  // the result. 0x104, 0xE6, 0x71 and 0x81 return -3 even for image revision 0. For 0x70, image
  // revision 0 passes, an adapter of 0 against 0x58 gives -12, and any other mismatch gives -3.
  // For 0x74 and 0x97, an adapter of 0x54 against an image of 0x58 gives -13. Region 0xA3 gives
  // -16 and 0xB1 gives -15 for any nonzero image revision.
  const std::vector<Case> cases = {
      {0x101, 0x33, 0x58, 0, 0},  {0x112, 0x33, 0x58, 0, 0},   {0x104, 0, 0x58, 0, -3},
      {0xE6, 0, 0x58, 0, -3},     {0x07, 0x99, 0x58, 0, 0},     {0xE5, 0x99, 0x58, 0, 0},
      {0x72, 0x50, 0x58, 0, 0},   {0x70, 0, 0, 0, 0},           {0x70, 0x58, 0, 0, -12},
      {0x70, 0x58, 0x58, 0, 0},   {0x70, 0x58, 0x5A, 0, -3},    {0x74, 0, 0x54, 0, 0},
      {0x74, 0, 0x58, 0, -13},    {0x74, 0x54, 0x54, 0, 0},     {0x74, 0x58, 0x54, 0, -13},
      {0x74, 0x54, 0x58, 0, -3},  {0x97, 0, 0x10, 0, 0},        {0x97, 0x58, 0x54, 0, -13},
      {0x97, 0x58, 0x58, 0, 0},   {0x97, 0x58, 0x5A, 0, -3},    {0xA3, 0, 0x58, 0, 0},
      {0xA3, 1, 0x58, 0, -16},    {0xB1, 0, 0x58, 0, 0},        {0xB1, 1, 0x58, 0, -15},
      {0xD1, 0x77, 0x58, 0, 0},   {0xD1, 0x77, 0x58, 2, 0},     {0xD1, 0x77, 0x58, 9, 0},
      {0x71, 0, 0x58, 0, -3},     {0x81, 0, 0x58, 0, -3},
  };
  for (const Case& c : cases) {
    mbi::IltRegionEntry entry;
    entry.regionNumber = c.region;
    entry.chipRevision = c.image;
    entry.swapModeCardType = c.mask;
    EXPECT_EQ(mbi::ValidateImageChipRevision(&entry, c.adapter), c.expected)
        << "region 0x" << std::hex << c.region << " image 0x" << c.image << " adapter 0x" << c.adapter;
  }
  // A null entry counts as a mismatch (-3).
  EXPECT_EQ(mbi::ValidateImageChipRevision(nullptr, 0x58), -3);
}

// An image whose only entries of a region are for other chips is not for the
// adapter; the other regions' entries, and regions it lacks, do not matter.
TEST(ChipRevisionRule, SequenceRegionHeldOnlyForOtherChips) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint16_t>> entries;  // region, chip revision
    uint16_t adapter;
    std::optional<uint16_t> expected;
  };
  // Regions are looked up in this order; the trailing 0 slot matches no entry, as the last case
  // shows.
  const std::vector<uint16_t> sequence = {0x9E, 0x07, 0x01, 0};
  // The result is the first region of the sequence whose entries all carry a nonzero revision
  // other than the adapter's. A single entry of revision 0 or of the adapter's revision clears the
  // region. For example, with 0x01 and 0x07 both only for revision 3, 0x07 comes first in the
  // sequence and is returned.
  const std::vector<Case> cases = {
      {"any revision", {{0x07, 0}, {0x01, 0}}, 2, std::nullopt},
      {"the adapter's", {{0x07, 0}, {0x01, 2}}, 2, std::nullopt},
      {"another's only", {{0x07, 0}, {0x01, 3}}, 2, 0x01},
      {"another's beside any", {{0x01, 3}, {0x01, 0}}, 2, std::nullopt},
      {"another's beside the adapter's", {{0x01, 3}, {0x01, 2}}, 2, std::nullopt},
      {"first in sequence order", {{0x01, 3}, {0x07, 3}}, 2, 0x07},
      {"outside the sequence", {{0x07, 0}, {0x55, 3}}, 2, std::nullopt},
      {"adapter of revision 0", {{0x01, 3}}, 0, 0x01},
      {"zero slot matches nothing", {{0x00, 3}, {0x07, 0}}, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    testkit::MbiSpec spec;
    spec.cardLists = testkit::CardListsFor(kOrinBoard);
    for (const auto& [region, revision] : c.entries) spec.components.push_back(Component(region, revision));
    EXPECT_EQ(mbi::FindRegionOnlyForOtherChipRevision(testkit::BuildMbi(spec), sequence, c.adapter), c.expected)
        << c.name;
  }
  // 16 zero bytes hold no table, so there is nothing to report.
  EXPECT_EQ(mbi::FindRegionOnlyForOtherChipRevision(std::vector<uint8_t>(16, 0), sequence, 2), std::nullopt)
      << "no table";
}

// ---- Card types ------------------------------------------------------------------------------

TEST(CardTypes, MaskMatching) {
  struct Case {
    uint16_t mask, cardType;
    int expected;
  };
  // Mask 0 and mask 0x8000 on its own match every card type, 0 included. Any other mask matches
  // when it shares a bit with the card type: 0x0006 matches 0x0004 but not 0x0001, and 0x8001 does
  // not match 0x8000.
  const std::vector<Case> cases = {
      {0x0000, 0x0004, 1}, {0x8000, 0x0004, 1}, {0x8000, 0x0000, 1}, {0x0006, 0x0004, 1},
      {0x0006, 0x0001, 0}, {0x0001, 0x0000, 0}, {0x4000, 0x4000, 1}, {0x8001, 0x8000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mbi::CardTypeComapre(c.mask, c.cardType), c.expected) << std::hex << c.mask << " " << c.cardType;
  }
}

TEST(CardTypes, SignatureMatchingWithWildcards) {
  struct Case {
    const char* name;
    mbi::CardTypeEntry entry;
    uint16_t ssdid, ssvid;
    int plain, nessa;
  };
  // Entries read vendor, device, ssvid and ssdid. The plain compare treats 0xFFFF as a wildcard
  // only for devices 0xD011, 0xD02D, 0xD013 and 0xD012 under vendor 0x1D6A. The Nessa compare
  // never does, and 0xFFFF still matches an adapter id of 0xFFFF.
  const std::vector<Case> cases = {
      {"exact", {0x1D6A, 0xD016, 0x1D6A, 0x0250}, 0x0250, 0x1D6A, 1, 1},
      {"other ssdid", {0x1D6A, 0xD016, 0x1D6A, 0x0250}, 0x0251, 0x1D6A, 0, 0},
      {"other ssvid", {0x1D6A, 0xD016, 0x1D6A, 0x0250}, 0x0250, 0x103C, 0, 0},
      {"Pell wildcard ssdid", {0x1D6A, 0xD011, 0x1D6A, 0xFFFF}, 0x0230, 0x1D6A, 1, 0},
      {"Pell (D02D) wildcard both", {0x1D6A, 0xD02D, 0xFFFF, 0xFFFF}, 0x0230, 0x103C, 1, 0},
      {"Orin wildcard ssdid", {0x1D6A, 0xD013, 0x1D6A, 0xFFFF}, 0x0242, 0x1D6A, 1, 0},
      {"Orin (D012) wildcard ssvid", {0x1D6A, 0xD012, 0xFFFF, 0x0242}, 0x0242, 0x103C, 1, 0},
      {"wildcard needs the maker's vendor", {0x103C, 0xD013, 0x1D6A, 0xFFFF}, 0x0242, 0x1D6A, 0, 0},
      {"0xFFFF is no wildcard elsewhere", {0x1D6A, 0xD016, 0x1D6A, 0xFFFF}, 0x0250, 0x1D6A, 0, 0},
      {"0xFFFF matches an adapter of 0xFFFF", {0x1D6A, 0xD016, 0x1D6A, 0xFFFF}, 0xFFFF, 0x1D6A, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mbi::ILT_CardTypeList_CompareSignature(&c.entry, c.ssdid, c.ssvid), c.plain);
    EXPECT_EQ(mbi::ILT_NessaCardTypeList_CompareSignature(&c.entry, c.ssdid, c.ssvid), c.nessa);
  }
  EXPECT_EQ(mbi::ILT_CardTypeList_CompareSignature(nullptr, 0, 0), 0);
  EXPECT_EQ(mbi::ILT_NessaCardTypeList_CompareSignature(nullptr, 0, 0), 0);
}

TEST(CardTypes, ListLookupAndCounting) {
  const testkit::MbiCardEntry board{0x1D6A, 0xD013, kSsvid, kSsdid};
  const testkit::MbiCardEntry wildcard{0x1D6A, 0xD013, kSsvid, 0xFFFF};
  const testkit::MbiCardEntry other{0x1D6A, 0xD013, kSsvid, 0x0300};
  struct Case {
    const char* name;
    std::vector<testkit::MbiCardList> lists;
    int inDefault;
    int16_t cardType;      // plain and Orin lookups
    int16_t nessaCardType;
  };
  // A list of card type 0 is a default list. When it is the only list, the lookup gives card type
  // 0; when other lists exist, default lists are skipped. -1 means no card type was found, and a
  // list of card type 0xFFFF also reads as none.
  const std::vector<Case> cases = {
      {"default and own list", {{0, {other, board}}, {0x0004, {other}}, {0x0002, {board}}}, 1, 2, 2},
      {"single default list gives card type 0", {{0, {board}}}, 1, 0, 0},
      {"default lists are skipped when there are more", {{0, {board}}, {0x0001, {other}}}, 1, -1, -1},
      {"wildcard entry: Nessa needs exact ids", {{0, {wildcard}}, {0x0008, {wildcard}}}, 1, 8, -1},
      {"not in a default list", {{0x0001, {board}}}, 0, 1, 1},
      {"card type 0xFFFF reads as none", {{0, {board}}, {0xFFFF, {board}}}, 1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::MbiSpec spec = SmallOrinSpec();
    spec.cardLists = c.lists;
    const std::vector<uint8_t> file = testkit::BuildMbi(spec);
    EXPECT_EQ(mbi::SearchSignatureInDefaultCardList(file, kSsdid, kSsvid), c.inDefault);
    EXPECT_EQ(mbi::ILT_CardTypeList_GetMyCardTypeFromCardList(file, kSsdid, kSsvid), c.cardType);
    EXPECT_EQ(mbi::ILT_OrinCardTypeList_GetMyCardTypeFromCardList(file, kSsdid, kSsvid), c.cardType);
    EXPECT_EQ(mbi::ILT_NessaCardTypeList_GetMyCardTypeFromCardList(file, kSsdid, kSsvid), c.nessaCardType);
  }
}

TEST(CardTypes, CountingImagesOfACardType) {
  testkit::MbiSpec spec;
  spec.cardLists = testkit::CardListsFor(kOrinBoard);
  spec.components = {Component(0x07, 0, 0x0000),    Component(0x2E, 0, 0x8000), Component(0x4F, 0, 0x0002),
                     Component(0x97, 0x58, 0x0003), Component(0x97, 0x5A, 0x0001), Component(0x70, 0, 0x0004)};
  const std::vector<uint8_t> file = testkit::BuildMbi(spec);
  // Card type 1 matches masks 0, 0x8000, 0x0003 and 0x0001, so 4; card type 2 matches 0, 0x8000,
  // 0x0002 and 0x0003, also 4.
  EXPECT_EQ(mbi::HowManyImagesForCardType(file, 1), 4);
  EXPECT_EQ(mbi::HowManyImagesForCardType(file, 2), 4);
  EXPECT_EQ(mbi::HowManyImagesForCardType(file, 0), 2);  // masks 0 and 0x8000 only
  EXPECT_EQ(mbi::HowManyImagesForCardType(file, -1), 0);
  // With a chip revision, an entry for another revision drops out while revision 0 entries stay.
  // At 0x58 the 0x5A entry drops (3), at 0x5A the 0x58 entry drops (3), and at 0x60 both drop (2).
  EXPECT_EQ(mbi::HowManyImagesForCardTypeGeneric(file, 1, 0x58), 3);
  EXPECT_EQ(mbi::HowManyImagesForCardTypeGeneric(file, 1, 0x5A), 3);
  EXPECT_EQ(mbi::HowManyImagesForCardTypeGeneric(file, 1, 0x60), 2);
  EXPECT_EQ(mbi::HowManyImagesForCardTypeGeneric(file, -5, 0x58), 0);

  testkit::MbiSpec empty;
  empty.cardLists = testkit::CardListsFor(kOrinBoard);
  // With no components the table holds only the timestamp entry.
  EXPECT_EQ(mbi::HowManyImagesForCardType(testkit::BuildMbi(empty), 1), 0);  // N = 1
}

TEST(IltRegions, RegionLengthAgainstTheLayout) {
  testkit::MbiSpec spec = SmallOrinSpec();
  spec.components.push_back(Component(0x07, 0, 1, 200));  // a second 0x07 entry is never looked at
  const std::vector<uint8_t> file = testkit::BuildMbi(spec);
  EXPECT_EQ(mbi::ValidateILTRegionLen(file, 0x07, 64), 0);
  // The first 0x07 entry is 64 bytes long, so a stated length of 63 gives -4. Region 0x4F, which
  // the image lacks, passes with length 0.
  EXPECT_EQ(mbi::ValidateILTRegionLen(file, 0x07, 63), -4);
  EXPECT_EQ(mbi::ValidateILTRegionLen(file, 0x4F, 0), 0);
}

// ---- Flash layout table ---------------------------------------------------------------------

TEST(FltLocator, AfterTheLastImage) {
  using testkit::FltLocator;
  struct Case {
    const char* name;
    std::vector<uint8_t> bootCode;
    int expected;
  };
  // chain is the ROM chain alone. withLocator builds the same chain followed by a flash layout
  // table locator made from the given settings.
  const auto chain = testkit::RomChain({testkit::Efi(0xD013, 1)});
  auto withLocator = [&](FltLocator locator) {
    return testkit::BootCode({testkit::Efi(0xD013, 1)}, locator);
  };
  std::vector<uint8_t> nonZeroByte4 = withLocator({});
  nonZeroByte4[chain.size() + 4] = 1;
  nonZeroByte4[chain.size() + 6] = 0;  // the layout version word gives the 1 back: the sum still holds
  testkit::RomImageSpec open = testkit::Efi(0xD013, 1);
  open.last = false;
  std::vector<uint8_t> unterminated = testkit::RomChain({open});
  unterminated.resize(unterminated.size() + 16, 0);
  std::vector<uint8_t> cutShort = withLocator({});
  cutShort.pop_back();
  // Without a chain that ends in a last image, or with no image at all, there is no locator to
  // check, and the result is 1.
  const std::vector<Case> cases = {
      {"valid", withLocator({}), 1},
      {"lower-case signature", withLocator({.signature = "cflt"}), 1},
      {"other signature", withLocator({.signature = "CFLX"}), 0},
      {"bad checksum", withLocator({.goodChecksum = false}), 0},
      {"byte 4 not zero", nonZeroByte4, 0},
      {"no room for the locator", chain, 0},
      {"locator cut short", cutShort, 0},
      {"no last image: nothing to check", unterminated, 1},
      {"no image at all", std::vector<uint8_t>(64, 0xFF), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mbi::ValidateFLTLocator(c.bootCode), c.expected);
  }
}

TEST(FltLocator, LayoutVersionEvenWhenTheSumIsWrong) {
  std::vector<uint8_t> table(64, 0);
  table[0] = 0x03;  // version 3
  // The word sum covers 16 + 24 = 40 bytes, that is 20 words. In little-endian words: 0x0003 +
  // 0x0010 + 0xFFDC (bytes 4 and 5) + 0x0011 = 0x10000, which is 0 in 16 bits.
  table[2] = 16;    // table length: the sum covers 16 + 24 bytes
  table[20] = 0x11;
  table[4] = static_cast<uint8_t>(0x100 - 0x03 - 16 - 0x11);
  table[5] = 0xFF;
  EXPECT_EQ(mbi::HLPR_Sum16(table, 20), uint16_t{0});
  EXPECT_EQ(mbi::GetFlashLayoutVersion(table), 3);
  // The version is returned even when the sum no longer holds, or when the length reaches past the
  // table. Fewer than five bytes give version 0.
  table[30] = 1;
  EXPECT_EQ(mbi::GetFlashLayoutVersion(table), 3);
  table[2] = 0xF0;  // the sum would reach past the table
  EXPECT_EQ(mbi::GetFlashLayoutVersion(table), 3);
  EXPECT_EQ(mbi::GetFlashLayoutVersion(std::span<const uint8_t>(table).first(5)), 0);
}

// ---- Timestamp ---------------------------------------------------------------------------------

std::tm Time(int year, int month, int day, int hour, int minute) {
  // std::tm counts years from 1900 and months from 0; fields not set stay zero.
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  return time;
}

TEST(Timestamp, StampsTheCopyAndMakesItsWordsSumToZero) {
  const std::vector<uint8_t> file = testkit::BuildMbi(SmallOrinSpec());
  const std::size_t tableLength = mbi::ReadIltHeader(file)->tableLength;
  std::vector<uint8_t> first(file.size(), 0);
  std::vector<uint8_t> second(file.size(), 0);
  // Each call writes a stamped copy of the table of file into its own zeroed buffer and returns 1
  // when it succeeds.
  ASSERT_EQ(mbi::UdpateTimeStamp(first, file, Time(2025, 12, 31, 23, 59)), 1);
  ASSERT_EQ(mbi::UdpateTimeStamp(second, file, Time(2026, 1, 2, 3, 4)), 1);

  // Both copies must sum to 0 over the table's 16-bit words, with the checksum in bytes 8 and 9.
  EXPECT_EQ(mbi::HLPR_Sum16(first, tableLength / 2), uint16_t{0});
  EXPECT_EQ(mbi::HLPR_Sum16(second, tableLength / 2), uint16_t{0});
  const std::optional<mbi::IltTimestamp> stamp = mbi::ReadIltTimestamp(first);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->year, 2025);
  EXPECT_EQ(stamp->month, 12);
  EXPECT_EQ(stamp->day, 31);
  EXPECT_EQ(stamp->hour, 23);
  EXPECT_EQ(stamp->minute, 59);
  const std::size_t slot = 32 * 5;
  EXPECT_EQ(first[slot + 12], 0);
  // These two bytes of the timestamp slot hold 0 and 4 whatever time is written.
  EXPECT_EQ(first[slot + 13], 4);

  // The two copies differ in the timestamp and the checksum only; past the
  // table nothing is written.
  for (std::size_t i = 0; i < file.size(); ++i) {
    // Bytes 6 to 11 of the timestamp slot and the checksum bytes 8 and 9 may differ between the
    // two stamps; every other byte must match.
    const bool stampOrChecksum = (i >= slot + 6 && i < slot + 12) || i == 8 || i == 9;
    if (!stampOrChecksum) {
      EXPECT_EQ(first[i], second[i]) << "byte " << i;
    }
    // Only the table is copied, so the destination stays zero from tableLength on.
    if (i >= tableLength) {
      EXPECT_EQ(first[i], 0) << "byte " << i;
    }
  }
}

TEST(Timestamp, NothingToStampOrNoRoom) {
  testkit::MbiSpec spec = SmallOrinSpec();
  const std::vector<uint8_t> file = testkit::BuildMbi(spec);
  // One byte short of the table: the call fails and writes nothing.
  std::vector<uint8_t> tooSmall(mbi::ReadIltHeader(file)->tableLength - 1u, 0);
  EXPECT_EQ(mbi::UdpateTimeStamp(tooSmall, file, Time(2025, 1, 1, 0, 0)), 0);
  EXPECT_TRUE(std::ranges::all_of(tooSmall, [](uint8_t b) { return b == 0; }));
  spec.regionCount = 0;  // the timestamp would land on the header
  std::vector<uint8_t> buffer(file.size(), 0);
  EXPECT_EQ(mbi::UdpateTimeStamp(buffer, testkit::BuildMbi(spec), Time(2025, 1, 1, 0, 0)), 0);
  // An empty source has no table to stamp.
  EXPECT_EQ(mbi::UdpateTimeStamp(buffer, std::span<const uint8_t>(), Time(2025, 1, 1, 0, 0)), 0);
}

}  // namespace
