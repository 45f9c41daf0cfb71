// The board configuration data file reader and packer, the block checksums
// and versions, on files and blocks built in code.
#include "formats/board_config_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/board_config.h"

namespace {

using boardcfg::DataFileRules;
using boardcfg::FieldKind;
using boardcfg::PackDataFile;
using boardcfg::PackResult;

// The adapter ids that the rules and builders share. The identity cases expect them stored
// little-endian, so 0x0240 appears as 40 02.
constexpr uint16_t kSsvid = 0x1D6A;
constexpr uint16_t kSsdid = 0x0240;

// Only the PEP signature is accepted. checkIds and replaceIds keep their defaults, which the
// identity cases show checking the ids and replacing 0 or FFFF with the adapter's ids.
DataFileRules AdapterRules() {
  DataFileRules rules;
  rules.signatures = {boardcfg::kPepSignature};
  rules.ssvid = kSsvid;
  rules.ssdid = kSsdid;
  return rules;
}

struct PackCase {
  const char* name;
  std::string text;
  int status;
  std::vector<uint8_t> bytes;  // the start of the block (filled with 0xEE)
};

// Fields are packed from the lowest bit up. A 3-bit 5 and a 1-bit 1 give 0x0D, the byte field then
// starts at bit 4 to make 0x1D, and its top four zero bits spill into the next byte. A 3-bit 7
// followed by a 16-bit FFFF fills bits 3 to 18, giving FF FF 07. The six-byte block is why two
// 32-bit words, or a nine-byte text, report kBcBlockTooSmall.
TEST(DataFilePacker, FieldsArePackedLeastSignificantBitFirst) {
  const std::string longValue(200, 'A');
  const PackCase cases[] = {
      {"two nibbles share a byte", "First nibble [0-Fh] = 5\nSecond nibble [0-Fh]=A\n", 0, {0xA5, 0xEE}},
      {"multi-byte values little-endian", "A 16-bit word [0-FFFFh] = 1D6A\n", 0, {0x6A, 0x1D, 0xEE}},
      {"a field continues a partial byte", "Low bits [0-7] = 7\nA wide field [0-FFFFh] = FFFF\n", 0,
       {0xFF, 0xFF, 0x07, 0xEE}},
      {"decimal maximum gives the width", "Three bits [0-7] = 5\nOne bit  [0-1] = 1\nByte field [0-255] = 1\n", 0,
       {0x1D, 0x00, 0xEE}},
      {"a text starts at the next byte, zero padded", "One bit only [0-1] = 1\nModel name [\"4\"] = \"AB\"\n", 0,
       {0x01, 'A', 'B', 0x00, 0x00, 0xEE}},
      {"comments, short lines and blanks skipped", "; Signature [0-FFh] = 1\n x[0-1]=1\n\t  Byte field [0-FFh] = 0x2c ;  ok\n",
       0, {0x2C, 0xEE}},
      {"trailing characters after the value dropped", "Byte field [0-FFh] = 3F   ;\r\n", 0, {0x3F, 0xEE}},
      {"a text of the declared length", "Model name [\"2\"] = \"AB\"\n", 0, {'A', 'B', 0xEE}},
      {"empty value", "Byte field [0-FFh] = \n", boardcfg::kBcInvalidData, {}},
      {"value wider than the field", "Nibble field [0-Fh] = 1F\n", boardcfg::kBcInvalidData, {}},
      {"width beyond 32 bits", "Huge field [0-1FFFFFFFFh] = 1\n", boardcfg::kBcInvalidData, {}},
      {"characters inside the value", "Byte field [0-FFh] = 1G2\n", boardcfg::kBcInvalidData, {}},
      {"no range", "Byte field [FFh] = 12\n", boardcfg::kBcInvalidData, {}},
      {"no equals sign", "Byte field [0-FFh] 12\n", boardcfg::kBcInvalidData, {}},
      {"text longer than its field", "Model name [\"2\"] = \"ABC\"\n", boardcfg::kBcInvalidData, {}},
      {"declared text length beyond 128", "Model name [\"129\"] = \"A\"\n", boardcfg::kBcInvalidData, {}},
      {"unterminated text", "Model name [\"8\"] = \"ABC\n", boardcfg::kBcInvalidData, {}},
      {"a line beyond the longest allowed", "Model name [\"128\"] = \"" + longValue + std::string(900, ' ') + "\"\n",
       boardcfg::kBcInvalidData, {}},
      {"more fields than the block holds", "Word field [0-FFFFFFFFh] = 1\nWord field [0-FFFFFFFFh] = 2\n",
       boardcfg::kBcBlockTooSmall, {}},
      {"text beyond the block", "Model name [\"9\"] = \"A\"\n", boardcfg::kBcBlockTooSmall, {}},
      {"empty file", "", boardcfg::kBcEmptyFile, {}},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The block starts as 0xEE, so any byte the packer does not write shows as 0xEE in the
    // expected prefix. Failing cases skip the byte check.
    std::vector<uint8_t> block(6, 0xEE);
    // Empty rules make the packer check no signature and no ids.
    const PackResult result = PackDataFile(c.text, block, DataFileRules{});
    EXPECT_EQ(result.status, c.status);
    if (c.status != 0) continue;
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(c.bytes.size())),
              c.bytes);
  }
}

