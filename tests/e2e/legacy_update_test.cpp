// The older FC boards updated end to end: a KDxx board region by region from a
// 1 MB multi-boot image, a KBxx board with one whole-image write, and the
// files that must be refused before anything is written.
#include <numeric>
#include <string>
#include <vector>

#include "harness.h"
#include "testkit/pci_rom.h"
#include "testkit/sim_host.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;

// Subsystem device ids that the catalogue and control tables below key on; each board's ports
// report one of them through SubsystemIds and NvramSubsystemIds.
constexpr uint16_t kKdSsdid = 0x0178;
constexpr uint16_t kKbSsdid = 0x0180;
// Status the injected faults return while still carrying out the write (perform = true); the test
// that uses it expects exit status 201 and both writes in the journal.
constexpr uint32_t kResetDisabled = 0x20000100;

// Written as adapters.properties in SetUp; one line per supported board, keyed by the ssdid and
// subsystem vendor 0x1D6A.
const char* const kSupported =
    "0x0178,0x1D6A,ISPD00F,Test KDxx Board,TRUE\n"
    "0x0180,0x1D6A,ISPD002,Test KBxx Board,TRUE\n";
// Written as kelvara.properties; its Image column names the file each board is updated from, which
// is why the tests write kd.bin and kb.bin.
const char* const kFlashControl =
    "# SSDID,SSVID,Description,BIOS,EFI,FCode,Firmware,Image,MBI\n"
    "0x0178,0x1d6a,kd,3.40,6.01,4.12,8.07.00,kd.bin,0.00.00\n"
    "0x0180,0x1d6a,kb,3.40,0.00,0.00,0.00.00,kb.bin,0.00.00\n";

// A common BIOS as the maker ships it: generic model, subsystem vendor and
// device id still unset, so the personalisation shows in the flash.
testkit::RomImageSpec UnpersonalisedBios(uint16_t deviceId) {
  // Only these three fields are cleared, so after an update the flash shows whether the tool wrote
  // the board's own vendor id, device id and model into the BIOS.
  testkit::RomImageSpec bios = testkit::CommonBios(deviceId);
  bios.ssvid = 0;
  bios.pciDeviceId = 0;
  bios.modelName = "COMMON";
  return bios;
}

// The image is at least 1 MB: the tests find the firmware at offset 0x80000 and compare it with
// region 0x01, and the ROM chain (BIOS, FCode, EFI) fills the first half for region 0x07.
std::vector<uint8_t> KdMultibootImage(testkit::RomImageSpec bios = UnpersonalisedBios(0xD00F)) {
  testkit::RomImageSpec fcode = testkit::FCode(0xD00A);
  fcode.revision = 0x040C;
  testkit::RomImageSpec efi = testkit::Efi(0xD00A);
  efi.revision = 0x0601;
  return testkit::MultibootImage(testkit::RomChain({bios, fcode, efi}), testkit::FirmwareImage("KD"));
}

// The ROM chain is padded to 64 KB, which is the size the KB test expects for its single write;
// this is less than the board's 128 KB region.
std::vector<uint8_t> KbWholeImage(testkit::RomImageSpec bios = UnpersonalisedBios(0xD002)) {
  return testkit::PaddedImage(testkit::RomChain({bios}), 0x10000);
}

