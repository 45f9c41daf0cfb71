// Changing VPD images built by testkit: the "RV" checksum, the blank test, the
// field update, the version fields of each form, and the update and restore
// decisions for a board's two copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "formats/vpd_update.h"
#include "testkit/image_status.h"
#include "testkit/sim_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The size defaults to 256 bytes, unlike the 0x200 used for regions.
Bytes Vpd(const std::vector<std::pair<std::string, std::string>>& fields, std::size_t size = 256) {
  return testkit::BuildVpd("Corvane Adapter", fields, size);
}

// The status is ignored: "<missing>" stays whenever FindVpdField does not write the value.
std::string Field(const Bytes& vpd, const char* keyword) {
  std::string value = "<missing>";
  mbi::FindVpdField(vpd, keyword, 255, value);
  return value;
}

// The raw data bytes of the first field `keyword`.
std::string RawField(const Bytes& vpd, const char* keyword) {
  // Walks the items itself because FindVpdField trims blanks and stops at zero bytes, which would
  // hide the padding that the tests check. It stops at the end tag or at an item that does not
  // fit.
  for (std::size_t pos = 0; pos < vpd.size();) {
    const mbi::VpdItem item = mbi::VpdItemAt(vpd, pos, false);
    if (item.kind == mbi::VpdItemKind::kEnd || !item.fits) break;
    if (item.kind == mbi::VpdItemKind::kField && mbi::VpdFieldIs(vpd, pos, keyword)) {
      // The data starts 3 bytes in, after the 2 keyword bytes and the length byte. `item.size`
      // spans the whole field, since the walk advances by it.
      return std::string(vpd.begin() + pos + 3, vpd.begin() + pos + item.size);
    }
    pos += item.size;
  }
  return "<missing>";
}

// The test name states the rule: RV's checksum byte makes the byte sum up to it zero. Every image
// that breaks the rule, lacks RV, stops before it, is empty or is erased is expected to give 162.
TEST(VpdChecksum, RvMakesThePrefixSumZero) {
  struct Case {
    const char* name;
    Bytes vpd;
    int expected;
  };
  Bytes flipped = Vpd({{"SN", "ABC"}});
  // One flipped bit inside the summed range changes the sum, so the check must fail.
  flipped[5] ^= 1;
  Bytes noRv = Vpd({{"SN", "ABC"}});
  // Every 'R' becomes 'Q', which also turns the RV keyword into QV, leaving no RV field.
  std::ranges::replace(noRv, uint8_t{'R'}, uint8_t{'Q'});
  Bytes cut = Vpd({{"SN", std::string(40, 'S')}});
  // 30 bytes ends inside the 40-byte serial, before RV.
  cut.resize(30);
  const Case cases[] = {
      {"Good", Vpd({{"SN", "ABC"}, {"V9", "032005"}}), 0},
      {"GoodWithSections", testkit::BuildVpdSections("Card", {{"PN", "X"}}, {{"V9", "1"}}, 128), 0},
      {"FlippedByte", flipped, 162},
      {"NoRvField", noRv, 162},
      {"CutBeforeRv", cut, 162},
      {"Empty", {}, 162},
      {"Erased", Bytes(64, 0xFF), 162},
  };
  for (const Case& c : cases) EXPECT_EQ(mbi::verifyVpdChecksum(c.vpd, c.vpd.size()), c.expected) << c.name;
}

TEST(VpdBlank, AllErasedOrAllZero) {
  EXPECT_EQ(mbi::IsBlankVpd(Bytes(512, 0xFF), 512), 1);
  EXPECT_EQ(mbi::IsBlankVpd(Bytes(512, 0x00), 512), 1);
  Bytes almost(512, 0xFF);
  almost[511] = 0;
  EXPECT_EQ(mbi::IsBlankVpd(almost, 512), 0);
  // Only the first 511 bytes are checked, and they are all 0xFF, so this counts as blank.
  EXPECT_EQ(mbi::IsBlankVpd(almost, 511), 1) << "only the given size counts";
  EXPECT_EQ(mbi::IsBlankVpd(Vpd({}), 256), 0);
  // An empty range counts as not blank.
  EXPECT_EQ(mbi::IsBlankVpd({}, 0), 0);
}

