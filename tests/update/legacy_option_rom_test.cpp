// The request record, the firmware check and the multi-boot validation of the
// legacy option-ROM update, on images built in memory.
#include "legacy/legacy_option_rom.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testkit/pci_rom.h"
#include "formats/pci_rom_image.h"

namespace {

using update::g_ptrOptionROMRequest;

// Makes a temporary file of exactly `size` bytes, each 0xFF, so a case controls the size the
// request records; the destructor removes it when the case's iteration ends.
class TempFile {
 public:
  explicit TempFile(std::size_t size) {
    std::random_device random;
    // A random number in the name keeps separate TempFile objects from sharing a path.
    path_ = (std::filesystem::temp_directory_path() / ("kelvara-legacy-" + std::to_string(random()))).string();
    testkit::WriteFile(path_, std::vector<uint8_t>(size, 0xFF));
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// One request case: the type argument (nullopt passes no type), the size of the file to create,
// and the status and region the request is expected to hold.
struct RequestCase {
  std::optional<std::string_view> type;
  std::size_t size;
  int status;
  uint32_t region;
};

// By these cases the type is matched without regard to case. "all" or no type gives region 0x00
// for 0x10000, 0x20000 and the 0x100000 case without a type, but 0xFF for "all" at 0x100000 and
// 0x30000. "fw" maps to 0x01 and returns 2 for 0xFFFF, 0 for 0x10000. "boot" maps to 0x07 and
// returns 2 for 0x40001, 0 for 0x40000.
TEST(OptionRomRequest, RegionAndSizeByType) {
  const RequestCase cases[] = {
      {std::nullopt, 0x100000, 0, 0x00}, {"all", 0x10000, 0, 0x00},  {"ALL", 0x20000, 0, 0x00},
      {"all", 0x100000, 0, 0xFF},        {"all", 0x30000, 0, 0xFF},  {"fw", 0xFFFF, 2, 0x01},
      {"Fw", 0x10000, 0, 0x01},          {"boot", 0x40001, 2, 0x07}, {"BOOT", 0x40000, 0, 0x07},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(std::string(c.type.value_or("(none)")) + " " + std::to_string(c.size));
    TempFile file(c.size);
    EXPECT_EQ(update::addUserOptionROMRequest(c.type, file.Path()), c.status);
    // A request is expected to exist even after a call that returned 2, with the file's name and
    // size filled in.
    ASSERT_TRUE(g_ptrOptionROMRequest);
    EXPECT_EQ(g_ptrOptionROMRequest->region, c.region);
    EXPECT_EQ(g_ptrOptionROMRequest->fileSize, c.size);
    EXPECT_EQ(g_ptrOptionROMRequest->fileName, file.Path());
    // Freeing resets the global pointer, so the next case starts without a request.
    update::freeUserOptionROMReq();
    EXPECT_FALSE(g_ptrOptionROMRequest);
  }
}

// A path that does not exist is expected to give 1; the request is freed afterwards so no record
// is left for later tests.
TEST(OptionRomRequest, MissingFileIsRefused) {
  EXPECT_EQ(update::addUserOptionROMRequest("all", "/nonexistent/kelvara/image.bin"), 1);
  update::freeUserOptionROMReq();
}

// Writes `value` big-endian into the 32-bit word at word index `index`. For index 3 and 0x10000 it
// writes 00 01 00 00 into bytes 12 to 15; at() throws if those bytes lie past the end.
std::vector<uint8_t> WithWord(std::vector<uint8_t> image, std::size_t index, uint32_t value) {
  for (int i = 0; i < 4; ++i) image.at(index * 4 + static_cast<std::size_t>(i)) = static_cast<uint8_t>(value >> (24 - 8 * i));
  return image;
}

TEST(FirmwareImage, SegmentsMarkerAndChip) {
  const std::vector<uint8_t> good = testkit::FirmwareImage("KD", 0x100);
  std::vector<uint8_t> unbalanced = good;
  // Flipping one bit at 0x40 is expected to make the first segment's sum nonzero (expected 25).
  unbalanced[0x40] ^= 1;
  std::vector<uint8_t> cut = good;
  // Dropping the last 8 bytes cuts the second segment (expected 29).
  cut.resize(good.size() - 8);
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    const char* chip;
    int expected;
  };
  // The case names treat word 3 as the first segment's length: 0 is expected to give 25, 0x10000
  // (past the 0x100-sized image) 29. A 7-byte image is too short to hold a length and gives 27, as
  // does a "KC" marker or chip ISPD010.
  const Case cases[] = {
      {"valid", good, "ISPD00F", 28},
      {"valid without ISP", good, "D00F", 28},
      {"marker of another family", testkit::FirmwareImage("KC", 0x100), "ISPD00F", 27},
      {"chip without firmware images", good, "ISPD010", 27},
      {"first segment does not sum to 0", unbalanced, "ISPD00F", 25},
      {"empty first segment", WithWord(good, 3, 0), "ISPD00F", 25},
      {"first segment beyond the image", WithWord(good, 3, 0x10000), "ISPD00F", 29},
      {"second segment cut", cut, "ISPD00F", 29},
      {"too short for a length", std::vector<uint8_t>{'I', 'S', 'P', 'K', 'D', 'x', 'x'}, "ISPD00F", 27},
  };
  for (const Case& c : cases) EXPECT_EQ(update::validateFirmware(c.image, c.chip), c.expected) << c.name;
}

// Each ValidateFor call installs a fresh request holding only the region, then validates with
// fixed subsystem ids 0x0178 and 0x1D6A, model "Model-X" and device 0xD00F by default. TearDown
// frees the request after every test.
class MultibootValidation : public ::testing::Test {
 protected:
  int ValidateFor(uint32_t region, std::vector<uint8_t>& image, uint16_t deviceId = 0xD00F) {
    update::g_ptrOptionROMRequest = std::make_unique<update::OptionROMRequest>();
    update::g_ptrOptionROMRequest->region = region;
    return update::validateUpdateMultibootOptionROM(0x0178, 0x1D6A, image, "Model-X", deviceId);
  }
  void TearDown() override { update::freeUserOptionROMReq(); }

