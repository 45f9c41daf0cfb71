// Library failures as a script sees them: a port the library fails to report
// or whose update it fails never counts as updated, and the text names the
// library's answer, not the image file.
#include <string>
#include <vector>

#include "harness.h"
#include "testkit/pci_rom.h"
#include "testkit/sim_host.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;

constexpr uint32_t kBusy = 0x20000071;
constexpr uint32_t kFailed = 0x20000005;

const char* const kSupported =
    "0x0178,0x1D6A,ISPD00F,Test KDxx Board,TRUE\n"
    "0x0180,0x1D6A,ISPD002,Test KBxx Board,TRUE\n";
const char* const kFlashControl =
    "0x0178,0x1d6a,kd,3.40,6.01,4.12,8.07.00,kd.bin,0.00.00\n"
    "0x0180,0x1d6a,kb,3.40,0.00,0.00,0.00.00,kb.bin,0.00.00\n";

class LibraryFailure : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    e2e::WriteFile(dir_ / "adapters.properties", kSupported);
    e2e::WriteFile(dir_ / "kelvara.properties", kFlashControl);
    testkit::WriteFile((dir_ / "kb.bin").string(),
                       testkit::PaddedImage(testkit::RomChain({testkit::CommonBios(0xD002)}), 0x10000));
    testkit::RomImageSpec fcode = testkit::FCode(0xD00A);
    fcode.revision = 0x040C;
    testkit::RomImageSpec efi = testkit::Efi(0xD00A);
    efi.revision = 0x0601;
    testkit::WriteFile((dir_ / "kd.bin").string(),
                       testkit::MultibootImage(testkit::RomChain({testkit::CommonBios(0xD00F), fcode, efi}),
                                               testkit::FirmwareImage("KD")));
    host_.ErrorText(kBusy, "Device busy, try again");
    host_.ErrorText(kFailed, "Adapter failure");
  }

  // Instances 0 and 1: a two-port KDxx board. Instance 2: a one-port KBxx board.
  void AddBoards() {
    auto& kd = host_.AddBoard("KD01").Regions(
        {{0x07, 0x80000}, {0x01, 0x80000}, testkit::RegionLayout{.number = 0xFF, .size = 0x100000, .window = true}});
    for (uint32_t port = 0; port < 2; ++port) AddPort(kd, port, port, 0xD00F, 0x0178, "KD01");
    auto& kb = host_.AddBoard("KB01").Regions({{0x07, 0x20000}});
    AddPort(kb, 2, 0, 0xD002, 0x0180, "KB01");
  }
  void AddPort(testkit::BoardBuilder& board, uint32_t instance, uint16_t function, uint16_t deviceId,
               uint16_t ssdid, const std::string& serial) {
    board.AddPort(instance, deviceId)
        .Pci(static_cast<uint16_t>(ssdid & 0xFF), 0, function)
        .SubsystemIds(0x1D6A, ssdid)
        .NvramSubsystemIds(0x1D6A, ssdid)
        .Model("Model-" + serial)
        .Wwpn("21:00:00:00:00:" + std::to_string(10 + (ssdid & 0xF)) + ":00:0" + std::to_string(instance))
        .Vpd(testkit::BuildVpd("Board", {{"SN", serial}}));
  }

  Outcome RunKelvara(std::vector<std::string> args) {
    host_.Write();
    return e2e::Run(GetParam(), Invocation{std::move(args), dir_, {{"CVSDM_SIM_HOST", dir_.string()}}});
  }
  std::vector<nlohmann::json> Writes(uint32_t instance) {
    std::vector<nlohmann::json> writes;
    for (const auto& call : testkit::ReadJournal(dir_)) {
      if (call["call"].get<std::string>().rfind("SDUpdate", 0) == 0 && call["instance"] == instance) {
        writes.push_back(call);
      }
    }
    return writes;
  }

  std::filesystem::path dir_ = e2e::FreshTestDirectory();
  testkit::HostBuilder host_{dir_};
};

TEST_P(LibraryFailure, FailedLayoutQueryFailsTheBoardAndThePortLeftToIt) {
  AddBoards();
  host_.AddFault({.call = "SDGetOptionRomLayout", .status = kBusy, .instance = 0u});
  Outcome outcome = RunKelvara({});
  EXPECT_EQ(outcome.exitStatus, 3) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("Flash update is not supported with HBA 0 (0x20000071 Device busy, try again)!\n"),
            std::string::npos)
      << outcome.out;
  // Port 2 of the board is left to port 1, whose update failed: not an update.
  EXPECT_NE(outcome.out.find("Warning: Unable to update all HBAs (1 out of 3)!\n"), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.find("completed successfully"), std::string::npos) << outcome.out;
  EXPECT_TRUE(Writes(0).empty());
  EXPECT_EQ(Writes(2).size(), 1u);
}

