/*
 * Tests the port-status and display helpers, mostly with table-driven cases. It covers how
 * RefreshDeviceStatus rewrites device-status bits from port and link state, and how
 * AdapterStatusText picks a status string. It also covers the decoders for firmware versions,
 * data-rate codes, PCIe link words and supported-speed lists. Each table row runs as one
 * parameterised test, named through NameOf or printed through PrintTo. One test calls
 * GetAdapterStatus on a bare record with no device library loaded. That single test covers the
 * failing port query, the write-back of refreshed bits and the text-buffer limits.
 */
#include "inventory/info_display.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sdm/sdm_api.h"

namespace {

using inventory::PortLinkFields;

// gtest requires the returned names to be unique and made of letters, digits and underscores,
// which every name field used with this template is.
template <typename Case>
std::string NameOf(const testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// ---- Device status refresh -----------------------------------------------------

struct RefreshCase {
  const char* name;
  uint32_t before;
  PortLinkFields link;
  uint32_t after;
};

// Worked example, DownSetsExactlyTheMatchingLinkBit: 0x0120 with port state 2, link state 5 and
// third field 2 becomes 0x0281. The bits 0x0100 and 0x0020 are cleared, 0x0080 is set for link
// state 5, 0x0200 follows the third field, and 0x0001 is set because the port is down. An up port
// clears 0x0001 and 0x1000 and keeps only a link bit that was already set, and port state 0 leaves
// every bit unchanged.
constexpr RefreshCase kRefreshCases[] = {
    {"UpClearsDownBitsAndOtherLinkBits", 0x1061, {1, 4, 0, 0}, 0x0040},
    {"UpNeverSetsALinkBit", 0x0000, {1, 4, 0, 0}, 0x0000},
    {"UpClearsTheDiagnosticBit", 0x0200, {1, 2, 0, 0}, 0x0000},
    {"UpSetsTheDiagnosticBit", 0x0000, {1, 2, 2, 0}, 0x0200},
    {"DownSetsExactlyTheMatchingLinkBit", 0x0120, {2, 5, 2, 0}, 0x0281},
    {"DownOtherSetsTheSfpBit", 0x8000, {3, 1, 0, 0}, 0x8021},
    {"DownWithUnlistedLinkStateClearsLinkBits", 0x01E0, {2, 7, 0, 0}, 0x0001},
    {"UnknownPortStateLeavesTheBits", 0x1234, {0, 1, 2, 0}, 0x1234},
};

class RefreshDeviceStatusTest : public testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshDeviceStatusTest, FollowsThePortAndLinkState) {
  const RefreshCase& c = GetParam();
  EXPECT_EQ(inventory::RefreshDeviceStatus(c.before, c.link), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefreshDeviceStatusTest, testing::ValuesIn(kRefreshCases),
                         NameOf<RefreshCase>);

// ---- Status text -----------------------------------------------------------------

struct StatusCase {
  int ispType;
  uint32_t deviceStatus;
  PortLinkFields link;
  int firmwareMajor;
  bool linkDownWhenDown;
  bool vavodozUnsupported;
  const char* text;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << "ispType " << c.ispType << " D 0x" << std::hex << c.deviceStatus << std::dec << " P " << c.link.portState
      << " L " << c.link.linkState;
}

// Online (FEC) appears only when every condition holds: ispType 24 or 27, firmware major 8 or
// more, and bit 0x8000 set in the fourth field. The rows for ispType 12, major 7 and the value
// 0x7FFF each drop just one of these conditions and fall back to plain Online. With port state 2,
// linkDownWhenDown switches the text from Loop down to Link Down. For ispType 25,
// vavodozUnsupported replaces the diagnostic-mode text with Link Down.
constexpr StatusCase kStatusCases[] = {
    // D = 0: by port state.
    {12, 0, {1, 0, 0, 0}, 8, false, false, "Online"},
    {24, 0, {1, 0, 0, 0x8000}, 8, false, false, "Online (FEC)"},
    {27, 0, {1, 0, 0, 0x8000}, 9, false, false, "Online (FEC)"},
    {24, 0, {1, 0, 0, 0x8000}, 7, false, false, "Online"},
    {12, 0, {1, 0, 0, 0x8000}, 9, false, false, "Online"},
    {24, 0, {1, 0, 0, 0x7FFF}, 9, false, false, "Online"},
    {12, 0, {2, 0, 0, 0}, 8, false, false, "Loop down"},
    {20, 0, {2, 0, 0, 0}, 8, true, false, "Link Down"},
    {5, 0, {3, 0, 0, 0}, 8, false, false, "Loop down"},
    {8, 0, {3, 0, 0, 0}, 8, false, false, "Link Down"},
    {12, 0, {4, 0, 0, 0}, 8, false, false, "Unknown"},
    // D = 1: by link state from ispType 8 on.
    {7, 1, {2, 1, 0, 0}, 8, false, false, "Loop down"},
    {8, 1, {2, 1, 0, 0}, 8, false, false, "SFP not installed"},
    {12, 1, {2, 6, 0, 0}, 8, false, false, "SFP Invalid"},
    {12, 1, {2, 2, 0, 0}, 8, false, false, "Link Down"},
    // Values with one text.
    {3, 2, {1, 0, 0, 0}, 8, false, false, "System Error"},
    {12, 4, {1, 0, 0, 0}, 8, false, false, "Lip occurred"},
    {3, 8, {1, 0, 0, 0}, 8, false, false, "Loop up"},
    {12, 8, {1, 0, 0, 0}, 8, false, false, "Link Up"},
    {12, 16, {1, 0, 0, 0}, 8, false, false, "Port update"},
    {0, 0x1000, {0, 0, 0, 0}, 8, false, false, "Send loop down update"},
    {12, 0x1000, {0, 0, 0, 0}, 8, false, false, "Send link down update"},
    {12, 0x2000, {1, 0, 0, 0}, 8, false, false, "Alt WWN active"},
    {12, 0x4000, {1, 0, 0, 0}, 8, false, false, "Disable"},
    {12, 0x8000, {1, 0, 0, 0}, 8, false, false, "Currently up"},
    // Any other value.
    {3, 0x201, {2, 2, 2, 0}, 8, false, false, "Loop down"},
    {12, 0x21, {2, 1, 0, 0}, 8, false, false, "SFP not installed"},
    {12, 0x101, {2, 6, 0, 0}, 8, false, false, "SFP Invalid"},
    {25, 0x201, {2, 2, 2, 0}, 8, false, false, "Loop Down, Diagnostic Mode"},
    {25, 0x201, {2, 7, 2, 0}, 8, false, true, "Link Down"},
    {25, 0x200, {1, 3, 2, 0}, 8, false, false, "Online"},
    {25, 0x8001, {2, 3, 0, 0}, 8, false, false, "Link Down"},
    {25, 0x41, {2, 4, 0, 0}, 8, false, false, "Link Down"},
};

class AdapterStatusTextTest : public testing::TestWithParam<StatusCase> {};

// Builds the inputs straight from the row, so AdapterStatusText is tested as a pure function with
// no device record and no library.
TEST_P(AdapterStatusTextTest, NamesTheState) {
  const StatusCase& c = GetParam();
  inventory::StatusTextInputs in;
  in.ispType = c.ispType;
  in.deviceStatus = c.deviceStatus;
  in.link = c.link;
  in.firmwareMajor = c.firmwareMajor;
  in.linkDownWhenDown = c.linkDownWhenDown;
  in.vavodozUnsupported = c.vavodozUnsupported;
  EXPECT_EQ(inventory::AdapterStatusText(in), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdapterStatusTextTest, testing::ValuesIn(kStatusCases));

// Without a library the port-property query fails: the port counts as down,
// the refreshed bits land in the record and the text is cut to the buffer.
TEST(GetAdapterStatusTest, AFailingQueryCountsAsDownAndTheTextFitsTheBuffer) {
  // The record is chip 0xD01D, which maps to type 25, and its cached port state is 1. With no
  // library the live query fails, so the port counts as down and 0x0020 is replaced by 0x0201,
  // which gives the type-25 diagnostic text. The adapter-entry buffer keeps the first 23
  // characters of the 26-character text, and a zero-length buffer gives an empty string.
  inventory::HBADeviceRecord port;
  sdm::PutLe16<sdm::chip::kDeviceId>(port.chipProperty, 0xD01D);
  sdm::PutLe16<sdm::port::kPortState>(port.portProperty, 1);
  sdm::PutLe16<sdm::port::kLinkState>(port.portProperty, 2);
  sdm::PutLe16<sdm::port::kLinkState2>(port.portProperty, 2);
  port.deviceStatus = 0x0020;

  EXPECT_EQ(inventory::GetAdapterStatus(port, inventory::kStatusTextBufferDisplay), "Loop Down, Diagnostic Mode");
  EXPECT_EQ(port.deviceStatus, 0x0201u);
  EXPECT_EQ(inventory::GetAdapterStatus(port, inventory::kStatusTextBufferAdapterEntry), "Loop Down, Diagnostic M");
  EXPECT_EQ(inventory::GetAdapterStatus(port, 0), "");
}

// Leading spaces are skipped and digits are read up to the first character that is not a digit. A
// string that does not begin with a digit after those spaces gives 0. A run of 20 nines yields
// 99999 rather than an overflowed value.
TEST(FirmwareMajorVersionTest, ReadsTheFirstNumber) {
  EXPECT_EQ(inventory::FirmwareMajorVersion("8.07.00"), 8);
  EXPECT_EQ(inventory::FirmwareMajorVersion(" 10.2"), 10);
  EXPECT_EQ(inventory::FirmwareMajorVersion("9 01"), 9);
  EXPECT_EQ(inventory::FirmwareMajorVersion(""), 0);
  EXPECT_EQ(inventory::FirmwareMajorVersion("v9.1"), 0);
  EXPECT_EQ(inventory::FirmwareMajorVersion("99999999999999999999"), 99999) << "no overflow";
}

// ---- Data rates and PCIe ------------------------------------------------------

struct CodeCase {
  uint32_t code;
  const char* text;
};

class DataRateTest : public testing::TestWithParam<CodeCase> {};

TEST_P(DataRateTest, NamesTheSpeedCode) { EXPECT_STREQ(inventory::DataRateText(GetParam().code), GetParam().text); }

// The codes map to texts that do not follow their numbers: 16 is 10 Gbps and 22 is 16 Gbps.
// 0x10016 has 22 in its low 16 bits yet gives Unknown, so the whole 32-bit code is matched.
INSTANTIATE_TEST_SUITE_P(Cases, DataRateTest,
                         testing::Values(CodeCase{1, "1 Gbps"}, CodeCase{2, "2 Gbps"}, CodeCase{3, "Auto"},
                                         CodeCase{4, "4 Gbps"}, CodeCase{8, "8 Gbps"}, CodeCase{16, "10 Gbps"},
                                         CodeCase{22, "16 Gbps"}, CodeCase{32, "20 Gbps"},
                                         CodeCase{50, "32 Gbps"}, CodeCase{100, "64 Gbps"},
                                         CodeCase{296, "128 Gbps"}, CodeCase{598, "256 Gbps"},
                                         CodeCase{0, "Unknown"}, CodeCase{10, "Unknown"},
                                         CodeCase{64, "Unknown"}, CodeCase{0x10016, "Unknown"}));

struct PcieCase {
  uint16_t word;
  const char* width;
  const char* speed;
};

class PcieLinkTest : public testing::TestWithParam<PcieCase> {};

TEST_P(PcieLinkTest, DecodesWidthAndSpeed) {
  EXPECT_STREQ(inventory::PcieWidthText(GetParam().word), GetParam().width);
  EXPECT_STREQ(inventory::PcieSpeedText(GetParam().word), GetParam().speed);
}

// Read together, the rows put the speed in the low bits and the width in one of 0x010, 0x020,
// 0x040, 0x080 or 0x100. Speeds 1 to 4 are known, while 0 and 5 are Unknown. Two width bits
// together, as in 0x0030, and 0x0200 alone give Unknown Width, and bit 10 in 0x0415 does not
// change the x1 width.
INSTANTIATE_TEST_SUITE_P(Cases, PcieLinkTest,
                         testing::Values(PcieCase{0x0011, "x1", "2.5 Gbps"}, PcieCase{0x0022, "x2", "5.0 Gbps"},
                                         PcieCase{0x0043, "x4", "8.0 Gbps"}, PcieCase{0x0084, "x8", "16.0 Gbps"},
                                         PcieCase{0x0101, "x16", "2.5 Gbps"},
                                         PcieCase{0x0415, "x1", "Unknown Speed"},  // bit 10 is not width
                                         PcieCase{0x0030, "Unknown Width", "Unknown Speed"},
                                         PcieCase{0x0200, "Unknown Width", "Unknown Speed"}));

// Each listed id sits next to an unlisted one, for example 0xD00E and 0xD00D, or 0xD036 and
// 0xD035, so the accepted ids form no single range.
TEST(PcieLinkTest, OnlyTheListedChipsReportLinkData) {
  for (uint16_t id : {0xD00E, 0xD01C, 0xD023, 0xD02B, 0xD036}) EXPECT_TRUE(inventory::ReportsPcieLinkData(id)) << id;
  for (uint16_t id : {0xD00D, 0xD012, 0xD021, 0xD02C, 0xD035}) EXPECT_FALSE(inventory::ReportsPcieLinkData(id)) << id;
}

// ---- Supported speeds ---------------------------------------------------------

struct SpeedCase {
  const char* name;
  int ispType;
  uint16_t deviceId;
  uint16_t chipSsdid;
  uint16_t chipSsvid;
  uint16_t nvramSsdid;
  uint16_t nvramSsvid;
  std::optional<uint32_t> mask;
  const char* text;
};

// A reported mask is decoded only for types 25 to 27 in these rows; types 12 and 24 ignore it.
// Bits 0 to 7 map to 1, 2, 10, 4, 8, 16, 32 and 64 Gbps and are listed in bit order, so 0x0D gives
// 1 10 4. Bits above 7 are ignored, so 0x100 counts as empty and the type's default list is used.
// Types 16 and 21 give an empty string, while 22 and 26 without a mask give Unknown.
const SpeedCase kSpeedCases[] = {
    {"KLxx", 0, 0xD02E, 0, 0x1D6A, 0, 0x1D6A, {}, "1 Gbps"},
    {"KBxx", 3, 0xD003, 0, 0x1D6A, 0, 0x1D6A, {}, "1 2 Gbps"},
    {"KHxx", 9, 0xD00E, 0, 0x1D6A, 0, 0x1D6A, {}, "2 Gbps"},
    {"KCxx", 10, 0xD00A, 0, 0x1D6A, 0, 0x1D6A, {}, "1 2 4 Gbps"},
    {"KCxxDellBoard", 11, 0xD00B, 0, 0x1D6A, 0x0170, 0x1028, {}, "1 2 Gbps"},
    {"KCxxDellIdsOnTheChipOnly", 11, 0xD00B, 0x0170, 0x1028, 0, 0x1D6A, {}, "1 2 4 Gbps"},
    {"KDxx", 12, 0xD00F, 0, 0x1D6A, 0, 0x1D6A, 0xFF, "2 4 8 Gbps"},
    {"NExx", 13, 0xD010, 0, 0x1D6A, 0, 0x1D6A, {}, "4 Gbps"},
    {"NAxx", 14, 0xD02D, 0, 0x1D6A, 0, 0x1D6A, {}, "10 Gbps"},
    {"NBxx", 15, 0xD011, 0, 0x1D6A, 0, 0x1D6A, {}, "10 Gbps"},
    {"NCxx16", 16, 0xD012, 0, 0x1D6A, 0, 0x1D6A, {}, ""},
    {"NCxx17", 17, 0xD013, 0, 0x1D6A, 0, 0x1D6A, {}, "10 Gbps"},
    {"NDxx21", 21, 0xD016, 0, 0x1D6A, 0, 0x1D6A, {}, ""},
    {"NDxx22", 22, 0xD017, 0, 0x1D6A, 0, 0x1D6A, {}, "Unknown"},
    {"KExx", 24, 0xD01C, 0, 0x1D6A, 0, 0x1D6A, 0x70, "4 8 16 Gbps"},
    {"KExxHpFcOnly", 24, 0xD01C, 0x1939, 0x103C, 0, 0x1D6A, {}, "8 16 Gbps"},
    {"KExxOwnFcOnly", 24, 0xD01C, 0x0255, 0x1D6A, 0, 0x1D6A, {}, "8 16 Gbps"},
    {"KExxHp16G", 24, 0xD01C, 0x8002, 0x103C, 0, 0x1D6A, {}, "16 Gbps"},
    {"KExxHpIdsInNvramOnly", 24, 0xD01C, 0, 0x1D6A, 0x8002, 0x103C, {}, "4 8 16 Gbps"},
    {"KFxxMaskInBitOrder", 25, 0xD01E, 0, 0x1D6A, 0, 0x1D6A, 0x0D, "1 10 4 Gbps"},
    {"KFxxMask", 25, 0xD01D, 0x0240, 0x1D6A, 0, 0x1D6A, 0x70, "8 16 32 Gbps"},
    {"KFxxMaskAllBits", 25, 0xD01E, 0, 0x1D6A, 0, 0x1D6A, 0xFFFF, "1 2 10 4 8 16 32 64 Gbps"},
    {"KFxxEmptyMaskUsesDefaults", 25, 0xD01E, 0, 0x1D6A, 0, 0x1D6A, 0x100, "4 8 16 Gbps"},
    {"KFxxDefault", 25, 0xD01E, 0, 0x1D6A, 0, 0x1D6A, {}, "4 8 16 Gbps"},
    {"KFxxD01DNot16G", 25, 0xD01D, 0x0300, 0x1D6A, 0, 0x1D6A, {}, "8 16 32 Gbps"},
    {"KFxxD01D16G", 25, 0xD01D, 0x0240, 0x1D6A, 0, 0x1D6A, {}, "4 8 16 Gbps"},
    {"KFxxD023", 25, 0xD023, 0x0300, 0x1D6A, 0, 0x1D6A, {}, "8 16 32 Gbps"},
    {"KFxxD023Hpe", 25, 0xD023, 0x00FA, 0x1590, 0, 0x1D6A, {}, "4 8 16 Gbps"},
    {"KFxxD023ListG", 25, 0xD023, 0x029F, 0x1D6A, 0, 0x1D6A, {}, "4 8 16 Gbps"},
    {"KFxx02B9", 25, 0xD01E, 0x02B9, 0x1D6A, 0, 0x1D6A, {}, "16 32 Gbps"},
    {"KFxx02B8", 25, 0xD01D, 0x02B8, 0x1D6A, 0, 0x1D6A, {}, "16 Gbps"},
    {"KFxx02B8OtherVendor", 25, 0xD01E, 0x02B8, 0x103C, 0, 0x1D6A, {}, "4 8 16 Gbps"},
    {"NExx26", 26, 0xD019, 0, 0x1D6A, 0, 0x1D6A, {}, "Unknown"},
    {"NExx26Mask", 26, 0xD019, 0, 0x1D6A, 0, 0x1D6A, 0x24, "10 16 Gbps"},
    {"KGxxDefault", 27, 0xD025, 0, 0x1D6A, 0, 0x1D6A, {}, "16 32 64 Gbps"},
    {"KGxxMask", 27, 0xD025, 0, 0x1D6A, 0, 0x1D6A, 0x60, "16 32 Gbps"},
};

class SupportedSpeedsTest : public testing::TestWithParam<SpeedCase> {};

// The subsystem ids change the list only for some types, and the source of those ids depends on
// the type. For type 11 the NVRAM ids narrow the list while the same ids on the chip do not. For
// type 24 the reverse holds: only the chip ids narrow it.
TEST_P(SupportedSpeedsTest, ListsTheSpeeds) {
  const SpeedCase& c = GetParam();
  inventory::SupportedSpeedInputs in;
  in.ispType = c.ispType;
  in.deviceId = c.deviceId;
  in.chipSsdid = c.chipSsdid;
  in.chipSsvid = c.chipSsvid;
  in.nvramSsdid = c.nvramSsdid;
  in.nvramSsvid = c.nvramSsvid;
  in.reportedMask = c.mask;
  EXPECT_EQ(inventory::SupportedSpeedsText(in), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, SupportedSpeedsTest, testing::ValuesIn(kSpeedCases),
                         NameOf<SpeedCase>);

TEST(SupportedSpeedsTest, TheDriverReportsTheMaskFromMajorVersionNine) {
  EXPECT_TRUE(inventory::DriverReportsSupportedSpeeds("9.4.2.0"));
  EXPECT_TRUE(inventory::DriverReportsSupportedSpeeds("10.00.00.06"));
  EXPECT_FALSE(inventory::DriverReportsSupportedSpeeds("8.9.9.9"));
  EXPECT_FALSE(inventory::DriverReportsSupportedSpeeds(""));
}

// Either argument alone can qualify: the listed types pass with device id 0, and the listed ids
// pass with type 0. The last loop pairs other types with 0xD001 to show that this id does not
// qualify either.
TEST(MultiBootCardClassTest, ByIspTypeOrDeviceId) {
  for (int ispType : {12, 15, 17, 21, 24, 25, 26}) EXPECT_TRUE(inventory::HasMultiBootCardClass(ispType, 0)) << ispType;
  for (uint16_t id : {0xD00A, 0xD00B, 0xD00D, 0xD00E, 0xD010}) {
    EXPECT_TRUE(inventory::HasMultiBootCardClass(0, id)) << id;
  }
  for (int ispType : {7, 11, 16, 27}) EXPECT_FALSE(inventory::HasMultiBootCardClass(ispType, 0xD001)) << ispType;
}

}  // namespace