  static std::vector<uint8_t> Chain() {
    // A common BIOS image for 0xD00F followed by FCode and EFI images built for 0xD00A.
    return testkit::RomChain({testkit::CommonBios(0xD00F), testkit::FCode(0xD00A), testkit::Efi(0xD00A)});
  }
};

// Expected size checks per region: a boot image padded to 0x3F000 for region 0x07 gives 31. A
// zeroed 0x40001-byte firmware for 0x01 gives 30. A chain padded to 0x80000 for region 0xFF or
// 0x00 gives 32. A proper "KD" firmware passes the size check and gives 28, the status
// FirmwareImage's "valid" case expects from validateFirmware.
TEST_F(MultibootValidation, SizeByRequestedRegion) {
  std::vector<uint8_t> boot = testkit::PaddedImage(Chain(), 0x3F000);
  EXPECT_EQ(ValidateFor(0x07, boot), 31);
  std::vector<uint8_t> firmware(0x40001, 0);
  EXPECT_EQ(ValidateFor(0x01, firmware), 30);
  std::vector<uint8_t> small = testkit::PaddedImage(Chain(), 0x80000);
  EXPECT_EQ(ValidateFor(0xFF, small), 32);
  EXPECT_EQ(ValidateFor(0x00, small), 32);
  std::vector<uint8_t> goodFirmware = testkit::FirmwareImage("KD");
  EXPECT_EQ(ValidateFor(0x01, goodFirmware), 28);
}

// Validating the whole multi-boot image with region 0x00 is expected to return 0, set the
// request's region to 0xFF, and leave byte 0x14 (the adapter type code in the PCI ROM tests) at
// 0x2F. Afterwards the FCoE header walk for 0xD00F returns 1 and Validate for "D00F" returns 0,
// although the FCode and EFI images were built for 0xD00A.
TEST_F(MultibootValidation, WholeImageIsPersonalisedForTheChip) {
  std::vector<uint8_t> image = testkit::MultibootImage(Chain(), testkit::FirmwareImage("KD"));
  EXPECT_EQ(ValidateFor(0x00, image), 0);
  EXPECT_EQ(update::g_ptrOptionROMRequest->region, 0xFFu);
  EXPECT_EQ(image[0x14], 0x2F);
  EXPECT_EQ(update::ValidateFCoEPciHeaders(image, 0, 0xD00F), 1);
  EXPECT_EQ(update::Validate(image, "D00F", 0), 0);
}

// Expected refusals: two bytes with no ROM header give 22, and a data pointer at 0x18 set to 0xF0
// gives 23. An EFI image not marked last gives 22, and a common image with adapter type code 0x22
// gives 10.
TEST_F(MultibootValidation, ChainFaultsAreRefused) {
  std::vector<uint8_t> chain = Chain();
  std::vector<uint8_t> noHeader = testkit::MultibootImage({0x00, 0x01}, {});
  EXPECT_EQ(ValidateFor(0xFF, noHeader), 22);

  std::vector<uint8_t> noData = testkit::MultibootImage(chain);
  noData[0x18] = 0xF0;  // the data structure pointer leads nowhere
  EXPECT_EQ(ValidateFor(0xFF, noData), 23);

  testkit::RomImageSpec efi = testkit::Efi(0xD00A);
  efi.last = false;  // the chain runs into erased flash
  std::vector<uint8_t> endless =
      testkit::MultibootImage(testkit::RomChain({testkit::CommonBios(0xD00F), testkit::FCode(0xD00A), efi}));
  EXPECT_EQ(ValidateFor(0xFF, endless), 22);

  testkit::RomImageSpec kcxxBios = testkit::CommonBios(0xD00F);
  kcxxBios.adapterTypeCode = 0x22;  // a common image of the KCxx generation
  std::vector<uint8_t> otherGeneration = testkit::MultibootImage(testkit::RomChain({kcxxBios}));
  EXPECT_EQ(ValidateFor(0xFF, otherGeneration), 10);
}

}  // namespace