// Nessa rules raise the text limit so that 512 fits and 513 does not. Default rules refuse 512
// because their limit is 128. The 600-byte block keeps a 512-byte text from running out of room.
TEST(DataFilePacker, NessaTextsMayBeLongerThanTheOthers) {
  std::vector<uint8_t> block(600, 0xEE);
  DataFileRules nessa;
  nessa.maxTextLength = boardcfg::kMaxNessaTextField;
  EXPECT_EQ(PackDataFile("Long text [\"512\"] = \"A\"\n", block, nessa).status, 0);
  EXPECT_EQ(PackDataFile("Long text [\"513\"] = \"A\"\n", block, nessa).status, boardcfg::kBcInvalidData);
  EXPECT_EQ(PackDataFile("Long text [\"512\"] = \"A\"\n", block, DataFileRules{}).status, boardcfg::kBcInvalidData);
}

// The cases show that a line naming a version is a version even when it starts with Signature, and
// letter case does not matter. "Subsystem id word" is plain because it names neither the vendor id
// nor the device id.
TEST(DataFileLines, KindsByTheirFirstKeyword) {
  const std::pair<const char*, FieldKind> cases[] = {
      {"Board checksum [0-FFFFFFFFh] = 0", FieldKind::kChecksum},
      {"Checksum of version block [0-FFh] = 0", FieldKind::kChecksum},
      {"Major VERSION [0-FFh] = 1", FieldKind::kVersion},
      {"FEATURE_EXCLUSIVE mask [0-FFh] = 1", FieldKind::kFeatureExclusive},
      {"Subsystem Vendor ID [0-FFFFh] = 0", FieldKind::kSubsystemVendorId},
      {"subsystem device id [0-FFFFh] = 0", FieldKind::kSubsystemDeviceId},
      {"Signature [0-FFFFFFFFh] = 5F4C545F", FieldKind::kSignature},
      {"Signature version [0-FFh] = 1", FieldKind::kVersion},
      {"Subsystem id word 0 [0-FFh] = 1", FieldKind::kPlain},
      {"Link speed [0-Fh] = 3", FieldKind::kPlain},
  };
  for (const auto& [line, kind] : cases) EXPECT_EQ(boardcfg::ClassifyDataFileLine(line), kind) << line;
}

struct IdentityCase {
  const char* name;
  std::string lines;
  int status;
  std::vector<uint8_t> bytes;
};

