/*
 * Reads a port's boot settings from the SDM variables of its NVRAM image and decides whether that
 * port, or the card it belongs to, boots the host from SAN. GetBootDeviceInfo fills BootParams
 * through a VariableReader over the opened device found by instance. It chooses the variables by
 * host kind (EFI settings on IA64 hosts, BIOS settings otherwise) and by chip generation.
 * BootConfigured checks those settings against the targets discovered at start-up.
 * IsConfigureToBootFromSAN applies that test to one port, or to every physical port that shares
 * the card's serial number.
 */
#include "flash/boot_config.h"

#include <algorithm>

#include "formats/chip_table.h"
#include "inventory/core_devices.h"
#include "log/log.h"
#include "sdm/sdm_library.h"

namespace update {
namespace {

// SDM variables of the boot settings.
constexpr uint32_t kVarBiosDisabled = 58;
constexpr uint32_t kVarSelectableBoot = 60;
constexpr uint32_t kVarBootPortName = 72;       // 8 consecutive variables
constexpr uint32_t kVarPrimaryBootLun = 80;
constexpr uint32_t kVarEfiBootPortName = 84;    // 8 consecutive variables, first-generation chips
constexpr uint32_t kVarSelectiveLogin = 92;
constexpr std::array<uint32_t, 3> kVarEfiSettings = {93, 94, 96};
constexpr uint32_t kVarSelectiveLun = 95;
// Each alternate takes nine variables: name bytes 98 to 105, then its LUN at 106, so the next
// alternate starts at 107.
constexpr std::array<uint32_t, 3> kVarAlternatePortNames = {98, 107, 116};  // each followed by its LUN

constexpr int kFirstGenerationLimit = 8;  // ispTypes below are first-generation FC chips

// ispTypes of IsConfigureToBootFromSAN.
constexpr int kBootFromSanMinIspType = 15;
constexpr std::array<int, 3> kAlwaysBootFromSanIspTypes = {17, 21, 26};
// A card that shows fewer ports than this in the entry list is judged by the given port alone.
constexpr std::size_t kMultiChipCardPorts = 3;

// A target counts as a boot device only when both flags are set.
constexpr uint32_t kTargetBootCapable192 = 1u << 1;
constexpr uint32_t kTargetBootCapable196 = 1u << 0;

// Can return null; GetBootDeviceInfo tests for that, and BootConfigured reads the device only
// after GetBootDeviceInfo has returned 0.
const inventory::HBADeviceRecord* DeviceOf(const inventory::AdapterEntry& entry) {
  return inventory::FindCoreDevice(entry.instance);
}

class VariableReader {
 public:
  explicit VariableReader(const inventory::HBADeviceRecord& device) : device_(device) {}

  // Only the low 8 bits of the variable's value are kept.
  uint8_t Byte(uint32_t variable) const {
    return static_cast<uint8_t>(sdm::Api().SDGetVariableValue(device_.sdmHandle, device_.nvram1.data(), variable) &
                                0xFF);
  }
  // One variable per byte, from firstVariable upwards.
  inventory::Wwn Name(uint32_t firstVariable) const {
    inventory::Wwn name{};
    for (uint32_t i = 0; i < name.size(); ++i) name[i] = Byte(firstVariable + i);
    return name;
  }

