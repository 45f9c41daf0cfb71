/*
 * Asks the library whether an adapter's firmware updates are locked down.
 * CoreGetAdapterLockDownState first checks the driver's capability flag, then fetches the lockdown
 * record and checks its firmware-support word. GetAdapterLockdownMode calls it, turns its negative
 * results into its own codes, and reads the disable flags only when the record's support bits show
 * that firmware-update lockdown is available.
 */
#include "flash/lockdown.h"

#include <algorithm>

#include "formats/chip_table.h"
#include "inventory/core_devices.h"
#include "log/log.h"
#include "sdm/sdm_library.h"

namespace imagestatus {
namespace {

constexpr uint32_t kDisabledGlobally = 1u << 0;      // FwUpdateDisableFlagsGlobal
constexpr uint32_t kDisabledForDriver = 1u << 3;     // FwUpdateDisableFlagsDriver
constexpr uint32_t kSupportConfigDisable = 1u << 0;  // LockdownSupport bits
constexpr uint32_t kSupportFwUpdateDisable = 1u << 1;
constexpr uint32_t kSupportMpiDisable = 1u << 2;

const char* OnOff(uint32_t bits, uint32_t bit) { return (bits & bit) != 0 ? "on" : "off"; }

// The device is found by the entry's instance number, not by the entry itself.
const inventory::HBADeviceRecord* DeviceOf(const inventory::AdapterEntry& entry) {
  return inventory::FindCoreDevice(entry.instance);
}

}  // namespace

int CoreGetAdapterLockDownState(const inventory::AdapterEntry* entry, sdm::LockdownRecord& record) {
  const inventory::HBADeviceRecord* device = entry != nullptr ? DeviceOf(*entry) : nullptr;
  if (device == nullptr) return kLockdownStateNoAdapter;
  // The driver's capability flags come from the little-endian word in the device's stored driver
  // properties. No library call is made if the lockdown bit is clear.
  const uint32_t capabilities = sdm::Le32<sdm::driver::kCapabilityFlags>(device->driverProperty);
  if ((capabilities & sdm::driver::kCapabilityLockdown) == 0) {
    klog::CoreTrace(klog::kDebug, "CoreGetAdapterLockDownState: Driver does not support lockdown");
    return kLockdownStateDriverUnsupported;
  }
  // Zeroed first, so any bytes the library does not write read as 0.
  record.fill(0);
  const sdm::Status status = sdm::Api().SDGetAdapterLockdownState(entry->sdmHandle, 0, record.data());
  // A "refused by lockdown" answer still fills the record, so it is parsed like a success. Every
  // other failure counts as firmware without the feature.
  if (status != sdm::kStatusSuccess && status != sdm::kStatusLockdownRefused) {
    klog::CoreTrace(klog::kDebug, "CoreGetAdapterLockDownState: SDGetAdapterLockdownState failed (0x%x) (%s)",
                    status, sdm::ErrorText(status).c_str());
    return kLockdownStateFirmwareUnsupported;
  }
  // A zero firmware-support word means the firmware lacks the feature, even when the call
  // succeeded.
  if (sdm::Le32<sdm::lockdown::kFirmwareSupport>(record) == 0) {
    klog::CoreTrace(klog::kDebug, "CoreGetAdapterLockDownState: Firmware does not support lockdown");
    return kLockdownStateFirmwareUnsupported;
  }
  const uint32_t support = sdm::Le32<sdm::lockdown::kSupport>(record);
  klog::CoreTrace(klog::kDebug, "CoreGetAdapterLockDownState: Signature=0x%08x",
                  sdm::Le32<sdm::lockdown::kSignature>(record));
  klog::CoreTrace(klog::kDebug, "CoreGetAdapterLockDownState: Config disable %s, Fw Update disable %s, Mpi disable %s",
                  OnOff(support, kSupportConfigDisable), OnOff(support, kSupportFwUpdateDisable),
                  OnOff(support, kSupportMpiDisable));
  return 0;
}

int GetAdapterLockdownMode(const inventory::AdapterEntry* entry, uint8_t& locked) {
  if (entry == nullptr) return kLockdownModeNoAdapter;
  if (inventory::GetIspType(entry->deviceId) < inventory::kIspTypeKFxx) {
    klog::CoreTrace(klog::kDebug, "GetAdapterLockdownMode: Feature not supported");
    return kLockdownModeChipUnsupported;
  }
  sdm::LockdownRecord record{};
  // Reset only after the chip check. The no-adapter and old-chip returns above leave `locked` as
  // the caller passed it.
  locked = 0;
  const int state = CoreGetAdapterLockDownState(entry, record);
  if (state == kLockdownStateFirmwareUnsupported) return kLockdownModeFirmwareUnsupported;
  if (state == kLockdownStateDriverUnsupported) return kLockdownModeDriverUnsupported;
  // Any other non-zero state, in practice only -1, is passed through unchanged.
  if (state != 0) return state;
  const uint32_t support = sdm::Le32<sdm::lockdown::kSupport>(record);
  // Lockdown is reported only when the support word shows firmware-update lockdown. Without it the
  // result is 0, with `locked` 0.
  if ((support & kSupportFwUpdateDisable) == 0) {
    klog::CoreTrace(klog::kDebug, "GetAdapterLockdownMode: Fw update lockdown disabled");
    return 0;
  }
  const uint32_t disabled = sdm::Le32<sdm::lockdown::kDisableFlags>(record);
  // Either the global disable bit or the driver disable bit is enough to count as locked.
  locked = (disabled & (kDisabledGlobally | kDisabledForDriver)) != 0 ? 1 : 0;
  klog::CoreTrace(klog::kDebug, "GetAdapterLockdownMode: Fw update lockdown %s", locked != 0 ? "enabled" : "disabled");
  return 0;
}

}  // namespace imagestatus
