/*
 * Decides which update type the update driver applies to one HBA port, and copies boot-code and
 * flash firmware versions between paired PCI functions. CheckAdapterFlashUpdateStatus is the entry
 * point: it refuses unsupported adapters, the FCoE engine and device 0xD00C, and sends every other
 * port to CheckPortUpdateOption. CheckPortUpdateOption picks the type from the ISP generation, how
 * many ports share the board serial, and either the OEM port class (first-generation Fibre
 * Channel) or the physical port number. EffectiveUpdateType and UpdatesThisPort turn a chosen
 * option plus the all-ports flag into the type that is finally acted on.
 */
#include "inventory/update_type.h"

#include <algorithm>
#include <cctype>

#include "formats/chip_table.h"
#include "inventory/host_info.h"
#include "log/log.h"

namespace inventory {
namespace {

bool IsIa64OsType() {
  // Only the exact spellings "IA64" and "ia64" match, so a mixed-case OS type such as "Ia64" does
  // not count as IA-64.
  const std::string& osType = CurrentHostInformation().osType;
  return osType.find("IA64") != std::string::npos || osType.find("ia64") != std::string::npos;
}

int UpdateTypeOfFirstGenerationPort(const HBADeviceRecord& port) {
  SubsystemIds ids = NvramSubsystemIds(port);
  int result = kUpdateRefused;
  // Class 1 gives even OEM indices this port and odd ones the second port, and class 2 swaps them;
  // any other class leaves the port refused.
  switch (GetOemPortClass(ids.ssdid, ids.ssvid)) {
    case 0:
      result = kUpdateThisPort;
      break;
    case 1:
      result = GetPortIndexOEM(port) % 2 == 0 ? kUpdateThisPort : kUpdateSecondPort;
      break;
    case 2:
      result = GetPortIndexOEM(port) % 2 == 0 ? kUpdateSecondPort : kUpdateThisPort;
      break;
    default:
      break;
  }
  // An IA-64 host overrides every result here, refusal included.
  return IsIa64OsType() ? kUpdateIa64Host : result;
}

// Worked values: 1 gives kUpdateThisPort, 3 gives kUpdateCiscoOddPort with cisco and
// kUpdateOddPortAbove1 without, 2 gives the (Cisco) second-port type, and 4 gives the (Cisco)
// even-above-2 type.
int UpdateTypeByPortNumber(int32_t number, bool cisco) {
  if (number % 2 != 0) {
    if (number == 1) return kUpdateThisPort;
    return cisco ? kUpdateCiscoOddPort : kUpdateOddPortAbove1;
  }
  if (cisco) return number == 2 ? kUpdateCiscoSecondPort : kUpdateCiscoEvenPortAbove2;
  return number == 2 ? kUpdateSecondPort : kUpdateEvenPortAbove2;
}

// Text kept as the boot-code version shows: one leading white-space character
// dropped; letters, digits, white space and punctuation kept.
std::string PrintableVersionText(const HBADeviceRecord& port) {
  std::span<const uint8_t, sdm::node::kBootCodeVersionSize> field =
      sdm::Field<sdm::node::kBootCodeVersion, sdm::node::kBootCodeVersionSize>(port.nodeProperty);
  // The text runs up to the first NUL, or over the whole fixed-size field when it holds no NUL.
  std::string text(field.begin(), std::find(field.begin(), field.end(), uint8_t{0}));
  if (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  std::string kept;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::isspace(u) || std::ispunct(u)) kept += c;
  }
  return kept;
}

}  // namespace

int GetPortIndexOEM(const HBADeviceRecord& port) {
  const int counter = LikePortIndex(port);
  klog::AppLog(klog::kDebug, "GetPortIndexOEM: return HBA %s %s (hw port=%d)", CleanModelText(port).c_str(),
               WwnHyphenText(port.WWPN()).c_str(), counter);
  return counter;
}

int CheckPortUpdateOption(const HBADeviceRecord& port) {
  SubsystemIds chipIds = ChipSubsystemIds(port);
  // cisco is true only when both chip subsystem ids match this one pair; it changes only the
  // port-number types, not the first-generation path.
  const bool cisco = chipIds.ssdid == 0x004A && chipIds.ssvid == 0x1137;
  const int ispType = IspTypeOf(port);
  const std::string serial = SerialNumberOf(port);

  int result = kUpdateRefused;
  const std::size_t onBoard = BoardPortCount(serial);
  const HBADeviceRecord* listed = FindHba(port.WWNN(), port.WWPN());
  // On a board whose serial appears on a single port, later chips are updated there whether or not
  // the port is found in the HBA list.
  if (!IsFirstGenerationFc(ispType) && onBoard == 1) {
    result = kUpdateThisPort;
  } else if (listed != nullptr && SerialNumberOf(*listed) == serial) {
    result = IsFirstGenerationFc(ispType) ? UpdateTypeOfFirstGenerationPort(port)
                                          : UpdateTypeByPortNumber(PhysicalPortNumberOf(port), cisco);
  }
  klog::AppLog(klog::kDebug, "CheckPortUpdateOption: HBA instance %d (%s) Port %d %s: updateStatus=%d",
               static_cast<int>(port.instance), CleanModelText(port).c_str(), PhysicalPortNumberOf(port),
               WwnHyphenText(port.WWPN()).c_str(), result);
  return result;
}

