// The adapter information displays: the adapter list of /l, the general
// information of /i, the multi-boot image version of /q, and the status text
// of a port. The decoding tables are pure functions of plain values so that
// they can be checked without a library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "inventory/hba_list.h"

namespace inventory {

// Buffer sizes of the status text, terminating NUL included.
inline constexpr std::size_t kStatusTextBufferDisplay = 64;
inline constexpr std::size_t kStatusTextBufferAdapterEntry = 24;

// Link fields of a port property.
struct PortLinkFields {
  uint16_t portState = 0;  // 1 up, 2 and 3 down
  uint16_t linkState = 0;
  uint16_t linkState2 = 0;  // 2: diagnostic mode
  uint16_t linkState3 = 0;  // bit 15: forward error correction active
};

// The device status bits after a fresh look at the port's link fields.
uint32_t RefreshDeviceStatus(uint32_t deviceStatus, const PortLinkFields& link);

struct StatusTextInputs {
  int ispType = 0;
  uint32_t deviceStatus = 0;  // already refreshed
  PortLinkFields link;
  int firmwareMajor = 0;          // first number of the firmware version text
  bool linkDownWhenDown = false;  // CNA chip, or the FCoE CNA board
  bool vavodozUnsupported = false;
};

// The status text of a port (not cut).
std::string AdapterStatusText(const StatusTextInputs& inputs);

// First dot- or blank-separated number of a firmware version text; 0 when none.
int FirmwareMajorVersion(const std::string& firmwareVersion);

// Refreshes the port's device status from a fresh port property (a failing
// query counts as port down), stores the new bits in `port` and returns the
// status text cut to fit a buffer of `bufferSize` bytes.
std::string GetAdapterStatus(HBADeviceRecord& port, std::size_t bufferSize);

// "Actual Data Rate" text of a port speed code.
const char* DataRateText(uint32_t speed);

// The PCIe link words: width in bits 4 to 9, speed in bits 0 to 3.
const char* PcieWidthText(uint16_t linkWord);
const char* PcieSpeedText(uint16_t linkWord);

// True when the chip reports PCIe link data.
bool ReportsPcieLinkData(uint16_t deviceId);

// True when the driver fills the supported-speed mask of the port property.
bool DriverReportsSupportedSpeeds(const std::string& driverVersion);

struct SupportedSpeedInputs {
  int ispType = 0;
  uint16_t deviceId = 0;
  uint16_t chipSsvid = 0;
  uint16_t chipSsdid = 0;
  uint16_t nvramSsvid = 0;
  uint16_t nvramSsdid = 0;
  std::optional<uint32_t> reportedMask;  // when the driver reports one
};

// "Supported Speed(s)" text.
std::string SupportedSpeedsText(const SupportedSpeedInputs& inputs);

// True for the ports whose flash holds a multi-boot image.
bool HasMultiBootCardClass(int ispType, uint16_t deviceId);

// /i: every general-information line of one port. Returns 0.
int PrintHBAGenInfos(HBADeviceRecord& port);

// Reads the multi-boot image version installed on a port (0.0.0 when none);
// 10 when out of memory. The update policy owns that read, a floor above.
using InstalledMbiVersionReader = int (*)(const HBADeviceRecord& port, std::array<uint8_t, 3>& mbiVersion);

// /q: the multi-boot image version of one port. Returns 0, or 10 when out of
// memory ("Memory allocation error!").
int DisplayHBAMBIVersion(HBADeviceRecord& port, InstalledMbiVersionReader readInstalled);

// PrintAdapterListBlock (/l) is declared in hba_list.h.

}  // namespace inventory
