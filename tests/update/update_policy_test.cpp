// The update decision: every policy mode against every comparison class.
#include "driver/update_policy.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "testkit/sim_host.h"

namespace {

using update::FlashCtrEntry;

// Baseline entry that both the adapter and the file start from. Each case changes only the fields
// it tests, so every other component compares equal. BIOS, EFI and FCode have two parts; firmware
// and MBI have three.
FlashCtrEntry Versions() {
  FlashCtrEntry e;
  e.ssdid = "0x0170";
  e.ssvid = "0x1d6a";
  e.description = "KD2600";
  e.biosVersion = {3, 40};
  e.efiVersion = {7, 12};
  e.fcodeVersion = {4, 12};
  e.firmwareVersion = {9, 10, 2};
  e.mbiVersion = {3, 20, 5};
  return e;
}

// The ispType reaches the policy only through the device id, which is written little-endian into
// the chip property at kDeviceId. The instance defaults to 0 and shows up only in trace text: the
// trace test passes 4 and expects "HBA 4".
inventory::HBADeviceRecord PortOfIspType(int ispType, uint32_t instance = 0) {
  inventory::HBADeviceRecord port;
  port.instance = instance;
  sdm::PutLe16<sdm::chip::kDeviceId>(port.chipProperty, testkit::DeviceIdForIspType(ispType));
  return port;
}

// A case with this ispType makes the test pass a null port pointer instead of a record.
constexpr int kNoPort = -1;

// One table row. `adjust` edits fresh copies of Versions() for the adapter and the file before any
// mode is called. `expected` is indexed by the mode value 0 to 3.
struct PolicyCase {
  const char* name;
  int ispType;  // kNoPort: no adapter entry given
  void (*adjust)(FlashCtrEntry& adapter, FlashCtrEntry& file);
  std::array<int, 4> expected;  // standard, force write, force rewrite, force downgrade
};

// Names say how the adapter's versions stand against the file's.
const PolicyCase kCases[] = {
    // Component class: BIOS, EFI, FCode, firmware in turn.
    {"Component_BiosOlder", 8, [](FlashCtrEntry& a, FlashCtrEntry&) { a.biosVersion = {3, 39}; }, {1, 1, 1, 1}},
    {"Component_BiosNewer", 9, [](FlashCtrEntry& a, FlashCtrEntry&) { a.biosVersion = {3, 41}; }, {0, 1, 1, 1}},
    {"Component_AllEqual", 10, [](FlashCtrEntry&, FlashCtrEntry&) {}, {0, 1, 1, 1}},
    {"Component_EfiNewerRestEqual", 11, [](FlashCtrEntry& a, FlashCtrEntry&) { a.efiVersion = {7, 13}; },
     {0, 1, 1, 0}},
    {"Component_EfiOlder", 8, [](FlashCtrEntry& a, FlashCtrEntry&) { a.efiVersion = {7, 11}; }, {1, 1, 1, 1}},
    {"Component_FcodeOlder", 8, [](FlashCtrEntry& a, FlashCtrEntry&) { a.fcodeVersion = {4, 11}; }, {1, 1, 1, 1}},
    {"Component_FirmwareOlder", 13, [](FlashCtrEntry& a, FlashCtrEntry&) { a.firmwareVersion = {9, 10, 1}; },
     {1, 1, 1, 1}},
    {"Component_FirmwareNewer", 8, [](FlashCtrEntry& a, FlashCtrEntry&) { a.firmwareVersion = {9, 10, 3}; },
     {0, 1, 1, 1}},
    {"Component_AllNewer", 8,
     [](FlashCtrEntry& a, FlashCtrEntry&) {
       // Every component is newer here. Force rewrite (mode 2) gives 0 in this case, while
       // Component_BiosNewer, where only the BIOS is newer, still gives 1 in that mode.
       a.biosVersion = {3, 41};
       a.efiVersion = {7, 13};
       a.fcodeVersion = {4, 13};
       a.firmwareVersion = {9, 10, 3};
     },
     {0, 1, 0, 1}},
    {"Component_Major10SortsBefore9", 8,
     [](FlashCtrEntry& a, FlashCtrEntry& f) {
       // The expectations treat the adapter's 10.0 as older than the file's 9.0, so even standard
       // mode updates.
       a.biosVersion = {10, 0};
       f.biosVersion = {9, 0};
     },
     {1, 1, 1, 1}},
    {"Component_Bios202Before210", 8,
     [](FlashCtrEntry& a, FlashCtrEntry& f) {
       // The minor part 2 counts as older than 10, so standard mode updates.
       a.biosVersion = {2, 2};
       f.biosVersion = {2, 10};
     },
     {1, 1, 1, 1}},
    // The MBI decides after the components only for ispType 12 and 13, and only in standard mode.
    {"Component11_MbiOlderIsIgnored", 11, [](FlashCtrEntry& a, FlashCtrEntry&) { a.mbiVersion = {3, 20, 4}; },
     {0, 1, 1, 1}},
    {"Component12_MbiOlder", 12, [](FlashCtrEntry& a, FlashCtrEntry&) { a.mbiVersion = {3, 20, 4}; },
     {1, 1, 1, 1}},
    {"Component13_MbiNewer", 13, [](FlashCtrEntry& a, FlashCtrEntry&) { a.mbiVersion = {3, 20, 6}; },
     {0, 1, 1, 1}},
    {"Component12_MbiOlderBiosNewer", 12,
     [](FlashCtrEntry& a, FlashCtrEntry&) {
       // The newer BIOS does not decide alone: the older MBI on ispType 12 still makes standard
       // mode return 1.
       a.biosVersion = {3, 41};
       a.mbiVersion = {3, 20, 4};
     },
     {1, 1, 1, 1}},
    // Boot code class: the BIOS alone.
    {"BootCode_BiosOlder", 3, [](FlashCtrEntry& a, FlashCtrEntry&) { a.biosVersion = {3, 39}; }, {1, 1, 1, 1}},
    {"BootCode_BiosEqualOthersOlder", 14,
     [](FlashCtrEntry& a, FlashCtrEntry&) {
       // The boot-code class looks at the BIOS alone, so these far older EFI, firmware and MBI
       // values do not make standard mode update. Downgrade mode returns 0 here, while write and
       // rewrite return 1.
       a.efiVersion = {0, 0};
       a.firmwareVersion = {1, 0, 0};
       a.mbiVersion = {0, 0, 0};
     },
     {0, 1, 1, 0}},
    {"BootCode_BiosNewer", 0, [](FlashCtrEntry& a, FlashCtrEntry&) { a.biosVersion = {4, 0}; }, {0, 1, 0, 1}},
    {"NoPort_BiosOlder", kNoPort, [](FlashCtrEntry& a, FlashCtrEntry&) { a.biosVersion = {3, 39}; },
     {1, 1, 1, 1}},
    {"NoPort_OnlyMbiOlder", kNoPort, [](FlashCtrEntry& a, FlashCtrEntry&) { a.mbiVersion = {0, 0, 0}; },
     {0, 1, 1, 0}},
    // Multi-boot class: the MBI alone.
    {"MultiBoot_MbiOlder", 21, [](FlashCtrEntry& a, FlashCtrEntry&) { a.mbiVersion = {3, 20, 4}; }, {1, 1, 1, 1}},
    {"MultiBoot_MbiEqualBiosOlder", 15, [](FlashCtrEntry& a, FlashCtrEntry&) { a.biosVersion = {1, 0}; },
     {0, 1, 1, 0}},
    {"MultiBoot_MbiNewer", 27, [](FlashCtrEntry& a, FlashCtrEntry&) { a.mbiVersion = {3, 21, 0}; }, {0, 1, 0, 1}},
    {"MultiBoot_Sub5Before10", 24,
     [](FlashCtrEntry& a, FlashCtrEntry& f) {
       // The third MBI part compares as a number: 5 is older than 10.
       a.mbiVersion = {3, 20, 5};
       f.mbiVersion = {3, 20, 10};
     },
     {1, 1, 1, 1}},
    {"MultiBoot_Major100SortsBefore99", 25,
     [](FlashCtrEntry& a, FlashCtrEntry& f) {
       // As with the BIOS, the expectations count an adapter MBI major of 100 as older than 99.
       a.mbiVersion = {100, 0, 0};
       f.mbiVersion = {99, 0, 0};
     },
     {1, 1, 1, 1}},
    {"MultiBoot_NoInstalledVersion", 26, [](FlashCtrEntry& a, FlashCtrEntry&) { a.mbiVersion = {0, 0, 0}; },
     {1, 1, 1, 1}},
};

// Parameterised over kCases. Each row becomes one test named after its `name`.
class PolicyByModeAndClass : public testing::TestWithParam<PolicyCase> {};

// Each case is checked in the four known modes, then in modes outside that range.
TEST_P(PolicyByModeAndClass, DecidesAsTheModeSays) {
  const PolicyCase& c = GetParam();
  FlashCtrEntry adapter = Versions();
  FlashCtrEntry file = Versions();
  // Only the file entry carries an image name; the adapter entry leaves it empty.
  file.imageFileName = "image.bin";
  c.adjust(adapter, file);
  std::optional<inventory::HBADeviceRecord> port;
  // For kNoPort the optional stays empty, so `port ? &*port : nullptr` passes null.
  if (c.ispType != kNoPort) port = PortOfIspType(c.ispType);
  for (int32_t mode = 0; mode < 4; ++mode) {
    EXPECT_EQ(update::GetFlashUpdatePolicy(port ? &*port : nullptr, adapter, file, mode),
              c.expected[static_cast<std::size_t>(mode)])
        << "mode " << mode;
  }
  // Whatever the versions and class, a mode outside 0 to 3 (here -1, 4 and 99) is expected to
  // return 0.
  for (const int32_t unknownMode : {-1, 4, 99}) {
    EXPECT_EQ(update::GetFlashUpdatePolicy(port ? &*port : nullptr, adapter, file, unknownMode), 0)
        << "mode " << unknownMode;
  }
}

// The lambda turns each case's name into the test name. Googletest accepts only unique names made
// of letters, digits and underscores, which the names in kCases follow.
INSTANTIATE_TEST_SUITE_P(UpdatePolicy, PolicyByModeAndClass, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PolicyCase>& param) { return param.param.name; });