int CheckAdapterFlashUpdateStatus(const HBADeviceRecord& port) {
  int result = kUpdateRefused;
  // The order of the checks matters: a first-generation port goes to the port rule before the FCoE
  // and 0xD00C checks can refuse it.
  if (isAdapterSupported(port) == 0) {
    result = kUpdateRefused;
  } else if (IsFirstGenerationFc(IspTypeOf(port))) {
    result = CheckPortUpdateOption(port);
  } else if (port.PortKind() == sdm::node::kPortKindFcoeEngine) {
    result = kUpdateFcoeEngine;
  } else if (port.DeviceId() == 0xD00C) {
    // The NVRAM ids are read only to be logged; device 0xD00C is refused whatever they are.
    SubsystemIds ids = NvramSubsystemIds(port);
    klog::AppLog(klog::kDebug, "isISPD00C: HBA=%d (%s) isp=0x%x ssdid=0x%x ssvid=0x%x", static_cast<int>(port.instance),
                 CleanModelText(port).c_str(), static_cast<unsigned>(port.DeviceId()), static_cast<unsigned>(ids.ssdid),
                 static_cast<unsigned>(ids.ssvid));
    result = kUpdateRefused;
  } else {
    result = CheckPortUpdateOption(port);
  }
  klog::AppLog(klog::kDebug, "CheckAdapterFlashUpdateStatus: return=%d", result);
  return result;
}

int EffectiveUpdateType(int option, int ispType, bool allPorts) {
  switch (option) {
    // Example: option 2 with allPorts becomes 1, which updates this port; without allPorts it
    // stays 2, which does not.
    case 2: return allPorts ? 1 : 2;
    // A KFxx chip without the all-ports flag turns option 3 into 10, and UpdatesThisPort rejects
    // 10.
    case 3: return ispType == kIspTypeKFxx && !allPorts ? 10 : 3;
    case 4: return allPorts ? 3 : 4;
    case 5:
    case 6:
    case 7: return 0;
    // Options not listed pass through unchanged, e.g. 1 stays 1 and 8 stays 8.
    default: return option;
  }
}

bool UpdatesThisPort(int effectiveType) { return effectiveType == 1 || effectiveType == 3; }

int isAdapterSupported(const HBADeviceRecord& port, uint16_t* entryKind) {
  const AdapterEntry* entry = FindAdapterEntry(port);
  if (entry == nullptr) return 0;
  // entryKind is left untouched when no adapter entry exists.
  if (entryKind != nullptr) *entryKind = entry->entryKind;
  return entry->supported != 0 ? 1 : 0;
}

void ShareBootCodeVersion(HBADeviceRecord& port) {
  SubsystemIds ids = NvramSubsystemIds(port);
  const AdapterEntry* entry = FindAdapterEntry(port);
  uint16_t location = sdm::Le16<sdm::chip::kPciLocation>(port.chipProperty);
  // The PCI function number is bits 5 to 7 of the location word, e.g. 0x0020 gives function 1.
  uint8_t function = static_cast<uint8_t>((location >> 5) & 0x07);
  if (ids.ssdid != 0x0170 || ids.ssvid != 0x1028 || function != 0 || entry == nullptr) return;
  // Only the first entry on the same bus and device with function 1 is used; the function stops
  // after copying from it.
  for (const HBADeviceRecord& partner : GetHbaList()) {
    const AdapterEntry* partnerEntry = FindAdapterEntry(partner);
    if (partnerEntry == nullptr || partnerEntry->pciBus != entry->pciBus ||
        partnerEntry->pciDevice != entry->pciDevice || partnerEntry->pciFunction != 1) {
      continue;
    }
    klog::AppLog(klog::kDebug, "Updating BIOS version on HBA (port %d %s wwpn %s...", static_cast<int>(port.instance),
                 CleanModelText(port).c_str(), WwnHyphenText(port.WWPN()).c_str());
    std::string version = PrintableVersionText(partner);
    std::span<uint8_t, sdm::node::kBootCodeVersionSize> field =
        sdm::MutableField<sdm::node::kBootCodeVersion, sdm::node::kBootCodeVersionSize>(port.nodeProperty);
    // The field is zeroed first and at most size - 1 bytes are copied, so the copied text always
    // ends in a NUL.
    std::fill(field.begin(), field.end(), uint8_t{0});
    std::copy_n(version.begin(), std::min(version.size(), field.size() - 1), field.begin());
    std::span<const uint8_t, 3> firmware = sdm::Field<sdm::node::kFlashFirmwareVersion, 3>(partner.nodeProperty);
    std::span<uint8_t, 3> own = sdm::MutableField<sdm::node::kFlashFirmwareVersion, 3>(port.nodeProperty);
    // The 3 flash firmware version bytes are copied raw, without the printable filtering used for
    // the boot-code text.
    std::copy(firmware.begin(), firmware.end(), own.begin());
    return;
  }
}

}  // namespace inventory
