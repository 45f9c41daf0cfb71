// cvsdm-sim: companion tool of the simulated SDM library.
//   cvsdm-sim demo DIR    writes a demo host and the site files kelvara reads
//   cvsdm-sim check DIR   loads DIR/host.json and reports what is wrong with it
//   cvsdm-sim status DIR [BOARD]   image sets, memo blocks and VPD versions of the boards
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "demo_cna_boards.h"
#include "host_description.h"
#include "simulator.h"
#include "status_report.h"
#include "testkit/board_config.h"
#include "testkit/mbi.h"
#include "testkit/pci_rom.h"
#include "testkit/sim_host.h"
#include "testkit/two_set_board.h"

namespace {

constexpr uint16_t kCorvaneVendorId = 0x1D6A;
constexpr uint32_t kBootCodeRegion = 0x07;
constexpr uint32_t kFirmwareRegion = 0x01;
constexpr uint32_t kWholeFlashRegion = 0xFF;
constexpr uint32_t kMultibootFirmwareOffset = 0x80000;
constexpr std::size_t kMultibootImageSize = 0x100000;
constexpr std::size_t kWholeImageSize = 0x10000;

// Boot code versions are PCI revision words: high byte major, low byte minor,
// read as "%d.%02d", so 3.40 is 0x0328.
struct ComponentVersions {
  uint16_t bios = 0;
  uint16_t efi = 0;
  uint16_t fcode = 0;
  std::optional<testkit::FirmwareVersion> firmware = std::nullopt;
};

enum class ImageKind {
  kMultiboot,  // 1 MB: BIOS, FCode and EFI chain at 0, firmware at 0x80000; written region by region
  kWhole64K,   // 64 KB: a BIOS chain, written whole
};

// A board whose update path exists: its flash holds older components than
// its image, and it gets a line in the flash control file. Such a board names
// its model.
struct DemoUpdate {
  ImageKind kind;
  ComponentVersions installed;
  ComponentVersions image;
};

// A KFxx or KGxx board with both region sets, laid out by testkit: it runs
// `runningSet` from an older multi-boot image than the one its flash control
// line names.
struct TwoSetDemo {
  // What its ports report to SDGetFlashUpdateCapabilities: 2 lets a KFxx
  // board take the secured online update, 1 keeps it to the offline one.
  uint32_t capability;
  uint8_t runningSet;
  bool pldm;  // the image file is wrapped in a PLDM package
};

struct DemoBoard {
  const char* name;
  int ispType;
  int ports;
  uint16_t ssdid;
  const char* model;  // nullptr: testkit's model for the family and port count
  const char* description;
  std::vector<testkit::RegionLayout> regions;  // of the boards with one set
  std::optional<DemoUpdate> update;
  std::optional<TwoSetDemo> twoSet;
  bool boardConfigFiles;  // payload files newer than the blocks in its flash
};

const std::vector<testkit::RegionLayout> kLegacyMultibootLayout = {
    {kBootCodeRegion, 0x40000},
    {.number = kFirmwareRegion, .size = 0x80000, .offset = kMultibootFirmwareOffset},
    {.number = kWholeFlashRegion, .size = 0x100000, .window = true},
};

// A few boards of different generations. Boards with neither `update` nor
// `twoSet` have no line in the flash control file.
const std::vector<DemoBoard>& DemoBoards() {
  static const std::vector<DemoBoard> boards = {
      {"kb2610", 4, 1, 0x0101, nullptr, "Corvane KB2610 2Gb FC HBA", {{0x00, 0x20000}}, std::nullopt, std::nullopt,
       false},
      {"kd2620", 12, 2, 0x0170, nullptr, "Corvane KD2620 8Gb Dual Port FC HBA",
       {{0x01, 0x40000}, {0x07, 0x20000}, {0x14, 0x200}, {0x16, 0x200}}, std::nullopt, std::nullopt, true},
      {"ne2620", 15, 2, 0x0215, nullptr, "Corvane NE2620 10Gb Dual Port CNA",
       {{0x01, 0x40000}, {0x07, 0x20000}, {0x14, 0x400}, {0x81, 0x400}}, std::nullopt, std::nullopt, false},
      {"kf2640", 25, 4, 0x0240, "KF2640", "Corvane KF2640 32Gb Quad Port FC HBA", {}, std::nullopt,
       TwoSetDemo{2, 1, false}, true},
      {"kg2620", 27, 2, 0x0260, "KG2620", "Corvane KG2620 64Gb Dual Port FC HBA", {}, std::nullopt,
       TwoSetDemo{2, 1, false}, true},
      {"kd2622", 12, 2, 0x0171, "KD2622", "Corvane KD2622 8Gb Dual Port FC HBA", kLegacyMultibootLayout,
       DemoUpdate{ImageKind::kMultiboot, {0x031E, 0x0600, 0x040A, testkit::FirmwareVersion{8, 6, 0}},
                  {0x0328, 0x0601, 0x040C, testkit::FirmwareVersion{8, 7, 0}}},
       std::nullopt, false},
      {"kb2612", 2, 1, 0x0102, "KB2612", "Corvane KB2612 2Gb FC HBA", {{kBootCodeRegion, 0x20000}},
       DemoUpdate{ImageKind::kWhole64K, {.bios = 0x031E}, {.bios = 0x0328}}, std::nullopt, false},
      {"kg2630", 27, 1, 0x0270, "KG2630", "Corvane KG2630 64Gb FC HBA", {}, std::nullopt, TwoSetDemo{2, 1, false},
       false},
      {"kg2632", 27, 1, 0x0272, "KG2632", "Corvane KG2632 64Gb FC HBA", {}, std::nullopt, TwoSetDemo{2, 1, true},
       false},
      // Runs set 2 and reports no online update capability: the offline
      // update writes set 1 and makes it the active set.
      {"kf2642", 25, 2, 0x0242, "KF2642", "Corvane KF2642 32Gb Dual Port FC HBA", {}, std::nullopt,
       TwoSetDemo{1, 2, false}, false},
  };
  return boards;
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The boot code chain of `versions` for the board's chip: a common BIOS
// (named for `model` when it stands for an adapter's personalised copy), and
// FCode and EFI images for the multi-boot boards.
std::vector<uint8_t> BootCodeChain(const DemoBoard& board, const ComponentVersions& versions, const char* model) {
  const uint16_t deviceId = testkit::DeviceIdForIspType(board.ispType);
  testkit::RomImageSpec bios = testkit::CommonBios(deviceId);
  bios.revision = versions.bios;
  if (model != nullptr) bios.modelName = model;
  if (board.update->kind != ImageKind::kMultiboot) return testkit::RomChain({bios});
  testkit::RomImageSpec fcode = testkit::FCode(deviceId);
  testkit::RomImageSpec efi = testkit::Efi(deviceId);
  fcode.revision = versions.fcode;
  efi.revision = versions.efi;
  return testkit::RomChain({bios, fcode, efi});
}

// The family letters of its marker are those of the board's model ("KD2622": "KD").
std::vector<uint8_t> Firmware(const DemoBoard& board, const ComponentVersions& versions) {
  return testkit::FirmwareImage(std::string(board.model).substr(0, 2), 0x400,
                                versions.firmware.value_or(testkit::FirmwareVersion{}));
}

// The image file the flash control line names.
std::vector<uint8_t> UpdateImage(const DemoBoard& board) {
  const ComponentVersions& versions = board.update->image;
  const auto chain = BootCodeChain(board, versions, nullptr);
  if (board.update->kind == ImageKind::kMultiboot) {
    return testkit::MultibootImage(chain, Firmware(board, versions), kMultibootImageSize);
  }
  return testkit::PaddedImage(chain, kWholeImageSize);
}

// What the board's flash holds at first, by region: files under factory/
// that the host description names, so deleting flash/ starts the demo again.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> FactoryContents(const DemoBoard& board) {
  const ComponentVersions& versions = board.update->installed;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> contents = {
      {kBootCodeRegion, BootCodeChain(board, versions, board.model)}};
  if (versions.firmware) contents.emplace_back(kFirmwareRegion, Firmware(board, versions));
  return contents;
}

std::string RevisionText(uint16_t revision) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", revision >> 8, revision & 0xFF);
  return text;
}

