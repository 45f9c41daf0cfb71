// Discovery as every command sees it: the order of the HBA list, physical
// port numbers, FCoE engine records, duplicates and the retry rule.
#include <regex>
#include <string>

#include "harness.h"
#include "testkit/sim_host.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;

// Each test describes a simulated host with host_, writes it into its own directory and runs with
// CVSDM_SIM_HOST pointing there.
class Discovery : public ::testing::TestWithParam<Build> {
 protected:
  Outcome RunKelvara(std::vector<std::string> args) {
    return e2e::Run(GetParam(), Invocation{std::move(args), dir_, {{"CVSDM_SIM_HOST", dir_.string()}}});
  }
  // Only holds discovery lines when the run was given -trace.
  std::string Trace() { return e2e::ReadFile(dir_ / "hpkelvara.log"); }

  // "instance WWPN" of every "BuildHBADevices: Adding" trace line, in order.
  std::vector<std::string> HbaListOrder() {
    std::vector<std::string> order;
    const std::string trace = Trace();
    // Captures the decimal instance and a 23-character WWPN: eight hex pairs joined by seven
    // dashes.
    const std::regex adding("BuildHBADevices: Adding \\(HBA ([0-9]+) ([0-9A-F-]{23}) ");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), adding); it != std::sregex_iterator(); ++it) {
      // Duplicates are kept, because the FCoE test expects its engine record to repeat the first
      // port.
      order.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    return order;
  }

  std::filesystem::path dir_ = e2e::FreshTestDirectory();
  testkit::HostBuilder host_{dir_};
};

// Ports given the same serial are ordered together as one board.
std::vector<uint8_t> SerialVpd(const std::string& serial) { return testkit::BuildVpd("Board", {{"SN", serial}}); }

TEST_P(Discovery, OrdersBySerialNumberThenWwpnWhateverTheInstanceOrder) {
  // Board B00001 has the lower instances and WWPNs; board A12345 still comes first.
  auto& second = host_.AddBoard("second");
  second.AddPort(0, 0xD01C).Pci(3, 0, 0).Wwpn("21:00:00:00:00:00:00:01").Vpd(SerialVpd("B00001"));
  second.AddPort(1, 0xD01C).Pci(3, 0, 1).Wwpn("21:00:00:00:00:00:00:02").Vpd(SerialVpd("B00001"));
  auto& first = host_.AddBoard("first");
  first.AddPort(2, 0xD01C).Pci(4, 0, 1).Wwpn("21:00:00:00:00:00:00:09").Vpd(SerialVpd("A12345"));
  first.AddPort(3, 0xD01C).Pci(4, 0, 0).Wwpn("21:00:00:00:00:00:00:08").Vpd(SerialVpd("A12345"));
  host_.Write();
  e2e::WriteFile(dir_ / "adapters.properties", "");

  Outcome outcome = RunKelvara({"-trace", "/i"});
  // Board A12345 comes before B00001, and inside each board the order is by WWPN. That puts
  // instance 3 (…08) before instance 2 (…09), even though instance 2 has the lower instance number
  // and sits on PCI function 1.
  EXPECT_EQ(HbaListOrder(), (std::vector<std::string>{
                                "3 21-00-00-00-00-00-00-08", "2 21-00-00-00-00-00-00-09",
                                "0 21-00-00-00-00-00-00-01", "1 21-00-00-00-00-00-00-02"}))
      << Trace();
}

