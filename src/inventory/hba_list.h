// The HBA list and the adapter entry list: the ports every command walks, in
// board serial-number order and then WWPN order, and the program's own view of
// each port (serial number, physical port number, supported).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "inventory/core_devices.h"

namespace inventory {

struct AdapterEntry {
  uint32_t instance = 0;
  int32_t physicalPortNumber = 0;  // taken when positive
  uint32_t sdmHandle = 0;
  uint8_t pciDevice = 0;
  uint8_t pciBus = 0;
  uint8_t pciFunction = 0;
  uint32_t beaconState = 0;
  uint32_t supported = 0;  // 1 when adapters.properties says TRUE for the NVRAM ids
  bool inSubsystemList = false;  // adapters.properties has a line for the NVRAM ids
  uint16_t entryKind = 0;  // 1 for ispType below 8, else 2
  uint16_t virtualPortId = 0;
  uint16_t ssvid = 0;  // chip property
  uint16_t ssdid = 0;
  uint16_t deviceId = 0;
  uint16_t chipType = 0;
  Wwn wwnn{};
  Wwn wwpn{};
  std::array<uint8_t, 6> enodeMac{};
  std::string model;         // at most 31 characters
  std::string serialNumber;  // at most 31 characters
  std::string wwpnText;      // 16 lower-case hexadecimal digits
  std::string wwnnText;
  std::string description;   // at most 127 characters
  std::array<uint8_t, 3> fcPortId{};
  uint16_t portKind = 0;
  uint32_t qosType = 0;
  uint16_t qosValue = 0;
  uint32_t portSpeed = 0;  // 16 is stored as 10
  std::vector<Wwn> virtualPorts;
  std::string adapterStatusText;  // at most 23 characters
};

using HbaList = std::list<HBADeviceRecord>;
using AdapterEntryList = std::list<AdapterEntry>;

// Start-up: sorts the opened devices into the HBA list and builds the adapter
// entry list. Returns 0.
int BuildHBADevices();

const HbaList& GetHbaList();
HbaList& MutableHbaList();  // update procedures refresh fields of a record
const AdapterEntryList& GetAdapterEntryList();
std::size_t HbaListCount();

// Reads the node property of the entry's port again (after a flash update the
// adapter reports its new versions). 0, the library's status, or
// kStatusNoAdapterEntry when the HBA list lacks the port.
inline constexpr int kStatusNoAdapterEntry = 8;
int UpdateHBADeviceNodeProperty(const AdapterEntry& entry);

// Shutdown: frees the HBA list and the adapter entry list.
void FreeHbaList();
void ClearAdapterEntryList();

// Lookups, built with the lists (a port's WWNN and WWPN do not change while
// it is listed). The adapter entry of a port is found by WWNN and WWPN together.
const AdapterEntry* FindAdapterEntry(const Wwn& wwnn, const Wwn& wwpn);
const AdapterEntry* FindAdapterEntry(const HBADeviceRecord& port);
const HBADeviceRecord* FindHbaByInstance(uint32_t instance);
const HBADeviceRecord* FindHba(const Wwn& wwnn, const Wwn& wwpn);  // the first listed record
const HBADeviceRecord* FindHbaOf(const AdapterEntry& entry);  // same WWNN and WWPN
const HBADeviceRecord* FindHbaByWwpn(const Wwn& wwpn);

// ispType of the port's PCI device id.
int IspTypeOf(const HBADeviceRecord& port);

// The port's NVRAM subsystem ids as read when it was opened (they do not
// change while the program runs; ReadNvramSubsystemIds asks the library).
SubsystemIds NvramSubsystemIds(const HBADeviceRecord& port);
SubsystemIds ChipSubsystemIds(const HBADeviceRecord& port);

// Serial number: from the adapter entry when there is one, else GetSerialNo;
// empty when none can be had (displays show "N/A").
std::string SerialNumberOf(const HBADeviceRecord& port);

// Physical port number from the adapter entry; 1 when there is none.
int32_t PhysicalPortNumberOf(const HBADeviceRecord& port);

// The serial number rule: VPD "SN" for ispType 8 and above, else from the
// node property's serial bytes ("%c%05d"). Empty when none can be had.
std::string GetSerialNo(const HBADeviceRecord& port);

int32_t GetAdapterPciPhysicalPortNumber(const HBADeviceRecord& port);

// Model text as displays show it: a leading white-space character dropped,
// only letters, digits and punctuation kept.
std::string CleanModelText(const HBADeviceRecord& port);

// "%02X-%02X-...": eight bytes joined by hyphens.
std::string WwnHyphenText(const Wwn& wwn);

// Second part of /l. With no port: "Corvane HBA not found!" and -1.
int PrintAdapterListBlock();

}  // namespace inventory

namespace inventory {

// Two ports are on one board when their serial numbers are equal regardless
// of case; an empty serial number matches nothing.
bool SameBoard(const std::string& serialA, const std::string& serialB);

// The number of HBA-list ports on the board of `serialNumber` (SameBoard),
// counted when the list was built.
std::size_t BoardPortCount(const std::string& serialNumber);

// The adapter entries on the board of `serialNumber` (SameBoard), in list
// order; none for an empty serial number.
const std::vector<const AdapterEntry*>& AdapterEntriesOnBoard(const std::string& serialNumber);

// Walking the HBA list with a counter that starts at -1, is set back to -1
// before any port once it stands at 1, and goes up by one at each port with
// the NVRAM ids of `port`: its value at `port` (at the end of the list when
// `port` is not listed). So 0 for the first, third, fifth like port.
int LikePortIndex(const HBADeviceRecord& port);

}  // namespace inventory