std::string FlashControlLine(const DemoBoard& board) {
  const ComponentVersions& v = board.update->image;
  const testkit::FirmwareVersion firmware = v.firmware.value_or(testkit::FirmwareVersion{0, 0, 0});
  char line[256];
  // The multi-boot version "0.00.00" is never newer than an adapter's, so
  // the components alone decide.
  std::snprintf(line, sizeof line, "0x%04x,0x%04x,%s,%s,%s,%s,%d.%02d.%02d,images/%s.bin,0.00.00\n", board.ssdid,
                kCorvaneVendorId, board.name, RevisionText(v.bios).c_str(), RevisionText(v.efi).c_str(),
                RevisionText(v.fcode).c_str(), firmware.major, firmware.minor, firmware.subminor, board.name);
  return line;
}

// Board configuration files of the boards that keep them: each board's flash
// holds an older block than the file in its payload folder, so the first
// update-all run applies them and a second finds them up to date.
struct DemoBoardConfig {
  uint32_t region;
  std::vector<uint8_t> factory;
  const char* fileName;
  std::string text;
};

std::vector<DemoBoardConfig> BoardConfigurations(const DemoBoard& board) {
  const uint16_t ssvid = kCorvaneVendorId;
  if (!board.boardConfigFiles) return {};
  switch (board.ispType) {
    case 12:
      return {{0x13, testkit::FwPreloadFile(12, {2, 0, 0}, ssvid, board.ssdid).Bytes(0x1000, 0xFF), "fwarea.dat",
               testkit::FwPreloadFile(12, {2, 1, 0}, ssvid, board.ssdid).FileText()}};
    case 25:
      return {{0xCF, testkit::PepBoardConfigFile({1, 0, 0, 0}, ssvid, board.ssdid).Bytes(0x1000, 0xFF), "PEPKFBC.dat",
               testkit::PepBoardConfigFile({1, 1, 0, 0}, 0, board.ssdid).FileText()},
              {0xBA, testkit::FcBoardConfigFile({3, 0, 0}, ssvid, board.ssdid, 0x27534C55).Bytes(0x2000, 0xFF),
               "CKFFBC.dat", testkit::FcBoardConfigFile({3, 1, 0}, 0, 0xFFFF, 0x27534C55).FileText()},
              {0x13, testkit::FwPreloadFile(25, {2, 0, 0}, ssvid, board.ssdid).Bytes(0x1000, 0xFF), "CKFFWA.dat",
               testkit::FwPreloadFile(25, {2, 1, 0}, ssvid, board.ssdid).FileText()}};
    case 27:
      return {{0xBA, testkit::FcBoardConfigFile({4, 0, 0}, ssvid, board.ssdid).Bytes(0x2000, 0xFF), "CKFFBC.dat",
               testkit::FcBoardConfigFile({4, 1, 0}, ssvid, board.ssdid).FileText()}};
    default:
      return {};
  }
}

