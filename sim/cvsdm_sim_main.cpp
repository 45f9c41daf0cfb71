// cvsdm-sim: companion tool of the simulated SDM library.
//   cvsdm-sim demo DIR    writes a demo host and the site files kelvara reads
//   cvsdm-sim check DIR   loads DIR/host.json and reports what is wrong with it
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_description.h"
#include "testkit/sim_host.h"

namespace {

struct DemoBoard {
  const char* name;
  int ispType;
  int ports;
  uint16_t ssdid;
  const char* description;
  std::vector<testkit::RegionLayout> regions;
};

// A few boards of different generations; later update paths add their regions.
const std::vector<DemoBoard>& DemoBoards() {
  static const std::vector<DemoBoard> boards = {
      {"kb2610", 4, 1, 0x0101, "Corvane KB2610 2Gb FC HBA", {{0x00, 0x20000}}},
      {"kd2620", 12, 2, 0x0170, "Corvane KD2620 8Gb Dual Port FC HBA",
       {{0x01, 0x40000}, {0x07, 0x20000}, {0x13, 0x1000}, {0x14, 0x200}, {0x16, 0x200}}},
      {"ne2620", 15, 2, 0x0215, "Corvane NE2620 10Gb Dual Port CNA",
       {{0x01, 0x40000}, {0x07, 0x20000}, {0x14, 0x400}, {0x81, 0x400}}},
      {"kf2640", 25, 4, 0x0240, "Corvane KF2640 32Gb Quad Port FC HBA",
       {{0x01, 0x40000}, {0x02, 0x40000}, {0x07, 0x40000}, {0x09, 0x40000}, {0x14, 0x400}, {0x16, 0x400},
        {0x95, 0x1000}, {0x96, 0x1000}}},
      {"kg2620", 27, 2, 0x0260, "Corvane KG2620 64Gb Dual Port FC HBA",
       {{0x01, 0x40000}, {0x02, 0x40000}, {0x07, 0x40000}, {0x09, 0x40000}, {0x95, 0x1000}, {0x96, 0x1000}}},
  };
  return boards;
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int Demo(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "images");
  testkit::HostBuilder host(dir);
  std::string adapters = "# SSDID,SSVID,ISP,Description,Supported\n";
  std::string control = "# SSDID,SSVID,Description,BIOS,EFI,FCode,Firmware,Image,MBI\n";
  uint32_t instance = 0;
  for (const DemoBoard& demo : DemoBoards()) {
    testkit::BoardBuilder& board = host.AddBoard(demo.name).Regions(demo.regions);
    board.Ports(demo.ispType, demo.ports, instance);
    const uint16_t deviceId = testkit::DeviceIdForIspType(demo.ispType);
    char line[256];
    std::snprintf(line, sizeof line, "0x%04X,0x1D6A,ISP%04X,%s,TRUE\n", demo.ssdid, deviceId, demo.description);
    adapters += line;
    std::snprintf(line, sizeof line, "0x%04x,0x1d6a,%s,3.40,6.01,4.12,8.07.00,images/%s.bin,1.02.03\n", demo.ssdid,
                  demo.name, demo.name);
    control += line;
    // Placeholder image until the update paths define their contents.
    WriteText(dir / "images" / (std::string(demo.name) + ".bin"), std::string(0x10000, '\xFF'));
    instance += static_cast<uint32_t>(demo.ports);
  }
  // The board ids: set on every port of each board (chip and NVRAM alike).
  nlohmann::json description = host.Json();
  for (std::size_t b = 0; b < DemoBoards().size(); ++b) {
    for (auto& port : description["boards"][b]["ports"]) {
      char id[8];
      std::snprintf(id, sizeof id, "0x%04X", DemoBoards()[b].ssdid);
      port["ssdid"] = id;
      if (DemoBoards()[b].ispType >= 25) {
        port["flashUpdateCapabilities"] = 2;
        port["lockdown"] = {{"disableFlags", 0}, {"support", 7}};
      }
    }
    if (DemoBoards()[b].ispType >= 25) {
      description["boards"][b]["activeRegions"] = {{"selectors", {1, 1, 1, 1, 1}}};
    }
  }
  WriteText(dir / "host.json", description.dump(2) + "\n");
  WriteText(dir / "adapters.properties", adapters);
  WriteText(dir / "kelvara.properties", control);
  std::printf("Demo host written to %s (%u ports).\n", dir.string().c_str(), instance);
  return 0;
}

int Check(const std::filesystem::path& dir) {
  try {
    const cvsdm::HostSpec host = cvsdm::LoadHost(dir);
    std::printf("%s: %zu boards, %zu ports, %zu faults.\n", (dir / cvsdm::kHostDescriptionFile).string().c_str(),
                host.boards.size(), host.ports.size(), host.faults.size());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", (dir / cvsdm::kHostDescriptionFile).string().c_str(), error.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "demo") == 0) {
    try {
      return Demo(argv[2]);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "cvsdm-sim: %s\n", error.what());
      return 1;
    }
  }
  if (argc == 3 && std::strcmp(argv[1], "check") == 0) return Check(argv[2]);
  std::fprintf(stderr,
               "usage: cvsdm-sim demo DIR    write a demo host and site files into DIR\n"
               "       cvsdm-sim check DIR   check the host description DIR/host.json\n");
  return 2;
}