// V9 appears in both sections: 6 bytes in the first and 4 in the second. Both are rewritten, their
// length bytes stay, and RV is recomputed. At most the data bytes and the RV byte may change.
TEST(VpdFieldUpdate, ReplacesEveryMatchKeepsLengthsFixesChecksum) {
  Bytes vpd = testkit::BuildVpdSections("Card", {{"V9", "000000"}, {"SN", "S1"}}, {{"V9", "0000"}}, 128);
  const Bytes before = vpd;
  const mbi::VpdValue value = mbi::MbiVersionValue({3, 20, 5});
  ASSERT_EQ(mbi::UpdateVpdField(vpd, vpd.size(), "V9", value), 0);
  EXPECT_EQ(mbi::verifyVpdChecksum(vpd, vpd.size()), 0);
  EXPECT_EQ(RawField(vpd, "V9"), "032005");
  // The second "V9" (read-write section, 4 bytes) is cut to its length.
  const auto second = std::search(vpd.begin() + 20, vpd.end(), std::begin("V9"), std::begin("V9") + 2);
  ASSERT_NE(second, vpd.end());
  EXPECT_EQ(std::string(second + 3, second + 7), "0320");
  // The length byte still says 4.
  EXPECT_EQ(second[2], 4);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < vpd.size(); ++i) changed += vpd[i] != before[i];
  EXPECT_LE(changed, 6u + 3 + 1) << "data bytes and the RV byte only";
}

TEST(VpdFieldUpdate, ShorterValuePaddedWithZerosLongerCut) {
  Bytes vpd = Vpd({{"RM", std::string(12, 'x')}, {"VV", "abcdef"}});
  ASSERT_EQ(mbi::UpdateVpdField(vpd, vpd.size(), "RM", mbi::MbiVersionValue({1, 2, 3})), 0);
  // The 6-character value fills a 12-byte field, padded with six zeros.
  EXPECT_EQ(RawField(vpd, "RM"), std::string("010203") + std::string(6, '\0'));
  ASSERT_EQ(mbi::UpdateVpdField(vpd, vpd.size(), "VV", mbi::FfvVersionValue({1, 2, 3})), 0);
  // "FFV01.02.03" is cut to the 6 bytes of the VV field.
  EXPECT_EQ(RawField(vpd, "VV"), "FFV01.");
  // A value buffer shorter than the field is never read past its end.
  const uint8_t shortValue[] = {'Z'};
  ASSERT_EQ(mbi::UpdateVpdField(vpd, vpd.size(), "VV", shortValue), 0);
  EXPECT_EQ(RawField(vpd, "VV"), std::string("Z") + std::string(5, '\0'));
}

// Every failure must leave the image byte-for-byte as it was. A missing keyword gives 164, a
// missing RV 162, and walk or tag errors 160.
TEST(VpdFieldUpdate, FailuresLeaveTheBufferAlone) {
  struct Case {
    const char* name;
    Bytes vpd;
    const char* keyword;
    int expected;
  };
  Bytes noRv = Vpd({{"V9", "000000"}});
  const auto rv = std::search(noRv.begin(), noRv.end(), std::begin("RV"), std::begin("RV") + 2);
  // Renaming RV removes the field the checksum needs, while the V9 field is still present.
  rv[0] = 'Q';
  Bytes runsPast = Vpd({{"V9", "000000"}, {"SN", std::string(30, 's')}});
  // The 40-byte cut ends inside the 30-byte serial.
  runsPast.resize(40);
  runsPast.back() = 0x78;  // an end-tag byte inside the cut field
  Bytes noStart = Vpd({{"V9", "000000"}});
  // Zeroing the first byte removes the start tag.
  noStart[0] = 0x00;
  const Case cases[] = {
      {"Missing", Vpd({{"SN", "S1"}}), "V9", 164},
      {"NoRvForTheSum", noRv, "V9", 162},
      {"WalkRunsPastTheBuffer", runsPast, "SN", 160},
      {"NoStartTag", noStart, "V9", 160},
      {"NoEndTag", Bytes(64, 0x20), "V9", 160},
      {"Empty", {}, "V9", 160},
  };
  for (const Case& c : cases) {
    Bytes vpd = c.vpd;
    EXPECT_EQ(mbi::UpdateVpdField(vpd, vpd.size(), c.keyword, mbi::MbiVersionValue({1, 2, 3})), c.expected) << c.name;
    EXPECT_EQ(vpd, c.vpd) << c.name;
  }
}