// Adds the board configuration regions to the board's description (in place
// of a region the board already has) and writes their factory contents and
// the payload files.
void AddBoardConfigurations(const std::filesystem::path& dir, const DemoBoard& demo, nlohmann::json& board) {
  for (const DemoBoardConfig& config : BoardConfigurations(demo)) {
    char file[64];
    std::snprintf(file, sizeof file, "factory/%s-0x%04X.bin", demo.name, config.region);
    testkit::WriteFile((dir / file).string(), config.factory);
    nlohmann::json& regions = board["regions"];
    for (auto region = regions.begin(); region != regions.end(); ++region) {
      if (std::stoul((*region)["region"].get<std::string>(), nullptr, 0) != config.region) continue;
      regions.erase(region);
      break;
    }
    regions.push_back({{"region", std::to_string(config.region)}, {"size", config.factory.size()}, {"file", file}});
    testkit::WritePayload(dir, kCorvaneVendorId, demo.ssdid, config.fileName, config.text);
  }
}

// Lays out a KFxx or KGxx board with both region sets and its ports, and
// writes its newer image (bare or in a PLDM package); returns its flash
// control line, whose multi-boot version is the image's, so the version its
// flash memo block records after the update decides.
std::string AddTwoSetBoard(const std::filesystem::path& dir, testkit::HostBuilder& host, const DemoBoard& demo,
                           uint32_t instance) {
  const testkit::MbiAdapterIds ids{testkit::DeviceIdForIspType(demo.ispType), kCorvaneVendorId, demo.ssdid};
  const std::string serial = std::string(demo.model) + "01";
  const TwoSetDemo& twoSet = *demo.twoSet;
  testkit::MbiSpec image;
  if (demo.ispType == 25) {
    testkit::AddTolanBoard(host, demo.name, ids,
                           {.instance = instance, .model = demo.model, .serial = serial,
                            .runningSet = twoSet.runningSet, .ports = demo.ports});
    image = testkit::TolanMbi(ids, 2);
  } else {
    testkit::AddRookBoard(host, demo.name, ids,
                          {.instance = instance, .model = demo.model, .serial = serial,
                           .runningSet = twoSet.runningSet, .ports = demo.ports});
    image = testkit::RookMbi(ids, 2);
  }
  const std::vector<uint8_t> mbi = testkit::BuildMbi(image);
  const std::string file = std::string("images/") + demo.name + (twoSet.pldm ? ".pldm" : ".mbi");
  testkit::WriteFile((dir / file).string(), twoSet.pldm ? testkit::PldmPackage(mbi) : mbi);
  char line[256];
  std::snprintf(line, sizeof line, "0x%04x,0x%04x,%s,0.00,0.00,0.00,0.00.00,%s,%d.%02d.%02d\n", demo.ssdid,
                kCorvaneVendorId, demo.name, file.c_str(), image.imageVersion.major, image.imageVersion.minor,
                image.imageVersion.subminor);
  return line;
}

