// VPD fields, the installed versions of multi-boot adapters, and the flash
// control entry built from an adapter: against VPD images built in code, then
// through the simulated SDM library.
#include "inventory/vpd_fields.h"
#include "flash/installed_versions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inventory/core_devices.h"
#include "sdm/sdm_library.h"
#include "testkit/sim_host.h"
#include "testkit/sim_session.h"
#include "driver/flash_control_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sentinel preloaded into the output string, so a test can tell when the reader never wrote to it.
constexpr const char* kUntouched = "untouched";

// `status` is what FindVpdField returns. In these cases 0 means found, 1 no start tag, 2 no end
// tag, and 164 a keyword that is missing or cannot be reached. `maxLength` caps the returned text.
struct FieldCase {
  const char* name;
  Bytes vpd;
  const char* keyword;
  std::size_t maxLength;
  int status;
  std::string value;  // kUntouched when the reader leaves it alone
};

// Zero filler bytes, then the image.
Bytes AfterFiller(const Bytes& vpd) {
  // Six zero bytes followed by the whole image. This checks that the walk steps over leading zeros
  // before the start tag.
  Bytes bytes;
  bytes.reserve(6 + vpd.size());
  bytes.assign(6, 0);
  std::ranges::copy(vpd, std::back_inserter(bytes));
  return bytes;
}

Bytes WithoutEndTag(Bytes vpd) {
  // Every byte equal to kVpdEndTag becomes zero, including any such byte inside field data.
  std::ranges::replace(vpd, mbi::kVpdEndTag, uint8_t{0});
  return vpd;
}

// A VPD cut inside the data of its last field; "x" in the identifier keeps
// an end-tag byte in the buffer so the walk itself must notice the cut.
Bytes CutInsideLastField() {
  Bytes vpd = testkit::BuildVpd("Adapter x", {{"PN", "PX1"}, {"SN", std::string(40, 'S')}});
  // The first "SN" in the image is the keyword of the serial field.
  const auto sn = std::ranges::search(vpd, std::string_view("SN")).begin();
  // Keeps the keyword (2 bytes), the length byte (1) and 10 of the 40 data bytes. The field's
  // length byte still claims 40, so the data runs past the end of the buffer.
  vpd.resize(static_cast<std::size_t>(sn - vpd.begin()) + 3 + 10);
  return vpd;
}

