// Which region set a KFxx or KGxx board boots: its image status records are
// read with the program's own format code, from the bytes in flash. The set
// it runs changes only when it boots: at a resetting write, at an online
// activation and when power comes back after a cut.
#include <fstream>

#include <nlohmann/json.hpp>

#include "formats/chip_table.h"
#include "formats/image_status_record.h"
#include "simulator.h"

namespace cvsdm {
namespace {

constexpr const char* kRunningSetFile = "running-set.json";

Simulator::Selectors SelectorsOf(const imagestatus::FlashActiveRegionInfo& info) {
  return {info.activeRegion, info.activeFcBoardConfig, info.activeNvramVpd, info.activeNpiv01, info.activeNpiv23};
}

}  // namespace

int Simulator::BoardIspType(std::size_t board) const {
  for (const PortSpec& port : host_.ports) {
    if (port.board == board) return inventory::GetIspType(sdm::Le16<sdm::chip::kDeviceId>(port.chip));
  }
  return -1;
}

std::optional<std::vector<uint8_t>> Simulator::RegionContents(std::size_t board, uint32_t region) {
  const RegionSpec* spec = host_.boards[board].FindRegion(region);
  if (spec == nullptr || spec->window) return std::nullopt;
  return Region(board, *spec);
}

std::optional<Simulator::Selectors> Simulator::SelectedSelectors(std::size_t board) {
  const int ispType = BoardIspType(board);
  if (ispType != inventory::kIspTypeKFxx && ispType != inventory::kIspTypeKGxx) return std::nullopt;
  const auto primary = RegionContents(board, imagestatus::kRegionPrimaryImageStatus);
  const auto secondary = RegionContents(board, imagestatus::kRegionSecondaryImageStatus);
  if (!primary || !secondary) return std::nullopt;
  const auto auxPrimary = RegionContents(board, imagestatus::kRegionPrimaryAuxImageStatus).value_or(std::vector<uint8_t>{});
  const auto auxSecondary =
      RegionContents(board, imagestatus::kRegionSecondaryAuxImageStatus).value_or(std::vector<uint8_t>{});
  // With no valid image status record the driver cannot name a set: it answers 0s.
  const std::optional<uint32_t> signature = imagestatus::ImageStatusSignatureFor(ispType);
  if (!imagestatus::ReadStatusRecord(*primary, signature).valid &&
      !imagestatus::ReadStatusRecord(*secondary, signature).valid) {
    return Selectors{};
  }
  return SelectorsOf(imagestatus::SelectActiveRegions(ispType, *primary, *secondary, auxPrimary, auxSecondary));
}

std::filesystem::path Simulator::RunningSetFile(std::size_t board) const {
  return hostDir_ / kFlashDirectory / host_.boards[board].name / kRunningSetFile;
}

std::optional<Simulator::Selectors> Simulator::RunningSelectors(std::size_t board) {
  if (const auto cached = running_.find(board); cached != running_.end()) return cached->second;
  const std::optional<Selectors> selected = SelectedSelectors(board);
  if (!selected) return std::nullopt;
  std::ifstream in(RunningSetFile(board), std::ios::binary);
  const nlohmann::json stored = nlohmann::json::parse(in, nullptr, false);
  if (stored.is_object() && stored.contains("selectors") && stored["selectors"].is_array() &&
      stored["selectors"].size() == 5) {
    Selectors selectors{};
    for (std::size_t i = 0; i < selectors.size(); ++i) selectors[i] = stored["selectors"][i].get<uint8_t>();
    running_[board] = selectors;
    return selectors;
  }
  // First use of the board: it runs what its records select.
  Reboot(board);
  return running_.at(board);
}

void Simulator::Reboot(std::size_t board) {
  const std::optional<Selectors> selected = SelectedSelectors(board);
  if (!selected || hostDir_.empty()) return;
  running_[board] = *selected;
  std::filesystem::create_directories(RunningSetFile(board).parent_path());
  std::ofstream(RunningSetFile(board), std::ios::binary | std::ios::trunc)
      << nlohmann::json{{"selectors", *selected}}.dump() << '\n';
}

}  // namespace cvsdm