int Demo(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "images");
  std::filesystem::create_directories(dir / "factory");
  testkit::HostBuilder host(dir);
  std::string adapters = "# SSDID,SSVID,ISP,Description,Supported\n";
  std::string control = "# SSDID,SSVID,Description,BIOS,EFI,FCode,Firmware,Image,MBI\n";
  uint32_t instance = 0;
  for (const DemoBoard& demo : DemoBoards()) {
    if (demo.twoSet) {
      control += AddTwoSetBoard(dir, host, demo, instance);
    } else {
      host.AddBoard(demo.name).Regions(demo.regions).Ports(demo.ispType, demo.ports, instance);
    }
    const uint16_t deviceId = testkit::DeviceIdForIspType(demo.ispType);
    char line[256];
    std::snprintf(line, sizeof line, "0x%04X,0x%04X,ISP%04X,%s,TRUE\n", demo.ssdid, kCorvaneVendorId, deviceId,
                  demo.description);
    adapters += line;
    if (demo.update) {
      control += FlashControlLine(demo);
      testkit::WriteFile((dir / "images" / (std::string(demo.name) + ".bin")).string(), UpdateImage(demo));
    }
    instance += static_cast<uint32_t>(demo.ports);
  }
  // What the builders do not set: the board ids on every port (chip and NVRAM
  // alike), the models, the factory flash contents, the newer boards' extras.
  nlohmann::json description = host.Json();
  for (std::size_t b = 0; b < DemoBoards().size(); ++b) {
    const DemoBoard& demo = DemoBoards()[b];
    nlohmann::json& board = description["boards"][b];
    for (auto& port : board["ports"]) {
      char id[8];
      std::snprintf(id, sizeof id, "0x%04X", demo.ssdid);
      port["ssdid"] = id;
      if (demo.model != nullptr) port["model"] = demo.model;
      if (demo.twoSet) {
        port["flashUpdateCapabilities"] = demo.twoSet->capability;
        port["lockdown"] = {{"disableFlags", 0}, {"support", 7}};
      }
    }
    AddBoardConfigurations(dir, demo, board);
    if (!demo.update) continue;
    for (const auto& [number, bytes] : FactoryContents(demo)) {
      char file[64];
      std::snprintf(file, sizeof file, "factory/%s-0x%04X.bin", demo.name, number);
      testkit::WriteFile((dir / file).string(), bytes);
      for (auto& region : board["regions"]) {
        if (std::stoul(region["region"].get<std::string>(), nullptr, 0) != number) continue;
        region.erase("fill");
        region["file"] = file;
      }
    }
  }
  cvsdm::AddCnaDemoBoards(dir, description, adapters, control, instance);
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

int Status(const std::filesystem::path& dir, const std::optional<std::string>& board) {
  cvsdm::Simulator sim(dir);
  if (!sim.LoadError().empty()) {
    std::fprintf(stderr, "%s\n", sim.LoadError().c_str());
    return 1;
  }
  const std::optional<std::string> report = cvsdm::StatusReport(sim, board);
  if (!report) {
    std::fprintf(stderr, "cvsdm-sim: no board named %s\n", board->c_str());
    return 1;
  }
  std::fputs(report->c_str(), stdout);
  return 0;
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
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "status") == 0) {
    return Status(argv[2], argc == 4 ? std::optional<std::string>(argv[3]) : std::nullopt);
  }
  std::fprintf(stderr,
               "usage: cvsdm-sim demo DIR    write a demo host and site files into DIR\n"
               "       cvsdm-sim check DIR   check the host description DIR/host.json\n"
               "       cvsdm-sim status DIR [BOARD]   image sets, memo blocks and VPD versions\n");
  return 2;
}