TEST(VpdVersionValues, Formats) {
  // The values are NUL-terminated text, so the string ends at the first zero byte.
  auto text = [](const mbi::VpdValue& v) { return std::string(reinterpret_cast<const char*>(v.data())); };
  EXPECT_EQ(text(mbi::TwoPartVersionValue({7, 2})), "07.02");
  EXPECT_EQ(text(mbi::FirmwareVersionValue({9, 10, 2})), "09.10.02");
  // Parts below 100 are written with two digits; with a three-digit part, all three are written
  // with three digits.
  EXPECT_EQ(text(mbi::FirmwareVersionValue({100, 2, 3})), "100.002.003");
  EXPECT_EQ(text(mbi::MbiVersionValue({3, 20, 5})), "032005");
  EXPECT_EQ(text(mbi::FfvVersionValue({3, 20, 5})), "FFV03.20.05");
}

const mbi::VpdVersions kVersions{{7, 12}, {3, 40}, {4, 12}, {9, 10, 2}, {3, 20, 5}};

// NIC writes RM if present, else V9, and returns 164 with neither. FC writes V1, V3, V4, V5 and V9
// or RM, and returns 164 without either. Orin writes RM and VV, and V3 only when the flag is true;
// with no version fields it still returns 0. In every case the checksum must stay valid.
TEST(VpdForms, FieldsEachFormWrites) {
  struct Case {
    const char* name;
    std::function<int(std::span<uint8_t>)> update;
    std::vector<std::pair<std::string, std::string>> fields;
    int expected;
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {"NicPrefersRm", [](auto v) { return mbi::UpdateNicVpdImage(v, {3, 20, 5}); },
       {{"RM", "000000"}, {"V9", "000000"}}, 0, {{"RM", "032005"}, {"V9", "000000"}}},
      {"NicFallsBackToV9", [](auto v) { return mbi::UpdateNicVpdImage(v, {3, 20, 5}); }, {{"V9", "000000"}}, 0,
       {{"V9", "032005"}}},
      {"NicWithNeither", [](auto v) { return mbi::UpdateNicVpdImage(v, {3, 20, 5}); }, {{"SN", "1"}}, 164, {}},
      {"FcAllFields", [](auto v) { return mbi::UpdateFcVpdImage(v, kVersions); },
       {{"V1", "00.00"}, {"V3", "00.00.00"}, {"V4", "00.00"}, {"V5", "00.00"}, {"V9", "000000"}}, 0,
       {{"V1", "07.12"}, {"V3", "09.10.02"}, {"V4", "03.40"}, {"V5", "04.12"}, {"V9", "032005"}}},
      {"FcMissingVersionFieldPassedOver", [](auto v) { return mbi::UpdateFcVpdImage(v, kVersions); },
       {{"V3", "00.00.00"}, {"RM", "000000"}}, 0, {{"V3", "09.10.02"}, {"RM", "032005"}}},
      {"FcWithoutV9", [](auto v) { return mbi::UpdateFcVpdImage(v, kVersions); }, {{"V3", "00.00.00"}}, 164, {}},
      {"OrinRmAndVv", [](auto v) { return mbi::UpdateOrinVpdImage(v, kVersions, false); },
       {{"V3", "00.00.00"}, {"RM", "000000"}, {"V9", "000000"}, {"VV", "FFV00.00.00"}}, 0,
       {{"V3", "00.00.00"}, {"RM", "032005"}, {"V9", "000000"}, {"VV", "FFV03.20.05"}}},
      {"OrinWithFcFields", [](auto v) { return mbi::UpdateOrinVpdImage(v, kVersions, true); },
       {{"V3", "00.00.00"}, {"V9", "000000"}}, 0, {{"V3", "09.10.02"}, {"V9", "032005"}}},
      {"OrinNoVersionFieldsAtAll", [](auto v) { return mbi::UpdateOrinVpdImage(v, kVersions, false); },
       {{"SN", "1"}}, 0, {{"SN", "1"}}},
  };
  for (const Case& c : cases) {
    Bytes vpd = Vpd(c.fields);
    EXPECT_EQ(c.update(vpd), c.expected) << c.name;
    EXPECT_EQ(mbi::verifyVpdChecksum(vpd, vpd.size()), 0) << c.name;
    for (const auto& [keyword, value] : c.after) EXPECT_EQ(Field(vpd, keyword.c_str()), value) << c.name;
  }
  Bytes blank(256, 0xFF);
  // An erased image is reported as blank (166) by the Orin form.
  EXPECT_EQ(mbi::UpdateOrinVpdImage(blank, kVersions, false), 166);
  Bytes tagless(256, 0x41);
  // An image without tags gives 161 in the FC form.
  EXPECT_EQ(mbi::UpdateFcVpdImage(tagless, kVersions), 161);
}