// A signature not in the rules gives kBcWrongSignature. A vendor id of 0, or a device id of 0 or
// FFFF, is replaced by the adapter's id, and any other id gives kBcWrongIds. An id field narrower
// than 16 bits, or a checksum field narrower than 32 bits, is invalid data.
TEST(DataFileIdentity, SignatureAndSubsystemIdRules) {
  const IdentityCase cases[] = {
      {"the PEP signature", "Signature [0-FFFFFFFFh] = 5F4C545F\n", 0, {0x5F, 0x54, 0x4C, 0x5F}},
      {"another signature", "Signature [0-FFFFFFFFh] = 4D414349\n", boardcfg::kBcWrongSignature, {}},
      {"vendor id 0 becomes the adapter's", "Subsystem vendor ID [0-FFFFh] = 0\n", 0, {0x6A, 0x1D}},
      {"the adapter's vendor id", "Subsystem vendor ID [0-FFFFh] = 1D6A\n", 0, {0x6A, 0x1D}},
      {"another vendor", "Subsystem vendor ID [0-FFFFh] = 103C\n", boardcfg::kBcWrongIds, {}},
      {"device id FFFF becomes the adapter's", "Subsystem device id [0-FFFFh] = FFFF\n", 0, {0x40, 0x02}},
      {"device id 0 becomes the adapter's", "Subsystem device id [0-FFFFh] = 0\n", 0, {0x40, 0x02}},
      {"another board", "Subsystem device id [0-FFFFh] = 0241\n", boardcfg::kBcWrongIds, {}},
      {"an id field too narrow for the adapter's", "Subsystem vendor ID [0-FFh] = 0\n", boardcfg::kBcInvalidData, {}},
      {"a checksum field not a whole word", "Checksum [0-FFFFh] = 0\n", boardcfg::kBcInvalidData, {}},
  };
  for (const IdentityCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> block(8, 0);
    EXPECT_EQ(PackDataFile(c.lines, block, AdapterRules()).status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(c.bytes.size())),
                c.bytes);
    }
  }
}

// With checkIds off, the id line is stored as written, so 0241 puts 0x41 first. With replaceIds
// off, FFFF passes the check but is kept as FFFF.
TEST(DataFileIdentity, IdLinesArePlainWhenNotChecked) {
  DataFileRules rules = AdapterRules();
  rules.checkIds = false;
  std::vector<uint8_t> block(4, 0);
  EXPECT_EQ(PackDataFile("Subsystem device id [0-FFFFh] = 0241\n", block, rules).status, 0);
  EXPECT_EQ(block[0], 0x41);
  rules.checkIds = true;
  rules.replaceIds = false;
  EXPECT_EQ(PackDataFile("Subsystem device id [0-FFFFh] = FFFF\n", block, rules).status, 0);
  EXPECT_EQ(block[0], 0xFF);
}

// Each builder's text, packed into a 0x2000-byte block of 0xFF, must match the builder's own
// bytes, and the packed end must equal the file size. Empty signatures let every signature
// through.
TEST(DataFileRoundTrip, BuiltFilesGiveTheBuildersBlocks) {
  const testkit::DataFileBuilder files[] = {
      testkit::PepBoardConfigFile({1, 2, 3, 4}, kSsvid, kSsdid),
      testkit::FcBoardConfigFile({3, 1, 0, 0}, kSsvid, kSsdid),
      testkit::FwPreloadFile(25, {2, 0, 1, 0}, kSsvid, kSsdid),
      testkit::FwPreloadFile(12, {2, 0, 1, 0}, kSsvid, kSsdid),
  };
  for (const auto& file : files) {
    DataFileRules rules = AdapterRules();
    rules.signatures = {};
    std::vector<uint8_t> block(0x2000, 0xFF);
    const PackResult result = PackDataFile(file.FileText(), block, rules);
    ASSERT_EQ(result.status, 0) << file.FileText().substr(0, 200);
    EXPECT_EQ(block, file.Bytes(0x2000, 0xFF));
    EXPECT_EQ(result.end, file.Size());
    ASSERT_FALSE(result.checksumOffsets.empty());
    // For files over 0x1000 bytes the first checksum field must sit at offset 8. Smaller files
    // only need to have one checksum field.
    EXPECT_EQ(result.checksumOffsets.front(), file.Size() > 0x1000 ? 8u : result.checksumOffsets.front());
  }
}