std::vector<FieldCase> FieldCases() {
  using testkit::BuildVpd;
  // The 40 characters exceed the maxLength of 31, so the case expects only the first 31.
  const std::string longSerial(40, 'Q');
  // Among these rows: VA is found and returns 0 but never writes the value. Tag bytes 0x82 and
  // 0x90 inside PN's data do not stop the walk. A start tag that claims 0xFFFF bytes, or is cut
  // inside its own length, gives 164 rather than a read past the buffer. An erased 0xFF image
  // gives 1, meaning no start tag.
  return {
      {"SerialKeepsItsBlanks", BuildVpd("Adapter", {{"PN", "PX1"}, {"SN", " A12345 "}}), "SN", 31, 0, " A12345 "},
      {"VersionLosesBlanksAndTabs", BuildVpd("Adapter", {{"V9", "\t 032005  "}}), "V9", 255, 0, "032005"},
      {"ZeroBytesEndTheText", BuildVpd("Adapter", {{"RM", std::string("032005\0\0\0\0\0\0", 12)}}), "RM", 255, 0,
       "032005"},
      {"TextIsCutToTheMaximum", BuildVpd("Adapter", {{"SN", longSerial}}), "SN", 31, 0, longSerial.substr(0, 31)},
      {"FirstOfTwoFieldsWins", BuildVpd("Adapter", {{"V9", "1"}, {"V9", "2"}}), "V9", 255, 0, "1"},
      {"UnreadKeywordIsFoundButLeavesTheValue", BuildVpd("Adapter", {{"VA", "FFV01.02.03"}}), "VA", 255, 0,
       kUntouched},
      {"MissingKeyword", BuildVpd("Adapter", {{"SN", "A1"}}), "V9", 255, 164, kUntouched},
      {"KeywordsAreCaseSensitive", BuildVpd("Adapter", {{"sn", "A1"}}), "SN", 255, 164, kUntouched},
      {"DataHoldingTagBytesIsSkipped", BuildVpd("Adapter", {{"PN", "x\x82\x90x"}, {"SN", "A1"}}), "SN", 31, 0, "A1"},
      {"FillerZerosAreSkipped", AfterFiller(BuildVpd("Adapter", {{"SN", "A1"}})), "SN", 31, 0, "A1"},
      {"NoStartTag", Bytes{'S', 'N', 2, 'A', '1', mbi::kVpdEndTag}, "SN", 31, 1, kUntouched},
      {"NoEndTag", WithoutEndTag(BuildVpd("Adapter", {{"SN", "A1"}})), "SN", 31, 2, kUntouched},
      {"EndTagBeforeTheKeyword", Bytes{0x82, 0, 0, mbi::kVpdEndTag, 'S', 'N', 2, 'A', '1'}, "SN", 31, 164,
       kUntouched},
      {"CutInsideAField", CutInsideLastField(), "SN", 31, 164, kUntouched},
      {"CutInsideAFieldHeader", Bytes{0x82, 1, 0, mbi::kVpdEndTag, 'S', 'N'}, "SN", 31, 164, kUntouched},
      {"StartTagLengthBeyondTheBuffer", Bytes{0x82, 0xFF, 0xFF, mbi::kVpdEndTag, 'S', 'N', 1, 'A'}, "SN", 31, 164,
       kUntouched},
      {"StartTagCutInItsLength", Bytes{mbi::kVpdReadOnlyTag, 0, 0, 'x', 0, 0, 0x82}, "SN", 31, 164, kUntouched},
      {"BlankImage", Bytes(512, 0xFF), "SN", 31, 1, kUntouched},
  };
}

class VpdFieldReader : public testing::TestWithParam<FieldCase> {};

TEST_P(VpdFieldReader, FindsTheFieldOrSaysWhyNot) {
  const FieldCase& c = GetParam();
  // Preloaded with the sentinel so that cases expecting an untouched value can be checked.
  std::string value = kUntouched;
  EXPECT_EQ(mbi::FindVpdField(c.vpd, c.keyword, c.maxLength, value), c.status);
  EXPECT_EQ(value, c.value);
}

// Test names come from FieldCase::name, so they must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Vpd, VpdFieldReader, testing::ValuesIn(FieldCases()),
                         [](const testing::TestParamInfo<FieldCase>& param) { return param.param.name; });

// Tries every prefix of the image, from empty up to the full length. Any failure status is
// accepted for a prefix; the only check is that a success returns the complete serial and not part
// of it.
TEST(Vpd, EveryTruncationOfAnImageIsSafe) {
  const Bytes vpd = testkit::BuildVpd("Adapter x", {{"PN", "PX1"}, {"V9", "032005"}, {"SN", "A12345"}});
  for (std::size_t size = 0; size <= vpd.size(); ++size) {
    const Bytes cut(vpd.begin(), vpd.begin() + static_cast<std::ptrdiff_t>(size));
    std::string value;
    const int status = mbi::FindVpdField(cut, "SN", 31, value);
    if (status == 0) {
      EXPECT_EQ(value, "A12345") << size;
    }
  }
}

// ---- Through the simulated SDM library ------------------------------------------

#ifdef CVSDM_LIBRARY_PATH

constexpr uint32_t kMbiBlockOffset = 0x3FFC0;

