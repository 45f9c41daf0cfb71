// PCI expansion-ROM chains: reading and walking them (also hostile ones),
// the checksum, personalising common images for an adapter and validating
// the result, and the header reader over a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "formats/chip_table.h"
#include "log/log.h"
#include "sdm/sdm_api.h"
#include "testkit/pci_rom.h"
#include "formats/pci_rom_image.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace rom = update::rom;
namespace pcir = update::pcir;

// Subsystem vendor id passed to the personalisation calls and read back at
// rom::kSubsystemVendorId.
constexpr uint16_t kHpVendorId = 0x103C;
// The board id passed as the first argument of every personalisation call.
constexpr uint16_t kBoardId = 0x1234;
// Where the testkit puts a common image's data structure.
constexpr std::size_t kCommonData = 0x60;

// The little-endian 16-bit value at `offset`.
uint16_t Le16(const Bytes& bytes, std::size_t offset) { return *sdm::ReadLe16(bytes, offset); }

// Sum of the bytes in the range, modulo 256; an image with a correct checksum sums to 0 (0x80 +
// 0x80 gives 0).
uint8_t ByteSum(const Bytes& bytes, std::size_t offset, std::size_t size) {
  return static_cast<uint8_t>(std::accumulate(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                              bytes.begin() + static_cast<std::ptrdiff_t>(offset + size), 0u));
}

// The raw bytes of the range as a string, NUL bytes included, so padding can be compared.
std::string TextAt(const Bytes& bytes, std::size_t offset, std::size_t size) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// A common x86 image whose adapter type code is `code` and whose checksum is right.
Bytes CommonImageWithCode(uint8_t code, bool goodChecksum = true) {
  // One 512-byte unit, as RomChain tests show Length() is lengthUnits * 512.
  testkit::RomImageSpec spec = testkit::CommonBios(0xD00F, 1);
  spec.adapterTypeCode = code;
  spec.goodChecksum = goodChecksum;
  return testkit::RomChain({spec});
}

// Output of the image operations: the trace file, where Error lines go too
// while it is open.
class RomTrace : public testing::Test {
 protected:
  // The log output state is reset before the trace file opens and again before it is removed, so
  // Lines sees only messages written during this test. Any stale file at the path is removed
  // first.
  void SetUp() override {
    // One file per process: ctest runs the tests of this program side by side.
    std::random_device random;
    path_ = std::filesystem::path(testing::TempDir()) / ("kelvara-pci-rom-trace-" + std::to_string(random()) + ".log");
    std::filesystem::remove(path_);
    klog::ResetOutputState();
    ASSERT_TRUE(klog::OpenTraceFile(path_.string().c_str()));
  }
  void TearDown() override {
    klog::ResetOutputState();
    std::filesystem::remove(path_);
  }

  // The messages, without their time stamps.
  std::vector<std::string> Lines() const {
    // Each line is cut after its first ": ", so a message's own ": " survives. A line without one
    // is kept whole.
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find(": ");
      lines.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return lines;
  }
  // True only if some message matches `message` exactly, not as a substring.
  bool Traced(const std::string& message) const {
    const std::vector<std::string> lines = Lines();
    return std::ranges::find(lines, message) != lines.end();
  }

  std::filesystem::path path_;
};

// ---- Checksum ------------------------------------------------------------------

TEST(RomChecksum, UpdateMakesTheImageSumToZeroAndPlainCheckOnlyReports) {
  testkit::RomImageSpec spec = testkit::StandardBios("D00F", 1);
  spec.goodChecksum = false;
  Bytes image = testkit::RomChain({spec});
  ASSERT_EQ(image.size(), 512u);
  ASSERT_NE(ByteSum(image, 0, 512), 0);
  const Bytes before = image;

  EXPECT_EQ(update::ComputeChecksum(false, image, 0), 0);
  EXPECT_EQ(image, before);
  EXPECT_EQ(update::ComputeChecksum(true, image, 0), 1);
  EXPECT_EQ(ByteSum(image, 0, 512), 0);
  EXPECT_TRUE(std::equal(image.begin(), image.end() - 1, before.begin())) << "only the last byte changes";
  EXPECT_EQ(update::ComputeChecksum(false, image, 0), 1);
}

TEST(RomChecksum, AnImageLongerThanTheBufferOrEmptyIsRefusedUntouched) {
  Bytes image = testkit::RomChain({testkit::StandardBios("D00F", 1)});
  // The length byte counts 512-byte units: 2 means 1024 bytes in a 512-byte buffer.
  image[rom::kX86Length] = 2;  // says 1024 bytes, has 512
  const Bytes longer = image;
  EXPECT_EQ(update::ComputeChecksum(true, image, 0), 0);
  EXPECT_EQ(image, longer);
  image[rom::kX86Length] = 0;
  EXPECT_EQ(update::ComputeChecksum(true, image, 0), 0);
  // An offset of 600 lies past the 512-byte buffer and is refused like the bad lengths.
  EXPECT_EQ(update::ComputeChecksum(true, image, 600), 0);
}

// ---- Personalisation of a common x86 image ----------------------------------------

struct PersonaliseCase {
  const char* name;
  bool iscsi;
  const char* chipType;
  int status;
  uint8_t code;       // expected at 0x14 (unchanged 0x2F when unknown)
  uint16_t deviceId;  // expected at 0x2A (unchanged 0xD00F when not written)
  // The text expected at rom::kHardwareType, compared over four bytes.
  const char* hardwareType;
};

