// Builders for simulated hosts: a test describes the adapters it needs in a
// few lines, writes the host description into a directory, runs the program
// against it, then reads the journal and the flash back.
//
//   testkit::HostBuilder host(dir);
//   host.AddBoard("kd").Regions({{0x01, 0x40000}, {0x07, 0x20000}}).Ports(12, 2, 0);
//   host.AddFault({.call = "SDOpenDevice", .status = 0x20000071, .instance = 1, .times = 6});
//   host.Write();
//
// Every value can also be set by its host-description key (docs/host-description.md).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace testkit {

// A PCI device id of each ispType 0..27 (the first listed for that type).
uint16_t DeviceIdForIspType(int ispType);

// A PCI VPD image: identifier string, read-only section with the fields, then
// "RV" making the sum of every byte up to it zero, and the end tag.
std::vector<uint8_t> BuildVpd(const std::string& identifier,
                              const std::vector<std::pair<std::string, std::string>>& fields,
                              std::size_t size = 512);

std::string HexText(const std::vector<uint8_t>& bytes);

class PortBuilder {
 public:
  PortBuilder(uint32_t instance, uint16_t deviceId);
  PortBuilder& Set(const std::string& key, nlohmann::json value);
  PortBuilder& SubsystemIds(uint16_t ssvid, uint16_t ssdid);     // chip property
  PortBuilder& NvramSubsystemIds(uint16_t ssvid, uint16_t ssdid); // NVRAM image 1 (and 2)
  PortBuilder& Pci(uint16_t bus, uint16_t device, uint16_t function);
  PortBuilder& Wwnn(const std::string& wwn);
  PortBuilder& Wwpn(const std::string& wwn);
  PortBuilder& Model(const std::string& model);
  PortBuilder& SerialNumber(const std::string& serial);  // as the VPD "SN" field
  PortBuilder& Vpd(const std::vector<uint8_t>& vpd);
  const nlohmann::json& Json() const { return json_; }

 private:
  nlohmann::json json_;
};

struct RegionLayout {
  uint32_t number;
  uint32_t size;
  uint8_t fill = 0xFF;
  // In the flash address space; absent: after the previous region (0 for a window).
  std::optional<uint32_t> offset = std::nullopt;
  // No storage of its own: the flash address space [offset, offset + size).
  bool window = false;
};

class BoardBuilder {
 public:
  explicit BoardBuilder(std::string name);
  BoardBuilder& Set(const std::string& key, nlohmann::json value);
  BoardBuilder& Regions(const std::vector<RegionLayout>& regions);
  BoardBuilder& RegionFromFile(uint32_t number, uint32_t size, const std::string& file);
  BoardBuilder& Reset(uint32_t status, uint32_t calls);
  // `count` ports of one chip on PCI functions 0.., instances from `firstInstance`,
  // sharing a serial number made from the board name.
  BoardBuilder& Ports(int ispType, int count, uint32_t firstInstance);
  PortBuilder& AddPort(uint32_t instance, uint16_t deviceId);
  nlohmann::json Json() const;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  nlohmann::json json_;
  std::deque<PortBuilder> ports_;
};

// A fault of the host description; fill it with designated initializers.
struct Fault {
  std::string call = {};
  uint32_t status = 0;
  std::optional<uint32_t> instance = std::nullopt;
  std::optional<uint32_t> region = std::nullopt;
  uint32_t from = 1;
  std::optional<uint32_t> times = std::nullopt;
  bool perform = false;
  // Hold the matching call until this file appears in the host directory,
  // then carry it out as usual (the status is then ignored).
  std::optional<std::string> holdUntil = std::nullopt;
  // The k-th flash write of the run, whatever call makes it (`call` may then be empty).
  std::optional<uint32_t> write = std::nullopt;
  // The write stores this byte inverted, or only its first bytes; with
  // status 0 the call answers as it would.
  std::optional<uint32_t> corruptByte = std::nullopt;
  std::optional<uint32_t> tornAfter = std::nullopt;
};

class HostBuilder {
 public:
  explicit HostBuilder(std::filesystem::path dir);
  HostBuilder& Version(const std::string& version);
  HostBuilder& ErrorText(uint32_t status, const std::string& text);
  HostBuilder& AddFault(const Fault& fault);
  HostBuilder& PowerCutAfterWrites(uint32_t writes);
  // The local time the program stamps into flash: "YYYY-MM-DDTHH:MM:SS".
  HostBuilder& Clock(const std::string& localTime);
  BoardBuilder& AddBoard(const std::string& name);
  nlohmann::json Json() const;
  // Writes host.json into the directory (created when missing).
  void Write() const;
  // The same for a description edited by hand (start from Json()).
  static void WriteJson(const std::filesystem::path& dir, const nlohmann::json& description);
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  nlohmann::json library_ = nlohmann::json::object();
  nlohmann::json faults_ = nlohmann::json::array();
  std::optional<uint32_t> powerCut_;
  std::optional<std::string> clock_;
  std::deque<BoardBuilder> boards_;
};

// ---- Reading a host back -------------------------------------------------------

// One object per journal line, in call order; empty when there is no journal.
std::vector<nlohmann::json> ReadJournal(const std::filesystem::path& hostDir);
// Calls of `call` (of one instance when given).
std::vector<nlohmann::json> JournalCalls(const std::vector<nlohmann::json>& journal, const std::string& call,
                                         std::optional<uint32_t> instance = std::nullopt);
void ClearJournal(const std::filesystem::path& hostDir);
// The flash contents of a region as stored in the host directory (empty when
// the region was never used).
std::vector<uint8_t> ReadRegion(const std::filesystem::path& hostDir, const std::string& board, uint32_t region);

}  // namespace testkit
