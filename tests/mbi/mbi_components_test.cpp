/*
 * Tests the component validators one region at a time, the walk over chained boot-code ROM images
 * that records their versions, and the whole-image walks that check every component of a card
 * type. MakeSingle builds an MBI holding one component and reads its first ILT entry back from the
 * built file, so each validator gets the file and the entry exactly as the parser sees them.
 * OrinFixed, Generic, Boot and Risc wrap the different validator signatures into one Validate type
 * returning an int, so one table can mix them. Every table case carries a name for SCOPED_TRACE
 * and an expected result, and it gets a fresh ComponentVersionRecord.
 */
#include "formats/mbi_components.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testkit/mbi.h"

namespace {

using mbi::ComponentVersionRecord;
using mbi::IltRegionEntry;
using testkit::MbiVersion;

// An MBI holding one component, and its entry.
struct Single {
  std::vector<uint8_t> file;
  // Read back with ILT_Region_GetRegionByIndex, not copied from the spec, so offset and length are
  // whatever the built ILT holds.
  IltRegionEntry entry;
};

// When length is given it replaces the component's own length. Tests use it to make the entry
// shorter than the bytes (0x1FFFF), past the end of the file (0x30000), below a header or trailer
// (31, 35, 119) or 0. chipRevision is written into the component so that Orin-specific validators
// can be given a matching or a different revision.
Single MakeSingle(uint16_t region, std::vector<uint8_t> bytes, MbiVersion version = {}, uint16_t chipRevision = 0,
                  std::optional<uint32_t> length = std::nullopt) {
  testkit::MbiSpec spec;
  spec.cardLists = testkit::CardListsFor({});
  testkit::MbiComponent component{region, std::move(bytes), version, 0x0001, chipRevision};
  component.length = length;
  spec.components.push_back(component);
  Single single;
  single.file = testkit::BuildMbi(spec);
  // The dereference expects BuildMbi to have written an entry at index 0. With one component
  // pushed, that entry is the component under test.
  single.entry = *mbi::ILT_Region_GetRegionByIndex(single.file, 0);
  return single;
}

// Takes the vector by value, so the shared config used by other cases keeps its original bytes.
// at() throws on an offset past the end instead of writing outside the vector.
std::vector<uint8_t> Flip(std::vector<uint8_t> bytes, std::size_t offset) {
  bytes.at(offset) ^= 0x01;
  return bytes;
}

// ---- Each validator: valid and each refusal ---------------------------------------------

using Validate = std::function<int(const Single&, ComponentVersionRecord&)>;

// expected is 1 for an accepted component and 0 for a refused one in both validator tables, so
// boolean validators go through Boot.
struct ValidatorCase {
  const char* name;
  Single component;
  Validate validate;
  int expected;
};

// The chip revision is captured by value, so every Orin case is pinned to the revision it was
// built with (0x58 throughout this table).
Validate OrinFixed(int (*validator)(std::span<const uint8_t>, const IltRegionEntry&, ComponentVersionRecord&, uint16_t),
                   uint16_t chipRevision) {
  return [=](const Single& s, ComponentVersionRecord& r) { return validator(s.file, s.entry, r, chipRevision); };
}
Validate Generic(int (*validator)(std::span<const uint8_t>, const IltRegionEntry&, ComponentVersionRecord&)) {
  return [=](const Single& s, ComponentVersionRecord& r) { return validator(s.file, s.entry, r); };
}
// Maps true to 1 and false to 0 so boot-code validators compare against the same int expectations
// as the others.
Validate Boot(bool (*validator)(std::span<const uint8_t>, const IltRegionEntry&, ComponentVersionRecord&)) {
  return [=](const Single& s, ComponentVersionRecord& r) { return validator(s.file, s.entry, r) ? 1 : 0; };
}
// attributes is the value the validator requires. A firmware built with 16 and checked against 32
// must be refused.
Validate Risc(uint32_t attributes) {
  return [=](const Single& s, ComponentVersionRecord& r) {
    return mbi::ValidateRiscFirmwareImageGeneric(s.file, s.entry, r, attributes);
  };
}

TEST(ComponentValidators, TrailerAndFirmwareComponents) {
  using namespace testkit;
  const std::vector<uint8_t> bootloader = Bootloader();
  const std::vector<uint8_t> cna = CnaFirmware();
  const std::vector<uint8_t> config = MpiConfig();
  // Built 0x2000 bytes long so that offset 0x1000 exists. Changing that byte still passes
  // (expected 1), which shows the configuration check reads only its summed prefix.
  std::vector<uint8_t> configWithTail = MpiConfig({}, 0x2000);
  configWithTail[0x1000] ^= 0xFF;  // past the 1280 summed bytes
  // Each validator gets one accepted case and refusals for a bad sum, a wrong signature and a
  // length that is too short, too long or past the file. The lengths one below a minimum are 31
  // for the generic bootloader and MPI configuration, 35 for EDC and 119 for RISC firmware. CNA
  // firmware is refused when its total length is larger than the entry or below its header. A
  // total length of 0x800 still passes, so only that prefix is summed.
  const std::vector<ValidatorCase> cases = {
      {"Orin bootloader", MakeSingle(0x72, bootloader), OrinFixed(mbi::ValidateBootloaderImage, 0x58), 1},
      {"Orin bootloader, bad sum", MakeSingle(0x72, Bootloader({.goodSum = false})),
       OrinFixed(mbi::ValidateBootloaderImage, 0x58), 0},
      {"Orin bootloader, pegtune signature", MakeSingle(0x72, Bootloader({.signature = 0x40400001})),
       OrinFixed(mbi::ValidateBootloaderImage, 0x58), 0},
      {"Orin bootloader shorter than its fixed size", MakeSingle(0x72, Bootloader({}, 0x1000)),
       OrinFixed(mbi::ValidateBootloaderImage, 0x58), 0},
      {"Orin bootloader whose entry is shorter than the component", MakeSingle(0x72, bootloader, {}, 0, 0x1FFFF),
       OrinFixed(mbi::ValidateBootloaderImage, 0x58), 0},
      {"Orin bootloader beyond the file", MakeSingle(0x72, bootloader, {}, 0, 0x30000),
       OrinFixed(mbi::ValidateBootloaderImage, 0x58), 0},
      {"Orin CRBinit", MakeSingle(0x70, Crbinit()), OrinFixed(mbi::ValidateCRBinitImage, 0x58), 1},
      {"Orin CRBinit, bad sum", MakeSingle(0x70, Crbinit({.goodSum = false})),
       OrinFixed(mbi::ValidateCRBinitImage, 0x58), 0},
      {"Orin pegtune", MakeSingle(0x73, Pegtune()), OrinFixed(mbi::ValidatePegtuneImage, 0x58), 1},
      {"Orin pegtune, bootloader signature", MakeSingle(0x73, Pegtune({.signature = 0x40400002})),
       OrinFixed(mbi::ValidatePegtuneImage, 0x58), 0},
      {"generic bootloader", MakeSingle(0x72, Bootloader({}, 0x100)), Generic(mbi::ValidateBootloaderImageGeneric), 1},
      {"generic bootloader, bad sum", MakeSingle(0x72, Bootloader({.goodSum = false}, 0x100)),
       Generic(mbi::ValidateBootloaderImageGeneric), 0},
      {"generic bootloader below a trailer", MakeSingle(0x72, Bootloader({}, 0x100), {}, 0, 31),
       Generic(mbi::ValidateBootloaderImageGeneric), 0},
      {"generic bootloader of length 0", MakeSingle(0x72, Bootloader({}, 0x100), {}, 0, 0),
       Generic(mbi::ValidateBootloaderImageGeneric), 0},
      {"generic CRBinit", MakeSingle(0x70, Crbinit({}, 0x40)), Generic(mbi::ValidateCRBinitImageGeneric), 1},
      {"generic pegtune", MakeSingle(0x73, Pegtune({}, 0x80)), Generic(mbi::ValidatePegtuneImageGeneric), 1},
      {"generic pegtune, CRBinit signature", MakeSingle(0x73, Crbinit({}, 0x80)),
       Generic(mbi::ValidatePegtuneImageGeneric), 0},
      {"CNA firmware", MakeSingle(0x97, cna), Generic(mbi::ValidateNicFirmware), 1},
      {"CNA firmware, bad sum", MakeSingle(0x97, CnaFirmware({.goodSum = false})), Generic(mbi::ValidateNicFirmware),
       0},
      {"CNA firmware, other signature", MakeSingle(0x97, CnaFirmware({.signature = 0x40400002})),
       Generic(mbi::ValidateNicFirmware), 0},
      {"CNA firmware longer than its entry", MakeSingle(0x97, CnaFirmware({.totalLength = 0x1004})),
       Generic(mbi::ValidateNicFirmware), 0},
      {"CNA firmware length below its header", MakeSingle(0x97, CnaFirmware({.totalLength = 8})),
       Generic(mbi::ValidateNicFirmware), 0},
      {"CNA firmware summed over its total length only", MakeSingle(0x97, CnaFirmware({.totalLength = 0x800})),
       Generic(mbi::ValidateNicFirmware), 1},
      {"Orin firmware", MakeSingle(0x97, cna, {}, 0x58), OrinFixed(mbi::ValidateOrinFirmwareImage, 0x58), 1},
      {"RISC firmware", MakeSingle(0x01, RiscFirmware({8, 5, 2}, 32), {8, 5, 2}), Risc(32), 1},
      {"RISC firmware, other attributes", MakeSingle(0x01, RiscFirmware({8, 5, 2}, 16), {8, 5, 2}), Risc(32), 0},
      {"RISC firmware, other version", MakeSingle(0x01, RiscFirmware({8, 5, 2}, 32), {8, 5, 3}), Risc(32), 0},
      {"RISC firmware below its header", MakeSingle(0x01, RiscFirmware({8, 5, 2}, 32), {8, 5, 2}, 0, 119), Risc(32),
       0},
      {"MPI firmware", MakeSingle(0x40, MpiFirmware({.version = {1, 2, 3}})), Generic(mbi::ValidateMpiFirmwareImage),
       1},
      {"MPI firmware, EDC capability", MakeSingle(0x40, MpiFirmware({.capability = 0x20000008})),
       Generic(mbi::ValidateMpiFirmwareImage), 0},
      {"MPI firmware, other version", MakeSingle(0x40, MpiFirmware({.version = {1, 2, 4}})),
       Generic(mbi::ValidateMpiFirmwareImage), 0},
      {"EDC firmware", MakeSingle(0x45, EdcFirmware({1, 2, 3})), Generic(mbi::ValidateEdcFirmwareImage), 1},
      {"EDC firmware, other cookie", MakeSingle(0x45, MpiFirmware({.cookie = 0x5555AAAA, .capability = 0x20000008})),
       Generic(mbi::ValidateEdcFirmwareImage), 0},
      {"EDC firmware below its header", MakeSingle(0x45, EdcFirmware({1, 2, 3}), {}, 0, 35),
       Generic(mbi::ValidateEdcFirmwareImage), 0},
      {"MPI configuration", MakeSingle(0x41, config), Generic(mbi::ValidateMpiConfigParamImage), 1},
      {"MPI configuration, bad checksum", MakeSingle(0x41, MpiConfig({.goodChecksum = false})),
       Generic(mbi::ValidateMpiConfigParamImage), 0},
      {"MPI configuration, a summed byte changed", MakeSingle(0x41, Flip(config, 1279)),
       Generic(mbi::ValidateMpiConfigParamImage), 0},
      {"MPI configuration, a byte past the sum changed", MakeSingle(0x41, configWithTail),
       Generic(mbi::ValidateMpiConfigParamImage), 1},
      {"MPI configuration shorter than the summed bytes", MakeSingle(0x41, MpiConfig({}, 0x100)),
       Generic(mbi::ValidateMpiConfigParamImage), 1},
      {"MPI configuration, other signature", MakeSingle(0x41, MpiConfig({.signature = 0x5555BBBB})),
       Generic(mbi::ValidateMpiConfigParamImage), 0},
      {"MPI configuration larger than 64 KB", MakeSingle(0x41, MpiConfig({}, 0x10004)),
       Generic(mbi::ValidateMpiConfigParamImage), 0},
      {"MPI configuration below its header", MakeSingle(0x41, config, {}, 0, 31),
       Generic(mbi::ValidateMpiConfigParamImage), 0},
  };
  // A fresh record per case keeps versions written by an earlier validator from being seen by a
  // later one.
  for (const ValidatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentVersionRecord record;
    EXPECT_EQ(c.validate(c.component, record), c.expected);
  }
}

TEST(ComponentValidators, BootCode) {
  using namespace testkit;
  // First-generation FCoE refuses a chain that contains a PXE image, while the Orin FCoE validator
  // below accepts PXE followed by EFI. The same kind of chain gets opposite results depending on
  // the generation.
  std::vector<uint8_t> fcoeWithPxe = BootCode({CommonBios(0xD011, 1), Pxe(0xD011, 1), Efi(0xD011, 1)});
  // The Nessa NIC case passes with an unrelated PXE device id and no locator (present = false).
  // Nessa FC refuses FCode carrying the chip's own id, and the first-generation NIC refuses a bad
  // locator checksum or a missing locator.
  const std::vector<ValidatorCase> cases = {
      {"first generation NIC", MakeSingle(0x2E, BootCodeFor(0xD02D)), Boot(mbi::ValidateNICBootCode), 1},
      {"first generation NIC, bad locator sum",
       MakeSingle(0x2E, BootCode({Efi(0xD02D, 1)}, {.goodChecksum = false})), Boot(mbi::ValidateNICBootCode), 0},
      {"first generation NIC, no locator", MakeSingle(0x2E, BootCodeFor(0xD02D, 0x0328, false)),
       Boot(mbi::ValidateNICBootCode), 0},
      {"first generation NIC, other device", MakeSingle(0x2E, BootCodeFor(0xD012)), Boot(mbi::ValidateNICBootCode), 0},
      {"first generation FCoE", MakeSingle(0x07, BootCodeFor(0xD011)), Boot(mbi::ValidateBootCode), 1},
      {"first generation FCoE with a PXE image", MakeSingle(0x07, fcoeWithPxe), Boot(mbi::ValidateBootCode), 0},
      {"first generation FCoE, EFI of another chip", MakeSingle(0x07, BootCode({Efi(0xD013, 1)})),
       Boot(mbi::ValidateBootCode), 0},
      {"Orin NIC", MakeSingle(0x2E, BootCodeFor(0xD012)), Boot(mbi::ValidateOrinNICBootCode), 1},
      {"Orin FCoE", MakeSingle(0x07, BootCodeFor(0xD013)), Boot(mbi::ValidateOrinFCoEBootCode), 1},
      {"Orin FCoE with PXE", MakeSingle(0x07, BootCode({Pxe(0xD013, 1), Efi(0xD013, 1)})),
       Boot(mbi::ValidateOrinFCoEBootCode), 1},
      {"Orin FCoE, locator signature", MakeSingle(0x07, BootCode({Efi(0xD013, 1)}, {.signature = "FLTC"})),
       Boot(mbi::ValidateOrinFCoEBootCode), 0},
      {"Orin iSCSI", MakeSingle(0x4F, BootCodeFor(0xD014)), Boot(mbi::ValidateOriniSCSIBootCode), 1},
      {"Orin iSCSI, FCoE chain", MakeSingle(0x4F, BootCodeFor(0xD013)), Boot(mbi::ValidateOriniSCSIBootCode), 0},
      {"Nessa NIC (any device id)", MakeSingle(0x2E, BootCode({Pxe(0x1234, 1), Efi(0xD015, 1)}, {.present = false})),
       Boot(mbi::ValidateNessaNICBootCode), 1},
      {"Nessa FCoE, no locator needed", MakeSingle(0xA2, BootCodeFor(0xD016, 0x0328, false)),
       Boot(mbi::ValidateNessaFCoEBootCode), 1},
      {"Nessa iSCSI", MakeSingle(0x4F, BootCodeFor(0xD017, 0x0328, false)), Boot(mbi::ValidateNessaiSCSIBootCode),
       1},
      {"Nessa FC", MakeSingle(0x07, BootCodeFor(0xD01C, 0x0328, false)), Boot(mbi::ValidateNessaFCBootCode), 1},
      {"Nessa FC, FCode of the chip's own id", MakeSingle(0x07, BootCode({FCode(0xD01C, 1)}, {.present = false})),
       Boot(mbi::ValidateNessaFCBootCode), 0},
      {"boot code beyond the file", MakeSingle(0x07, BootCodeFor(0xD013), {}, 0, 0x100000),
       Boot(mbi::ValidateOrinFCoEBootCode), 0},
      {"empty boot code", MakeSingle(0x07, BootCodeFor(0xD013), {}, 0, 0), Boot(mbi::ValidateOrinFCoEBootCode), 0},
  };
  // Boot-code validators return bool, and Boot turns that into the 1 or 0 compared here.
  for (const ValidatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentVersionRecord record;
    EXPECT_EQ(c.validate(c.component, record), c.expected);
  }
}

// One record is shared by five validators to show that each writes only its own fields. The boot
// code built with 0x0A0B is recorded as {10, 11} (high byte 0x0A, low byte 0x0B) in fcBios,
// fcFCode and fcEfi. nicPxe stays zero because the Orin FCoE validator never writes it.
TEST(ComponentValidators, ValidComponentsRecordTheirVersions) {
  using namespace testkit;
  ComponentVersionRecord record;
  const Single bootloader = MakeSingle(0x72, Bootloader({.version = {4, 5, 6}}));
  EXPECT_EQ(mbi::ValidateBootloaderImage(bootloader.file, bootloader.entry, record, 0x58), 1);
  const Single cna = MakeSingle(0x97, CnaFirmware({.version = {7, 8, 9}}));
  EXPECT_EQ(mbi::ValidateNicFirmware(cna.file, cna.entry, record), 1);
  const Single config = MakeSingle(0x41, MpiConfig({.version = {1, 2, 3}}));
  EXPECT_EQ(mbi::ValidateMpiConfigParamImage(config.file, config.entry, record), 1);
  const Single edc = MakeSingle(0x45, EdcFirmware({2, 3, 4}), {2, 3, 4});
  EXPECT_EQ(mbi::ValidateEdcFirmwareImage(edc.file, edc.entry, record), 1);
  const Single boot = MakeSingle(0x07, BootCodeFor(0xD013, 0x0A0B));
  EXPECT_TRUE(mbi::ValidateOrinFCoEBootCode(boot.file, boot.entry, record));
  EXPECT_EQ(record.bootloader, (mbi::Version3{4, 5, 6}));
  EXPECT_EQ(record.cnaFirmware, (mbi::Version3{7, 8, 9}));
  EXPECT_EQ(record.mpiConfig, (mbi::Version3{1, 2, 3}));
  EXPECT_EQ(record.edcFirmware, (mbi::Version3{2, 3, 4}));
  EXPECT_EQ(record.fcBios, (mbi::Version2{10, 11}));
  EXPECT_EQ(record.fcFCode, (mbi::Version2{10, 11}));
  EXPECT_EQ(record.fcEfi, (mbi::Version2{10, 11}));
  EXPECT_EQ(record.nicPxe, (mbi::Version2{}));
}

// ---- Boot-code version walk ---------------------------------------------------------------------

TEST(BootCodeVersions, ByKindAndCodeType) {
  using namespace testkit;
  // Returns a changed copy, so the same helper spec can be given different revisions in one chain.
  auto revised = [](RomImageSpec image, uint16_t revision) {
    image.revision = revision;
    return image;
  };
  // The revisions split into major and minor by byte: 0x0102 is recorded as {1, 2}, 0x0304 as {3,
  // 4} and 0x0506 as {5, 6}.
  const std::vector<uint8_t> nic = RomChain({revised(Pxe(0xD012, 1), 0x0102), revised(FCode(0xD012, 1), 0x0304),
                                             revised(Efi(0xD012, 1), 0x0506)});
  const std::vector<uint8_t> fc = RomChain({revised(CommonBios(0xD01C, 1), 0x0708), revised(Efi(0xD01C, 1), 0x090A)});
  // An EFI image without the last flag, followed by 512 zero bytes, makes the walk go on into
  // bytes that hold no image. The case expects 3, but the EFI version read before that is still
  // recorded.
  RomImageSpec open = Efi(0xD013, 1);
  open.last = false;
  std::vector<uint8_t> unterminated = RomChain({open});
  unterminated.resize(unterminated.size() + 512, 0);
  // Zero units and no last flag: the walk returns 3 before recording anything, so the EFI image
  // after it is never reached.
  RomImageSpec empty = Efi(0xD013, 1);
  empty.units = 0;
  empty.last = false;
  // Code type 0x70 is not among the boot code types recorded, and a chain holding only this image
  // is expected to return 3 with an empty record.
  RomImageSpec vpd = Efi(1, 1);
  vpd.codeType = 0x70;

  using Walk = int (*)(std::span<const uint8_t>, ComponentVersionRecord&, uint16_t);
  struct Case {
    const char* name;
    Walk walk;
    std::vector<uint8_t> chain;
    uint16_t kind;
    int expected;
    std::function<bool(const ComponentVersionRecord&)> recorded;
  };
  // Comparing against a default-constructed record proves that no field was written.
  auto nothing = [](const ComponentVersionRecord& r) { return r == ComponentVersionRecord{}; };
  // The same fc chain records its BIOS into fcBios for kind 0xD01C but into fcoeBios for 0xD016.
  // For 0xD017 the PXE image is recorded as iscsiBoot. The first-generation walk returns 4 on PXE
  // for FCoE, yet keeps the EFI version it had already recorded before the PXE image.
  const std::vector<Case> cases = {
      {"Orin NIC", mbi::GetOrinImageVersions, nic, 0xD012, 0,
       [](const auto& r) {
         return r.nicPxe == mbi::Version2{1, 2} && r.nicFCode == mbi::Version2{3, 4} && r.nicEfi == mbi::Version2{5, 6};
       }},
      {"Nessa FC", mbi::GetNessaImageVersions, fc, 0xD01C, 0,
       [](const auto& r) { return r.fcBios == mbi::Version2{7, 8} && r.fcEfi == mbi::Version2{9, 10}; }},
      {"Nessa FCoE", mbi::GetNessaImageVersions, fc, 0xD016, 0,
       [](const auto& r) { return r.fcoeBios == mbi::Version2{7, 8} && r.fcBios == mbi::Version2{}; }},
      {"Nessa iSCSI PXE is boot", mbi::GetNessaImageVersions, nic, 0xD017, 0,
       [](const auto& r) { return r.iscsiBoot == mbi::Version2{1, 2} && r.iscsiEfi == mbi::Version2{5, 6}; }},
      {"first generation NIC PXE", mbi::GetImageVersions, nic, 0xD02D, 0,
       [](const auto& r) { return r.nicPxe == mbi::Version2{1, 2}; }},
      {"first generation FCoE refuses PXE", mbi::GetImageVersions, nic, 0xD011, 4, nothing},
      {"first generation FCoE keeps what came before", mbi::GetImageVersions,
       RomChain({revised(Efi(0xD011, 1), 0x0203), Pxe(0xD011, 1)}), 0xD011, 4,
       [](const auto& r) { return r.fcEfi == mbi::Version2{2, 3}; }},
      {"kind of another generation", mbi::GetOrinImageVersions, nic, 0xD015, 4, nothing},
      {"no image", mbi::GetOrinImageVersions, std::vector<uint8_t>(64, 0xFF), 0xD013, 2, nothing},
      {"data image", mbi::GetOrinImageVersions, RomChain({vpd}), 0xD013, 3, nothing},
      {"runs into bytes that are not an image", mbi::GetOrinImageVersions, unterminated, 0xD013, 3,
       [](const auto& r) { return r.fcEfi == mbi::Version2{3, 40}; }},
      {"image of length 0 without the last flag", mbi::GetOrinImageVersions, RomChain({empty, Efi(0xD013, 1)}), 0xD013,
       3, nothing},
  };
  // Each case checks both the return code and, through its predicate, exactly which fields the
  // walk filled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentVersionRecord record;
    EXPECT_EQ(c.walk(c.chain, record, c.kind), c.expected);
    EXPECT_TRUE(c.recorded(record));
  }
}