// Checks the exact trace lines of one standard-mode call on ispType 12. The components all compare
// equal (status 0); then the file MBI 032005 and the adapter MBI 032004 are logged, and the MBI
// status is 1.
TEST(UpdatePolicy, TracesEachComparisonAndTheMbiTextsInOrder) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "kelvara-policy-trace";
  // Removing the directory first keeps lines from an earlier run out of the file that is read
  // below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  klog::ResetOutputState();
  ASSERT_TRUE(klog::OpenTraceFile((dir / "trace.log").string().c_str()));
  FlashCtrEntry adapter = Versions();
  // Only the MBI differs: 3.20.4 on the adapter against 3.20.5 in Versions().
  adapter.mbiVersion = {3, 20, 4};
  const inventory::HBADeviceRecord port = PortOfIspType(12, 4);
  EXPECT_EQ(update::GetFlashUpdatePolicy(&port, adapter, Versions(), update::kPolicyStandard), 1);
  klog::ResetOutputState();

  std::ifstream in(dir / "trace.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Each line is kept from the function's prefix onward, so whatever the logger writes before
    // that prefix does not affect the comparison.
    const std::size_t at = line.find("GetFlashUpdatePolicy: ");
    if (at != std::string::npos) lines.push_back(line.substr(at));
  }
  // The vector comparison checks both the content and the order of the traced lines.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "GetFlashUpdatePolicy: ispType=12 g_iFlashMode=0",
                       "GetFlashUpdatePolicy: iUpdateStatus (BIOS)=0",
                       "GetFlashUpdatePolicy: iUpdateStatus (EFI)=0",
                       "GetFlashUpdatePolicy: iUpdateStatus (FCode)=0",
                       "GetFlashUpdatePolicy: iUpdateStatus (Firmware)=0",
                       "GetFlashUpdatePolicy: HBA 4 - KD2600 File version=032005",
                       "GetFlashUpdatePolicy: HBA 4 - KD2600 MBI version=032004",
                       "GetFlashUpdatePolicy: iUpdateStatus (MBI)=1",
                   }));
  std::filesystem::remove_all(dir);
}

}  // namespace