TEST_P(Discovery, FourPortBoardOfTwoFunctionPairsNumbersItsPortsOneToFour) {
  auto& board = host_.AddBoard("quad");
  const char* wwpns[] = {"21:00:00:00:00:00:00:01", "21:00:00:00:00:00:00:02", "21:00:00:00:00:00:00:03",
                         "21:00:00:00:00:00:00:04"};
  // Two PCI devices, each with functions 0 and 1, opened in a shuffled order.
  const uint32_t instances[] = {7, 5, 6, 4};
  // The pairs (device, function) run (0,0), (0,1), (1,0), (1,1) against instances 7, 5, 6, 4.
  // Ports 1 to 4 therefore follow PCI order: port 1 is instance 7 and port 4 is instance 4.
  const uint16_t devices[] = {0, 0, 1, 1};
  const uint16_t functions[] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    board.AddPort(instances[i], 0xD01C).Pci(2, devices[i], functions[i]).Wwpn(wwpns[i]).Vpd(SerialVpd("Q00001"));
  }
  host_.Write();
  e2e::WriteFile(dir_ / "adapters.properties", "");

  Outcome outcome = RunKelvara({"/l"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.out << outcome.err;
  for (int i = 0; i < 4; ++i) {
    // Builds, for example, "  Port 2 WWPN 21-00-00-00-00-00-00-02 (HBA 5)".
    std::string line = "  Port " + std::to_string(i + 1) + " WWPN 21-00-00-00-00-00-00-0" + std::to_string(i + 1) +
                       " (HBA " + std::to_string(instances[i]) + ")";
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line << "\n" << outcome.out;
  }
}

TEST_P(Discovery, FirstPortOfAnFcoeBoardIsFollowedByItsEngineRecord) {
  auto& board = host_.AddBoard("fcoe");
  for (uint32_t instance = 0; instance < 2; ++instance) {
    board.AddPort(instance, 0xD010)
        .Pci(5, 0, static_cast<uint16_t>(instance))
        .NvramSubsystemIds(0x1D6A, 0x010E)
        .Wwpn("21:00:00:00:00:00:00:1" + std::to_string(instance))
        .Vpd(SerialVpd("F00001"));
  }
  host_.Write();
  e2e::WriteFile(dir_ / "adapters.properties", "");

  RunKelvara({"-trace", "/q"});
  // The engine record repeats instance 0 and its WWPN right after the first port, and before
  // instance 1.
  EXPECT_EQ(HbaListOrder(), (std::vector<std::string>{"0 21-00-00-00-00-00-00-10", "0 21-00-00-00-00-00-00-10",
                                                      "1 21-00-00-00-00-00-00-11"}))
      << Trace();
}

TEST_P(Discovery, VirtualPortsAndBlankPortsStayOutOfTheHbaList) {
  auto& board = host_.AddBoard("mixed");
  board.AddPort(0, 0xD01C).Wwpn("21:00:00:00:00:00:00:01").Vpd(SerialVpd("M00001"));
  // The portKind value 3 and the all-zero WWNN/WWPN port on the next line must both be left out,
  // so only instance 0 is listed.
  board.AddPort(1, 0xD01C).Set("portKind", 3).Wwpn("21:00:00:00:00:00:00:02").Vpd(SerialVpd("M00001"));
  board.AddPort(2, 0xD01C).Wwnn("00:00:00:00:00:00:00:00").Wwpn("00:00:00:00:00:00:00:00");
  host_.Write();
  e2e::WriteFile(dir_ / "adapters.properties", "");

  RunKelvara({"-trace", "/q"});
  EXPECT_EQ(HbaListOrder(), (std::vector<std::string>{"0 21-00-00-00-00-00-00-01"})) << Trace();
}

TEST_P(Discovery, FirstGenerationSerialNumberComesFromTheNodeProperty) {
  // v = (0x21 & 0x1F) * 65536 + 0x86 * 256 + 0xA7 = 100007: letter B, then 00007.
  auto& board = host_.AddBoard("old");
  // In the serial bytes, 0xA7 (listed second) is the low byte and 0x86 (listed third) is the
  // middle byte, as the formula above shows.
  board.AddPort(0, 0xD003).Set("serialBytes", {0x21, 0xA7, 0x86}).Model("KB2340");
  host_.Write();
  e2e::WriteFile(dir_ / "adapters.properties", "");

  Outcome outcome = RunKelvara({"/l"});
  EXPECT_NE(outcome.out.find("HBA Model KB2340 (SN B00007):"), std::string::npos) << outcome.out;
}

TEST_P(Discovery, ReadsAnAdapterListEncipheredWithTheSiteTool) {
  host_.AddBoard("enc").AddPort(0, 0xD01C).NvramSubsystemIds(0x1D6A, 0x0177).Vpd(SerialVpd("E00001"));
  host_.Write();
  e2e::WriteFile(dir_ / "plain.properties", "0x0177,0x1D6A,ISPD01C,Enciphered Board Description,TRUE,FALSE\n");
  // The tool writes adapters.properties from the plain list. The next assertion proves the
  // description does not appear there as readable text.
  Outcome tool = e2e::RunProgram(e2e::BinaryDirectory(Build::Linux) / "kelvara-encipher",
                                 {"plain.properties", "adapters.properties"}, dir_);
  ASSERT_EQ(tool.exitStatus, 0) << tool.out << tool.err;
  ASSERT_EQ(e2e::ReadFile(dir_ / "adapters.properties").find("Enciphered"), std::string::npos);

  Outcome outcome = RunKelvara({"/i"});
  // The /i output shows the plain description, so the adapter list was read back through the
  // enciphered file.
  EXPECT_NE(outcome.out.find("HBA Description                : Enciphered Board Description\n"), std::string::npos)
      << outcome.out;
}

// Like the command line suite, this one runs for every build.
INSTANTIATE_TEST_SUITE_P(Builds, Discovery, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