// Reads a little-endian 16-bit value; bytes 0x6A, 0x1D at offset and offset+1 give 0x1D6A. at()
// throws on an out-of-range offset instead of reading past the end.
uint16_t Le16(const std::vector<uint8_t>& bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

// Sums the bytes modulo 256; a ROM image with a correct checksum sums to 0 over its declared
// length.
uint8_t ByteSum(const std::vector<uint8_t>& bytes, std::size_t offset, std::size_t length) {
  return static_cast<uint8_t>(std::accumulate(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                              bytes.begin() + static_cast<std::ptrdiff_t>(offset + length), 0u));
}

// Parameterised over the builds so every test runs once per build; dir_ and host_ are per test and
// RefusedFilesWriteNothing replaces both.
class LegacyUpdate : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    // Both control files must be in the test directory before each run; RefusedFilesWriteNothing
    // calls SetUp again after switching directories for this reason.
    e2e::WriteFile(dir_ / "adapters.properties", kSupported);
    e2e::WriteFile(dir_ / "kelvara.properties", kFlashControl);
  }

  // A two-port KDxx board: boot code 0x07 at flash offset 0, firmware 0x01 at
  // 0x80000, and the whole flash as region 0xFF.
  testkit::BoardBuilder& AddKdBoard(uint32_t firstInstance = 0) {
    // Board KD01 has region 0x07 at 0x80000, region 0x01 at 0x80000, and the 1 MB region 0xFF,
    // which is marked as a window.
    auto& board = host_.AddBoard("KD01").Regions(
        {{0x07, 0x80000}, {0x01, 0x80000}, testkit::RegionLayout{.number = 0xFF, .size = 0x100000, .window = true}});
    // Ports take consecutive instances from firstInstance, so AddKdBoard(1) after a KB board at
    // instance 0 gives instances 1 and 2.
    for (uint32_t port = 0; port < 2; ++port) AddPort(board, firstInstance + port, port, 0xD00F, kKdSsdid, "KD01");
    return board;
  }
  // A one-port KBxx board whose option ROM is one 128 KB region.
  void AddKbBoard(uint32_t instance = 0) {
    // The 128 KB region is larger than the 64 KB whole image and smaller than the 200 KB image
    // that is refused as too large.
    auto& board = host_.AddBoard("KB01").Regions({{0x07, 0x20000}});
    AddPort(board, instance, 0, 0xD002, kKbSsdid, "KB01");
  }
  void AddPort(testkit::BoardBuilder& board, uint32_t instance, uint32_t function, uint16_t deviceId, uint16_t ssdid,
               const std::string& serial) {
    // The first Pci argument is the low byte of the ssdid (0x0178 gives 0x78). The WWPN is built
    // from 10 + (ssdid & 0xF): KD gives "...:18:00:00" for instance 0, and KB gives
    // "...:10:00:00".
    board.AddPort(instance, deviceId)
        .Pci(static_cast<uint16_t>(ssdid & 0xFF), 0, static_cast<uint16_t>(function))
        .SubsystemIds(0x1D6A, ssdid)
        .NvramSubsystemIds(0x1D6A, ssdid)
        .Model("Model-" + serial)
        .Wwpn("21:00:00:00:00:" + std::to_string(10 + (ssdid & 0xF)) + ":00:0" + std::to_string(instance))
        .Vpd(testkit::BuildVpd("Board", {{"SN", serial}}));
  }

  // Writes the simulated host and clears the journal before the run, so Writes reports only the
  // calls made by this invocation. The child process finds the host through CVSDM_SIM_HOST.
  Outcome RunKelvara(std::vector<std::string> args) {
    host_.Write();
    testkit::ClearJournal(dir_);
    return e2e::Run(GetParam(), Invocation{std::move(args), dir_, {{"CVSDM_SIM_HOST", dir_.string()}}});
  }
  void WriteImage(const std::string& name, const std::vector<uint8_t>& bytes) {
    testkit::WriteFile((dir_ / name).string(), bytes);
  }
  // Keeps the journal entries whose call name begins with "SDUpdate"; rfind at position 0 is a
  // prefix test and does not search further into the name.
  std::vector<nlohmann::json> Writes() {
    std::vector<nlohmann::json> writes;
    for (const auto& call : testkit::ReadJournal(dir_)) {
      if (call["call"].get<std::string>().rfind("SDUpdate", 0) == 0) writes.push_back(call);
    }
    return writes;
  }

  std::filesystem::path dir_ = e2e::FreshTestDirectory();
  testkit::HostBuilder host_{dir_};
};