// A host of one-port boards, each showing one way an adapter reports its
// versions; every test starts a fresh library on it.
class SimulatedAdapters : public testing::Test {
 protected:
  // Ports 0 to 3 have VPD images and ports 4 and 5 have only properties. Ports 6 to 8 sit on
  // boards with a flash region holding the multi-boot block. Start runs once, after every board is
  // added.
  void SetUp() override {
    testkit::HostBuilder& host = sim_.Host();
    AddVpdPort(0, 21,
               {{"V1", "07.12"}, {"V3", "09.10.02"}, {"V4", "03.40"}, {"V5", "04.12"}, {"VV", "FFV03.20.05"},
                {"RM", "032004"}, {"V9", "032003"}, {"VA", "FFV01.02.03"}, {"SN", "VPDSERIAL1"}})
        .Model("ND2690")
        .NvramSubsystemIds(0x1D6A, 0x0251)
        .Set("bootCodeVersion", "3.40")
        .Set("efiVersion", {7, 12})
        .Set("fcodeVersion", {4, 12, 0})
        .Set("flashFirmwareVersion", {9, 10, 2});
    // Port 1 has three-digit firmware parts and an RM value padded with blanks. Port 2 has a
    // dotted firmware value and a four-digit V9. Port 3 has no multi-boot field at all.
    AddVpdPort(1, 17, {{"V3", "100.002.003"}, {"RM", " 032004 "}, {"V9", "032003"}});
    AddVpdPort(2, 13, {{"V3", "8.1.5"}, {"V9", "0320"}});
    AddVpdPort(3, 16, {{"V1", "07.12"}, {"SN", "A1"}});
    // Port 4 has no VPD. Its boot-code text carries a tab and a trailing 0x01 byte, and its
    // firmware text has a trailing blank. Its PCI and NVRAM subsystem ids differ; the expected
    // entry below uses the NVRAM ones.
    host.AddBoard("kb")
        .AddPort(4, testkit::DeviceIdForIspType(3))
        .Model("KB2462")
        .SubsystemIds(0x1D6A, 0x0001)
        .NvramSubsystemIds(0x103C, 0x3262)
        .Set("bootCodeVersion", "\t1.90\x01")
        .Set("firmwareVersion", "3.03.27 ")
        .Set("fcodeVersion", {4, 12, 0});
    // Only kValidFcode is set in the valid flags, so the expected entry for port 5 has FCode and
    // BIOS but no EFI or firmware.
    host.AddBoard("kh")
        .AddPort(5, testkit::DeviceIdForIspType(8))
        .Set("bootCodeVersion", "3.40")
        .Set("efiVersion", {7, 12})
        .Set("fcodeVersion", {4, 12, 0})
        .Set("flashFirmwareVersion", {9, 10, 2})
        .Set("validFlags", sdm::node::kValidFcode);
    AddMbiBlockRegion("kd", 6, 0x01, 0x80000, "CMBV", {3, 20, 7});
    AddMbiBlockRegion("kd-unsigned", 7, 0x01, 0x80000, "XMBV", {3, 20, 7});
    // No firmware region in the layout: the block is read at its flash offset.
    AddMbiBlockRegion("kc-offset", 8, 0x07, 0x40000, "CMBV", {2, 1, 9});
    sim_.Start();
  }

  // Each VPD port gets its own board named "vpd" followed by the instance. The PortBuilder is
  // returned so the caller can chain more properties onto the port.
  testkit::PortBuilder& AddVpdPort(uint32_t instance, int ispType,
                                   const std::vector<std::pair<std::string, std::string>>& fields) {
    return sim_.Host()
        .AddBoard("vpd" + std::to_string(instance))
        .AddPort(instance, testkit::DeviceIdForIspType(ispType))
        .Vpd(testkit::BuildVpd("Corvane Adapter", fields));
  }

