/*
 * Lays out simulated boards that keep two sets of component regions. For each pair of region
 * numbers, the set named by runningSet receives the matching component of the version-1 image from
 * RookMbi or TolanMbi, looked up by its set-1 number. The other set is declared with only a size
 * and the default fill. Board config, status and aux records follow, and caller bytes replace the
 * defaults when non-empty. AddTwoSetPorts then adds the ports and returns the first.
 */
#include "testkit/two_set_board.h"

#include <algorithm>
#include <cstdio>

#include "testkit/image_status.h"

namespace testkit {
namespace {

constexpr uint32_t kBoardConfigSize = 0x2000;
constexpr uint32_t kRecordSize = 0x1000;

// The board's ports: PCI functions 0.. of one chip, WWPNs ending in
// `wwpnTag` and the instance. Returns the first.
PortBuilder& AddTwoSetPorts(BoardBuilder& board, const MbiAdapterIds& ids, uint32_t firstInstance, int ports,
                            const std::string& model, const std::string& serial, uint8_t wwpnTag) {
  PortBuilder* first = nullptr;
  // At least one port is added even when `ports` is 0 or negative.
  for (int i = 0; i < std::max(ports, 1); ++i) {
    const uint32_t instance = firstInstance + static_cast<uint32_t>(i);
    char wwpn[32];
    // Only the instance's low byte is used: tag 0x70 and instance 3 give 21:00:00:00:00:00:70:03.
    std::snprintf(wwpn, sizeof wwpn, "21:00:00:00:00:00:%02X:%02X", wwpnTag, instance & 0xFF);
    PortBuilder& port = board.AddPort(instance, ids.deviceId)
                            .SubsystemIds(ids.ssvid, ids.ssdid)
                            .NvramSubsystemIds(ids.ssvid, ids.ssdid)
                            .Model(model)
                            .Wwpn(wwpn)
                            .Set("flashUpdateCapabilities", 2)
                            .Vpd(BuildVpd("Board", {{"SN", serial}}));
    // A single port gets no PCI address or libraryPort.
    if (ports > 1) {
      port.Pci(static_cast<uint16_t>(firstInstance + 1), 0, static_cast<uint16_t>(i)).Set("libraryPort", i);
    }
    // The reference stays valid while more ports are added because BoardBuilder keeps its ports in
    // a deque.
    if (first == nullptr) first = &port;
  }
  return *first;
}

}  // namespace

const std::vector<TwoSetRegionPair>& RookComponentRegions() {
  // Entries are set-1 region, set-2 region and size, built once and returned by reference for the
  // program's lifetime.
  static const std::vector<TwoSetRegionPair> regions = {
      {0x9E, 0x9F, 0x1000},   {0x07, 0x09, 0x10000},  {0x11, 0x0A, 0x10000}, {0xD2, 0x105, 0x1000},
      {0xD1, 0xF1, 0x1000},   {0xCF, 0x106, 0x1000},  {0x13, 0x107, 0x1000}, {0x101, 0x108, 0x1000},
      {0xD3, 0xF0, 0x1000},   {0x102, 0x109, 0x1000}, {0x103, 0x10A, 0x1000}, {0x01, 0x02, 0x1000},
  };
  return regions;
}

PortBuilder& AddRookBoard(HostBuilder& host, const std::string& name, const MbiAdapterIds& ids,
                          const RookBoardOptions& options) {
  BoardBuilder& board = host.AddBoard(name);
  const MbiSpec old = RookMbi(ids, 1);
  for (const TwoSetRegionPair& pair : RookComponentRegions()) {
    // Contents are always looked up by the set-1 number, even when they are stored into the set-2
    // region.
    const auto& component = old.components[ComponentIndex(old, static_cast<uint16_t>(pair.set1))].bytes;
    const bool set2 = options.runningSet == 2;
    AddRegionWithContents(host, board, set2 ? pair.set2 : pair.set1, pair.size, component);
    // The idle set gets only a layout, with fill 0xFF and no offset.
    board.Regions({{set2 ? pair.set1 : pair.set2, pair.size}});
  }
  // copy2 chooses which board config region (0xBA or 0x10B) holds the bytes; the other is declared
  // blank, like 0xDF and 0x124.
  const bool copy2 = options.boardConfigInForce == 2;
  const auto& boardConfig =
      options.boardConfig.empty() ? old.components[ComponentIndex(old, 0xBA)].bytes : options.boardConfig;
  AddRegionWithContents(host, board, copy2 ? 0x10B : 0xBA, kBoardConfigSize, boardConfig);
  board.Regions({{copy2 ? 0xBAu : 0x10Bu, kBoardConfigSize}, {0xDF, kRecordSize}, {0x124, kRecordSize}});
  // Unlike on the Tolan board, the default status records ignore runningSet: the primary is active
  // with generation 4 either way.
  AddRegionWithContents(host, board, 0x95, kRecordSize,
                        options.primaryStatus.empty()
                            ? StatusRegion(StatusRecordSpec{.mask = 1, .generation = 4}, kRecordSize)
                            : options.primaryStatus);
  AddRegionWithContents(host, board, 0x96, kRecordSize,
                        options.secondaryStatus.empty()
                            ? StatusRegion(StatusRecordSpec{.mask = 0, .generation = 3}, kRecordSize)
                            : options.secondaryStatus);
  // The active aux record's bit 0 puts FC board config copy 2 in force.
  const StatusRecordSpec active{
      .mask = 1, .generation = 2, .signature = kAuxStatusSignature, .bitmap = static_cast<uint8_t>(copy2 ? 1 : 0)};
  const StatusRecordSpec inactive{.mask = 0, .generation = 1, .signature = kAuxStatusSignature};
  // The active aux record has the higher generation, 2 against 1.
  AddRegionWithContents(host, board, 0x125, kRecordSize, StatusRegion(active, kRecordSize));
  AddRegionWithContents(host, board, 0x126, kRecordSize, StatusRegion(inactive, kRecordSize));
  return AddTwoSetPorts(board, ids, options.instance, options.ports, options.model, options.serial, 0x70);
}

const std::vector<TwoSetRegionPair>& TolanComponentRegions() {
  static const std::vector<TwoSetRegionPair> regions = {
      {0x9E, 0x9F, 0x1000}, {0x07, 0x09, 0x10000}, {0xE1, 0xE5, 0x1000}, {0x66, 0x67, 0x1000}, {0x01, 0x02, 0x1000},
  };
  return regions;
}

const std::vector<TwoSetRegionPair>& TolanSharedRegions() {
  // set1 equals set2 here, so each region exists once and gets the old image's bytes whichever set
  // runs.
  static const std::vector<TwoSetRegionPair> regions = {{0xD3, 0xD3, 0x1000}, {0xD1, 0xD1, 0x1000}};
  return regions;
}

PortBuilder& AddTolanBoard(HostBuilder& host, const std::string& name, const MbiAdapterIds& ids,
                           const TolanBoardOptions& options) {
  BoardBuilder& board = host.AddBoard(name);
  const MbiSpec old = TolanMbi(ids, 1);
  // Returns a reference into `old`, which lives until the function returns.
  const auto oldComponent = [&](uint32_t region) -> const std::vector<uint8_t>& {
    return old.components[ComponentIndex(old, static_cast<uint16_t>(region))].bytes;
  };
  const bool set2 = options.runningSet == 2;
  for (const TwoSetRegionPair& pair : TolanComponentRegions()) {
    AddRegionWithContents(host, board, set2 ? pair.set2 : pair.set1, pair.size, oldComponent(pair.set1));
    board.Regions({{set2 ? pair.set1 : pair.set2, pair.size}});
  }
  for (const TwoSetRegionPair& pair : TolanSharedRegions()) {
    AddRegionWithContents(host, board, pair.set1, pair.size, oldComponent(pair.set1));
  }
  // The same VPD bytes go into both 0x14 and 0x16.
  if (options.vpd) {
    const std::vector<uint8_t> vpd = BuildVpdSections(
        "FC Board", {{"SN", options.serial}, {"V1", "01.00"}, {"V3", "09.01.02"}, {"V4", "01.00"}, {"V5", "01.00"},
                     {"VV", "FFV05.01.01"}},
        {}, 0x200);
    AddRegionWithContents(host, board, 0x14, 0x400, vpd);
    AddRegionWithContents(host, board, 0x16, 0x400, vpd);
  }
  AddRegionWithContents(host, board, 0xDF, kRecordSize, MemoBlockRegion({}, kRecordSize));
  // The record of the set running is active; the primary has generation 4, the secondary 3.
  const auto record = [&](bool active, uint16_t generation, const std::vector<uint8_t>& given) {
    // Given bytes are used unchanged, whatever their mask and generation.
    if (!given.empty()) return given;
    const StatusRecordSpec spec{
        .mask = static_cast<uint8_t>(active ? 1 : 0), .generation = generation, .signature = kTolanStatusSignature};
    return StatusRegion(spec, kRecordSize);
  };
  // With set 1 running, the primary 0x95 is active; with set 2 running, the secondary 0x96 is.
  AddRegionWithContents(host, board, 0x95, kRecordSize, record(!set2, 4, options.primaryStatus));
  AddRegionWithContents(host, board, 0x96, kRecordSize, record(set2, 3, options.secondaryStatus));
  return AddTwoSetPorts(board, ids, options.instance, options.ports, options.model, options.serial, 0x60);
}

}  // namespace testkit