struct DiscoveryCase {
  const char* name;
  testkit::Fault fault;
  const char* warning;
};

const DiscoveryCase kDiscoveryCases[] = {
    {"BusyNodeProperty", {.call = "SDGetHbaDeviceNodeProperty", .status = kBusy, .instance = 2u, .times = 1u},
     "Warning: Unable to discover HBA instance 2 - SDGetHbaDeviceNodeProperty failed (0x20000071) (Device busy, try "
     "again)!\n"},
    {"FailedNvram", {.call = "SDGetNVRam", .status = kFailed, .instance = 2u, .from = 2u, .times = 1u},
     "Warning: Unable to discover HBA instance 2 - SDGetNVRam failed (0x20000005) (Adapter failure)!\n"},
    {"FailedOpen", {.call = "SDOpenDevice", .status = kFailed, .instance = 2u},
     "Warning: Unable to discover HBA instance 2 - SDOpenDevice failed (0x20000005) (Adapter failure)!\n"},
};

TEST_P(LibraryFailure, PortThatDiscoveryCouldNotReadIsNamedAndCountsAsFailed) {
  for (const DiscoveryCase& failure : kDiscoveryCases) {
    SCOPED_TRACE(failure.name);
    dir_ = e2e::FreshDirectory(std::string("DiscoveryFailure-") + failure.name +
                               (GetParam() == Build::Linux ? "-Linux" : "-Windows"));
    host_ = testkit::HostBuilder(dir_);
    SetUp();
    AddBoards();
    host_.AddFault(failure.fault);
    Outcome outcome = RunKelvara({});
    EXPECT_EQ(outcome.exitStatus, 3) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out.rfind(failure.warning, 0), 0u) << outcome.out;
    // The KDxx board is updated; the port nothing could be decided for is not.
    EXPECT_NE(outcome.out.find("Warning: Unable to update all HBAs (2 out of 3)!\n"), std::string::npos)
        << outcome.out;
    EXPECT_EQ(Writes(0).size(), 2u);
    EXPECT_TRUE(Writes(2).empty());
  }
}

TEST_P(LibraryFailure, OneImageCommandNamesTheLibraryFailureOfItsPort) {
  const struct {
    const char* name;
    testkit::Fault fault;
    const char* error;
  } cases[] = {
      {"ChipProperty", {.call = "SDGetHbaDeviceChipProperty", .status = kBusy, .instance = 2u, .times = 1u},
       "Error: Unable to update HBA instance 2 - SDGetHbaDeviceChipProperty failed (0x20000071) (Device busy, try "
       "again)!\n"},
      {"NodeProperty", {.call = "SDGetHbaDeviceNodeProperty", .status = kBusy, .instance = 2u, .times = 1u},
       "Error: Unable to update HBA instance 2 - SDGetHbaDeviceNodeProperty failed (0x20000071) (Device busy, try "
       "again)!\n"},
      {"Nvram", {.call = "SDGetNVRam", .status = kFailed, .instance = 2u, .from = 2u, .times = 1u},
       "Error: Unable to update HBA instance 2 - SDGetNVRam failed (0x20000005) (Adapter failure)!\n"},
      {"Open", {.call = "SDOpenDevice", .status = kFailed, .instance = 2u},
       "Error: Unable to update HBA instance 2 - SDOpenDevice failed (0x20000005) (Adapter failure)!\n"},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.name);
    dir_ = e2e::FreshDirectory(std::string("ImageCommandFailure-") + failure.name +
                               (GetParam() == Build::Linux ? "-Linux" : "-Windows"));
    host_ = testkit::HostBuilder(dir_);
    SetUp();
    AddBoards();
    host_.AddFault(failure.fault);
    Outcome outcome = RunKelvara({"/b", "2", "kb.bin"});
    EXPECT_EQ(outcome.exitStatus, 6) << outcome.out << outcome.err;
    EXPECT_NE(outcome.err.find(failure.error), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out.find("Incorrect flash"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("not supported"), std::string::npos) << outcome.out;
    EXPECT_TRUE(Writes(2).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, LibraryFailure, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
