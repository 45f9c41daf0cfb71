// One run of the simulated SDM library over one host directory: open devices,
// flash sessions, reset and fault counters live as long as the object (a
// process, for the shared library); flash contents live in the host directory.
// Every method is the entry point of the same name; the shared library's
// exports forward to one process-wide instance.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host_description.h"

namespace cvsdm {

class Simulator {
 public:
  // An empty path is a host without adapters and without a journal.
  explicit Simulator(std::filesystem::path hostDir);

  // Empty when the host description loaded; else why not (every call then
  // answers kStatusHostDescriptionInvalid).
  const std::string& LoadError() const { return loadError_; }

#define CVSDM_METHOD(name, ret, params) ret name params;
  KELVARA_SDM_ENTRY_POINTS(CVSDM_METHOD)
#undef CVSDM_METHOD

  // ---- The two region sets of KFxx and KGxx boards (image_set_model.cpp) ----
  // The five active-region selectors the board's status records select now,
  // and those it runs: what they selected at its last reset, activation or
  // power-up, kept in the host directory across runs. Nothing for a board
  // without both image status regions or not of those generations.
  using Selectors = std::array<uint8_t, 5>;
  std::optional<Selectors> SelectedSelectors(std::size_t board);
  std::optional<Selectors> RunningSelectors(std::size_t board);
  // A stored region's contents; nothing for a window or a region the board lacks.
  std::optional<std::vector<uint8_t>> RegionContents(std::size_t board, uint32_t region);
  // The ispType of the board's first port; -1 without ports.
  int BoardIspType(std::size_t board) const;
  const HostSpec& Host() const { return host_; }

 private:
  struct OpenDevice {
    uint32_t instance = 0;
    bool aenEnabled = false;
  };
  struct BoardState {
    uint32_t resetRemaining = 0;
    std::optional<uint32_t> session;
  };
  struct Call;
  enum class Access { None, Region, Reset };

  template <typename Body>
  sdm::Status Run(Call& call, std::optional<uint32_t> handle, Access access, Body&& body);
  const FaultSpec* MatchFault(const Call& call);
  void HoldUntil(const Call& call, const std::filesystem::path& release);
  void Journal(const Call& call, sdm::Status status);
  void WriteJournalLine(const nlohmann::json& line);

  const PortSpec& Port(uint32_t instance) const;
  const BoardSpec& BoardOf(const PortSpec& port) const { return host_.boards[port.board]; }
  std::vector<uint8_t>& Region(std::size_t board, const RegionSpec& region);
  // The board's flash address space: the stored regions at their offsets,
  // 0xFF between them. A write persists every region it touches; what falls
  // outside the stored regions is dropped.
  void ReadFlash(std::size_t board, uint64_t offset, std::span<uint8_t> out);
  void WriteFlash(std::size_t board, uint64_t offset, std::span<const uint8_t> bytes);
  std::filesystem::path RegionFile(std::size_t board, const RegionSpec& region) const;
  sdm::Status WriteRegion(Call& call, const PortSpec& port, const RegionSpec& region, const void* buffer, uint32_t size);
  void Persist(std::size_t board, const RegionSpec& region);
  void BeforeFlashWrite(Call& call);
  void AfterResettingWrite(const PortSpec& port);
  sdm::Status StoreWrite(Call& call, std::size_t board, uint64_t offset, std::span<const uint8_t> bytes);
  // The board boots: it runs what its records select from now on.
  void Reboot(std::size_t board);
  std::filesystem::path RunningSetFile(std::size_t board) const;
  // A flash update session stays open on the adapter until it is ended or
  // the power goes: it is kept here, so that the next process finds it.
  std::filesystem::path SessionFile(std::size_t board) const;
  const TargetSpec* FindTarget(const PortSpec& port, const uint8_t* wwpn) const;

  std::filesystem::path hostDir_;
  HostSpec host_;
  std::string loadError_;
  std::map<uint32_t, OpenDevice> handles_;
  uint32_t nextHandle_ = 0x00A10001;
  uint32_t nextSession_ = 0x5E550001;
  std::vector<BoardState> boards_;
  std::map<std::pair<std::size_t, uint32_t>, std::vector<uint8_t>> regions_;
  std::vector<uint32_t> faultMatches_;
  std::map<uint32_t, std::size_t> activationCalls_;  // by instance
  uint32_t flashWrites_ = 0;
  const FaultSpec* storeFault_ = nullptr;  // the fault of the call under way that changes what a write stores
  std::map<std::size_t, Selectors> running_;
  uint64_t sequence_ = 0;
  std::ofstream journal_;  // opened at the first line
  std::map<sdm::Status, std::string> errorTextCache_;
};

}  // namespace cvsdm
