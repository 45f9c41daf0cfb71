// The simulated host as described by <host dir>/host.json: boards with their
// flash regions, ports with the records the library answers, library-wide
// answers, fault injection and the power cut. docs/host-description.md is the
// reference of the format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdm/sdm_api.h"

namespace cvsdm {

constexpr const char* kHostDescriptionFile = "host.json";
constexpr const char* kJournalFile = "journal.jsonl";
constexpr const char* kFlashDirectory = "flash";
constexpr const char* kHostVariable = "CVSDM_SIM_HOST";
// Exit status of a process ended by the declared power cut.
constexpr int kPowerCutExitStatus = 99;

struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where a region's contents come from before the region was ever written.
struct RegionSource {
  std::vector<uint8_t> pattern{0xFF};      // repeated over the region
  std::optional<std::filesystem::path> file;  // then padded with the pattern
};

struct RegionSpec {
  uint32_t number = 0;
  uint32_t size = 0;
  uint32_t offset = 0;  // in the flash address space of SDGetOptionRomOffset
  uint32_t layoutSize = 0;  // what SDGetOptionRomLayout reports; the size unless declared
  // A window has no storage of its own: reads and writes of it go to the flash
  // address space [offset, offset + size), that is to the stored regions there.
  bool window = false;
  RegionSource source;
};

struct TargetSpec {
  sdm::DiscTargetPropertyRecord record{};
  std::array<uint8_t, 8> wwnn{};
  std::array<uint8_t, 8> wwpn{};
  std::array<uint8_t, 3> portId{};
  std::string vendor;
  std::string product;
  struct Lun {
    uint64_t number = 0;
    uint64_t blocks = 0;
    uint32_t blockSize = 512;
  };
  std::vector<Lun> luns;
};

struct PortSpec {
  uint32_t instance = 0;
  std::size_t board = 0;  // index into HostSpec::boards
  sdm::ChipPropertyRecord chip{};
  sdm::DriverPropertyRecord driver{};
  sdm::NodePropertyRecord node{};
  sdm::PortPropertyRecord port{};
  sdm::StatisticsRecord statistics{};
  uint32_t beacon = 0;
  sdm::NvramImage nvram1{};
  sdm::NvramImage nvram2{};
  std::optional<std::vector<uint8_t>> vpd;
  // The board region SDGetVpd answers from while it holds a VPD image (else
  // the described `vpd`); absent: the described `vpd` as it stands.
  std::optional<uint32_t> vpdRegion;
  std::optional<sdm::LockdownRecord> lockdown;
  sdm::Status lockdownStatus = sdm::kStatusSuccess;
  std::optional<uint32_t> flashUpdateCapability;
  std::optional<std::string> nvmeHostNqn;
  uint32_t featureFlags = 0;
  std::vector<sdm::Status> activationAnswers{sdm::kStatusSuccess};
  std::vector<TargetSpec> targets;

  // Region writes are refused with 0x20000113 while firmware update lockdown is on.
  bool WritesLockedDown() const;
};

struct BoardSpec {
  std::string name;
  std::vector<RegionSpec> regions;
  sdm::Status resetStatus = sdm::kStatusWaitingForIspReset;
  uint32_t resetCalls = 0;  // calls answered resetStatus after a resetting write
  std::optional<sdm::Status> activeRegionsStatus;  // absent: not supported
  std::array<uint8_t, 5> activeRegions{};
  bool sessionHeldElsewhere = false;

  const RegionSpec* FindRegion(uint32_t number) const;
  // The end of the flash address space: the end of the last stored region.
  uint64_t FlashExtent() const;
};

struct FaultSpec {
  std::string call;
  sdm::Status status = 0;
  std::optional<uint32_t> instance;
  std::optional<uint32_t> region;
  uint32_t from = 1;                 // first matching call (1-based) that fails
  std::optional<uint32_t> times;     // how many matching calls fail; absent: all from `from` on
  bool perform = false;              // carry the call out, then answer the status
  // Hold the call until this file (in the host directory) exists, then carry
  // it out as usual: lets a test act while a call is under way.
  std::optional<std::string> holdUntil;
  // The k-th flash write of the run (counted as `powerCut` counts them),
  // whatever entry point makes it; `call` is then not needed.
  std::optional<uint32_t> write;
  // Store different bytes than given (this byte of the write inverted), or
  // only the first bytes of the write (a torn write).
  std::optional<uint32_t> corruptByte;
  std::optional<uint32_t> tornAfter;
  bool keepAnswer = false;  // no `status` given: the call answers as it would

  bool ChangesStoredBytes() const { return corruptByte.has_value() || tornAfter.has_value(); }
};

struct HostSpec {
  std::string version = "1.28.6.122";
  std::map<sdm::Status, std::string> errorTexts;
  std::vector<BoardSpec> boards;
  std::vector<PortSpec> ports;  // ascending instance
  std::vector<FaultSpec> faults;
  std::optional<uint32_t> powerCutAfterWrites;
  // "YYYY-MM-DDTHH:MM:SS": the local time the program stamps into flash.
  std::optional<std::string> clock;

  const PortSpec* FindPort(uint32_t instance) const;
};

// Reads and checks <hostDir>/host.json; a missing file is an empty host.
// Throws HostError naming the offending item.
HostSpec LoadHost(const std::filesystem::path& hostDir);

// The same from a JSON text (relative file names resolve against hostDir).
HostSpec ParseHost(const std::string& jsonText, const std::filesystem::path& hostDir);

// The whole file; nullopt when it cannot be read.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path);

// The entry point names the faults may name.
bool IsEntryPointName(const std::string& name);

}  // namespace cvsdm
