// What the end-to-end tests of the two-set updates share: a simulated host
// with one two-set board, an update run through "/b 0", the flash writes it
// made, the set the board boots, and a fresh host for each case of a matrix.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "testkit/sim_host.h"
#include "testkit/two_set_board.h"

namespace e2e {

class TwoSetUpdateTest : public ::testing::TestWithParam<Build> {
 protected:
  using Bytes = std::vector<uint8_t>;

  // `board` names the simulated board; `supported` is the supported
  // adapters file.
  TwoSetUpdateTest(std::string board, std::string supported)
      : board_(std::move(board)), supported_(std::move(supported)) {}

  void SetUp() override { WriteFile(dir_ / "adapters.properties", supported_); }

  void WriteImage(const Bytes& bytes, const std::string& name) { testkit::WriteFile((dir_ / name).string(), bytes); }

  Outcome RunUpdate(const std::string& image) {
    host_.Write();
    return RunAgain(image);
  }
  // The same host description as it stands, without the power cut.
  Outcome RunWithoutCut(const std::string& image) {
    nlohmann::json description = host_.Json();
    description.erase("powerCut");
    testkit::HostBuilder::WriteJson(dir_, description);
    return RunAgain(image);
  }
  Outcome RunAgain(const std::string& image) {
    testkit::ClearJournal(dir_);
    return e2e::Run(GetParam(), Invocation{{"/b", "0", image}, dir_, {{"CVSDM_SIM_HOST", dir_.string()}}});
  }

  std::vector<nlohmann::json> Calls(const std::string& prefix) {
    std::vector<nlohmann::json> calls;
    for (const auto& call : testkit::ReadJournal(dir_)) {
      if (call["call"].get<std::string>().rfind(prefix, 0) == 0) calls.push_back(call);
    }
    return calls;
  }
  std::vector<nlohmann::json> Writes() { return Calls("SDUpdateOptionRom"); }
  std::vector<uint32_t> WrittenRegions() {
    std::vector<uint32_t> regions;
    for (const auto& write : Writes()) regions.push_back(write["region"].get<uint32_t>());
    return regions;
  }

  Outcome SimStatus() { return RunTool(GetParam(), "cvsdm-sim", {"status", dir_.string(), board_}, dir_); }

  // The set the board boots now (0 when it boots none).
  int BootedSet() {
    const Outcome status = SimStatus();
    if (status.out.find("  boots: set 2") != std::string::npos) return 2;
    if (status.out.find("  boots: set 1") != std::string::npos) return 1;
    return 0;
  }

  // The regions of `set` among `pairs`, as the flash holds them now (keyed by
  // the set-1 region).
  std::map<uint32_t, Bytes> SetContents(const std::vector<testkit::TwoSetRegionPair>& pairs, uint8_t set) {
    std::map<uint32_t, Bytes> contents;
    for (const testkit::TwoSetRegionPair& pair : pairs) {
      contents[pair.set1] = testkit::ReadRegion(dir_, board_, set == 1 ? pair.set1 : pair.set2);
    }
    return contents;
  }

  // A new host in a directory of its own, never one used before in this test
  // (a program of an earlier case may still be letting go of its files).
  void StartOver() {
    dir_ = base_ / ("case-" + std::to_string(++cases_));
    std::filesystem::create_directories(dir_);
    host_ = testkit::HostBuilder(dir_);
    SetUp();
  }

  std::string board_;
  std::string supported_;
  std::filesystem::path base_ = FreshTestDirectory();
  int cases_ = 0;
  std::filesystem::path dir_ = base_;
  testkit::HostBuilder host_{dir_};
};

}  // namespace e2e