TEST(BlockChecksums, WrittenBytesAreCoveredByWholeWords) {
  // Ten bytes written: the last word is completed with the two bytes after them.
  std::vector<uint8_t> block = {0x5F, 0x54, 0x4C, 0x5F, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xAA};
  // With ten bytes written and the field at offset 4, the sum covers three words, so 12 bytes sum
  // to zero while byte 11 keeps its value. Each failing call breaks one rule: offset 2 is not
  // aligned, 13 bytes need 16 of the 14 there are, the field at 8 lies outside 4 written bytes,
  // and a length of 10 is not whole words.
  ASSERT_TRUE(boardcfg::StoreWrittenBytesChecksum(block, 10, 4));
  EXPECT_TRUE(boardcfg::WordsSumToZero(block, 12));
  EXPECT_EQ(block[11], 0x04);
  EXPECT_FALSE(boardcfg::StoreWrittenBytesChecksum(block, 10, 2));  // not word aligned
  EXPECT_FALSE(boardcfg::StoreWrittenBytesChecksum(block, 13, 4));  // words beyond the block
  EXPECT_FALSE(boardcfg::StoreWrittenBytesChecksum(block, 4, 8));   // the field outside the written words
  EXPECT_FALSE(boardcfg::StoreWordChecksum(block, 0, 10));          // not whole words
}

// A Nessa block sums to zero over its whole size. Flipping one bit at 0x2000 breaks that, and
// recomputing the feature config area checksum restores it. A 0x4FFC-byte block is too short for
// either call.
TEST(BlockChecksums, NessaBlockSumsToZeroOverItsWholeSize) {
  std::vector<uint8_t> block = testkit::NessaBlock({1, 2, 3, 4, 5, 6, 7, 8}, 3, {}, {});
  EXPECT_EQ(boardcfg::ValidateNessaBrdConfigChecksum(block), 0);
  block[0x2000] ^= 1;
  EXPECT_EQ(boardcfg::ValidateNessaBrdConfigChecksum(block), -1);
  EXPECT_TRUE(boardcfg::ComputeFeatureConfigAreaChecksum(block).has_value());
  EXPECT_EQ(boardcfg::ValidateNessaBrdConfigChecksum(block), 0);
  std::vector<uint8_t> shortBlock(0x4FFC, 0);
  EXPECT_FALSE(boardcfg::ComputeFeatureConfigAreaChecksum(shortBlock).has_value());
  EXPECT_EQ(boardcfg::ValidateNessaBrdConfigChecksum(shortBlock), -1);
}

struct VersionCase {
  boardcfg::BlockVersion adapter;
  boardcfg::BlockVersion file;
  int result;
};

// Fields are compared from major down, and a byte of 0x80 counts as higher than 0x7F. A count of 3
// ignores the fourth field, and a missing adapter version counts as adapter-newer.
TEST(BlockVersions, CompareMajorMinorSubMinorTest) {
  const VersionCase cases[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 5}, boardcfg::kFileNewer},   {{1, 2, 3, 4}, {1, 2, 3, 4}, boardcfg::kVersionsEqual},
      {{1, 2, 3, 4}, {1, 1, 9, 9}, boardcfg::kAdapterNewer}, {{1, 2, 3, 4}, {2, 0, 0, 0}, boardcfg::kFileNewer},
      {{0, 0, 0, 0x80}, {0, 0, 0, 0x7F}, boardcfg::kAdapterNewer},
  };
  for (const VersionCase& c : cases) EXPECT_EQ(boardcfg::CompareBlockVersions(c.adapter, c.file, 4), c.result);
  EXPECT_EQ(boardcfg::CompareBlockVersions(boardcfg::BlockVersion{1, 2, 3, 4}, boardcfg::BlockVersion{1, 2, 3, 9}, 3),
            boardcfg::kVersionsEqual);
  EXPECT_EQ(boardcfg::CompareBlockVersions(std::nullopt, boardcfg::BlockVersion{9, 9, 9, 9}, 4),
            boardcfg::kAdapterNewer);
}

