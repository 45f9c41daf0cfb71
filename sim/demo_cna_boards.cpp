/*
 * Adds three converged network adapters and one KExx board to the demo host's JSON description,
 * along with their adapter list lines, flash control lines, images and factory flash files.
 * AddCnaDemoBoards walks the static CnaDemoBoards table. For each row, CnaBoard writes the VPD and
 * memo block region files and builds a one-port board, and the row's `image` callback builds the
 * MbiSpec serialised into images/NAME.mbi. KeBoard then writes the descriptor region and a
 * two-port board. The shared `instance` counter moves one past each CNA board and two past the
 * KExx board.
 */
#include "demo_cna_boards.h"

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "testkit/image_status.h"
#include "testkit/mbi.h"
#include "testkit/pci_rom.h"
#include "testkit/sim_host.h"

namespace cvsdm {
namespace {

// Also written out as the literal "0x1d6a" in each flash control line, so changing this constant
// does not change those lines.
constexpr uint16_t kVendorId = 0x1D6A;
// Every number in a row's `regions` is laid out with this one size, 256 KB, whatever the region.
constexpr uint32_t kComponentRegionSize = 0x40000;
constexpr uint32_t kVpdRegionSize = 0x400;
// The descriptor region is 4 MB, and its table starts 0x10000 (64 KB) before the region's end:
// 0x400000 - 0x3F0000.
constexpr uint32_t kFdtRegion = 0x1A;
constexpr uint32_t kFdtRegionSize = 0x400000;
constexpr std::size_t kFdtTable = 0x3F0000;

// One row per CNA board: `regions` are declared by number and size only, each of `vpdRegions` gets
// its own file holding the same VPD bytes, and `memoBlock` adds region 0xDF.
struct CnaDemoBoard {
  const char* name;
  const char* model;
  const char* description;
  uint16_t deviceId;
  uint16_t ssdid;
  // Set on the port; the same value is passed to the board's MBI builder (0x58, 0x10), and the
  // first-generation row uses 0.
  uint16_t chipRevision;
  std::vector<uint32_t> regions;     // written from the image
  std::vector<uint32_t> vpdRegions;  // holding VPD of an older multi-boot version
  bool memoBlock;
  std::function<testkit::MbiSpec(const testkit::MbiAdapterIds&)> image;
};

// Built once on first call and returned by reference for the life of the process.
const std::vector<CnaDemoBoard>& CnaDemoBoards() {
  static const std::vector<CnaDemoBoard> boards = {
      {"nb2612", "NB2612", "Corvane NB2612 10Gb CNA", 0xD011, 0x0231, 0,
       {0x2E, 0x41, 0x45, 0x40, 0x07, 0x01}, {0x14, 0x16, 0x2C, 0x2D}, false,
       [](const testkit::MbiAdapterIds& ids) { return testkit::FirstGenerationMbi(ids); }},
      {"nc2612", "NC2612", "Corvane NC2612 10Gb CNA", 0xD013, 0x0243, 0x58,
       {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x97}, {0x81}, false,
       [](const testkit::MbiAdapterIds& ids) { return testkit::OrinMbi(ids, 0x58); }},
      {"nd2612", "ND2612", "Corvane ND2612 16Gb CNA", 0xD016, 0x0251, 0x10,
       {0x07, 0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xA4, 0x01, 0x97}, {0x81, 0x14, 0x16}, true,
       [](const testkit::MbiAdapterIds& ids) { return testkit::NessaMbi(ids, 0x10); }},
  };
  return boards;
}

// Relative to the host directory and stored as-is in the description, e.g. nd2612, region 0x81
// gives "factory/nd2612-0x0081.bin".
std::string RegionFile(const char* board, uint32_t region) {
  char file[64];
  std::snprintf(file, sizeof file, "factory/%s-0x%04X.bin", board, region);
  return file;
}

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

void AddAdapterLine(std::string& adapters, uint16_t ssdid, uint16_t deviceId, const char* description) {
  char line[256];
  std::snprintf(line, sizeof line, "0x%04X,0x%04X,ISP%04X,%s,TRUE\n", ssdid, kVendorId, deviceId, description);
  adapters += line;
}

nlohmann::json CnaBoard(const std::filesystem::path& dir, const CnaDemoBoard& demo, uint32_t instance) {
  testkit::BoardBuilder board(demo.name);
  std::vector<testkit::RegionLayout> regions;
  for (uint32_t region : demo.regions) regions.push_back({region, kComponentRegionSize});
  board.Regions(regions);
  const std::string serial = std::string(demo.model) + "S0001";
  // The values carry 3.01.00 (RM "030100"), older than the 3.20.05 that the flash control lines
  // name.
  std::vector<std::pair<std::string, std::string>> fields = {{"SN", serial}, {"V1", "01.00"}, {"V3", "01.00.00"},
                                                             {"V4", "01.00"}, {"V5", "01.00"}, {"RM", "030100"}};
  // Only the first-generation device 0xD011 (nb2612) goes without the VV field.
  if (demo.deviceId != 0xD011) fields.emplace_back("VV", "FFV03.01.00");
  // The same bytes feed every VPD region file and the port's Vpd.
  const std::vector<uint8_t> vpd = testkit::BuildVpdSections(demo.description, fields, {}, 0x200);
  for (uint32_t region : demo.vpdRegions) {
    testkit::WriteFile((dir / RegionFile(demo.name, region)).string(), vpd);
    board.RegionFromFile(region, kVpdRegionSize, RegionFile(demo.name, region));
  }
  if (demo.memoBlock) {
    testkit::WriteFile((dir / RegionFile(demo.name, 0xDF)).string(), testkit::MemoBlockRegion({}, 0x1000));
    board.RegionFromFile(0xDF, 0x1000, RegionFile(demo.name, 0xDF));
  }
  // Puts the SSDID's low byte in the sixth octet, e.g. 0x0231 gives "21:00:00:0e:1e:31:00:01"; the
  // three rows differ there (0x31, 0x43, 0x51).
  char wwpn[32];
  std::snprintf(wwpn, sizeof wwpn, "21:00:00:0e:1e:%02x:00:01", demo.ssdid & 0xFF);
  board.AddPort(instance, demo.deviceId)
      .Pci(static_cast<uint16_t>(instance + 1), 0, 0)
      .SubsystemIds(kVendorId, demo.ssdid)
      .NvramSubsystemIds(kVendorId, demo.ssdid)
      .Model(demo.model)
      .Wwpn(wwpn)
      .Set("chipRevision", demo.chipRevision)
      .Vpd(vpd);
  return board.Json();
}

// A KExx board whose flash descriptor table (region 0x1A, at 0x3F0000) names
// the one flash part /fdt patches, with erase codes still to be set.
nlohmann::json KeBoard(const std::filesystem::path& dir, uint32_t instance) {
  std::vector<uint8_t> region(kFdtRegionSize, 0xFF);
  // Fills the table's first 64 bytes with their own offsets, so every byte not overwritten below
  // has a known value.
  for (std::size_t i = 0; i < 0x40; ++i) region[kFdtTable + i] = static_cast<uint8_t>(i);
  const uint8_t part[] = {0xEF, 0x00, 0x18, 0x40};
  // The four bytes land at table offsets 0x1C to 0x1F; offset 0x20 keeps its pattern value.
  std::copy(std::begin(part), std::end(part), region.begin() + kFdtTable + 0x1C);
  region[kFdtTable + 0x21] = 0x52;
  region[kFdtTable + 0x22] = 0x60;
  testkit::WriteFile((dir / RegionFile("ke2620", kFdtRegion)).string(), region);
  testkit::BoardBuilder board("ke2620");
  board.RegionFromFile(kFdtRegion, kFdtRegionSize, RegionFile("ke2620", kFdtRegion));
  // ISP type 24 with two ports, at `instance` and `instance + 1`; the caller's `instance += 2`
  // depends on that count.
  board.Ports(24, 2, instance);
  nlohmann::json json = board.Json();
  // Must match the 0x0274 in its adapter line; this board gets no flash control line.
  for (auto& port : json["ports"]) port["ssdid"] = Hex4(0x0274);
  return json;
}

}  // namespace

// nlohmann::json turns a null "boards" into an array on push_back but throws on any other
// non-array value.
void AddCnaDemoBoards(const std::filesystem::path& dir, nlohmann::json& description, std::string& adapters,
                      std::string& control, uint32_t& instance) {
  for (const CnaDemoBoard& demo : CnaDemoBoards()) {
    // The post-increment hands the board the current instance and moves past its single port.
    description["boards"].push_back(CnaBoard(dir, demo, instance++));
    AddAdapterLine(adapters, demo.ssdid, demo.deviceId, demo.description);
    const std::string image = std::string("images/") + demo.name + ".mbi";
    testkit::WriteFile((dir / image).string(),
                       testkit::BuildMbi(demo.image({demo.deviceId, kVendorId, demo.ssdid})));
    // The images hold multi-boot image 3.20.05; the boards' VPD says 3.01.00.
    control += Hex4(demo.ssdid) + ",0x1d6a," + demo.name + ",0.00,0.00,0.00,0.00.00," + image + ",3.20.05\n";
  }
  description["boards"].push_back(KeBoard(dir, instance));
  AddAdapterLine(adapters, 0x0274, testkit::DeviceIdForIspType(24), "Corvane KE2620 32Gb Dual Port FC HBA");
  instance += 2;
}

}  // namespace cvsdm