// A second run against the same flash must report nothing to do, exit with 1, and write nothing;
// this shows that the first run left both ports matching the catalogue.
TEST_P(LegacyUpdate, KdBoardIsUpdatedRegionByRegionAndASecondRunFindsNothingToDo) {
  AddKdBoard();
  const std::vector<uint8_t> image = KdMultibootImage();
  WriteImage("kd.bin", image);

  Outcome first = RunKelvara({});
  EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_EQ(first.out,
            "Info: Updating Flash on HBA port(s) - Model-KD01. Please wait...\n"
            "Option ROM update complete. Changes have been saved to both ports of this HBA.\n"
            "You must reboot in order for changes to take effect.\n"
            "Info: Option ROM update complete. Changes have been saved to both ports of this HBA.\n"
            "You must reboot in order for changes to take effect.\n"
            "Info: HBA instance 1 - Model-KD01 does not need to be upgraded.\n"
            "Info: Updates completed successfully (2 out of 2).\n");
  const auto writes = Writes();
  // The boot code is written first and then the firmware, each as one 512 KB region write; region
  // 0xFF is never written.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]["region"], 0x07);
  EXPECT_EQ(writes[0]["size"], 0x80000);
  EXPECT_EQ(writes[1]["region"], 0x01);
  EXPECT_EQ(writes[1]["size"], 0x80000);

  // The boot code in flash is the image's chain, personalised for this board.
  const std::vector<uint8_t> boot = testkit::ReadRegion(dir_, "KD01", 0x07);
  ASSERT_EQ(boot.size(), 0x80000u);
  // The BIOS fields that UnpersonalisedBios cleared now hold the board's values: 0x1D6A at 0x20,
  // 0xD00F at 0x2A, and the model padded with a space to 11 bytes at 0x44.
  EXPECT_EQ(std::string(boot.begin() + 0x09, boot.begin() + 0x0D), "D00F");
  EXPECT_EQ(boot[0x14], 0x2F);
  EXPECT_EQ(Le16(boot, 0x20), 0x1D6A);
  EXPECT_EQ(Le16(boot, 0x2A), 0xD00F);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[0x44]), 11), "Model-KD01 ");
  // Byte 2 of the BIOS gives its length in 512-byte blocks, and the personalised BIOS must still
  // sum to zero over that length.
  const std::size_t biosLength = std::size_t{boot[0x02]} * 512;
  EXPECT_EQ(ByteSum(boot, 0, biosLength), 0);
  // FCode and EFI images now carry the chip's device id.
  for (std::size_t offset = biosLength; offset < 0x80000;) {
    // Offset 0x18 of each ROM image points to its PCI data structure. The device id is at +6, the
    // length in 512-byte blocks is at +0x10, and bit 7 of +0x15 marks the last image, which ends
    // the walk.
    const std::size_t data = offset + Le16(boot, offset + 0x18);
    EXPECT_EQ(Le16(boot, data + 6), 0xD00F) << "image at " << offset;
    if (boot[data + 0x15] & 0x80) break;
    offset += std::size_t{Le16(boot, data + 0x10)} * 512;
  }
  const std::vector<uint8_t> firmware = testkit::ReadRegion(dir_, "KD01", 0x01);
  // Region 0x01 must match the second half of the image byte for byte.
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), image.begin() + 0x80000));

  Outcome second = RunKelvara({});
  EXPECT_EQ(second.exitStatus, 1) << second.out;
  EXPECT_NE(second.out.find("Info: No updates required.\n"), std::string::npos) << second.out;
  EXPECT_TRUE(Writes().empty());
}

TEST_P(LegacyUpdate, KbBoardTakesOneWholeImageWrite) {
  AddKbBoard();
  WriteImage("kb.bin", KbWholeImage());
  Outcome outcome = RunKelvara({});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.out,
            "Info: Updating Flash on HBA instance 0 - Model-KB01. Please wait...\n"
            "Info: Flash update complete. Changes have been saved to all ports of this HBA.\n"
            "You must reboot in order for the changes to become effective.\n"
            "Info: Updates completed successfully (1 out of 1).\n");
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 1u);
  // The KB board is written with the single-call entry point and not the region-by-region calls
  // used for KD.
  EXPECT_EQ(writes[0]["call"], "SDUpdateOptionRom");
  EXPECT_EQ(writes[0]["size"], 0x10000);
  const std::vector<uint8_t> rom = testkit::ReadRegion(dir_, "KB01", 0x07);
  // The KB BIOS is personalised too: byte 0x14 and the device id at 0x2A change from the common
  // BIOS, and the checksum is recomputed.
  EXPECT_EQ(rom[0x14], 0x15);
  EXPECT_EQ(Le16(rom, 0x2A), 0xD002);
  EXPECT_EQ(ByteSum(rom, 0, std::size_t{rom[0x02]} * 512), 0);
}