// An all-0xFF PEP block or an all-zero FC block yields no version. The KGxx header block is read
// by the same PEP reader. A preload block gives its version only for the ISP type it was built
// for, and type 27 never gives one.
TEST(BlockVersions, ReadFromEachKindOfBlock) {
  const auto pep = testkit::PepBoardConfigFile({1, 2, 3, 4}, kSsvid, kSsdid).Bytes(0x100);
  EXPECT_EQ(boardcfg::PepBlockVersion(pep), (boardcfg::BlockVersion{1, 2, 3, 4}));
  EXPECT_EQ(boardcfg::PepBlockVersion(std::vector<uint8_t>(0x100, 0xFF)), std::nullopt);
  const auto kgxx = testkit::HeaderBlock(boardcfg::kPepKgxxSignature, {5, 6, 7, 8}, kSsvid, kSsdid, 0x140).Bytes(0x200);
  EXPECT_EQ(boardcfg::PepBlockVersion(kgxx), (boardcfg::BlockVersion{5, 6, 7, 8}));
  const auto fbc = testkit::FcBoardConfigFile({3, 1, 2, 0}, kSsvid, kSsdid).Bytes(0x2000);
  EXPECT_EQ(boardcfg::SerdesBlockVersion(fbc), (boardcfg::BlockVersion{3, 1, 2, 0}));
  EXPECT_EQ(boardcfg::SerdesBlockVersion(std::vector<uint8_t>(0x1204, 0)), std::nullopt);
  const std::pair<int, boardcfg::BlockVersion> preload[] = {{12, {2, 1, 7, 0}}, {15, {2, 1, 7, 0}}, {25, {2, 1, 7, 0}}};
  for (const auto& [ispType, version] : preload) {
    const auto block = testkit::FwPreloadFile(ispType, {2, 1, 7, 0}, kSsvid, kSsdid).Bytes(0x100);
    EXPECT_EQ(boardcfg::FwPreloadBlockVersion(block, ispType), version) << ispType;
    EXPECT_EQ(boardcfg::FwPreloadBlockVersion(block, ispType == 25 ? 12 : 25), std::nullopt) << ispType;
  }
  const auto jcam = testkit::FwPreloadFile(27, {2, 1, 7, 0}, kSsvid, kSsdid).Bytes(0x100);
  EXPECT_EQ(boardcfg::FwPreloadBlockVersion(jcam, 27), std::nullopt);  // the KGxx table carries no version here
}

TEST(PreloadGenerations, OneTableForNamesAndSignatures) {
  const std::pair<int, const char*> names[] = {{12, "fwarea.dat"},   {15, "fwareaNA.dat"}, {17, "fwareaNC.dat"},
                                               {21, "FWANDxxB.DAT"}, {24, "FWANDxxB.DAT"}, {25, "CKFFWA.dat"},
                                               {27, "CKGFWA.dat"}};
  // Each listed ISP type has a file name and at least one signature, and types 21 and 24 share a
  // name. Types 0, 11, 13, 16 and 26 have no name.
  for (const auto& [ispType, name] : names) {
    ASSERT_NE(boardcfg::FwPreloadFileName(ispType), nullptr) << ispType;
    EXPECT_STREQ(boardcfg::FwPreloadFileName(ispType), name);
    EXPECT_FALSE(boardcfg::FwPreloadSignatures(ispType).empty()) << ispType;
  }
  for (int ispType : {0, 11, 13, 16, 26}) EXPECT_EQ(boardcfg::FwPreloadFileName(ispType), nullptr) << ispType;
}

}  // namespace
