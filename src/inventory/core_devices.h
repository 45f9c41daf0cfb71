// The HBA device record of an opened port and the core device list: every SDM
// device opened at start-up, in instance order.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "sdm/sdm_api.h"

namespace inventory {

// A target found at start-up, as the library describes it.
struct DiscoveredTarget {
  sdm::DiscTargetPropertyRecord property{};
  std::vector<uint64_t> luns;
  uint32_t targetType = 0;  // 12 marks an MSA2 array for the boot-configuration readers
};

using Wwn = std::array<uint8_t, 8>;

// The subsystem ids stored in a port's NVRAM image (SDGetVariableValue 127/128).
struct SubsystemIds {
  uint16_t ssvid = 0;
  uint16_t ssdid = 0;
};

// One per opened port; fields as the library reported them at start-up.
struct HBADeviceRecord {
  uint32_t deviceStatus = 0;
  uint32_t sdmHandle = 0;
  uint32_t instance = 0;
  sdm::ChipPropertyRecord chipProperty{};
  sdm::DriverPropertyRecord driverProperty{};
  sdm::NodePropertyRecord nodeProperty{};
  sdm::PortPropertyRecord portProperty{};
  sdm::StatisticsRecord statistics{};
  int32_t physicalPortNumber = 0;
  sdm::NvramImage nvram2{};
  sdm::NvramImage nvram1{};  // the image handed to SDGetVariableValue
  SubsystemIds nvramIds;     // read from nvram1 once, when the port is opened
  uint32_t recordFlags = 0;
  std::vector<DiscoveredTarget> targets;  // the target count is targets.size()
  uint32_t beaconState = 0;
  std::vector<Wwn> virtualPorts;  // at most kMaxVirtualPorts
  uint32_t qosType = 0;
  uint16_t qosValue = 0;

  static constexpr std::size_t kMaxVirtualPorts = 256;
  static constexpr uint32_t kFlagAenEnabled = 1u << 31;
  static constexpr uint32_t kFlagsClearedOnOpen = (1u << 26) | (1u << 27);

  Wwn WWNN() const;
  Wwn WWPN() const;
  std::array<uint8_t, 3> FcPortId() const;
  uint16_t PortKind() const;
  uint16_t DeviceId() const;
};

using CoreDeviceList = std::list<HBADeviceRecord>;

// Start-up step: opens SDM instances 0 to 255 into the core device list, with
// the retry rule for devices that are not ready (5 s sleeps). Returns 0; no
// failure stops the run (a port that cannot be opened is skipped).
int CoreOSSInitializeDevices();

// Shutdown step: closes every device of the core device list and clears it.
// Safe to call more than once and from the console control thread.
void CoreCloseAllDevices();

// The core device list; read-only while a command runs.
const CoreDeviceList& CoreDevices();

// The opened device of an SDM instance; null when none.
const HBADeviceRecord* FindCoreDevice(uint32_t instance);

// The subsystem ids of the port's NVRAM image 1 as the library reads them now.
// Discovery keeps them in `nvramIds`; an image read again needs them again.
SubsystemIds ReadNvramSubsystemIds(const HBADeviceRecord& port);

// Builds the record of one opened port (everything but the list membership).
HBADeviceRecord BuildHBADeviceRecord(uint32_t handle, uint32_t instance);

// A port the library failed to open or to describe at start-up (an open that
// failed for a reason other than "no device here", a failed property or NVRAM
// query). Discovery drops such a port or keeps it with blank fields, so it is
// never updated; each one is named in a Warning when it is found, and the
// update commands count it as failed. The first failure of an instance is kept.
struct DiscoveryFailure {
  uint32_t instance = 0;
  std::string call;
  sdm::Status status = 0;
  std::string text;  // the library's text for `status`
};
const std::vector<DiscoveryFailure>& DiscoveryFailures();
const DiscoveryFailure* FindDiscoveryFailure(uint32_t instance);

}  // namespace inventory
