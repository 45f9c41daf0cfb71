// The simulated SDM library: flash persistence and sharing, window regions,
// versions read from flash, the journal, each fault kind and the power cut. A
// Simulator object stands for one process run.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulator.h"
#include "testkit/pci_rom.h"
#include "testkit/sim_host.h"

namespace {

using cvsdm::Simulator;

// Region numbers used throughout: 0x07 for boot code, 0x01 for firmware, 0xFF for the whole flash
// where a layout declares it as a window.
constexpr uint32_t kBoot = 0x07;
constexpr uint32_t kFirmware = 0x01;
constexpr uint32_t kWholeFlash = 0xFF;

// Uses a root directory of its own, so this suite and the image-set suite never share a test
// directory.
std::filesystem::path FreshHost() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::temp_directory_path() / "cvsdm_sim_tests" /
             (std::string(test->test_suite_name()) + "." + test->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Two boards: "dual" (instances 0 and 1, one flash) and "single" (instance 3).
testkit::HostBuilder TwoBoards(const std::filesystem::path& dir) {
  // Firmware is filled with 0x00 and lies first, boot code is left erased; Ports(type, count,
  // first instance) gives "dual" two ISP type 12 ports from instance 0 and "single" one from
  // instance 3, leaving instance 2 empty.
  testkit::HostBuilder host(dir);
  host.AddBoard("dual").Regions({{kFirmware, 0x1000, 0x00}, {kBoot, 0x800}}).Ports(12, 2, 0);
  host.AddBoard("single").Regions({{kFirmware, 0x1000}}).Ports(25, 1, 3);
  return host;
}

uint32_t Open(Simulator& sim, uint32_t instance) {
  uint32_t handle = 0;
  EXPECT_EQ(sim.SDOpenDevice(instance, &handle), sdm::kStatusSuccess) << "instance " << instance;
  return handle;
}

// The size must not exceed the region or the call answers kStatusInvalidParameter, as a later test
// shows.
std::vector<uint8_t> ReadRegion(Simulator& sim, uint32_t handle, uint32_t region, uint32_t size) {
  std::vector<uint8_t> bytes(size);
  EXPECT_EQ(sim.SDGetOptionRomEx(handle, 0, bytes.data(), size, region), sdm::kStatusSuccess);
  return bytes;
}

// Unlike the image-set helper, forceDisableReset defaults to 0 here, so a write lets the board
// reset.
uint32_t Write(Simulator& sim, uint32_t handle, uint32_t region, const std::vector<uint8_t>& bytes,
               uint16_t forceDisableReset = 0) {
  return sim.SDUpdateOptionRomEx2(handle, forceDisableReset, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                  region);
}

TEST(SimulatedFlash, WritesPersistAcrossRunsAndAreSharedByTheBoardsPorts) {
  const auto dir = FreshHost();
  TwoBoards(dir).Write();
  const std::vector<uint8_t> image(0x800, 0x5A);
  {
    Simulator run1(dir);
    // A region declared without a fill reads erased, 0xFF.
    EXPECT_EQ(ReadRegion(run1, Open(run1, 1), kBoot, 0x800), std::vector<uint8_t>(0x800, 0xFF));
    EXPECT_EQ(Write(run1, Open(run1, 0), kBoot, image), sdm::kStatusSuccess);
    EXPECT_EQ(ReadRegion(run1, Open(run1, 1), kBoot, 0x800), image) << "the other port of the board";
  }
  Simulator run2(dir);
  EXPECT_EQ(ReadRegion(run2, Open(run2, 1), kBoot, 0x800), image);
  // The firmware region keeps its declared 0x00 fill because nothing wrote it.
  EXPECT_EQ(ReadRegion(run2, Open(run2, 1), kFirmware, 0x1000), std::vector<uint8_t>(0x1000, 0x00));
  EXPECT_EQ(ReadRegion(run2, Open(run2, 3), kFirmware, 0x1000), std::vector<uint8_t>(0x1000, 0xFF))
      << "another board's flash";
  EXPECT_EQ(testkit::ReadRegion(dir, "dual", kBoot), image);

  // The flash address space: regions in layout order.
  std::vector<uint8_t> span(8);
  // Regions sit back to back: firmware at 0x000 to 0xFFF, boot from 0x1000, so 8 bytes at 0xFFC
  // are the last 4 zero firmware bytes then the first 4 written boot bytes.
  EXPECT_EQ(run2.SDGetOptionRomOffset(Open(run2, 0), 0, span.data(), 8, 0xFFC), sdm::kStatusSuccess);
  EXPECT_EQ(span, (std::vector<uint8_t>{0, 0, 0, 0, 0x5A, 0x5A, 0x5A, 0x5A}));
}

TEST(SimulatedFlash, AWindowReadsAndWritesTheStoredRegionsItCovers) {
  const auto dir = FreshHost();
  testkit::HostBuilder host(dir);
  // The 0x2000-byte window spans boot at 0 and firmware at 0x1000, leaving 0x800 to 0xFFF and
  // everything from 0x1800 backed by no region.
  host.AddBoard("w")
      .Regions({{kBoot, 0x800},
                {.number = kFirmware, .size = 0x800, .fill = 0x00, .offset = 0x1000},
                {.number = kWholeFlash, .size = 0x2000, .window = true}})
      .Ports(12, 2, 0);
  host.Write();
  std::vector<uint8_t> image(0x2000);
  // Using i * 7 + 1 gives neighbouring bytes different values, so a copy landing at the wrong
  // offset shows.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  // What the window reads back: the gap between the regions and the part
  // beyond the last one hold nothing and read erased.
  std::vector<uint8_t> stored(0x2000, 0xFF);
  std::copy_n(image.begin(), 0x800, stored.begin());
  std::copy_n(image.begin() + 0x1000, 0x800, stored.begin() + 0x1000);
  {
    Simulator run1(dir);
    std::vector<uint8_t> erased(0x2000, 0xFF);
    std::fill_n(erased.begin() + 0x1000, 0x800, 0x00);
    EXPECT_EQ(ReadRegion(run1, Open(run1, 1), kWholeFlash, 0x2000), erased);
    // The window write is split: bytes 0x000 to 0x7FF go to boot, 0x1000 to 0x17FF to firmware,
    // and the rest is kept nowhere.
    EXPECT_EQ(run1.SDUpdateOptionRomEx(Open(run1, 0), 0, image.data(), 0x2000, kWholeFlash), sdm::kStatusSuccess);
    EXPECT_EQ(ReadRegion(run1, Open(run1, 1), kWholeFlash, 0x2000), stored);

    // The window is listed but does not widen the flash address space.
    std::vector<uint8_t> layout(sdm::layout::SizeFor(3), 0);
    // The count field tells the call how many entries the buffer has room for; the window is the
    // third entry listed.
    sdm::WriteLe32(layout, sdm::layout::kCount, 3);
    ASSERT_EQ(run1.SDGetOptionRomLayout(Open(run1, 0), 0, layout.data()), sdm::kStatusSuccess);
    EXPECT_EQ(sdm::ReadLe32(layout, sdm::layout::kEntries + 2 * sdm::layout::kEntrySize), kWholeFlash);
    uint8_t byte = 0;
    // The stored regions end at 0x1800, so that offset is already outside the address space
    // although the window spans 0x2000.
    EXPECT_EQ(run1.SDGetOptionRomOffset(Open(run1, 0), 0, &byte, 1, 0x1800), sdm::kStatusInvalidParameter);
    // One byte over the window's 0x2000 is rejected like any oversized write.
    std::vector<uint8_t> tooLarge(0x2001);
    EXPECT_EQ(run1.SDUpdateOptionRomEx(Open(run1, 0), 0, tooLarge.data(), 0x2001, kWholeFlash),
              sdm::kStatusInvalidParameter);
  }
  Simulator run2(dir);
  EXPECT_EQ(ReadRegion(run2, Open(run2, 0), kBoot, 0x800), std::vector<uint8_t>(image.begin(), image.begin() + 0x800));
  EXPECT_EQ(ReadRegion(run2, Open(run2, 0), kFirmware, 0x800),
            std::vector<uint8_t>(image.begin() + 0x1000, image.begin() + 0x1800));
  EXPECT_EQ(ReadRegion(run2, Open(run2, 0), kWholeFlash, 0x2000), stored);
  EXPECT_TRUE(testkit::ReadRegion(dir, "w", kWholeFlash).empty()) << "a window has no storage";
}

// Boot is the 4-byte file in an 8-byte region, padded with erased 0xFF; region 0x14 repeats the
// pattern A1B2 over 6 bytes; 0x15 is not listed and answers kStatusInvalidRegion.
TEST(SimulatedFlash, RegionsComeFromFilesAndPatternsAndUnlistedOnesDoNotExist) {
  const auto dir = FreshHost();
  std::filesystem::create_directories(dir / "images");
  { std::ofstream(dir / "images" / "boot.bin", std::ios::binary) << "BOOT"; }
  testkit::HostBuilder host(dir);
  host.AddBoard("b").RegionFromFile(kBoot, 8, "images/boot.bin").Ports(12, 1, 0);
  nlohmann::json json = host.Json();
  // Added to the raw JSON, with the region number as hex text and the pattern as hex byte text.
  json["boards"][0]["regions"].push_back({{"region", "0x14"}, {"size", 6}, {"pattern", "A1B2"}});
  testkit::HostBuilder::WriteJson(dir, json);

  Simulator sim(dir);
  const uint32_t handle = Open(sim, 0);
  EXPECT_EQ(ReadRegion(sim, handle, kBoot, 8), (std::vector<uint8_t>{'B', 'O', 'O', 'T', 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ReadRegion(sim, handle, 0x14, 6), (std::vector<uint8_t>{0xA1, 0xB2, 0xA1, 0xB2, 0xA1, 0xB2}));
  std::vector<uint8_t> buffer(16);
  EXPECT_EQ(sim.SDGetOptionRomEx(handle, 0, buffer.data(), 16, 0x15), sdm::kStatusInvalidRegion);
  EXPECT_EQ(sim.SDGetOptionRomEx(handle, 0, buffer.data(), 16, kBoot), sdm::kStatusInvalidParameter)
      << "more than the region holds";

  // The layout, in the two calls the program makes.
  std::vector<uint8_t> layout(sdm::layout::SizeFor(1), 0);
  sdm::WriteLe32(layout, sdm::layout::kCount, 1);
  ASSERT_EQ(sim.SDGetOptionRomLayout(handle, 0, layout.data()), sdm::kStatusSuccess);
  ASSERT_EQ(sdm::ReadLe32(layout, sdm::layout::kCount), 2u);
  layout.assign(sdm::layout::SizeFor(2), 0);
  sdm::WriteLe32(layout, sdm::layout::kCount, 2);
  ASSERT_EQ(sim.SDGetOptionRomLayout(handle, 0, layout.data()), sdm::kStatusSuccess);
  EXPECT_EQ(sdm::ReadLe32(layout, 16), 0x14u);
  EXPECT_EQ(sdm::ReadLe32(layout, 20), 6u);
}

// Only instance 2 is described: instance 0 below it is a gap answering kStatusNoDeviceAtInstance,
// instance 3 past it answers kStatusNoMoreDevices.
TEST(SimulatedHost, AnswersTheRecordsOfItsPortsAndGapsDoNotEndTheInstances) {
  const auto dir = FreshHost();
  testkit::HostBuilder host(dir);
  host.AddBoard("b")
      .AddPort(2, 0xD01D)
      .SubsystemIds(0x1D6A, 0x0240)
      .NvramSubsystemIds(0x1D6A, 0x0241)
      .Pci(5, 3, 1)
      .Wwpn("21:00:00:24:ff:00:00:07")
      .Model("KF2640");
  host.Write();
  Simulator sim(dir);
  uint32_t handle = 0;
  EXPECT_EQ(sim.SDOpenDevice(0, &handle), sdm::kStatusNoDeviceAtInstance);
  EXPECT_EQ(sim.SDOpenDevice(3, &handle), sdm::kStatusNoMoreDevices);
  handle = Open(sim, 2);

  sdm::ChipPropertyRecord chip{};
  ASSERT_EQ(sim.SDGetHbaDeviceChipProperty(handle, chip.data()), sdm::kStatusSuccess);
  EXPECT_EQ(sdm::Le16<sdm::chip::kDeviceId>(chip), 0xD01D);
  EXPECT_EQ(sdm::Le16<sdm::chip::kSubsystemDeviceId>(chip), 0x0240);
  EXPECT_EQ(sdm::Le16<sdm::chip::kPciBus>(chip), 5);
  // The location packs the device in the low bits and the function shifted by 5: 3 | (1 << 5) =
  // 0x23.
  EXPECT_EQ(sdm::Le16<sdm::chip::kPciLocation>(chip), 3 | (1 << 5));
  sdm::PortPropertyRecord port{};
  ASSERT_EQ(sim.SDGetHbaDevicePortProperty(handle, 0, port.data()), sdm::kStatusSuccess);
  EXPECT_EQ(port[sdm::port::kWwpn + 7], 0x07);
  sdm::NodePropertyRecord node{};
  ASSERT_EQ(sim.SDGetHbaDeviceNodeProperty(handle, node.data()), sdm::kStatusSuccess);
  EXPECT_STREQ(reinterpret_cast<const char*>(node.data() + sdm::node::kModel), "KF2640");
  sdm::NvramImage nvram{};
  // Variables 128 and 127 give the NVRAM's subsystem device and vendor ids, taken from
  // NvramSubsystemIds rather than the chip's SubsystemIds.
  ASSERT_EQ(sim.SDGetNVRam(handle, 0, 1, nvram.data(), 512), sdm::kStatusSuccess);
  EXPECT_EQ(sim.SDGetVariableValue(handle, nvram.data(), 128), 0x0241u) << "NVRAM ids differ from the chip's";
  EXPECT_EQ(sim.SDGetVariableValue(handle, nvram.data(), 127), 0x1D6Au);
}

// ---- Versions read from flash ----------------------------------------------------

// A KDxx board with the older adapters' layout: boot code at 0, firmware at
// 0x80000, the whole flash as a window. Its described versions are those of
// testkit's ports: boot code 3.40, EFI 6.01, FCode 4.12, firmware 8.07.00.
void WriteLegacyHost(const std::filesystem::path& dir) {
  // Boot code takes 0x40000 bytes at 0, firmware 0x80000 at 0x80000, and the 0x100000-byte window
  // covers both.
  testkit::HostBuilder host(dir);
  host.AddBoard("kd")
      .Regions({{kBoot, 0x40000},
                {.number = kFirmware, .size = 0x80000, .offset = 0x80000},
                {.number = kWholeFlash, .size = 0x100000, .window = true}})
      .Ports(12, 1, 0);
  host.Write();
}

// Builds a BIOS, FCode and EFI option-ROM chain for device 0xD00F; each revision's high byte is
// the major and its low byte a decimal minor, so 0x031E reads 3.30.
std::vector<uint8_t> BootChain(uint16_t bios, uint16_t fcode, uint16_t efi) {
  testkit::RomImageSpec x86 = testkit::CommonBios(0xD00F);
  testkit::RomImageSpec open = testkit::FCode(0xD00F);
  testkit::RomImageSpec driver = testkit::Efi(0xD00F);
  x86.revision = bios;
  open.revision = fcode;
  driver.revision = efi;
  return testkit::RomChain({x86, open, driver});
}

// Compared as a whole, so one mismatch in any version or in the valid flags fails the check.
struct NodeVersions {
  std::string bootCode;
  std::string firmware;
  std::vector<uint8_t> flashFirmware, efi, fcode;
  uint32_t validFlags = 0;
  bool operator==(const NodeVersions&) const = default;
};

// Lets gtest print a mismatch readably; the byte vectors are not printed.
void PrintTo(const NodeVersions& v, std::ostream* out) {
  *out << v.bootCode << " " << v.firmware << " valid " << v.validFlags;
}

// The text fields are read up to their terminating NUL; flash firmware and FCode take 3 raw bytes,
// EFI 2.
NodeVersions ReadVersions(Simulator& sim, uint32_t handle) {
  sdm::NodePropertyRecord node{};
  EXPECT_EQ(sim.SDGetHbaDeviceNodeProperty(handle, node.data()), sdm::kStatusSuccess);
  const auto text = [&](std::size_t offset) { return std::string(reinterpret_cast<const char*>(node.data() + offset)); };
  const auto bytes = [&](std::size_t offset, std::size_t count) {
    return std::vector<uint8_t>(node.begin() + static_cast<std::ptrdiff_t>(offset),
                                node.begin() + static_cast<std::ptrdiff_t>(offset + count));
  };
  return {text(sdm::node::kBootCodeVersion), text(sdm::node::kFirmwareVersion),
          bytes(sdm::node::kFlashFirmwareVersion, 3), bytes(sdm::node::kEfiVersion, 2),
          bytes(sdm::node::kFcodeVersion, 3), sdm::Le32<sdm::node::kValidFlags>(node)};
}

constexpr uint32_t kAllValid = sdm::node::kValidFlashFirmware | sdm::node::kValidEfi | sdm::node::kValidFcode;
// What an erased flash reports, and what stands for any version the flash contents do not validly
// hold.
const NodeVersions kDescribed{"3.40", "8.07.00", {8, 7, 0}, {6, 1}, {4, 12, 0}, kAllValid};

TEST(SimulatedVersions, ComeFromWhatTheFlashHoldsOnceWritten) {
  const auto dir = FreshHost();
  WriteLegacyHost(dir);
  Simulator sim(dir);
  const uint32_t handle = Open(sim, 0);
  EXPECT_EQ(ReadVersions(sim, handle), kDescribed) << "an erased flash";

  // 3.30 and 4.10 in the revision's decimal minor; firmware 8.06.00.
  const auto image = testkit::MultibootImage(BootChain(0x031E, 0x040A, 0x0600),
                                             testkit::FirmwareImage("KD", 0x400, {8, 6, 0}));
  ASSERT_EQ(Write(sim, handle, kWholeFlash, image), sdm::kStatusSuccess);
  // EFI 0x0600 reads as bytes {6, 0}, FCode 0x040A as {4, 10, 0}, firmware 8.06.00 as {8, 6, 0}.
  const NodeVersions installed{"3.30", "8.06.00", {8, 6, 0}, {6, 0}, {4, 10, 0}, kAllValid};
  EXPECT_EQ(ReadVersions(sim, handle), installed);
  // A fresh Simulator reporting the same values shows they are read from stored flash.
  Simulator nextRun(dir);
  EXPECT_EQ(ReadVersions(nextRun, Open(nextRun, 0)), installed);
}

// Flash contents that hold no version, or only part of one: the described
// values stand for the rest.
struct FlashContentsCase {
  const char* name;
  std::vector<uint8_t> (*image)();
  NodeVersions expected;
};

class SimulatedVersionsFromFlash : public ::testing::TestWithParam<FlashContentsCase> {};

// Each image goes through the whole-flash window; whatever it does not validly hold keeps the
// described value.
TEST_P(SimulatedVersionsFromFlash, AreReadOnlyFromWellFormedContents) {
  const auto dir = FreshHost();
  WriteLegacyHost(dir);
  Simulator sim(dir);
  const uint32_t handle = Open(sim, 0);
  ASSERT_EQ(Write(sim, handle, kWholeFlash, GetParam().image()), sdm::kStatusSuccess);
  EXPECT_EQ(ReadVersions(sim, handle), GetParam().expected);
}

// A multiboot image with a boot chain and no firmware image.
std::vector<uint8_t> ChainOnly(std::vector<uint8_t> chain) { return testkit::MultibootImage(chain); }

INSTANTIATE_TEST_SUITE_P(
    Contents, SimulatedVersionsFromFlash,
    ::testing::Values(
        FlashContentsCase{"NoPcirSignature",
                          [] {
                            auto chain = BootChain(0x031E, 0x040A, 0x0600);
                            // With the first image's data structure signature broken, no version
                            // is read from the chain at all, not even from the later EFI and FCode
                            // images.
                            chain[testkit::CommonBios(0xD00F).dataOffset] = 'X';  // the first data structure
                            return ChainOnly(chain);
                          },
                          kDescribed},
        FlashContentsCase{"BootCodeOnly",
                          [] {
                            // A lone BIOS image moves only the boot code version, to 4.05.
                            testkit::RomImageSpec x86 = testkit::StandardBios("D00F");
                            x86.revision = 0x0405;
                            return ChainOnly(testkit::RomChain({x86}));
                          },
                          {"4.05", "8.07.00", {8, 7, 0}, {6, 1}, {4, 12, 0}, kAllValid}},
        FlashContentsCase{"ChainRunningOffTheFlash",
                          [] {
                            testkit::RomImageSpec x86 = testkit::StandardBios("D00F");
                            x86.revision = 0x0405;
                            // Marked as not last, so the reader follows the image length to look
                            // for a next image.
                            x86.last = false;
                            auto chain = testkit::RomChain({x86});
                            // 0xFFFF units: the next image would lie beyond the flash.
                            chain[x86.dataOffset + 0x10] = 0xFF;
                            chain[x86.dataOffset + 0x11] = 0xFF;
                            return ChainOnly(chain);
                          },
                          {"4.05", "8.07.00", {8, 7, 0}, {6, 1}, {4, 12, 0}, kAllValid}},
        FlashContentsCase{"FirmwareLengthBeyondTheRegion",
                          [] {
                            // A firmware length too large for the region, or zero, leaves the
                            // firmware version described, 8.07.00.
                            auto firmware = testkit::FirmwareImage("KD", 0x400, {8, 6, 0});
                            firmware[12] = 0x00;  // word 3 = 0x00200000 words
                            firmware[13] = 0x20;
                            firmware[14] = 0x00;
                            firmware[15] = 0x00;
                            // An empty boot chain, so only the firmware image is present.
                            return testkit::MultibootImage({}, firmware);
                          },
                          kDescribed},
        FlashContentsCase{"FirmwareLengthZero",
                          [] {
                            auto firmware = testkit::FirmwareImage("KD", 0x400, {8, 6, 0});
                            std::fill_n(firmware.begin() + 12, 4, 0);
                            return testkit::MultibootImage({}, firmware);
                          },
                          kDescribed}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SimulatedJournal, RecordsEveryCallInOrderWithItsArguments) {
  const auto dir = FreshHost();
  TwoBoards(dir).Write();
  {
    Simulator sim(dir);
    const uint32_t handle = Open(sim, 1);
    Write(sim, handle, kBoot, std::vector<uint8_t>(0x10, 1), 1);
    ReadRegion(sim, handle, kFirmware, 0x1000);
    sim.SDCloseDevice(handle);
  }
  const auto journal = testkit::ReadJournal(dir);
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0]["call"], "SDOpenDevice");
  EXPECT_EQ(journal[0]["instance"], 1);
  EXPECT_EQ(journal[1]["call"], "SDUpdateOptionRomEx2");
  EXPECT_EQ(journal[1]["region"], kBoot);
  EXPECT_EQ(journal[1]["size"], 0x10);
  EXPECT_EQ(journal[1]["forceDisableReset"], 1);
  EXPECT_EQ(journal[1]["status"], sdm::kStatusResetDisabled);
  EXPECT_EQ(journal[2]["region"], kFirmware);
  // JournalCalls with an instance keeps only that instance's calls: the close was made on instance
  // 1.
  EXPECT_EQ(testkit::JournalCalls(journal, "SDCloseDevice", 1).size(), 1u);
  EXPECT_TRUE(testkit::JournalCalls(journal, "SDCloseDevice", 0).empty());
}

// The journal stays open while the library is loaded: each line is on disk as
// soon as its call returns (a killed process runs no destructor), and a
// journal emptied in place by a test takes the lines of later calls.
TEST(SimulatedJournal, EachLineIsOnDiskWhenItsCallReturns) {
  const auto dir = FreshHost();
  TwoBoards(dir).Write();
  Simulator sim(dir);
  const uint32_t handle = Open(sim, 1);
  EXPECT_EQ(testkit::JournalCalls(testkit::ReadJournal(dir), "SDOpenDevice").size(), 1u);
  // The journal is emptied while this Simulator still holds it open; the close that follows must
  // still land in it.
  testkit::ClearJournal(dir);
  sim.SDCloseDevice(handle);
  const auto journal = testkit::ReadJournal(dir);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["call"], "SDCloseDevice");
}

// Each fault kind, by the answers of consecutive matching calls.
struct FaultCase {
  const char* name;
  testkit::Fault fault;
  std::vector<sdm::Status> answers;  // of consecutive reads of region kBoot on instance 0
};

class SimulatedFaults : public ::testing::TestWithParam<FaultCase> {};

// A fault matches only its declared instance and region: the same read on instance 1 and a read of
// firmware on instance 0 succeed.
TEST_P(SimulatedFaults, AnswerTheDeclaredStatusForTheDeclaredCalls) {
  const auto dir = FreshHost();
  auto host = TwoBoards(dir);
  host.AddFault(GetParam().fault);
  host.Write();
  Simulator sim(dir);
  const uint32_t handle = Open(sim, 0);
  const uint32_t other = Open(sim, 1);
  std::vector<uint8_t> buffer(0x800);
  for (std::size_t i = 0; i < GetParam().answers.size(); ++i) {
    EXPECT_EQ(sim.SDGetOptionRomEx(handle, 0, buffer.data(), 0x800, kBoot), GetParam().answers[i]) << "call " << i + 1;
  }
  EXPECT_EQ(sim.SDGetOptionRomEx(other, 0, buffer.data(), 0x800, kBoot), sdm::kStatusSuccess) << "other instance";
  std::vector<uint8_t> firmware(0x1000);
  EXPECT_EQ(sim.SDGetOptionRomEx(handle, 0, firmware.data(), 0x1000, kFirmware), sdm::kStatusSuccess)
      << "other region";
}

// The failure status every fault case declares and expects back.
constexpr sdm::Status kFail = 0x20000042;
constexpr sdm::Status kOk = sdm::kStatusSuccess;

INSTANTIATE_TEST_SUITE_P(
    Kinds, SimulatedFaults,
    ::testing::Values(
        FaultCase{"ForNCalls", {.call = "SDGetOptionRomEx", .status = kFail, .instance = 0, .region = kBoot, .times = 2},
                  {kFail, kFail, kOk}},
        FaultCase{"FromTheKthCallOn",
                  {.call = "SDGetOptionRomEx", .status = kFail, .instance = 0, .region = kBoot, .from = 2},
                  {kOk, kFail, kFail, kFail}},
        FaultCase{"WindowFromK", {.call = "SDGetOptionRomEx", .status = kFail, .instance = 0, .region = kBoot,
                                  .from = 2, .times = 1},
                  {kOk, kFail, kOk}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SimulatedOpen, FailsAsDeclaredAndEndsAtNoMoreDevices) {
  const auto dir = FreshHost();
  auto host = TwoBoards(dir);
  // The first fault fails instance 1's first 6 opens; the second, with no count, answers
  // kStatusNoMoreDevices for instance 3 although it is described.
  host.AddFault({.call = "SDOpenDevice", .status = sdm::kStatusDeviceNotReady, .instance = 1, .times = 6});
  host.AddFault({.call = "SDOpenDevice", .status = sdm::kStatusNoMoreDevices, .instance = 3});
  host.Write();
  Simulator sim(dir);
  uint32_t handle = 0;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sim.SDOpenDevice(1, &handle), sdm::kStatusDeviceNotReady);
  EXPECT_EQ(sim.SDOpenDevice(1, &handle), sdm::kStatusSuccess);
  EXPECT_EQ(sim.SDOpenDevice(2, &handle), sdm::kStatusNoDeviceAtInstance);
  EXPECT_EQ(sim.SDOpenDevice(3, &handle), sdm::kStatusNoMoreDevices);
  // Six refused opens and the successful seventh each add a journal line for instance 1.
  EXPECT_EQ(testkit::JournalCalls(testkit::ReadJournal(dir), "SDOpenDevice", 1).size(), 7u);
}

TEST(SimulatedWrites, ResetDisabledResettingAndPerformedFaults) {
  const auto dir = FreshHost();
  auto host = TwoBoards(dir);
  // With perform set, the write is stored before the declared status is answered.
  host.AddFault({.call = "SDUpdateOptionRomEx2", .status = 0x20000055, .region = kFirmware, .perform = true});
  nlohmann::json json = host.Json();
  // After a resetting write the board answers this status to its next 2 calls, from either port:
  // here a read on port 1 and the online activation.
  json["boards"][0]["reset"] = {{"status", "0x20000067"}, {"calls", 2}};
  testkit::HostBuilder::WriteJson(dir, json);
  Simulator sim(dir);
  const uint32_t port0 = Open(sim, 0);
  const uint32_t port1 = Open(sim, 1);
  const std::vector<uint8_t> image(0x800, 0x11);
  std::vector<uint8_t> buffer(0x800);

  // With reset disabled the board does not reset, so the other port reads normally.
  EXPECT_EQ(Write(sim, port0, kBoot, image, 1), sdm::kStatusResetDisabled);
  EXPECT_EQ(sim.SDGetOptionRomEx(port1, 0, buffer.data(), 0x800, kBoot), kOk) << "no reset";
  EXPECT_EQ(Write(sim, port0, kBoot, image, 0), kOk);
  EXPECT_EQ(sim.SDGetOptionRomEx(port1, 0, buffer.data(), 0x800, kBoot), sdm::kStatusWaitingForReset);
  EXPECT_EQ(sim.SDOnlineActivateFlashUpdate(port0, 0), sdm::kStatusWaitingForReset);
  EXPECT_EQ(sim.SDGetOptionRomEx(port1, 0, buffer.data(), 0x800, kBoot), kOk);
  EXPECT_EQ(buffer, image);

  const std::vector<uint8_t> firmware(0x1000, 0x22);
  // The performed fault matches only firmware writes, so the earlier boot writes were untouched by
  // it.
  EXPECT_EQ(Write(sim, port0, kFirmware, firmware, 1), 0x20000055u);
  EXPECT_EQ(testkit::ReadRegion(dir, "dual", kFirmware), firmware) << "performed, then the declared status";
}

TEST(SimulatedLockdown, RefusesWritesAndReportsTheRecord) {
  const auto dir = FreshHost();
  auto host = TwoBoards(dir);
  nlohmann::json json = host.Json();
  // The lockdown is on the port of "single", instance 3: its write is refused, its flash stays
  // erased, and its record reports the declared flags and support with the declared status.
  json["boards"][1]["ports"][0]["lockdown"] = {{"disableFlags", 8}, {"support", 2}, {"status", "0x20000113"}};
  testkit::HostBuilder::WriteJson(dir, json);
  Simulator sim(dir);
  const uint32_t handle = Open(sim, 3);
  EXPECT_EQ(Write(sim, handle, kFirmware, std::vector<uint8_t>(0x1000, 0)), sdm::kStatusLockdownRefused);
  EXPECT_EQ(testkit::ReadRegion(dir, "single", kFirmware), std::vector<uint8_t>(0x1000, 0xFF));
  sdm::LockdownRecord record{};
  EXPECT_EQ(sim.SDGetAdapterLockdownState(handle, 0, record.data()), sdm::kStatusLockdownRefused);
  EXPECT_EQ(sdm::Le32<sdm::lockdown::kDisableFlags>(record), 8u);
  EXPECT_EQ(sdm::Le32<sdm::lockdown::kSupport>(record), 2u);
  // Instance 0 has no lockdown described and answers kStatusNotSupported.
  EXPECT_EQ(sim.SDGetAdapterLockdownState(Open(sim, 0), 0, record.data()), sdm::kStatusNotSupported);
}

// One flash-update session per board: port 1 of the same board is refused, another board is not,
// and ending the session from port 1 frees the board.
TEST(SimulatedSessions, OneSessionPerBoard) {
  const auto dir = FreshHost();
  TwoBoards(dir).Write();
  Simulator sim(dir);
  const uint32_t port0 = Open(sim, 0);
  const uint32_t port1 = Open(sim, 1);
  uint32_t session = 0;
  uint32_t second = 0;
  ASSERT_EQ(sim.SDStartFlashUpdate(port0, 0, &session), kOk);
  EXPECT_EQ(sim.SDStartFlashUpdate(port1, 0, &second), sdm::kStatusSessionInProgress);
  EXPECT_EQ(sim.SDStartFlashUpdate(Open(sim, 3), 0, &second), kOk) << "another board";
  EXPECT_EQ(sim.SDEndFlashUpdate(port1, 0, session), kOk);
  EXPECT_EQ(sim.SDStartFlashUpdate(port0, 0, &second), kOk);
}

// A session a process left open holds the board for the next process; a
// power cut ends it.
TEST(SimulatedSessions, ASessionLeftOpenOutlivesItsProcessUntilThePowerIsCut) {
  // The first Simulator opens a session and never ends it; the second is refused; then a process
  // whose first write cuts the power exits with kPowerCutExitStatus.
  const auto dir = FreshHost();
  auto host = TwoBoards(dir);
  host.Write();
  uint32_t session = 0;
  {
    Simulator first(dir);
    ASSERT_EQ(first.SDStartFlashUpdate(Open(first, 0), 0, &session), kOk);
  }
  {
    Simulator next(dir);
    uint32_t other = 0;
    EXPECT_EQ(next.SDStartFlashUpdate(Open(next, 0), 0, &other), sdm::kStatusSessionInProgress);
  }
  // Zero completed writes allowed, so the very first write cuts the power.
  host.PowerCutAfterWrites(0);
  host.Write();
  EXPECT_EXIT(
      {
        Simulator sim(dir);
        Write(sim, Open(sim, 0), kBoot, std::vector<uint8_t>(0x800, 0x01));
        std::exit(0);
      },
      ::testing::ExitedWithCode(cvsdm::kPowerCutExitStatus), "");
  // The description is rewritten without the power cut so this run is not ended, and the session
  // no longer holds the board.
  host = TwoBoards(dir);
  host.Write();
  Simulator after(dir);
  EXPECT_EQ(after.SDStartFlashUpdate(Open(after, 0), 0, &session), kOk);
}

// Two writes complete and are stored; the third cuts the power and ends the process before
// std::exit(0), and its journal line, for kBoot, is marked powerCut.
TEST(SimulatedPowerCut, EndsTheProcessKeepingOnlyTheCompletedWrites) {
  const auto dir = FreshHost();
  auto host = TwoBoards(dir);
  host.PowerCutAfterWrites(2);
  host.Write();
  EXPECT_EXIT(
      {
        Simulator sim(dir);
        const uint32_t handle = Open(sim, 0);
        Write(sim, handle, kBoot, std::vector<uint8_t>(0x800, 0x01));
        Write(sim, handle, kFirmware, std::vector<uint8_t>(0x1000, 0x02));
        Write(sim, handle, kBoot, std::vector<uint8_t>(0x800, 0x03));
        std::exit(0);
      },
      ::testing::ExitedWithCode(cvsdm::kPowerCutExitStatus), "");
  EXPECT_EQ(testkit::ReadRegion(dir, "dual", kBoot), std::vector<uint8_t>(0x800, 0x01));
  EXPECT_EQ(testkit::ReadRegion(dir, "dual", kFirmware), std::vector<uint8_t>(0x1000, 0x02));
  const auto journal = testkit::ReadJournal(dir);
  ASSERT_FALSE(journal.empty());
  EXPECT_TRUE(journal.back().value("powerCut", false));
  EXPECT_EQ(journal.back()["region"], kBoot);
}

// Two ports given instance 1 make the description invalid: LoadError names the port, and calls
// answer kStatusHostDescriptionInvalid whether or not they name a device.
TEST(SimulatedHostDescription, AFaultyDescriptionFailsEveryCallAndSaysWhy) {
  const auto dir = FreshHost();
  auto host = TwoBoards(dir);
  nlohmann::json json = host.Json();
  json["boards"][1]["ports"][0]["instance"] = 1;
  testkit::HostBuilder::WriteJson(dir, json);
  Simulator sim(dir);
  EXPECT_NE(sim.LoadError().find("port 1: instance used twice"), std::string::npos) << sim.LoadError();
  uint32_t handle = 0;
  EXPECT_EQ(sim.SDOpenDevice(0, &handle), sdm::kStatusHostDescriptionInvalid);
  char version[64];
  EXPECT_EQ(sim.SDGetVersion(version, sizeof version), sdm::kStatusHostDescriptionInvalid);
}

}  // namespace