  // A board whose region holds the multi-boot version block at its offset.
  void AddMbiBlockRegion(const std::string& board, uint32_t instance, uint32_t region, uint32_t size,
                         const std::string& signature, const std::array<uint8_t, 3>& version) {
    // Erased 0xFF flash with a 4-byte signature at kMbiBlockOffset and the three version bytes
    // right after it. The block ends at 0x3FFC7, inside both the 0x40000 and the 0x80000 sizes.
    Bytes bytes(size, 0xFF);
    std::copy(signature.begin(), signature.end(), bytes.begin() + kMbiBlockOffset);
    std::copy(version.begin(), version.end(), bytes.begin() + kMbiBlockOffset + 4);
    std::ofstream(sim_.Dir() / (board + ".bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Boards with region 0x01 get an ispType 12 port; region 0x07 gets ispType 10.
    const int ispType = region == 0x01 ? 12 : 10;
    sim_.Host()
        .AddBoard(board)
        .RegionFromFile(region, size, board + ".bin")
        .AddPort(instance, testkit::DeviceIdForIspType(ispType));
  }

  // Looks the port up by instance in the inventory. An unknown instance throws, so the test fails
  // instead of dereferencing end().
  const inventory::HBADeviceRecord& Port(uint32_t instance) {
    const auto& devices = inventory::CoreDevices();
    const auto device = std::ranges::find(devices, instance, &inventory::HBADeviceRecord::instance);
    if (device == devices.end()) throw std::out_of_range("instance " + std::to_string(instance));
    return *device;
  }

  // The length argument of the most recent SDGetVpd call, or 0 when there was none.
  uint32_t LastVpdLength() {
    const auto calls = sim_.Calls("SDGetVpd");
    return calls.empty() ? 0 : calls.back()["length"].get<uint32_t>();
  }

  sim_session::SimulatedHost sim_;
};

// The read size follows the chip: 1024 bytes for the ispType 21 port and 512 for the ispType 13
// port. A field missing from the VPD gives nullopt.
TEST_F(SimulatedAdapters, ReadsTheFieldOfThePortsVpdAtTheSizeOfItsChip) {
  const inventory::HBADeviceRecord nd = Port(0);
  EXPECT_EQ(mbi::RetrieveSpecificVPDField(nd, "SN", 31), "VPDSERIAL1");
  EXPECT_EQ(LastVpdLength(), 1024u);
  const inventory::HBADeviceRecord older = Port(2);
  EXPECT_EQ(mbi::RetrieveSpecificVPDField(older, "V3", 31), "8.1.5");
  EXPECT_EQ(LastVpdLength(), 512u);
  EXPECT_EQ(mbi::RetrieveSpecificVPDField(older, "SN", 31), std::nullopt);
  // A port without VPD: the library refuses the read.
  EXPECT_EQ(mbi::RetrieveSpecificVPDField(Port(4), "SN", 31), std::nullopt);
}

// One row: the port instance, the expected status, and the versions expected in every field
// afterward.
struct InstalledCase {
  uint32_t instance;
  int status;
  mbi::ExistingFlashVersions expected;
};

TEST_F(SimulatedAdapters, InstalledVersionsComeFromTheVpdFields) {
  const InstalledCase cases[] = {
      // "VV" before "RM" before "V9"; "VA" is found but never read.
      {0, 0, {{3, 40}, {4, 12}, {7, 12}, {9, 10, 2}, {3, 20, 5}, {0, 0, 0}}},
      // Three-digit firmware parts; "RM" with blanks.
      {1, 0, {{}, {}, {}, {100, 2, 3}, {3, 20, 4}, {}}},
      // Firmware split at its points; a short "V9".
      {2, 0, {{}, {}, {}, {8, 1, 5}, {3, 20, 0}, {}}},
      // No multi-boot field at all.
      {3, 164, {{}, {}, {7, 12}, {}, {}, {}}},
  };
  // A fresh, default-built ExistingFlashVersions for each port, so any field the reader does not
  // set must equal the default in `expected`.
  for (const InstalledCase& c : cases) {
    mbi::ExistingFlashVersions versions;
    // Port 3 returns 164 yet still has its EFI version filled from V1. The missing multi-boot
    // field sets the status but does not undo the fields already read.
    EXPECT_EQ(mbi::GetExistingCNAFlashImageVersions(Port(c.instance), versions), c.status) << c.instance;
    EXPECT_EQ(versions.fcBiosVersion, c.expected.fcBiosVersion) << c.instance;
    EXPECT_EQ(versions.fcFcodeVersion, c.expected.fcFcodeVersion) << c.instance;
    EXPECT_EQ(versions.fcEfiVersion, c.expected.fcEfiVersion) << c.instance;
    EXPECT_EQ(versions.firmwareVersion, c.expected.firmwareVersion) << c.instance;
    EXPECT_EQ(versions.mbiVersion, c.expected.mbiVersion) << c.instance;
    EXPECT_EQ(versions.ffvVersion, c.expected.ffvVersion) << c.instance;
  }
}

TEST_F(SimulatedAdapters, MultiBootVersionBlockOfTheFirmwareRegion) {
  mbi::ExistingFlashVersions versions;
  // Port 6 holds the "CMBV" signature in region 0x01, so its block's bytes 3.20.7 are returned.
  EXPECT_EQ(mbi::getMBImageVersionInFirmwareFromAdapter(sim_.Entry(6), versions), 0);
  EXPECT_EQ(versions.mbiVersion, (std::array<uint8_t, 3>{3, 20, 7}));

  // A preset value shows that an unsigned block overwrites the version with zeros rather than
  // leaving it alone.
  versions.mbiVersion = {9, 9, 9};
  EXPECT_EQ(mbi::getMBImageVersionInFirmwareFromAdapter(sim_.Entry(7), versions), 0);
  EXPECT_EQ(versions.mbiVersion, (std::array<uint8_t, 3>{0, 0, 0})) << "no signature";

  EXPECT_EQ(mbi::getMBImageVersionInFirmwareFromAdapter(sim_.Entry(8), versions), 0);
  EXPECT_EQ(versions.mbiVersion, (std::array<uint8_t, 3>{2, 1, 9})) << "read at the flash offset";

  // The same adapter marked as a virtual port is refused with its own status.
  inventory::AdapterEntry virtualPort = sim_.Entry(6);
  virtualPort.portKind = sdm::node::kPortKindVirtual;
  EXPECT_EQ(mbi::getMBImageVersionInFirmwareFromAdapter(virtualPort, versions), mbi::kStatusVirtualPort);
  // Port 0 (ispType 21) succeeds but leaves the preset 1.2.3 unchanged.
  versions.mbiVersion = {1, 2, 3};
  EXPECT_EQ(mbi::getMBImageVersionInFirmwareFromAdapter(sim_.Entry(0), versions), 0) << "not a firmware-block chip";
  EXPECT_EQ(versions.mbiVersion, (std::array<uint8_t, 3>{1, 2, 3}));
}

// Each entry's ids are four-digit lower-case hex with "0x", taken from the NVRAM subsystem ids
// where the board sets them. FCode {4, 12, 0} ends up as the two-part {4, 12}. Port 4's padded
// texts parse as 1.90 and 3.3.27. Port 0's MBI is 3.20.5, the VPD "VV" value, not RM's 032004.
TEST_F(SimulatedAdapters, TheAdaptersFlashControlEntry) {
  struct Case {
    uint32_t instance;
    update::FlashCtrEntry expected;
  };
  update::FlashCtrEntry nd;
  nd.ssdid = "0x0251";
  nd.ssvid = "0x1d6a";
  nd.description = "ND2690";
  nd.biosVersion = {3, 40};
  nd.efiVersion = {7, 12};
  nd.fcodeVersion = {4, 12};
  nd.firmwareVersion = {9, 10, 2};
  nd.mbiVersion = {3, 20, 5};
  update::FlashCtrEntry kb;  // below ispType 8: the texts; no EFI, no FCode
  kb.ssdid = "0x3262";
  kb.ssvid = "0x103c";
  kb.description = "KB2462";
  kb.biosVersion = {1, 90};
  kb.firmwareVersion = {3, 3, 27};
  update::FlashCtrEntry kh;  // EFI and firmware not flagged present; FCode always
  kh.ssdid = "0x0000";
  kh.ssvid = "0x1d6a";
  kh.biosVersion = {3, 40};
  kh.fcodeVersion = {4, 12};
  for (const Case& c : {Case{0, nd}, Case{4, kb}, Case{5, kh}}) {
    update::FlashCtrEntry entry;
    EXPECT_EQ(update::BuildFlashCtrListFromHBA(Port(c.instance), entry), 0);
    // The whole entry is compared, so every field not set in the expected entry must stay at its
    // default.
    EXPECT_EQ(entry, c.expected) << c.instance;
  }
}

#endif  // CVSDM_LIBRARY_PATH

}  // namespace