// Status 9 cases keep code 0x2F. A chip outside the chip table keeps device id 0xD00F but still
// gets its hardware type text. The iSCSI path accepts D01A with code 0x42 and refuses the FC chip
// D00F.
const PersonaliseCase kPersonaliseCases[] = {
    {"D00F", false, "ISPD00F", 0, 0x2F, 0xD00F, "D00F"},
    {"D005SWritesTheD005DeviceId", false, "ISPD005S", 0, 0x21, 0xD005, "D005"},
    {"TextWithoutIspUnchanged", false, "D00A", 0, 0x22, 0xD00A, "D00A"},
    {"KFxx", false, "ISPD01D", 0, 0x40, 0xD01D, "D01D"},
    {"KFxxD034", false, "ISPD034", 0, 0x40, 0xD034, "D034"},
    {"KGxxD035", false, "ISPD035", 0, 0x40, 0xD035, "D035"},
    {"D019", false, "ISPD019", 0, 0x41, 0xD019, "D019"},
    {"D01B", false, "ISPD01B", 0, 0x44, 0xD01B, "D01B"},
    {"KnownChipWithoutCode", false, "ISPD003", 9, 0x2F, 0xD003, "D003"},
    {"KnownChipWithoutCodeD012", false, "ISPD012", 9, 0x2F, 0xD012, "D012"},
    {"ChipOutsideTheChipTable", false, "ISPD018", 9, 0x2F, 0xD00F, "D018"},
    {"NoDeviceId", false, "ISPXYZW", 9, 0x2F, 0xD00F, "XYZW"},
    {"IscsiD014", true, "ISPD014", 0, 0x35, 0xD014, "D014"},
    {"IscsiD01AOutsideTheChipTable", true, "ISPD01A", 0, 0x42, 0xD01A, "D01A"},
    {"IscsiD011DeviceIdButNoCode", true, "ISPD011", 9, 0x2F, 0xD011, "D011"},
    {"IscsiRefusesFcChips", true, "ISPD00F", 9, 0x2F, 0xD00F, "D00F"},
};

class PersonaliseCommonImage : public RomTrace, public testing::WithParamInterface<PersonaliseCase> {};

TEST_P(PersonaliseCommonImage, WritesModelHardwareTypeCodeVendorAndDevice) {
  const PersonaliseCase& c = GetParam();
  // The image sits behind another one, so the offset counts.
  Bytes buffer = testkit::RomChain({testkit::FCode(0xD00F, 1), testkit::CommonBios(0xD00F, 1)});
  const std::size_t at = 512;
  const std::string model = "KD2600-HP";
  // The iSCSI variant gets a span starting at the image instead of an offset.
  const int status = c.iscsi ? update::UpdateiSCSIImage(kBoardId, kHpVendorId,
                                                        std::span<uint8_t>(buffer).subspan(at), model, c.chipType)
                             : update::UpdateImage(kBoardId, kHpVendorId, buffer, model, c.chipType, at);
  EXPECT_EQ(status, c.status);
  // The model field holds the 9-character model, a blank and 9 NUL bytes; the comparison implies a
  // 19-byte field.
  EXPECT_EQ(TextAt(buffer, at + rom::kModelName, rom::kModelNameSize), model + " " + std::string(9, '\0'));
  EXPECT_EQ(TextAt(buffer, at + rom::kHardwareType, 4), c.hardwareType);
  EXPECT_EQ(buffer[at + rom::kAdapterTypeCode], c.code);
  EXPECT_EQ(Le16(buffer, at + rom::kSubsystemVendorId), kHpVendorId);
  EXPECT_EQ(Le16(buffer, at + rom::kPciDeviceId), c.deviceId);
  // The code step names an unknown chip; an unknown device id alone is silent.
  const bool codeUnknown = c.status != 0 && c.code == 0x2F;
  const std::string error = std::string(c.iscsi ? "UpdateiSCSIImage" : "UpdateImage") +
                            ": Unknown hardware type (" + c.hardwareType + ")!";
  EXPECT_EQ(Traced(error), codeUnknown) << error;
}

INSTANTIATE_TEST_SUITE_P(PciRom, PersonaliseCommonImage, testing::ValuesIn(kPersonaliseCases),
                         CaseName<PersonaliseCase>);