// Two VPD copies in memory, updated by the FC form.
class MemoryPair : public mbi::VpdPairAccess {
 public:
  MemoryPair(Bytes vpd0, Bytes vpd1, bool writesFail = false) : copies_{std::move(vpd0), std::move(vpd1)},
                                                                writesFail_(writesFail) {}
  // The FC update runs on a copy, which is stored and handed to `saved` only when the update
  // succeeds and writes are enabled. With writesFail set, a successful update is discarded and
  // 0x20000001 is returned.
  int UpdateCopy(int copy, std::vector<uint8_t>* saved) override {
    Bytes image = copies_[copy];
    const int status = mbi::UpdateFcVpdImage(image, kVersions);
    if (status != 0) return status;
    if (writesFail_) return 0x20000001;
    copies_[copy] = image;
    if (saved != nullptr) *saved = image;
    return 0;
  }
  // With writesFail set, the write is refused and the copy is left unchanged.
  bool WriteCopy(int copy, std::span<const uint8_t> image) override {
    if (writesFail_) return false;
    copies_[copy].assign(image.begin(), image.end());
    return true;
  }
  Bytes copies_[2];
  bool writesFail_;
};

// A blank second copy beside a good first is left blank. A corrupt or blank copy gets the other's
// updated image. Both corrupt gives 161 with nothing written. A first copy without the field stops
// with 164 and the second is never touched.
TEST(VpdPairRestore, EachCopyRestoredFromTheOther) {
  const Bytes good = Vpd({{"V3", "00.00.00"}, {"V9", "000000"}});
  Bytes updated = good;
  ASSERT_EQ(mbi::UpdateFcVpdImage(updated, kVersions), 0);
  const Bytes corrupt(256, 0x41);
  const Bytes blank(256, 0xFF);
  struct Case {
    const char* name;
    Bytes vpd0, vpd1;
    int expected;
    Bytes after0, after1;
  };
  const Case cases[] = {
      {"BothGood", good, good, 0, updated, updated},
      {"SinglePortBlankSecond", good, blank, 0, updated, blank},
      {"CorruptSecondFromFirst", good, corrupt, 0, updated, updated},
      {"CorruptFirstFromSecond", corrupt, good, 0, updated, updated},
      {"BlankFirstFromSecond", blank, good, 0, updated, updated},
      {"BothCorrupt", corrupt, corrupt, 161, corrupt, corrupt},
      {"FirstWithoutFieldUntouchedSecond", Vpd({{"SN", "1"}}), good, 164, Vpd({{"SN", "1"}}), good},
  };
  for (const Case& c : cases) {
    MemoryPair pair(c.vpd0, c.vpd1);
    EXPECT_EQ(mbi::UpdateAndRestoreVpdPair(pair, "UpdateAndRestoreFCVpds", "FC VPD"), c.expected) << c.name;
    EXPECT_EQ(pair.copies_[0], c.after0) << c.name;
    EXPECT_EQ(pair.copies_[1], c.after1) << c.name;
  }
  // The first copy is corrupt and every write fails, so its restore from the good second copy
  // cannot happen.
  MemoryPair failing(corrupt, good, true);
  EXPECT_EQ(mbi::UpdateAndRestoreVpdPair(failing, "UpdateAndRestoreFCVpds", "FC VPD"), 161)
      << "the first copy's status stays when its restore cannot be had";
}

}  // namespace
