// The information displays as a user sees them: the adapter list of /l, the
// general information of /i for a port of every chip family, and the
// multi-boot image version of /q.
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "testkit/sim_host.h"

namespace {

using e2e::Build;
using e2e::Invocation;
using e2e::Outcome;

// The separator line the displays print between sections; PortBlocks splits on it, and the list
// test anchors on it.
const std::string kDashLine(70, '-');

// Each test gets its own directory, and host_ describes the simulated host in it. RunKelvara does
// not write the host, so tests call host_.Write() before running.
class InfoDisplay : public ::testing::TestWithParam<Build> {
 protected:
  Outcome RunKelvara(std::vector<std::string> args) {
    // CVSDM_SIM_HOST points the program at this test's simulated host, and the same directory is
    // its working directory.
    return e2e::Run(GetParam(), Invocation{std::move(args), dir_, {{"CVSDM_SIM_HOST", dir_.string()}}});
  }

  // A port with every field the displays show set to a known value.
  static testkit::PortBuilder& AddPort(testkit::BoardBuilder& board, uint32_t instance, uint16_t deviceId,
                                       const std::string& model) {
    // The last byte of each WWN is the instance as two hex digits: 3 gives "03" and 0x1f gives
    // "1f". The displays show them in capitals with dashes, such as "...-01-03".
    std::string last = instance < 16 ? "0" : "";
    last += ToHex(instance);
    // WWNN and WWPN differ only in their first byte, 20 against 21. The PCI bus is the instance
    // plus 2, so instance 0 sits on bus 2 and instance 4 on bus 6 unless a later Pci() call
    // replaces it.
    return board.AddPort(instance, deviceId)
        .Wwnn("20:00:00:1d:6a:00:01:" + last)
        .Wwpn("21:00:00:1d:6a:00:01:" + last)
        .Pci(static_cast<uint16_t>(instance + 2), 0, 0)
        .Model(model)
        .Set("bootCodeVersion", "3.40")
        .Set("firmwareVersion", "8.07.02");
  }

  static std::string ToHex(uint32_t value) {
    char text[16];
    // "%x" gives lowercase hex with no prefix; 16 bytes hold the eight digits of any uint32_t plus
    // the terminator.
    std::snprintf(text, sizeof text, "%x", value);
    return text;
  }