TEST(CommonImageFields, ModelNameIsCutTo18CharactersAndABlank) {
  Bytes image = testkit::RomChain({testkit::CommonBios(0xD00F, 1)});
  // 26 letters are cut to the first 18 plus a blank, filling the 19-byte field.
  EXPECT_EQ(update::UpdateImage(kBoardId, kHpVendorId, image, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ISPD00F", 0), 0);
  EXPECT_EQ(TextAt(image, rom::kModelName, rom::kModelNameSize), "ABCDEFGHIJKLMNOPQR ");
}

TEST(CommonImageFields, AnImageTooShortForTheFieldsIsRefusedUntouched) {
  Bytes image = testkit::RomChain({testkit::CommonBios(0xD00F, 1)});
  // One byte short of the model field's end.
  image.resize(rom::kModelName + rom::kModelNameSize - 1);
  const Bytes before = image;
  // The short image, an offset past its end and the iSCSI call are each expected to return 9 and
  // leave every byte as it was.
  EXPECT_EQ(update::UpdateImage(kBoardId, kHpVendorId, image, "KD", "ISPD00F", 0), 9);
  EXPECT_EQ(update::UpdateImage(kBoardId, kHpVendorId, image, "KD", "ISPD00F", image.size() + 1), 9);
  EXPECT_EQ(update::UpdateiSCSIImage(kBoardId, kHpVendorId, image, "KD", "ISPD014"), 9);
  EXPECT_EQ(image, before);
}

TEST(HardwareTypeText, DropsTheIspPrefixAndKeepsNineCharacters) {
  EXPECT_EQ(update::HardwareTypeText("ISPD00F"), "D00F");
  EXPECT_EQ(update::HardwareTypeText("D005S"), "D005S");
  // Only a leading "ISP" is dropped, then 9 characters are kept: "ISPD005S-ABCDEFGH" becomes
  // "D005S-ABC". "XISPD00F" keeps its text.
  EXPECT_EQ(update::HardwareTypeText("ISPD005S-ABCDEFGH"), "D005S-ABC");
  EXPECT_EQ(update::HardwareTypeText("XISPD00F"), "XISPD00F");
}

// ---- Validation of x86 images -----------------------------------------------------

TEST(ValidateCommonImage, PersonalisedForD00FPassesForD00FD010AndD00A) {
  // A common image built for 0xD00A, personalised for ISPD00F (code 0x2F) and checksummed, is
  // expected to validate for D00F, D010, D00A and ISPD00F, and to be refused for D011.
  Bytes image = testkit::RomChain({testkit::CommonBios(0xD00A, 1)});
  ASSERT_EQ(update::UpdateImage(kBoardId, kHpVendorId, image, "KD2600", "ISPD00F", 0), 0);
  ASSERT_EQ(update::ComputeChecksum(true, image, 0), 1);
  EXPECT_EQ(image[rom::kAdapterTypeCode], 0x2F);
  EXPECT_EQ(update::isCommonBIOSImage(image, 0), 1);
  for (const char* hardwareType : {"D00F", "D010", "D00A", "ISPD00F"}) {
    EXPECT_EQ(update::Validate(image, hardwareType, 0), 0) << hardwareType;
  }
  EXPECT_EQ(update::Validate(image, "D011", 0), 10);
}

struct ValidateCase {
  const char* name;
  uint8_t code;
  const char* hardwareType;
  int status;
  const char* trace;  // a line the decision writes, or ""
};

// Each row pairs an adapter type code with a chip. Some chips accept several codes, D016 accepts
// any code, chip text is matched without regard to case ("D005s"), and D012 is expected to be
// reported as unknown.
const ValidateCase kValidateCases[] = {
    {"D00FRefusesD00ACode", 0x22, "D00F", 10, ""},
    {"D005SAcceptsOnly21", 0x21, "D005S", 0, ""},
    {"D005sLowerCaseToo", 0x21, "D005s", 0, ""},
    {"D005SRefusesD005Code", 0x1D, "D005S", 10, ""},
    {"D005Accepts1D", 0x1D, "D005", 0, ""},
    {"D005Accepts1F", 0x1F, "D005", 0, ""},
    {"D005RefusesD005SCode", 0x21, "D005", 10, ""},
    {"D002Refuses1F", 0x1F, "D002", 10, ""},
    {"D002AcceptsItsOwn", 0x15, "D002", 0, ""},
    {"D020FallsInTheD002Row", 0x40, "D020", 0, ""},
    {"D008AcceptsOnly1Fand20", 0x2F, "D008", 10, ""},
    {"D009Accepts20", 0x20, "D009", 0, ""},
    {"D00AAcceptsD00F", 0x2F, "D00A", 0, ""},
    {"D010Refuses29", 0x29, "D010", 10, ""},
    {"D011Refuses2F", 0x2F, "D011", 10, ""},
    {"D013Refuses32", 0x32, "D013", 10, "Validate: ERROR_INVALID_SSID D013 ADAPTER_TYPE_CODE_OFFSET 0X32"},
    {"D014Accepts35", 0x35, "D014", 0, ""},
    {"D016AcceptsAnything", 0x1F, "D016", 0, ""},
    {"D019Refuses40", 0x40, "D019", 10, ""},
    {"D01BAccepts44", 0x44, "D01B", 0, ""},
    {"D01DRefuses33", 0x33, "D01D", 10, ""},
    {"D02BAccepts40", 0x40, "D02B", 0, ""},
    {"D033Accepts40", 0x40, "D033", 0, ""},
    {"D035Refuses33", 0x33, "D035", 10, ""},
    {"UnknownChip", 0x40, "D012", 10, "Validate: Unknown ISP D012"},
};

class ValidateByAdapterTypeCode : public RomTrace, public testing::WithParamInterface<ValidateCase> {};

TEST_P(ValidateByAdapterTypeCode, DecidesByTheFirstMatchingRow) {
  const ValidateCase& c = GetParam();
  const Bytes image = CommonImageWithCode(c.code);
  EXPECT_EQ(update::Validate(image, c.hardwareType, 0), c.status);
  // Every validation is expected to trace the hardware type it checks against.
  EXPECT_TRUE(Traced(std::string("Validate: Adapter HW Type: ") + c.hardwareType));
  if (*c.trace != '\0') {
    EXPECT_TRUE(Traced(c.trace)) << c.trace;
  }
  if (c.status == 0) {
    // With the checksum spoiled, an accepted code is expected to give 12 instead of 0.
    EXPECT_EQ(update::Validate(CommonImageWithCode(c.code, false), c.hardwareType, 0), 12) << "checksum decides";
  }
}

INSTANTIATE_TEST_SUITE_P(PciRom, ValidateByAdapterTypeCode, testing::ValuesIn(kValidateCases),
                         CaseName<ValidateCase>);

// A standard image is accepted only when its hardware type text matches. Its checksum is ignored.
// The three-character "D00" is refused, and a copy cut to 0x0C bytes, which lacks the field, gives
// 10.
TEST_F(RomTrace, StandardImageIsValidExactlyWhenItsHardwareTypeMatches) {
  testkit::RomImageSpec spec = testkit::StandardBios("D00F", 1);
  spec.goodChecksum = false;  // a standard image's checksum is not looked at
  const Bytes image = testkit::RomChain({spec});
  EXPECT_EQ(update::isCommonBIOSImage(image, 0), 0);
  EXPECT_EQ(update::Validate(image, "D00F", 0), 0);
  EXPECT_EQ(update::Validate(image, "ISPD00F", 0), 0);
  EXPECT_EQ(update::Validate(image, "D00A", 0), 10);
  EXPECT_EQ(update::Validate(image, "D00", 0), 10);
  EXPECT_TRUE(Traced("Validate: Standard BIOS file detected."));
  EXPECT_EQ(update::Validate(Bytes(image.begin(), image.begin() + 0x0C), "D00F", 0), 10) << "field cut off";
}

TEST(ValidateCommonImage, AnImageCutShortHasABadChecksum) {
  Bytes image = CommonImageWithCode(0x2F);
  // A length byte of 4 claims 2048 bytes in a 512-byte image; it and a length of 0 are expected to
  // fail as a bad checksum (12).
  image[rom::kX86Length] = 4;
  EXPECT_EQ(update::Validate(image, "D00F", 0), 12);
  image[rom::kX86Length] = 0;
  EXPECT_EQ(update::Validate(image, "D00F", 0), 12);
  // For D011 the code mismatch (10) is reported ahead of the checksum failure.
  EXPECT_EQ(update::Validate(image, "D011", 0), 10) << "the code is looked at first";
}

// ---- Reading and walking chains ----------------------------------------------------

TEST(RomChain, ImagesReadBackAsBuilt) {
  // The chain lays out images at 0 (2 units), 1024 (1), 1536 (3) and 3072 (2, the PXE default),
  // 4096 bytes in all. Only the common image has its data structure at 0x60; the others have it at
  // 0x1C. Only the PXE image carries the last-image indicator 0x80.
  testkit::RomImageSpec efi = testkit::Efi(0xD00F, 3);
  efi.revision = 0x0712;
  efi.vendorId = 0x1077;
  const Bytes chain = testkit::RomChain({testkit::CommonBios(0xD00F, 2), testkit::FCode(0xD00A, 1), efi,
                                         testkit::Pxe(0xD015)});
  struct Expected {
    std::size_t offset, dataOffset;
    uint16_t vendorId, deviceId, units, revision;
    uint8_t codeType, indicator;
  };
  // The revision a spec has unless a test sets one.
  const uint16_t revision = testkit::RomImageSpec{}.revision;
  const Expected expected[] = {{0, kCommonData, 0x1D6A, 0xD00F, 2, revision, 0, 0},
                               {1024, 0x1C, 0x1D6A, 0xD00A, 1, revision, 1, 0},
                               {1536, 0x1C, 0x1077, 0xD00F, 3, 0x0712, 3, 0},
                               {3072, 0x1C, 0x1D6A, 0xD015, 2, revision, 2, 0x80}};
  ASSERT_EQ(chain.size(), 4096u);
  for (const Expected& e : expected) {
    const std::optional<update::RomImage> image = update::ReadRomImage(chain, e.offset);
    ASSERT_TRUE(image) << e.offset;
    EXPECT_EQ(image->offset, e.offset);
    EXPECT_EQ(image->dataOffset, e.dataOffset);
    EXPECT_EQ(image->vendorId, e.vendorId);
    EXPECT_EQ(image->deviceId, e.deviceId);
    EXPECT_EQ(image->lengthUnits, e.units);
    EXPECT_EQ(image->Length(), e.units * 512u);
    EXPECT_EQ(image->revision, e.revision);
    EXPECT_EQ(image->codeType, e.codeType);
    EXPECT_EQ(image->indicator, e.indicator);
    EXPECT_EQ(update::IsThisPciImage(chain, e.offset), 1);
  }
  Bytes copy = chain;
  // The check-only checksum of the first image at offset 0 is expected to pass.
  EXPECT_EQ(update::ComputeChecksum(false, copy, 0), 1);
  // The chain end is found at 4096 even with multi-boot data after it, and also when the walk
  // starts at the second image.
  EXPECT_EQ(update::FindRomChainEnd(testkit::MultibootImage(chain), 0), chain.size());
  EXPECT_EQ(update::FindRomChainEnd(chain, 1024), chain.size()) << "a chain may start at any image";
}

// A data image with the VPD id is accepted with the unknown code type 0x70, but device id 4 with
// the same code type is not. Breaking the second ROM signature byte or a PCIR signature byte
// refuses the image, and an offset at the buffer's end does too.
TEST(RomChain, PciImageTestNeedsBothSignaturesAndAKnownCodeTypeOrDataImage) {
  testkit::RomImageSpec data = testkit::FCode(update::kDataImageVpd);
  data.codeType = 0x70;
  EXPECT_EQ(update::IsThisPciImage(testkit::RomChain({data}), 0), 1);
  data.deviceId = 4;
  EXPECT_EQ(update::IsThisPciImage(testkit::RomChain({data}), 0), 0);
  Bytes image = testkit::RomChain({testkit::Efi(0xD00F)});
  image[1] = 0xAB;
  EXPECT_EQ(update::IsThisPciImage(image, 0), 0);
  image = testkit::RomChain({testkit::Efi(0xD00F)});
  image[0x1C + 3] = 'X';
  EXPECT_EQ(update::IsThisPciImage(image, 0), 0);
  EXPECT_EQ(update::IsThisPciImage(image, image.size()), 0);
}

// A chain of x86, FCode and EFI images, 1024 bytes each, then 1024 zero bytes.
Bytes ThreeImageChain() {
  // Three 2-unit images at 0, 1024 and 2048, then 1024 zero bytes, so the chain ends at 3072
  // inside a larger buffer.
  Bytes chain = testkit::RomChain(
      {testkit::CommonBios(0xD00F, 2), testkit::FCode(0xD00F, 2), testkit::Efi(0xD00F, 2)});
  chain.resize(chain.size() + 1024, 0);
  return chain;
}

struct Hostile {
  const char* name;
  // Damages a valid ThreeImageChain in place.
  std::function<void(Bytes&)> spoil;
};

const Hostile kHostileChains[] = {
    {"EfiWithoutLastFlag", [](Bytes& c) { c[2048 + 0x1C + pcir::kIndicator] = 0; }},
    {"DataPointerPastTheBuffer", [](Bytes& c) { sdm::WriteLe16(c, 2048 + rom::kDataOffset, 0xFFF0); }},
    // The FCode image points at the EFI image's data structure, a last image.
    {"DataPointerOutsideItsImage", [](Bytes& c) { sdm::WriteLe16(c, 1024 + rom::kDataOffset, 0x0400 + 0x1C); }},
    {"LengthPastTheBuffer", [](Bytes& c) { sdm::WriteLe16(c, 2048 + 0x1C + pcir::kImageLength, 0xFFFF); }},
    {"LengthZeroLoopsNot", [](Bytes& c) { sdm::WriteLe16(c, 1024 + 0x1C + pcir::kImageLength, 0); }},
    {"LastImageCutShort", [](Bytes& c) { c.resize(2048 + 1000); }},
    {"FirstImageNotPci", [](Bytes& c) { c[0] = 0; }},
};

class HostileChain : public RomTrace, public testing::WithParamInterface<Hostile> {};

TEST_P(HostileChain, HasNoEndAndFailsEveryValidation) {
  Bytes chain = ThreeImageChain();
  // The unspoiled chain ends at 3072 and passes the FCoE and NIC header checks, so any later
  // failure comes from the spoil.
  ASSERT_EQ(update::FindRomChainEnd(chain, 0), 3072u);
  ASSERT_EQ(update::ValidateFCoEPciHeaders(chain, 0, 0xD00F), 1);
  ASSERT_EQ(update::ValidateNICPciHeaders(chain, 0, 0xD00F), 1);
  GetParam().spoil(chain);
  // Copied to exactly its size, so the sanitizer sees any read past the end.
  const Bytes exact(chain.begin(), chain.end());
  EXPECT_FALSE(update::FindRomChainEnd(exact, 0));
  EXPECT_EQ(update::ValidateFCoEPciHeaders(exact, 0, 0xD00F), 0);
  EXPECT_EQ(update::ValidateiSCSIPciHeaders(exact, 0, 0xD00F), 0);
  EXPECT_EQ(update::ValidateNICPciHeaders(exact, 0, 0xD00F), 0);
  for (const char* name : {"ValidateFCoEPciHeaders", "ValidateiSCSIPciHeaders", "ValidateNICPciHeaders"}) {
    EXPECT_TRUE(Traced(std::string(name) + ": Last Image not found")) << name;
  }
  Bytes copy = exact;
  // Personalisation of the spoiled chain is expected to return a nonzero status.
  EXPECT_NE(update::UpdateAllPciHeaders(copy, 0, kHpVendorId, kBoardId, 0xD00F, "KD2600"), 0);
}

INSTANTIATE_TEST_SUITE_P(PciRom, HostileChain, testing::ValuesIn(kHostileChains),
                         CaseName<Hostile>);

// ---- Chain personalisation and validation ------------------------------------------

// The common chain the maker ships for a generation, before personalisation.
Bytes ShippedChain() {
  // Images at 0, 1024, 2048 and 3072 (a one-unit PXE image), all built for 0xD00A.
  return testkit::RomChain({testkit::CommonBios(0xD00A, 2), testkit::FCode(0xD00A, 2), testkit::Efi(0xD00A, 2),
                            testkit::Pxe(0xD00A, 1)});
}

class PersonaliseChainForChip : public RomTrace, public testing::WithParamInterface<uint16_t> {};

TEST_P(PersonaliseChainForChip, EveryImageCarriesTheChipAndTheChainValidatesForItOnly) {
  const uint16_t chip = GetParam();
  Bytes chain = ShippedChain();
  const Bytes shipped = chain;
  ASSERT_EQ(update::UpdateAllPciHeaders(chain, 0, kHpVendorId, kBoardId, chip, "KD2600-HP"), 0);

  // The expected hardware type text is the chip's upper-case name from its fourth character on.
  const std::string code = inventory::ChipNameUpper(chip).substr(3);
  EXPECT_EQ(TextAt(chain, rom::kHardwareType, 4), code);
  EXPECT_EQ(Le16(chain, rom::kSubsystemVendorId), kHpVendorId);
  EXPECT_EQ(Le16(chain, rom::kPciDeviceId), chip);
  EXPECT_EQ(TextAt(chain, rom::kModelName, 10), "KD2600-HP ");
  // The BIOS image's 1024 bytes sum to 0 after personalisation.
  EXPECT_EQ(ByteSum(chain, 0, 1024), 0);
  // The FCode image carries the chip's separate FCode id where one exists, else the chip id
  // itself.
  EXPECT_EQ(Le16(chain, 1024 + 0x1C + pcir::kDeviceId), update::FCodeDeviceIdOfChip(code).value_or(chip));
  EXPECT_EQ(Le16(chain, 2048 + 0x1C + pcir::kDeviceId), chip);
  EXPECT_TRUE(std::equal(chain.begin() + 3072, chain.end(), shipped.begin() + 3072)) << "PXE left alone";
  EXPECT_TRUE(Traced("UpdateAllPciHeaders: BIOS image header/data updated successfully."));
  EXPECT_TRUE(Traced("UpdateAllPciHeaders: Not Updating PXE Image"));

  EXPECT_EQ(update::ValidateFCoEPciHeaders(chain, 0, chip), 1);
  EXPECT_EQ(update::ValidateiSCSIPciHeaders(chain, 0, chip), 1);
  // The personalised chain is expected to be refused for another chip, 0xD011.
  EXPECT_EQ(update::ValidateFCoEPciHeaders(chain, 0, 0xD011), 0);
}

TEST_F(RomTrace, ChainValidationNamesAnEfiImageOfAnotherChip) {
  const Bytes chain = testkit::RomChain({testkit::CommonBios(0xD00F, 1), testkit::Efi(0xD00F, 1)});
  // The EFI image built for 0xD00F is expected to fail both walks for 0xD011, each tracing
  // ERROR_INVALID_SSID.
  EXPECT_EQ(update::ValidateFCoEPciHeaders(chain, 0, 0xD011), 0);
  EXPECT_EQ(update::ValidateiSCSIPciHeaders(chain, 0, 0xD011), 0);
  EXPECT_TRUE(Traced("ValidateFCoEPciHeaders: [ERROR] ERROR_INVALID_SSID"));
  EXPECT_TRUE(Traced("ValidateiSCSIPciHeaders: [ERROR] ERROR_INVALID_SSID"));
}

INSTANTIATE_TEST_SUITE_P(PciRom, PersonaliseChainForChip, testing::Values(0xD00F, 0xD010, 0xD01D, 0xD025, 0xD020),
                         [](const testing::TestParamInfo<uint16_t>& chip) { return inventory::ChipNameUpper(chip.param); });

TEST_F(RomTrace, ChainOfAnUnknownChipFailsAtItsBiosImage) {
  Bytes chain = ShippedChain();
  // Chip 0xD012 is expected to stop at the BIOS image with status 9.
  EXPECT_EQ(update::UpdateAllPciHeaders(chain, 0, kHpVendorId, kBoardId, 0xD012, "X"), 9);
  EXPECT_TRUE(Traced("UpdateAllPciHeaders: Unable to update BIOS boot code"));
}

TEST_F(RomTrace, StandardBiosInAChainIsCheckedButNeverRewritten) {
  Bytes chain = testkit::RomChain({testkit::StandardBios("D00F", 2), testkit::Efi(0xD00F, 1)});
  const Bytes shipped = chain;
  // A standard BIOS image that matches the chip is expected to return 0 with its 1024 bytes left
  // as shipped.
  EXPECT_EQ(update::UpdateAllPciHeaders(chain, 0, kHpVendorId, kBoardId, 0xD00F, "KD2600"), 0);
  EXPECT_TRUE(std::equal(chain.begin(), chain.begin() + 1024, shipped.begin()));
  chain = shipped;
  // For another chip it is expected to fail validation with 10.
  EXPECT_EQ(update::UpdateAllPciHeaders(chain, 0, kHpVendorId, kBoardId, 0xD00A, "KD2600"), 10);
  EXPECT_TRUE(Traced("UpdateAllPciHeaders: Unable to Validate for BIOS"));
}

TEST_F(RomTrace, ChainWithoutLastImageIsNotPersonalised) {
  Bytes chain = ThreeImageChain();
  chain[2048 + 0x1C + pcir::kIndicator] = 0;
  // Clearing the EFI image's last-image flag makes personalisation return 22 before anything is
  // written.
  EXPECT_EQ(update::UpdateAllPciHeaders(chain, 0, kHpVendorId, kBoardId, 0xD00F, "KD2600"), 22);
  EXPECT_TRUE(Traced("UpdateAllPciHeaders: Last Image not found"));
}

TEST(PersonaliseChainSafety, BiosImageWhoseFieldsOverlapItsDataStructureIsRefused) {
  // A data structure at 0x34 has its length and code type under the model name.
  testkit::RomImageSpec bios = testkit::CommonBios(0xD00F, 2);
  // The chain is still walkable (ends at 1536), but personalising is expected to return 22.
  bios.dataOffset = 0x34;
  Bytes chain = testkit::RomChain({bios, testkit::Efi(0xD00F, 1)});
  ASSERT_EQ(update::FindRomChainEnd(chain, 0), 1536u);
  EXPECT_EQ(update::UpdateAllPciHeaders(chain, 0, kHpVendorId, kBoardId, 0xD00F, "ABCDEFGHIJKLMNOPQR"), 22);
}

TEST(PersonaliseChainSafety, BiosChecksumThatWouldLandInTheNextImageIsRefused) {
  testkit::RomImageSpec bios = testkit::CommonBios(0xD00F, 1);
  Bytes chain = testkit::RomChain({bios, testkit::Efi(0xD00F, 1)});
  // Two units make the BIOS checksum byte offset 1023, the last byte of the EFI image at 512 to
  // 1023; the call returns 12 and leaves every byte unchanged.
  chain[rom::kX86Length] = 2;  // the checksum byte would be the EFI image's last byte
  const Bytes before = chain;
  EXPECT_EQ(update::UpdateAllPciHeaders(chain, 0, kHpVendorId, kBoardId, 0xD00F, "KD2600"), 12);
  EXPECT_EQ(chain, before);
}

TEST(PersonaliseIscsiChain, NeedsAPciImageAtItsStartAndWritesIscsiCodes) {
  Bytes chain = testkit::RomChain({testkit::CommonBios(0xD013, 2), testkit::Efi(0xD013, 1)});
  Bytes notPci = chain;
  notPci[0] = 0;
  // A first image without its ROM signature, or a start offset at the buffer's end, is expected to
  // return 22.
  EXPECT_EQ(update::UpdateiSCSIPciHeaders(notPci, 0, kHpVendorId, kBoardId, 0xD014, "QE"), 22);
  EXPECT_EQ(update::UpdateiSCSIPciHeaders(chain, chain.size(), kHpVendorId, kBoardId, 0xD014, "QE"), 22);
  EXPECT_EQ(update::UpdateiSCSIPciHeaders(chain, 0, kHpVendorId, kBoardId, 0xD014, "QE"), 0);
  // Personalised for 0xD014, the common image gets code 0x35, as in the IscsiD014 personalisation
  // case.
  EXPECT_EQ(chain[rom::kAdapterTypeCode], 0x35);
  EXPECT_EQ(update::ValidateiSCSIPciHeaders(chain, 0, 0xD014), 1);
}

TEST(ValidateNicChain, BootCodeAndPxeMustCarryTheChipDeviceIdExceptOnD015) {
  // Four 512-byte images for 0xD016: standard BIOS, PXE, FCode and EFI.
  const Bytes chain = testkit::RomChain(
      {testkit::StandardBios("D016", 1), testkit::Pxe(0xD016, 1), testkit::FCode(0xD016, 1), testkit::Efi(0xD016, 1)});
  EXPECT_EQ(update::ValidateNICPciHeaders(chain, 0, 0xD016), 1);
  // For 0xD015 the boot code and PXE image ids are not compared, but the EFI image still carries
  // 0xD016 and fails.
  EXPECT_EQ(update::ValidateNICPciHeaders(chain, 0, 0xD015), 0) << "its EFI image is still checked";
  // The first three images only, with the FCode image marked last so the chain ends there.
  const Bytes noEfi(chain.begin(), chain.begin() + 1536);
  Bytes lastFcode = noEfi;
  lastFcode[1024 + 0x1C + pcir::kIndicator] = pcir::kLastImage;
  EXPECT_EQ(update::ValidateNICPciHeaders(lastFcode, 0, 0xD015), 1);
  EXPECT_EQ(update::ValidateNICPciHeaders(lastFcode, 0, 0xD017), 0);
  Bytes pxeOfOther = chain;
  // A PXE image carrying another chip's id fails the check for 0xD016.
  sdm::WriteLe16(pxeOfOther, 512 + 0x1C + pcir::kDeviceId, 0xD017);
  EXPECT_EQ(update::ValidateNICPciHeaders(pxeOfOther, 0, 0xD016), 0);
}

// ---- EFI and FCode images ------------------------------------------------------------

TEST(BootCodeImages, PersonalisedForAChipTheyValidateForItAndFailForAnother) {
  // FCode and EFI images built with device id 0 and personalised for ISPD00F both carry 0xD00F.
  // Another chip gives 11 for FCode and 10 for EFI. Offsets 1 and the chain's end give 23, an EFI
  // update at 100 gives 23, and the unknown chip ISPXYZ gives 9.
  Bytes chain = testkit::RomChain({testkit::FCode(0x0000, 1), testkit::Efi(0x0000, 1)});
  EXPECT_EQ(update::updateImageFCode(kBoardId, kHpVendorId, chain, "ISPD00F", 0), 0);
  EXPECT_EQ(update::UpdateImageEFI(kBoardId, kHpVendorId, chain, "ISPD00F", 512), 0);
  EXPECT_EQ(Le16(chain, 0x1C + pcir::kDeviceId), 0xD00F);
  EXPECT_EQ(Le16(chain, 512 + 0x1C + pcir::kDeviceId), 0xD00F);
  EXPECT_EQ(update::validateFCode(chain, "D00F", 0), 0);
  EXPECT_EQ(update::validateFCode(chain, "d00f", 0), 0) << "hexadecimal either case";
  EXPECT_EQ(update::validateFCode(chain, "D00A", 0), 11);
  EXPECT_EQ(update::validateEFI(chain, "D00F", 512), 0);
  EXPECT_EQ(update::validateEFI(chain, "D00A", 512), 10);
  EXPECT_EQ(update::validateEFI(chain, "D00F", 1), 23);
  EXPECT_EQ(update::validateFCode(chain, "D00F", chain.size()), 23);
  EXPECT_EQ(update::UpdateImageEFI(kBoardId, kHpVendorId, chain, "ISPD00F", 100), 23);
  EXPECT_EQ(update::updateImageFCode(kBoardId, kHpVendorId, chain, "ISPXYZ", 0), 9);
}

// Only D01C and the KFxx and KGxx rows of the chip table are expected to have an FCode id. That id
// differs from the chip id and from every other FCode id, with 20 in all. An FCode image carrying
// the chip id is refused until personalised, and an EFI check of it is then refused.
TEST(BootCodeImages, FCodeOfD01CKFxxAndKGxxCarriesItsOwnIdOnePerChip) {
  std::vector<uint16_t> fcodeIds;
  for (const inventory::ChipTypeRow& row : inventory::ChipTypeTable()) {
    const std::string hardwareType = row.chipCode;
    const bool ownId = row.deviceId == 0xD01C || row.ispType == inventory::kIspTypeKFxx ||
                       row.ispType == inventory::kIspTypeKGxx;
    const std::optional<uint16_t> fcodeId = update::FCodeDeviceIdOfChip(hardwareType);
    ASSERT_EQ(fcodeId.has_value(), ownId) << hardwareType;
    if (!ownId) continue;
    EXPECT_NE(*fcodeId, row.deviceId) << hardwareType;
    EXPECT_EQ(std::ranges::count(fcodeIds, *fcodeId), 0) << hardwareType;
    fcodeIds.push_back(*fcodeId);

    Bytes image = testkit::RomChain({testkit::FCode(row.deviceId, 1)});
    EXPECT_EQ(update::validateFCode(image, hardwareType, 0), 11) << "the chip's own id is not the FCode id";
    EXPECT_EQ(update::updateImageFCode(kBoardId, kHpVendorId, image, "ISP" + hardwareType, 0), 0);
    EXPECT_EQ(Le16(image, 0x1C + pcir::kDeviceId), *fcodeId);
    EXPECT_EQ(update::validateFCode(image, hardwareType, 0), 0) << hardwareType;
    EXPECT_EQ(update::validateFCode(image, "D00F", 0), 11);
    EXPECT_EQ(update::validateEFI(image, hardwareType, 0), 10) << "EFI images carry the chip's own id";
  }
  EXPECT_EQ(fcodeIds.size(), 20u);
}

TEST(BootCodeImages, CommonImageListsDecideByTheChipCode) {
  EXPECT_TRUE(update::HasCommonEfiImage("D00F"));
  // The chip code may carry the "ISP" prefix; an empty code is in neither list.
  EXPECT_TRUE(update::HasCommonEfiImage("ISPD02B"));
  EXPECT_FALSE(update::HasCommonEfiImage("D019"));
  EXPECT_TRUE(update::HasCommonFCodeImage("D019"));
  EXPECT_FALSE(update::HasCommonFCodeImage("D021"));
  EXPECT_TRUE(update::HasCommonEfiImage("D021"));
  EXPECT_FALSE(update::HasCommonFCodeImage("D005"));
  EXPECT_FALSE(update::HasCommonEfiImage(""));
}

// ---- Header reader and dump ------------------------------------------------------------

struct HeaderFailure {
  const char* name;
  std::function<void(Bytes&)> spoil;
  const char* error;
};

// Each spoil breaks one step of the header read: a 20-byte header, a wrong first signature byte, a
// data pointer past the file, data cut at 20 bytes, or a lower-case PCIR signature.
const HeaderFailure kHeaderFailures[] = {
    {"ShortHeader", [](Bytes& f) { f.resize(20); }, "Failed to read header from file!"},
    {"NoRomSignature", [](Bytes& f) { f[0] = 0x56; }, "Failed to recognize header signature!"},
    {"PointerPastTheEnd", [](Bytes& f) { sdm::WriteLe16(f, rom::kDataOffset, 0x1000); },
     "Failed to wind file to data!"},
    {"ShortData", [](Bytes& f) { f.resize(0x1C + 20); }, "Failed to read data from file!"},
    {"NoPcirSignature", [](Bytes& f) { f[0x1C] = 'p'; }, "Failed to recognize data signature!"},
};

class ReadHeaderFromFile : public RomTrace, public testing::WithParamInterface<HeaderFailure> {};

// Each failure is expected to return 0 and write exactly one trace line, that step's error.
TEST_P(ReadHeaderFromFile, EachFailureGivesZeroAndOneErrorLine) {
  Bytes file = testkit::RomChain({testkit::Efi(0xD00F, 1)});
  GetParam().spoil(file);
  std::istringstream in(std::string(file.begin(), file.end()));
  update::RomHeaderBytes out;
  EXPECT_EQ(update::ReadRomHeaderFromFile(in, out, 0), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{GetParam().error});
}

INSTANTIATE_TEST_SUITE_P(PciRom, ReadHeaderFromFile, testing::ValuesIn(kHeaderFailures),
                         CaseName<HeaderFailure>);

TEST_F(RomTrace, HeaderOfALaterImageIsReadFromItsBaseAndDumped) {
  // A 4-unit data image with the VPD id placed behind a one-unit BIOS image.
  testkit::RomImageSpec vpd = testkit::Efi(update::kDataImageVpd, 4);
  vpd.revision = 0x0364;
  const Bytes chain = testkit::RomChain({testkit::CommonBios(0xD00F, 1), vpd});
  std::istringstream in(std::string(chain.begin(), chain.end()));
  // The stream is positioned at 512 and 512 is passed as the base, so the data pointer is read
  // relative to the image.
  in.seekg(512);
  update::RomHeaderBytes out;
  ASSERT_EQ(update::ReadRomHeaderFromFile(in, out, 512), 1);
  EXPECT_TRUE(std::equal(out.header.begin(), out.header.end(), chain.begin() + 512));
  EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), chain.begin() + 512 + 0x1C));

  update::DumpRomHeader(out, 2);
  // Revision 0x0364 prints as "03.100": the high byte in hex, the low byte 0x64 in decimal. The
  // length is 4 * 512 = 2048 bytes.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Image 2  (Last)", "Signature PCIR", "Vendor Id 1D6A",
                                               "Device Id 0001 (VPD data)", "Revision  03.100",
                                               "Length    2048 bytes", "Code Type 03  (EFI driver)"}));
}

TEST_F(RomTrace, DumpNamesFirmwareImagesAndMoreImages) {
  testkit::RomImageSpec firmware = testkit::FCode(update::kDataImageD002Firmware, 1);
  firmware.codeType = 0x10;
  firmware.revision = 0x0102;
  const Bytes chain = testkit::RomChain({firmware, testkit::Pxe(0xD015)});
  update::RomHeaderBytes out;
  // The header and data blocks are copied straight from the chain, with no stream read.
  std::copy_n(chain.begin(), out.header.size(), out.header.begin());
  std::copy_n(chain.begin() + 0x1C, out.data.size(), out.data.begin());
  update::DumpRomHeader(out, 1);
  // Code type 0x10 gets no name, and the image before the PXE image is labelled "(More)"; revision
  // 0x0102 prints as "01.02".
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Image 1  (More)", "Signature PCIR", "Vendor Id 1D6A",
                                               "Device Id 0003 (D002 firmware)", "Revision  01.02",
                                               "Length    512 bytes", "Code Type 10  "}));
}

}  // namespace