TEST_P(LegacyUpdate, WrittenWithoutResetAsksForAReboot) {
  AddKbBoard(0);
  AddKdBoard(1);
  // Both write entry points are faulted, so the KB whole-image write and the KD region writes all
  // return the same status after writing.
  host_.AddFault({.call = "SDUpdateOptionRom", .status = kResetDisabled, .perform = true});
  host_.AddFault({.call = "SDUpdateOptionRomEx", .status = kResetDisabled, .perform = true});
  WriteImage("kb.bin", KbWholeImage());
  WriteImage("kd.bin", KdMultibootImage());

  Outcome kb = RunKelvara({"/b", "0", "kb.bin"});
  EXPECT_EQ(kb.exitStatus, 201) << kb.out;
  EXPECT_NE(kb.out.find("You must reboot in order for the changes to become effective.\n"), std::string::npos);

  Outcome kd = RunKelvara({"/b", "1", "kd.bin"});
  EXPECT_EQ(kd.exitStatus, 201) << kd.out;
  EXPECT_NE(kd.out.find("Option ROM update complete. Changes have been saved to both ports of this HBA.\n"
                        "You must reboot in order for changes to take effect.\n"),
            std::string::npos)
      << kd.out;
  // Two writes in total: one for KB, and one for the single KD region faulted by the second run,
  // since the journal is cleared between runs.
  EXPECT_EQ(Writes().size(), 2u);  // both regions, although neither reset the adapter
}

TEST_P(LegacyUpdate, AFailedRegionWriteEndsTheUpdate) {
  AddKdBoard();
  host_.ErrorText(0x20000005, "Flash write failed");
  // Only the firmware region fails, so the boot-code write before it completes with status 0 and
  // stays in flash.
  host_.AddFault({.call = "SDUpdateOptionRomEx", .status = 0x20000005, .region = 0x01});
  WriteImage("kd.bin", KdMultibootImage());
  Outcome outcome = RunKelvara({"-trace"});
  // Port 2 is left to port 1, whose update failed: neither port was updated.
  EXPECT_EQ(outcome.exitStatus, 2);
  const std::string trace = e2e::ReadFile(dir_ / "hpkelvara.log");
  EXPECT_NE(trace.find("Flash update failed on this HBA (Instance 0) with error (0x20000005) (Flash write failed)!"),
            std::string::npos);
  EXPECT_NE(trace.find("OptionROMRegionUpdate: Unable to set SDM_OPT_ROM_REGION_FW (0x20000005 - Flash write failed)."),
            std::string::npos);
  EXPECT_NE(trace.find("All HBAs that need to be updated failed to be updated (0 out of 2)!"), std::string::npos);
  // The boot code region written before the failure stays written.
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]["region"], 0x07);
  EXPECT_EQ(writes[0]["status"], 0);
  EXPECT_EQ(testkit::ReadRegion(dir_, "KD01", 0x07)[0x14], 0x2F);
}

TEST_P(LegacyUpdate, BoardThatResetsAfterItsBootCodeWriteGetsItsFirmwareAfterTheWaits) {
  // The boot-code write resets the adapter; the next two calls answer "resetting".
  AddKdBoard().Reset(0x20000075, 2);
  const std::vector<uint8_t> image = KdMultibootImage();
  WriteImage("kd.bin", image);
  Outcome outcome = RunKelvara({"-trace"});
  EXPECT_EQ(outcome.exitStatus, 0) << e2e::ReadFile(dir_ / "hpkelvara.log");
  const auto writes = Writes();
  // Four writes in order: boot code, two firmware attempts answered 0x20000075 by the resetting
  // adapter, then the firmware write that succeeds.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0]["region"], 0x07);
  EXPECT_EQ(writes[0]["status"], 0);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(writes[i]["region"], 0x01);
    EXPECT_EQ(writes[i]["status"], i < 3 ? 0x20000075 : 0) << i;
  }
  const std::vector<uint8_t> firmware = testkit::ReadRegion(dir_, "KD01", 0x01);
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), image.begin() + 0x80000));
  const std::string trace = e2e::ReadFile(dir_ / "hpkelvara.log");
  // One wait of 1000 ms after each "resetting" answer to the firmware write.
  const std::string wait = "AppUpdateOptionRomEx: Waiting for ISP reset (0x20000075 - Waiting for ISP reset)";
  std::size_t waits = 0;
  // Searching from at + 1 moves past each match. For every match, the line after it must record a
  // 1000 ms sleep, and there must be exactly two matches, one for each "resetting" answer.
  for (std::size_t at = trace.find(wait); at != std::string::npos; at = trace.find(wait, at + 1)) {
    const std::size_t next = trace.find('\n', at) + 1;
    EXPECT_NE(trace.substr(next, trace.find('\n', next) - next).find("OSSSleep: 1000 ms"), std::string::npos);
    ++waits;
  }
  EXPECT_EQ(waits, 2u) << trace;
}

// One row per refused file: which board to build, how to make the image, and the exit status and
// message expected. The image is made on demand by a plain function.
struct Refusal {
  const char* name;
  bool kdBoard;
  std::vector<uint8_t> (*image)();
  int exitStatus;
  const char* message;
};