  // A fresh directory named after the running test, so the Linux and Windows runs of a test never
  // share files.
  std::filesystem::path dir_ = e2e::FreshTestDirectory();
  testkit::HostBuilder host_{dir_};
};

std::vector<uint8_t> Vpd(const std::string& serial, const std::string& mbiVersion = "") {
  std::vector<std::pair<std::string, std::string>> fields = {{"SN", serial}};
  // VV is written only when a version is given; /q then shows it, for example "032005" as
  // "03.20.05".
  if (!mbiVersion.empty()) fields.emplace_back("VV", mbiVersion);
  return testkit::BuildVpd("Corvane Adapter", fields);
}

// The per-port blocks of a display, each without its leading dash line, with
// the host name (the machine's own) replaced by "<host>".
std::vector<std::string> PortBlocks(const std::string& out) {
  // $1 keeps the label and its padding; only the rest of the line, the machine's own name, is
  // replaced.
  const std::string normalized = std::regex_replace(out, std::regex("(Host Name +: )[^\n]*"), "$1<host>");
  std::vector<std::string> blocks;
  const std::string separator = kDashLine + "\n";
  // Text before the first separator is dropped. Each block runs up to the next separator, and the
  // last block runs to the end of the output, so "head", separator, "A", separator, "B" gives the
  // blocks "A\n" and "B\n".
  for (std::size_t at = normalized.find(separator); at != std::string::npos;) {
    const std::size_t start = at + separator.size();
    const std::size_t next = normalized.find(separator, start);
    blocks.push_back(normalized.substr(start, next == std::string::npos ? std::string::npos : next - start));
    at = next;
  }
  return blocks;
}

std::string BlockOfInstance(const std::vector<std::string>& blocks, int instance) {
  // The whole line with its newline is matched, so instance 1 never matches the block of instance
  // 10.
  const std::string line = "HBA Instance                   : " + std::to_string(instance) + "\n";
  for (const std::string& block : blocks) {
    if (block.find(line) != std::string::npos) return block;
  }
  // Returns a message rather than failing, so the EXPECT_EQ that compares it shows which instance
  // had no block.
  return "no block for instance " + std::to_string(instance);
}

TEST_P(InfoDisplay, ListsBoardsWithTheirPortsAndCountsTheBoards) {
  // The single-port board has the lower instance and WWPN; the serial number orders the boards.
  AddPort(host_.AddBoard("single"), 0, 0xD01C, "KE2610")
      .Vpd(Vpd("B00001"))
      .Set("portState", 2)
      .Set("linkState", 1);
  // The dual board's two ports share serial number A12345, PCI bus 3 and device 0, and differ only
  // in function number.
  auto& dual = host_.AddBoard("dual");
  AddPort(dual, 1, 0xD00F, "  KD2620").Vpd(Vpd("A12345")).Pci(3, 0, 0);
  AddPort(dual, 2, 0xD00F, "KD2620").Vpd(Vpd("A12345")).Pci(3, 0, 1).Set("portState", 3);
  host_.Write();
  // An empty properties file leaves every board without a description entry.
  e2e::WriteFile(dir_ / "adapters.properties", "");

  const Outcome outcome = RunKelvara({"/l"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  // Whatever is printed before the list is ignored; the comparison starts at the dash line that
  // opens it.
  const std::size_t list = outcome.out.find(kDashLine + "\nHBA Model ");
  ASSERT_NE(list, std::string::npos) << outcome.out;
  // The KD2620 board comes first even though its ports have instances 1 and 2, because serial
  // A12345 sorts before B00001. Port numbers count within each board, while the HBA number is the
  // instance.
  EXPECT_EQ(outcome.out.substr(list), kDashLine + "\n"
                                      "HBA Model KD2620 (SN A12345):\n"
                                      "  Port 1 WWPN 21-00-00-1D-6A-00-01-01 (HBA 1) Online\n"
                                      "  Port 2 WWPN 21-00-00-1D-6A-00-01-02 (HBA 2) Link Down\n"
                                      "HBA Model KE2610 (SN B00001):\n"
                                      "  Port 1 WWPN 21-00-00-1D-6A-00-01-00 (HBA 0) SFP not installed\n" +
                                      kDashLine + "\n"
                                      "Total Corvane HBA(s) : 2\n");
  // The NVRAM subsystem ids do not change while the program runs: one read of each per port.
  EXPECT_EQ(testkit::JournalCalls(testkit::ReadJournal(dir_), "SDGetVariableValue").size(), 2u * 3);
}

// Six boards with one port each, instances 0 to 5, shared by the /i and /q tests. Each port sets
// only the fields that its family's block shows.
class InfoDisplayFamilies : public InfoDisplay {
 protected:
  // One port of each chip family group, on boards ordered as their instances.
  void SetUp() override {
    // This port has no VPD, so the serial number comes from serialBytes. Its PCI address 2:3:0
    // replaces the default, which shows as device number 3.
    AddPort(host_.AddBoard("kb"), 0, 0xD003, "KB2610")
        .SubsystemIds(0x1D6A, 0x0011)
        .Set("serialBytes", {0, 0x39, 0x30})  // A12345
        .Pci(2, 3, 0)
        .Set("fcPortId", "01:02:03")
        .Set("bootCodeVersion", "1.90")
        .Set("firmwareVersion", "3.03.28")
        .Set("driver", {{"version", "9.1.0.0"}, {"type", 0}})
        .Set("connectionMode", 2)
        .Set("speed", 2);
    // Versions given as number lists are shown zero-padded: {8, 7, 2} as "8.07.02", {6, 1} as
    // "6.01" and {4, 12, 0} as "4.12". The single target gives a target count of 1, and port ID
    // "0a:0b:0c" shows as "0A-0B-0C".
    AddPort(host_.AddBoard("kd"), 1, 0xD00F, "KD2620")
        .SubsystemIds(0x1D6A, 0x0200)
        .Vpd(Vpd("B00002"))
        .Set("fcPortId", "0a:0b:0c")
        .Set("flashFirmwareVersion", {8, 7, 2})
        .Set("efiVersion", {6, 1})
        .Set("fcodeVersion", {4, 12, 0})
        .Set("pcie", {{"linkCapability", "0x0043"}, {"linkStatus", "0x0042"}})
        .Set("targets", nlohmann::json::array({nlohmann::json{
                            {"wwnn", "20:00:00:00:5a:00:00:01"},
                            {"wwpn", "21:00:00:00:5a:00:00:01"},
                            {"portId", "01:0b:00"},
                            {"luns", nlohmann::json::array({nlohmann::json{{"lun", 0}, {"blocks", 2048}}})}}}))
        .Set("speed", 8)
        .Set("portState", 2)
        .Set("linkState", 6);
    // The ENode MAC appears in capitals, boot code "0.00" shows as N/A in both BIOS lines, and
    // with no fcPortId the port ID reads 00-00-00. The VV field is what /q reports for this port.
    AddPort(host_.AddBoard("nb"), 2, 0xD011, "NB2620")
        .SubsystemIds(0x1D6A, 0x0210)
        .Set("nvram", {{"ssvid", "0x1D6A"}, {"ssdid", "0x0210"}, {"enodeMac", "00:0e:1e:00:00:05"}})
        .Vpd(Vpd("C00003", "032005"))
        .Set("chipType", "0x8021")
        .Set("driver", {{"version", "9.4.2.0"}, {"type", 2}})
        .Set("bootCodeVersion", "0.00")
        .Set("firmwareVersion", "5.02.01")
        .Set("flashFirmwareVersion", {5, 2, 1})
        .Set("fcodeVersion", {3, 10, 0})
        .Set("pcie", {{"linkCapability", "0x0082"}, {"linkStatus", "0x0081"}})
        .Set("speed", 16)
        .Set("portState", 2);
    // The NVRAM subsystem ids take precedence over the PCI ones: the block shows subsystem device
    // 0x0140, the "for Sun" description and the model with "-S" appended.
    AddPort(host_.AddBoard("ke"), 3, 0xD01C, "KE2600")
        .SubsystemIds(0x1D6A, 0x0255)         // a board limited to 8 and 16 Gbps
        .NvramSubsystemIds(0x1D6A, 0x0140)    // a Sun board
        .Vpd(Vpd("D00004"))
        .Set("bootCodeVersion", "3.50")
        .Set("firmwareVersion", "8.05.00")
        .Set("flashFirmwareVersion", {8, 5, 0})
        .Set("efiVersion", {7, 12})
        .Set("pcie", {{"linkCapability", "0x0083"}, {"linkStatus", "0x0083"}})
        .Set("connectionMode", 0)
        .Set("speed", 22)
        .Set("linkState3", "0x8000");
    // Only this port sets a host NQN; every other block shows N/A. No flash PEP version is set, so
    // that line reads N/A, and the 0x70 mask shows as "8 16 32 Gbps".
    AddPort(host_.AddBoard("kf"), 4, 0xD01D, "KF2640")
        .SubsystemIds(0x1D6A, 0x0240)
        .Vpd(Vpd("E00005"))
        .Set("fcPortId", "01:0a:00")
        .Set("chipType", "0x2071")
        .Set("nvmeHostNqn", "nqn.2014-08.org.nvmexpress:uuid:1")
        .Set("firmwareVersion", "9.10.02")
        .Set("flashFirmwareVersion", {9, 10, 2})
        .Set("efiVersion", {7, 12})
        .Set("fcodeVersion", {4, 12, 0})
        .Set("runningMpiVersion", {2, 1, 5})
        .Set("runningPepVersion", {1, 0, 7})
        .Set("flashMpiVersion", {2, 1, 5})
        .Set("pcie", {{"linkCapability", "0x0084"}, {"linkStatus", "0x0043"}})
        .Set("speed", 50)
        .Set("supportedSpeeds", "0x70");
    // This port uses the same 0x70 mask as kf, yet the test expects a different speed list from
    // it.
    AddPort(host_.AddBoard("kg"), 5, 0xD025, "KG2620")
        .SubsystemIds(0x1D6A, 0x0260)
        .Vpd(Vpd("F00006"))
        .Set("driver", {{"version", "8.9.0.0"}, {"type", 1}})  // reports no supported speeds
        .Set("runningMpiVersion", {255, 255, 0})
        .Set("supportedSpeeds", "0x70");
    host_.Write();
    // There are five entries; kg's subsystem id 0x0260 has none, so no assertion covers its
    // description.
    e2e::WriteFile(dir_ / "adapters.properties",
                   "0x0011,0x1D6A,ISPD003,Corvane KB2610 Single Port,TRUE\n"
                   "0x0200,0x1D6A,ISPD00F,Corvane KD2620 Dual Port,TRUE\n"
                   "0x0210,0x1D6A,ISPD011,Corvane NB2620 CNA,TRUE\n"
                   "0x0140,0x1D6A,ISPD01C,Corvane KE2600 for Sun,TRUE\n"
                   "0x0240,0x1D6A,ISPD01D,Corvane KF2640 Quad Port,TRUE\n");
  }
};

TEST_P(InfoDisplayFamilies, ShowsEveryGeneralInformationLineOfAPortOfEachFamily) {
  const Outcome outcome = RunKelvara({"/i"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  const std::vector<std::string> blocks = PortBlocks(outcome.out);
  // One block per port. With any other count the comparisons below would be meaningless, so the
  // test stops here.
  ASSERT_EQ(blocks.size(), 6u) << outcome.out;

  // Unlike the other blocks, this one has no flash version lines and no PCIe lines.
  EXPECT_EQ(BlockOfInstance(blocks, 0),
            "Host Name                      : <host>\n"
            "HBA Instance                   : 0\n"
            "Host NQN                       : N/A\n"
            "HBA Model                      : KB2610\n"
            "HBA Description                : Corvane KB2610 Single Port\n"
            "HBA ID                         : 0-KB2610\n"
            "HBA Port                       : 1\n"
            "Node Name                      : 20-00-00-1D-6A-00-01-00\n"
            "Port Name                      : 21-00-00-1D-6A-00-01-00\n"
            "Port ID                        : 01-02-03\n"
            "Serial Number                  : A12345\n"
            "Driver Version                 : SCSI Miniport 9.1.0.0\n"
            "BIOS Version                   : 1.90\n"
            "Firmware Version               : 3.03.28\n"
            "Actual Connection Mode         : Loop\n"
            "Actual Data Rate               : 2 Gbps\n"
            "Supported Speed(s)             : 1 2 Gbps\n"
            "Device ISP ID                  : ISPd003\n"
            "PortType (Topology)            : NLPort\n"
            "Target Count                   : 0\n"
            "PCI Bus Number                 : 2\n"
            "PCI Device Number              : 3\n"
            "Function Number                : 0\n"
            "Subsystem Vendor ID            : 0x1d6a\n"
            "Subsystem Device ID            : 0x0011\n"
            "HBA Status                     : Online\n");

  // The PCIe values 0x0043 and 0x0042 come out as width x4 for both, at 8.0 and 5.0 Gbps; port
  // state 2 with link state 6 is shown as "SFP Invalid".
  EXPECT_EQ(BlockOfInstance(blocks, 1),
            "Host Name                      : <host>\n"
            "HBA Instance                   : 1\n"
            "Host NQN                       : N/A\n"
            "HBA Model                      : KD2620\n"
            "HBA Description                : Corvane KD2620 Dual Port\n"
            "HBA ID                         : 1-KD2620\n"
            "HBA Port                       : 1\n"
            "Node Name                      : 20-00-00-1D-6A-00-01-01\n"
            "Port Name                      : 21-00-00-1D-6A-00-01-01\n"
            "Port ID                        : 0A-0B-0C\n"
            "Serial Number                  : B00002\n"
            "Driver Version                 : STOR Miniport 9.4.2.0\n"
            "BIOS Version                   : 3.40\n"
            "Firmware Version               : 8.07.02\n"
            "Flash BIOS Version             : 3.40\n"
            "Flash FCode Version            : 4.12\n"
            "Flash EFI Version              : 6.01\n"
            "Flash Firmware Version         : 8.07.02\n"
            "Actual Connection Mode         : Point to Point\n"
            "Actual Data Rate               : 8 Gbps\n"
            "Supported Speed(s)             : 2 4 8 Gbps\n"
            "Device ISP ID                  : ISPd00f\n"
            "PortType (Topology)            : NPort\n"
            "Target Count                   : 1\n"
            "PCI Bus Number                 : 3\n"
            "PCI Device Number              : 0\n"
            "Function Number                : 0\n"
            "Subsystem Vendor ID            : 0x1d6a\n"
            "Subsystem Device ID            : 0x0200\n"
            "PCIe Max Bus Width             : x4\n"
            "PCIe Negotiated Width          : x4\n"
            "PCIe Max Bus Speed             : 8.0 Gbps\n"
            "PCIe Negotiated Speed          : 5.0 Gbps\n"
            "HBA Status                     : SFP Invalid\n");

  // Port state 2 with no link state shows "Link Down"; the chip type set for this port appears as
  // the chip revision.
  EXPECT_EQ(BlockOfInstance(blocks, 2),
            "Host Name                      : <host>\n"
            "HBA Instance                   : 2\n"
            "Host NQN                       : N/A\n"
            "HBA Model                      : NB2620\n"
            "HBA Description                : Corvane NB2620 CNA\n"
            "HBA ID                         : 2-NB2620\n"
            "HBA Port                       : 1\n"
            "Node Name                      : 20-00-00-1D-6A-00-01-02\n"
            "Port Name                      : 21-00-00-1D-6A-00-01-02\n"
            "ENode MAC Address              : 00:0E:1E:00:00:05\n"
            "Port ID                        : 00-00-00\n"
            "Serial Number                  : C00003\n"
            "Driver Version                 : 9.4.2.0\n"
            "BIOS Version                   : N/A\n"
            "Firmware Version               : 5.02.01\n"
            "Flash BIOS Version             : N/A\n"
            "Flash FCode Version            : 3.10\n"
            "Flash EFI Version              : N/A\n"
            "Flash Firmware Version         : 5.02.01\n"
            "Actual Connection Mode         : Point to Point\n"
            "Actual Data Rate               : 10 Gbps\n"
            "Supported Speed(s)             : 10 Gbps\n"
            "Device ISP ID                  : ISPd011\n"
            "Chip Revision                  : 0x8021\n"
            "PortType (Topology)            : NPort\n"
            "Target Count                   : 0\n"
            "PCI Bus Number                 : 4\n"
            "PCI Device Number              : 0\n"
            "Function Number                : 0\n"
            "Subsystem Vendor ID            : 0x1d6a\n"
            "Subsystem Device ID            : 0x0210\n"
            "PCIe Max Bus Width             : x8\n"
            "PCIe Negotiated Width          : x8\n"
            "PCIe Max Bus Speed             : 5.0 Gbps\n"
            "PCIe Negotiated Speed          : 2.5 Gbps\n"
            "HBA Status                     : Link Down\n");

  // Connection mode 0 reads "Unknown", and link state 3 value 0x8000 adds "(FEC)" to Online; with
  // no chip type set, the chip revision reads 0x0000.
  EXPECT_EQ(BlockOfInstance(blocks, 3),
            "Host Name                      : <host>\n"
            "HBA Instance                   : 3\n"
            "Host NQN                       : N/A\n"
            "HBA Model                      : KE2600-S\n"
            "HBA Description                : Corvane KE2600 for Sun\n"
            "HBA ID                         : 3-KE2600-S\n"
            "HBA Port                       : 1\n"
            "Node Name                      : 20-00-00-1D-6A-00-01-03\n"
            "Port Name                      : 21-00-00-1D-6A-00-01-03\n"
            "Port ID                        : 00-00-00\n"
            "Serial Number                  : D00004\n"
            "Driver Version                 : STOR Miniport 9.4.2.0\n"
            "BIOS Version                   : 3.50\n"
            "Firmware Version               : 8.05.00\n"
            "Flash BIOS Version             : 3.50\n"
            "Flash FCode Version            : N/A\n"
            "Flash EFI Version              : 7.12\n"
            "Flash Firmware Version         : 8.05.00\n"
            "Actual Connection Mode         : Unknown\n"
            "Actual Data Rate               : 16 Gbps\n"
            "Supported Speed(s)             : 8 16 Gbps\n"
            "Device ISP ID                  : ISPd01c\n"
            "Chip Revision                  : 0x0000\n"
            "PortType (Topology)            : Unidentified\n"
            "Target Count                   : 0\n"
            "PCI Bus Number                 : 5\n"
            "PCI Device Number              : 0\n"
            "Function Number                : 0\n"
            "Subsystem Vendor ID            : 0x1d6a\n"
            "Subsystem Device ID            : 0x0140\n"
            "PCIe Max Bus Width             : x8\n"
            "PCIe Negotiated Width          : x8\n"
            "PCIe Max Bus Speed             : 8.0 Gbps\n"
            "PCIe Negotiated Speed          : 8.0 Gbps\n"
            "HBA Status                     : Online (FEC)\n");

  // The running and flash MPI versions both come from {2, 1, 5} and show as "2.01.05"; the flash
  // PEP line reads N/A.
  EXPECT_EQ(BlockOfInstance(blocks, 4),
            "Host Name                      : <host>\n"
            "HBA Instance                   : 4\n"
            "Host NQN                       : nqn.2014-08.org.nvmexpress:uuid:1\n"
            "HBA Model                      : KF2640\n"
            "HBA Description                : Corvane KF2640 Quad Port\n"
            "HBA ID                         : 4-KF2640\n"
            "HBA Port                       : 1\n"
            "Node Name                      : 20-00-00-1D-6A-00-01-04\n"
            "Port Name                      : 21-00-00-1D-6A-00-01-04\n"
            "Port ID                        : 01-0A-00\n"
            "Serial Number                  : E00005\n"
            "Driver Version                 : STOR Miniport 9.4.2.0\n"
            "BIOS Version                   : 3.40\n"
            "Running MPI Firmware Version   : 2.01.05\n"
            "Running PEP Firmware Version   : 1.00.07\n"
            "Firmware Version               : 9.10.02\n"
            "Flash BIOS Version             : 3.40\n"
            "Flash FCode Version            : 4.12\n"
            "Flash EFI Version              : 7.12\n"
            "Flash Firmware Version         : 9.10.02\n"
            "Flash MPI Firmware Version     : 2.01.05\n"
            "Flash PEP Firmware Version     : N/A\n"
            "Actual Connection Mode         : Point to Point\n"
            "Actual Data Rate               : 32 Gbps\n"
            "Supported Speed(s)             : 8 16 32 Gbps\n"
            "Device ISP ID                  : ISPd01d\n"
            "Chip Revision                  : 0x2071\n"
            "PortType (Topology)            : NPort\n"
            "Target Count                   : 0\n"
            "PCI Bus Number                 : 6\n"
            "PCI Device Number              : 0\n"
            "Function Number                : 0\n"
            "Subsystem Vendor ID            : 0x1d6a\n"
            "Subsystem Device ID            : 0x0240\n"
            "PCIe Max Bus Width             : x8\n"
            "PCIe Negotiated Width          : x4\n"
            "PCIe Max Bus Speed             : 16.0 Gbps\n"
            "PCIe Negotiated Speed          : 8.0 Gbps\n"
            "HBA Status                     : Online\n");

  // An older driver reports no supported-speed mask: the family's default applies.
  const std::string kg = BlockOfInstance(blocks, 5);
  // A running MPI version of {255, 255, 0} is shown as "Not Running" rather than as a version.
  EXPECT_NE(kg.find("Running MPI Firmware Version   : Not Running\n"), std::string::npos) << kg;
  EXPECT_NE(kg.find("Supported Speed(s)             : 16 32 64 Gbps\n"), std::string::npos) << kg;
  // Two reads per port, so 12 for the six blocks, as in the list test.
  EXPECT_EQ(testkit::JournalCalls(testkit::ReadJournal(dir_), "SDGetVariableValue").size(), 2u * blocks.size());
}

TEST_P(InfoDisplayFamilies, ShowsTheMultiBootImageVersionOrNA) {
  // /q prints four lines per port.
  const Outcome outcome = RunKelvara({"/q"});
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
  const std::vector<std::string> blocks = PortBlocks(outcome.out);
  ASSERT_EQ(blocks.size(), 6u) << outcome.out;
  // The kb port has no VPD and so no VV field, which shows as N/A.
  EXPECT_EQ(BlockOfInstance(blocks, 0),
            "HBA Instance                   : 0\n"
            "HBA Model                      : KB2610\n"
            "Port Name                      : 21-00-00-1D-6A-00-01-00\n"
            "Flash Image (MBI) Version      : N/A\n");
  // The VV field "032005" shows as "03.20.05".
  EXPECT_EQ(BlockOfInstance(blocks, 2),
            "HBA Instance                   : 2\n"
            "HBA Model                      : NB2620\n"
            "Port Name                      : 21-00-00-1D-6A-00-01-02\n"
            "Flash Image (MBI) Version      : 03.20.05\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, InfoDisplay, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);
// InfoDisplayFamilies needs its own instantiation, because deriving from InfoDisplay does not run
// its tests under the parent's.
INSTANTIATE_TEST_SUITE_P(Builds, InfoDisplayFamilies, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
