// Which port of a board gets which update, on simulated hosts discovered the
// way start-up discovers them.
#include "inventory/update_type.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "inventory/config_path.h"
#include "inventory/core_devices.h"
#include "inventory/hba_list.h"
#include "inventory/host_info.h"
#include "testkit/sim_host.h"
#include "testkit/sim_session.h"

namespace {

using namespace inventory;

class UpdateTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    MutableHostInformation().osType = "Microsoft Windows Server 64-bit x64";
  }
  void TearDown() override {
    FreeHbaList();
    ClearAdapterEntryList();
    std::filesystem::current_path(previous_);
  }
  // Discovers the host as start-up does and returns UpdateType by instance.
  std::map<uint32_t, int> Discover(const std::string& adaptersProperties) {
    std::ofstream(session_.Dir() / "adapters.properties") << adaptersProperties;
    session_.Start();
    std::filesystem::current_path(session_.Dir());
    BuildConfigurationPath(nullptr);
    BuildHBADevices();
    std::map<uint32_t, int> types;
    for (const HBADeviceRecord& port : GetHbaList()) types[port.instance] = CheckAdapterFlashUpdateStatus(port);
    return types;
  }
  // `count` ports of one board on functions 0.. of PCI devices 0 and 1.
  void AddBoard(const std::string& serial, uint16_t deviceId, uint32_t firstInstance, int count,
                uint16_t ssdid = 0x0177) {
    auto& board = session_.Host().AddBoard(serial);
    for (int i = 0; i < count; ++i) {
      board.AddPort(firstInstance + i, deviceId)
          .Pci(1, static_cast<uint16_t>(i / 2), static_cast<uint16_t>(i % 2))
          .NvramSubsystemIds(0x1D6A, ssdid)
          .Wwpn(std::string("21:00:00:00:00:00:").append(serial.substr(0, 2)).append(":0").append(std::to_string(i)))
          .Vpd(testkit::BuildVpd("Board", {{"SN", serial}}));
    }
  }
  testkit::HostBuilder& Host() { return session_.Host(); }

  sim_session::SimulatedHost session_;
  std::filesystem::path previous_;
};

const char* const kSupported = "0x0177,0x1D6A,ISPD01C,Test Board,TRUE\n";

TEST_F(UpdateTypes, PortsOfOneTwoAndFourPortBoards) {
  AddBoard("10SINGLE", 0xD01C, 0, 1);
  AddBoard("20DUAL", 0xD01C, 1, 2);
  AddBoard("30QUAD", 0xD01C, 3, 4);
  std::map<uint32_t, int> types = Discover(kSupported);
  EXPECT_EQ(types, (std::map<uint32_t, int>{{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 2}, {5, 10}, {6, 4}}));
}

TEST_F(UpdateTypes, UnsupportedBoards) {
  AddBoard("10NOLINE", 0xD01C, 0, 1, 0x0178);
  AddBoard("20FALSE", 0xD01C, 1, 1, 0x0179);
  AddBoard("30LOWER", 0xD01C, 2, 1, 0x017A);
  AddBoard("40TRUE", 0xD01C, 3, 1, 0x017B);
  std::map<uint32_t, int> types = Discover(
      "0x0179,0x1D6A,ISPD01C,False Board,FALSE\n"
      "0x017a,0x1D6A,ISPD01C,Lower-case Board,TRUE\n"
      "0x017B,0x1D6A,ISPD01C,Listed Board,true\n");
  EXPECT_EQ(types, (std::map<uint32_t, int>{{0, 6}, {1, 6}, {2, 6}, {3, 6}}));
}

TEST_F(UpdateTypes, FcoeEngineRecordAndTheD00cChip) {
  auto& fcoe = Host().AddBoard("10FCOE");
  fcoe.AddPort(0, 0xD010).NvramSubsystemIds(0x1D6A, 0x010E).Vpd(testkit::BuildVpd("B", {{"SN", "10FCOE"}}));
  AddBoard("20D00C", 0xD00C, 1, 1);
  std::map<uint32_t, int> types = Discover(kSupported + std::string("0x010E,0x1D6A,ISPD010,FCoE Board,TRUE\n"));
  // Both records of instance 0 share one adapter entry; the later (engine) answer wins here.
  EXPECT_EQ(types[1], 6);
  std::vector<int> fcoeTypes;
  for (const HBADeviceRecord& port : GetHbaList()) {
    if (port.instance == 0) fcoeTypes.push_back(CheckAdapterFlashUpdateStatus(port));
  }
  EXPECT_EQ(fcoeTypes, (std::vector<int>{1, 7}));
}

TEST_F(UpdateTypes, FirstGenerationPortsByOemClassAndOnIa64Hosts) {
  // Two like boards of OEM port class 1 (0x027D with ssvid 0x1014): alternate 1, 2 by port index.
  for (uint32_t instance = 0; instance < 4; ++instance) {
    const std::string number = std::to_string(instance);
    Host().AddBoard(std::string("b").append(number))
        .AddPort(instance, 0xD003)
        .NvramSubsystemIds(0x1014, 0x027D)
        .Wwpn(std::string("21:00:00:00:00:00:00:0").append(number))
        .Set("serialBytes", {0, static_cast<int>(instance), 0});
  }
  const std::string lines = "0x027D,0x1014,ISPD003,OEM Board,TRUE\n";
  EXPECT_EQ(Discover(lines), (std::map<uint32_t, int>{{0, 1}, {1, 2}, {2, 1}, {3, 2}}));
  MutableHostInformation().osType = "Microsoft Windows Server IA64";
  for (const HBADeviceRecord& port : GetHbaList()) EXPECT_EQ(CheckAdapterFlashUpdateStatus(port), 5);
}

// The index among like ports counts only the ports with the same NVRAM ids,
// 0, 1, 0, 1 in list order. A port that is not listed gets the counter the
// walk of the whole list ends with: it falls back to -1 before any further
// port once it stands at 1.
TEST_F(UpdateTypes, PortIndexAmongLikePortsInListOrder) {
  const uint16_t ids[] = {0x0301, 0x0302, 0x0301, 0x0303, 0x0302};  // A B A C B by serial number
  for (uint32_t instance = 0; instance < 5; ++instance) {
    const std::string number = std::to_string(instance);
    Host().AddBoard(std::string("b").append(number))
        .AddPort(instance, 0xD003)
        .NvramSubsystemIds(0x1D6A, ids[instance])
        .Wwpn(std::string("21:00:00:00:00:00:00:0").append(number))
        .Set("serialBytes", {0, static_cast<int>(instance), 0});
  }
  Discover("");
  std::map<uint32_t, int> indexes;
  for (const HBADeviceRecord& port : GetHbaList()) indexes[port.instance] = GetPortIndexOEM(port);
  EXPECT_EQ(indexes, (std::map<uint32_t, int>{{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 1}}));

  const struct {
    uint16_t ssdid;
    int index;
  } unlisted[] = {{0x0301, -1}, {0x0302, 1}, {0x0303, 0}, {0x0304, -1}};
  for (const auto& c : unlisted) {
    HBADeviceRecord stranger = GetHbaList().front();
    sdm::PutLe16<sdm::port::kWwpn>(stranger.portProperty, 0x7777);
    stranger.nvramIds = {0x1D6A, c.ssdid};
    EXPECT_EQ(GetPortIndexOEM(stranger), c.index) << std::hex << c.ssdid;
  }
}

}  // namespace