// A 200 KB image is larger than the KB board's 128 KB region and is refused as the wrong size
// before any write.
std::vector<uint8_t> TooLargeForWholeImage() { return testkit::PaddedImage(testkit::RomChain({UnpersonalisedBios(0xD002)}), 200 * 1024); }
std::vector<uint8_t> ImageOfAnotherChip() { return KbWholeImage(testkit::StandardBios("D004")); }
std::vector<uint8_t> BadChecksum() {
  testkit::RomImageSpec bios = UnpersonalisedBios(0xD002);
  bios.goodChecksum = false;
  return KbWholeImage(bios);
}
// Cutting the image to 2000 bytes ends it inside the BIOS, and the table expects the same checksum
// refusal as a corrupted checksum.
std::vector<uint8_t> CutInsideTheBios() {
  std::vector<uint8_t> image = KbWholeImage();
  image.resize(2000);
  return image;
}
std::vector<uint8_t> CommonBiosOfKcxx() {
  testkit::RomImageSpec bios = UnpersonalisedBios(0xD00F);
  bios.adapterTypeCode = 0x22;
  return KdMultibootImage(bios);
}
std::vector<uint8_t> TruncatedMultiboot() {
  std::vector<uint8_t> image = KdMultibootImage();
  // Cuts the multi-boot image to 0xC0000 bytes, short of the 1 MB the KD board's layout covers.
  image.resize(0xC0000);
  return image;
}
std::vector<uint8_t> NoRomAtStart() {
  std::vector<uint8_t> image = KdMultibootImage();
  // Zeroing the first byte breaks the ROM signature at the start of the image.
  image[0] = 0;
  return image;
}

// Each image is written as image.bin and named explicitly with /b 0. The exit status shows the
// stage that refused it: 255 and 32 for size, 10 for the wrong board, 12 for the checksum, 22 for
// the signature.
const Refusal kRefusals[] = {
    {"TooLargeForWholeImage", false, TooLargeForWholeImage, 255,
     "image.bin is not an acceptable multi-bootimage file for this HBA (Instance 0), wrong size!\n"},
    {"ImageOfAnotherChip", false, ImageOfAnotherChip, 10,
     "Incorrect flash image for HBA instance 0 (Model-KB01)(ssdid=0x180 ssvid=0x1d6a)!\n"},
    {"BadChecksum", false, BadChecksum, 12, "Incorrect flash file, invalid checksum!\n"},
    {"CutInsideTheBios", false, CutInsideTheBios, 12, "Incorrect flash file, invalid checksum!\n"},
    {"CommonBiosOfKcxx", true, CommonBiosOfKcxx, 10,
     "Incorrect flash image for HBA instance 0 (Model-KD01)(ssdid=0x178 ssvid=0x1d6a)!\n"},
    {"TruncatedMultiboot", true, TruncatedMultiboot, 32,
     "image.bin is not an acceptable flash data file for this HBA (Instance 0 - Model-KD01), wrong size!\n"},
    {"NoRomAtStart", true, NoRomAtStart, 22, "File image.bin does not have valid signature header!\n"},
};

TEST_P(LegacyUpdate, RefusedFilesWriteNothing) {
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.name);
    // Each case gets a fresh directory and host named by case and build, so leftover flash or
    // journal entries from one case cannot reach another and the two builds do not share a
    // directory.
    dir_ = e2e::FreshDirectory(std::string("LegacyRefusal-") + refusal.name +
                               (GetParam() == Build::Linux ? "-Linux" : "-Windows"));
    host_ = testkit::HostBuilder(dir_);
    SetUp();
    if (refusal.kdBoard) {
      AddKdBoard();
    } else {
      AddKbBoard();
    }
    WriteImage("image.bin", refusal.image());
    Outcome outcome = RunKelvara({"/b", "0", "image.bin"});
    EXPECT_EQ(outcome.exitStatus, refusal.exitStatus);
    EXPECT_NE(outcome.out.find(refusal.message), std::string::npos) << outcome.out;
    // A refusal must come before any SDUpdate call, so the journal holds no writes.
    EXPECT_TRUE(Writes().empty());
  }
}

// Instantiates the suite once for each build from e2e::Builds(), with test names taken from
// BuildName.
INSTANTIATE_TEST_SUITE_P(Builds, LegacyUpdate, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