// ListBootImages reports every image in the chain in order with its code type, revision and last
// flag. Eight zero bytes hold no image and give an empty list, not an error.
TEST(BootCodeVersions, ListingTheImages) {
  const std::vector<uint8_t> chain = testkit::BootCodeFor(0xD013, 0x0305);
  const std::vector<mbi::BootImageInfo> images = mbi::ListBootImages(chain);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].codeType, 0);
  EXPECT_EQ(images[1].codeType, 1);
  EXPECT_EQ(images[2].codeType, 3);
  // The 0x0305 passed to BootCodeFor shows up as {3, 5} on the final image.
  EXPECT_EQ(images[2].revision, (mbi::Version2{3, 5}));
  EXPECT_TRUE(images[2].last);
  EXPECT_TRUE(mbi::ListBootImages(std::vector<uint8_t>(8, 0)).empty());
}

// ---- Components of a card type -------------------------------------------------------------------

TEST(ImageComponents, WholeImagesOfEachGeneration) {
  {
    const std::vector<uint8_t> file = testkit::BuildMbi(testkit::FirstGenerationMbi());
    ComponentVersionRecord record;
    // The count returned equals HowManyImagesForCardType for card type 1: six entries for this
    // image.
    EXPECT_EQ(mbi::ValidateImageComponents(file, 6, 1, record), 6);
    EXPECT_EQ(mbi::HowManyImagesForCardType(file, 1), 6);
    EXPECT_EQ(record.mbiImage, (mbi::Version3{3, 20, 5}));
    EXPECT_EQ(record.riscFirmware, (mbi::Version3{5, 3, 12}));
    EXPECT_EQ(record.mpiFirmware, (mbi::Version3{1, 40, 6}));
    EXPECT_EQ(record.mpiConfig, (mbi::Version3{1, 4, 2}));
    EXPECT_EQ(record.nicPxe, (mbi::Version2{3, 16}));
    EXPECT_EQ(record.fcBios, (mbi::Version2{2, 48}));
    EXPECT_EQ(record.buildYear, 0);  // the build date is read for Nessa images only
  }
  // Orin images carry CNA firmware for both chip revisions. The recorded version differs per
  // revision ({4, 6, 9} for 0x54, {4, 7, 10} for 0x58), while CRBinit is the same for both.
  for (const uint16_t chipRevision : {uint16_t{0x54}, uint16_t{0x58}}) {
    SCOPED_TRACE(chipRevision);
    const std::vector<uint8_t> file = testkit::BuildMbi(testkit::OrinMbi({}, chipRevision));
    ComponentVersionRecord record;
    EXPECT_EQ(mbi::ValidateOrinImageComponents(file, 8, 1, record, chipRevision), 8);
    EXPECT_EQ(record.cnaFirmware, chipRevision == 0x54 ? (mbi::Version3{4, 6, 9}) : (mbi::Version3{4, 7, 10}));
    EXPECT_EQ(record.crbinit, (mbi::Version3{4, 7, 1}));
  }
  {
    const std::vector<uint8_t> file = testkit::BuildMbi(testkit::NessaMbi({}, 0x10));
    ComponentVersionRecord record;
    // Only the Nessa walk fills buildYear and ffvVersion, and it records boot versions in the FCoE
    // and iSCSI fields as well as FC.
    EXPECT_EQ(mbi::ValidateNessaImageComponents(file, 10, 1, record, 0x10), 10);
    EXPECT_EQ(record.buildYear, 2024);
    EXPECT_EQ(record.ffvVersion, (std::array<uint8_t, 4>{3, 20, 5, 0}));
    EXPECT_EQ(record.fcBios, (mbi::Version2{3, 18}));
    EXPECT_EQ(record.fcoeEfi, (mbi::Version2{3, 19}));
    EXPECT_EQ(record.iscsiBoot, (mbi::Version2{2, 4}));
    EXPECT_EQ(record.riscFirmware, (mbi::Version3{8, 5, 2}));  // 0x01 comes after 0xA4
  }
}