 private:
  const inventory::HBADeviceRecord& device_;
};

// An all-zero primary port name means boot from any device, as the trace in BootConfigured
// reports.
bool IsZero(const inventory::Wwn& name) {
  return std::ranges::all_of(name, [](uint8_t byte) { return byte == 0; });
}

bool IsUsableBootDevice(const inventory::DiscoveredTarget& target) {
  const uint32_t flags192 = sdm::Le32<sdm::target::kFlags192>(target.property);
  const uint32_t flags196 = sdm::Le32<sdm::target::kFlags196>(target.property);
  return (flags192 & kTargetBootCapable192) != 0 && (flags196 & kTargetBootCapable196) != 0;
}

bool HasPortName(const inventory::DiscoveredTarget& target, const inventory::Wwn& name) {
  return std::ranges::equal(sdm::Field<sdm::target::kPortName, 8>(target.property), name);
}

int BootConfigured(const inventory::AdapterEntry& entry, bool ia64Host) {
  BootParams params;
  if (GetBootDeviceInfo(&entry, params, ia64Host) != 0) return 0;
  // On IA64 hosts selective login decides; otherwise selectable boot does. A zero means no boot
  // from SAN.
  const uint8_t deciding = ia64Host ? params.selectiveLogin : params.selectableBoot;
  if (deciding == 0) return 0;
  const auto& targets = DeviceOf(entry)->targets;
  if (IsZero(params.primary.portName)) {
    if (targets.empty()) {
      klog::CoreTrace(klog::kDebug,
                      "GetFCBootConfigInfo: HBA instance %d is configured to boot from any device but no device "
                      "currently attached.",
                      static_cast<int>(entry.instance));
      return 0;
    }
    // With no primary name set, any one boot-capable target is enough.
    return std::ranges::any_of(targets, IsUsableBootDevice) ? 1 : 0;
  }
  // Only the first target with that port name is checked.
  const auto primary = std::ranges::find_if(
      targets, [&](const inventory::DiscoveredTarget& target) { return HasPortName(target, params.primary.portName); });
  return primary != targets.end() && IsUsableBootDevice(*primary) ? 1 : 0;
}

}  // namespace

int GetBootDeviceInfo(const inventory::AdapterEntry* entry, BootParams& params, bool ia64Host) {
  const inventory::HBADeviceRecord* device = entry != nullptr ? DeviceOf(*entry) : nullptr;
  if (device == nullptr) return kBootInfoNoAdapter;
  const VariableReader read(*device);
  // Reset, so fields not read for this host kind stay zero in the result and in the trace.
  params = BootParams{};
  // The primary LUN is read for both host kinds.
  params.primary.lun = read.Byte(kVarPrimaryBootLun);
  if (!ia64Host) {
    params.biosDisabled = read.Byte(kVarBiosDisabled);
    params.selectableBoot = read.Byte(kVarSelectableBoot);
    params.primary.portName = read.Name(kVarBootPortName);
    for (std::size_t i = 0; i < params.alternates.size(); ++i) {
      params.alternates[i].portName = read.Name(kVarAlternatePortNames[i]);
      params.alternates[i].lun = read.Byte(kVarAlternatePortNames[i] + 8);
    }
  } else {
    params.selectiveLogin = read.Byte(kVarSelectiveLogin);
    params.selectiveLun = read.Byte(kVarSelectiveLun);
    for (std::size_t i = 0; i < params.efiSettings.size(); ++i) params.efiSettings[i] = read.Byte(kVarEfiSettings[i]);
    // First-generation chips keep the EFI primary name at 84 onwards and the boot node name at 72.
    // Later chips use 72 for the primary name on both host kinds.
    if (inventory::GetIspType(entry->deviceId) < kFirstGenerationLimit) {
      params.primary.portName = read.Name(kVarEfiBootPortName);
      params.bootNodeName = read.Name(kVarBootPortName);
    } else {
      params.primary.portName = read.Name(kVarBootPortName);
    }
  }
  PrintStructBootParamsInfo(*entry, params);
  return 0;
}

int GetFCBootConfigInfo(const inventory::AdapterEntry& entry, bool ia64Host) {
  const int configured = BootConfigured(entry, ia64Host);
  klog::CoreTrace(klog::kDebug, "GetFCBootConfigInfo: bIsBootDeviceConfigured=%d", configured);
  return configured;
}

int IsConfigureToBootFromSAN(const inventory::AdapterEntry& entry) {
  return IsConfigureToBootFromSAN(entry, inventory::GetAdapterEntryList());
}

// ispTypes below 15 never count, and 17, 21 and 26 always count without reading any settings.
int IsConfigureToBootFromSAN(const inventory::AdapterEntry& entry, const inventory::AdapterEntryList& entries) {
  const int ispType = inventory::GetIspType(entry.deviceId);
  if (ispType < kBootFromSanMinIspType) return 0;
  if (std::ranges::find(kAlwaysBootFromSanIspTypes, ispType) != kAlwaysBootFromSanIspTypes.end()) return 1;
  const auto sameCard = [&](const inventory::AdapterEntry& port) { return port.serialNumber == entry.serialNumber; };
  // Example: a two-port card is judged by this port's own configuration.
  if (static_cast<std::size_t>(std::ranges::count_if(entries, sameCard)) < kMultiChipCardPorts) {
    return GetFCBootConfigInfo(entry);
  }
  // Otherwise, the first non-virtual port of the card with a configured boot device makes the card
  // count; it is traced and the search stops.
  for (const inventory::AdapterEntry& port : entries) {
    if (!sameCard(port) || port.portKind == sdm::node::kPortKindVirtual) continue;
    if (GetFCBootConfigInfo(port) == 1) {
      klog::CoreTrace(klog::kDebug, "IsConfigureToBootFromSAN: HBA %d %s Port %d %s is configured with BFS",
                      static_cast<int>(port.instance), port.model.c_str(), static_cast<int>(port.physicalPortNumber),
                      inventory::WwnHyphenText(port.wwpn).c_str());
      return 1;
    }
  }
  return 0;
}

// Every field is printed whatever the host kind; fields not read show 0.
void PrintStructBootParamsInfo(const inventory::AdapterEntry& entry, const BootParams& params) {
  klog::CoreTrace(klog::kDebug, "PrintStructBootParamsInfo: Boot Device Settings of HBA %d - %s",
                  static_cast<int>(entry.instance), entry.model.c_str());
  klog::CoreTrace(klog::kDebug, "  Enable BIOS= %s", params.biosDisabled != 0 ? "Disabled" : "Enabled");
  klog::CoreTrace(klog::kDebug, "  Selectable Boot= %u", params.selectableBoot);
  klog::CoreTrace(klog::kDebug, "  Selective Login= %u", params.selectiveLogin);
  klog::CoreTrace(klog::kDebug, "  Selective LUN= %u", params.selectiveLun);
  klog::CoreTrace(klog::kDebug, "  EFI Settings= %u %u %u", params.efiSettings[0], params.efiSettings[1],
                  params.efiSettings[2]);
  klog::CoreTrace(klog::kDebug, "  Primary Boot Port Name= %s LUN= %u", inventory::WwnHyphenText(params.primary.portName).c_str(),
                  params.primary.lun);
  klog::CoreTrace(klog::kDebug, "  Boot Node Name= %s", inventory::WwnHyphenText(params.bootNodeName).c_str());
  for (std::size_t i = 0; i < params.alternates.size(); ++i) {
    klog::CoreTrace(klog::kDebug, "  Alternate Boot %zu Port Name= %s LUN= %u", i + 1,
                    inventory::WwnHyphenText(params.alternates[i].portName).c_str(), params.alternates[i].lun);
  }
}

}  // namespace update