// A passing walk returns the number of entries counted for card type 1. A failing one returns a
// negative code for the first check that failed, for example -13 for the CNA firmware (0x97), -10
// for the bootloader and -5 for NIC boot code.
TEST(ImageComponents, WhichEntriesAreCheckedAndCounted) {
  using namespace testkit;
  struct Case {
    const char* name;
    std::function<MbiSpec()> spec;
    uint16_t chipRevision;
    std::function<int(std::span<const uint8_t>, ComponentVersionRecord&, uint16_t)> validate;
    int expected;
  };
  // Card type 1 is fixed and the chip revision comes from the case. The first-generation wrapper
  // ignores the revision because ValidateImageComponents does not take one.
  auto orin = [](std::span<const uint8_t> f, ComponentVersionRecord& r, uint16_t rev) {
    return mbi::ValidateOrinImageComponents(f, 0, 1, r, rev);
  };
  auto nessa = [](std::span<const uint8_t> f, ComponentVersionRecord& r, uint16_t rev) {
    return mbi::ValidateNessaImageComponents(f, 0, 1, r, rev);
  };
  auto first = [](std::span<const uint8_t> f, ComponentVersionRecord& r, uint16_t) {
    return mbi::ValidateImageComponents(f, 0, 1, r);
  };
  // Flips a byte the component's check covers (by default one its sum covers).
  auto corrupt = [](MbiSpec spec, uint16_t region, std::size_t offset = 40) {
    // The spec is taken by value and returned changed, so calls can be nested to corrupt two
    // regions. at() throws rather than silently missing a component that is too short.
    spec.components[ComponentIndex(spec, region)].bytes.at(offset) ^= 0x5A;
    return spec;
  };
  const std::vector<Case> cases = {
      {"the other chip revision's firmware is not checked", [&] { return corrupt(OrinMbi({}, 0x58), 0x74); }, 0x58,
       orin, 8},
      {"the adapter's firmware is", [&] { return corrupt(OrinMbi({}, 0x58), 0x97); }, 0x58, orin, -13},
      {"0x97 is not checked on a 0x54 chip", [&] { return corrupt(OrinMbi({}, 0x54), 0x97); }, 0x54, orin, 8},
      {"a bootloader the adapter would be written with is checked whatever its chip revision",
       [&] {
         MbiSpec spec = corrupt(OrinMbi({}, 0x58), 0x72);
         // The revision 0x50 differs from the adapter's 0x58, yet the corrupted bootloader still
         // fails with -10.
         spec.components[ComponentIndex(spec, 0x72)].chipRevision = 0x50;
         return spec;
       },
       0x58, orin, -10},
      {"so is a CRBinit of the adapter's chip revision below 0x54",
       [&] {
         MbiSpec spec = corrupt(OrinMbi({}, 0x50), 0x70);
         // Here the CRBinit's revision equals the adapter's 0x50, so it is checked and fails with
         // -12.
         spec.components[ComponentIndex(spec, 0x70)].chipRevision = 0x50;
         return spec;
       },
       0x50, orin, -12},
      {"a CRBinit of another chip revision is not",
       [&] {
         MbiSpec spec = corrupt(OrinMbi({}, 0x58), 0x70);
         // 0x5A is not the adapter's 0x58, so this CRBinit is skipped and its corruption goes
         // unseen, leaving the count at 8.
         spec.components[ComponentIndex(spec, 0x70)].chipRevision = 0x5A;
         return spec;
       },
       0x58, orin, 8},
      {"another card type's entry is not looked at",
       [&] {
         MbiSpec spec = corrupt(OrinMbi({}, 0x58), 0x4F, 0);
         // With a mask of 0x0002 the entry no longer belongs to card type 1. The count drops from
         // 8 to 7 and the corrupted bytes are never read.
         spec.components[ComponentIndex(spec, 0x4F)].cardTypeMask = 0x0002;
         return spec;
       },
       0x58, orin, 7},
      {"regions without a check count",
       [&] {
         MbiSpec spec = OrinMbi({}, 0x58);
         // Regions 0x71 and 0x81 have no validator, yet each adds one to the count: 8 becomes 10.
         spec.components.push_back({0x71, std::vector<uint8_t>(16, 0xEE), {}, 0x0001});
         spec.components.push_back({0x81, std::vector<uint8_t>(16, 0xEE), {}, 0x0001});
         return spec;
       },
       0x58, orin, 10},
      {"the first failure ends the walk",
       [&] { return corrupt(corrupt(OrinMbi({}, 0x58), 0x73), 0x07, 0); }, 0x58, orin, -8},
      {"Nessa: another chip revision neither counts nor fails",
       [&] {
         MbiSpec spec = corrupt(NessaMbi({}, 0x10), 0x70);
         // On Nessa, a component for revision 0x11 on a 0x10 adapter is neither checked nor
         // counted, so 10 becomes 9 with no failure.
         spec.components[ComponentIndex(spec, 0x70)].chipRevision = 0x11;
         return spec;
       },
       0x10, nessa, 9},
      {"Nessa: the FC boot code fails as NIC boot code", [&] { return corrupt(NessaMbi({}, 0x10), 0x07, 0); }, 0x10,
       nessa, -5},
      {"Nessa: FCoE firmware", [&] { return corrupt(NessaMbi({}, 0x10), 0xA4, 35); }, 0x10, nessa, -9},
      {"first generation: MPI configuration", [&] { return corrupt(FirstGenerationMbi(), 0x41); }, 0, first, -6},
      {"first generation: EDC cookie", [&] { return corrupt(FirstGenerationMbi(), 0x45, 0); }, 0, first, -7},
      {"first generation: NIC boot code", [&] { return corrupt(FirstGenerationMbi(), 0x2E, 0); }, 0, first, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = BuildMbi(c.spec());
    ComponentVersionRecord record;
    EXPECT_EQ(c.validate(file, record, c.chipRevision), c.expected);
  }
}

// Region 0x55 has no validator in any dispatcher and returns 0. Region 0x72 filled with 64 zero
// bytes returns 0 from the first-generation dispatcher but -10 from the Orin one, so only Orin
// dispatch checks bootloaders.
TEST(ImageComponents, DispatchOfUnknownRegionsAndNegativeCardTypes) {
  const Single unknown = MakeSingle(0x55, std::vector<uint8_t>(4, 0));
  ComponentVersionRecord record;
  EXPECT_EQ(mbi::ValidateImages(unknown.entry, unknown.file, record), 0);
  EXPECT_EQ(mbi::ValidateOrinImages(unknown.entry, unknown.file, record, 0x58), 0);
  EXPECT_EQ(mbi::ValidateNessaImages(unknown.entry, unknown.file, record), 0);
  const Single orinOnly = MakeSingle(0x72, std::vector<uint8_t>(64, 0));
  EXPECT_EQ(mbi::ValidateImages(orinOnly.entry, orinOnly.file, record), 0);
  EXPECT_EQ(mbi::ValidateOrinImages(orinOnly.entry, orinOnly.file, record, 0x58), -10);
  // Card type -1 matches no entry, so the walk counts nothing and returns 0 instead of failing.
  EXPECT_EQ(mbi::ValidateImageComponents(unknown.file, 1, -1, record), 0);
}

}  // namespace
