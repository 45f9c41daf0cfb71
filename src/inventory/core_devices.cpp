/*
 * Opens every SDM device instance at start-up, builds one HBADeviceRecord per opened port and
 * keeps them in a process-wide list guarded by a mutex. BuildHBADeviceRecord runs the property,
 * NVRAM and target queries; AddOpenedDevice then either appends the record or closes a second
 * handle to a port already in the list. Ports that cannot be opened or described are written to a
 * separate failure list, keeping the first failure per instance. CoreCloseAllDevices undoes the
 * opening under the same lock. The finder functions return pointers into these lists, and those
 * pointers stay valid only until the lists are rebuilt or cleared.
 */
#include "inventory/core_devices.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "runctl/run_control.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"

namespace inventory {
namespace {

// The instance numbers tried run from 0 to 255; the loop also stops early when the library reports
// no more devices.
constexpr uint32_t kInstanceCount = 256;
// With the 5000 ms sleep below, a device that is not ready can cost up to six sleeps, that is 30
// s.
constexpr int kOpenRetries = 6;
constexpr uint32_t kOpenRetrySleepMs = 5000;

CoreDeviceList& DeviceList() {
  static CoreDeviceList list;
  return list;
}

// Start-up fills the list on the main thread; shutdown may run on the console
// control thread, so closing takes the list under this lock.
std::mutex& DeviceListLock() {
  // A function-local static, so the mutex exists before the first caller on either thread uses it.
  static std::mutex mutex;
  return mutex;
}

std::vector<DiscoveryFailure>& FailureList() {
  static std::vector<DiscoveryFailure> failures;
  return failures;
}

void NoteDiscoveryFailure(uint32_t instance, const char* call, sdm::Status status) {
  // Only the first failure of an instance is kept and logged; a later failure for the same
  // instance is dropped without a message.
  if (FindDiscoveryFailure(instance) != nullptr) return;
  const DiscoveryFailure& failure = FailureList().emplace_back(
      DiscoveryFailure{instance, call, status, sdm::ErrorText(status)});
  klog::AppLog(klog::kWarning, "Unable to discover HBA instance %d - %s failed (0x%x) (%s)!",
               static_cast<int>(instance), call, status, failure.text.c_str());
}

void TraceFailure(const char* call, sdm::Status status) {
  klog::CoreTrace(klog::kInfo, "%s failed (0x%x) (%s)", call, status, sdm::ErrorText(status).c_str());
}

// Runs one query of the record; a failure is traced and the record stays.
template <typename Call>
sdm::Status Query(const char* call, Call&& query) {
  // The status is passed back unchanged, so callers can feed it to FailedQuery; only non-success
  // is traced.
  const sdm::Status status = query();
  if (status != sdm::kStatusSuccess) TraceFailure(call, status);
  return status;
}

// The first failed query of those the update decisions rest on.
struct FailedQuery {
  // A null call means every essential query so far has succeeded.
  const char* call = nullptr;
  sdm::Status status = sdm::kStatusSuccess;
  void Note(const char* failedCall, sdm::Status answer) {
    // Ignores successes and every failure after the first, so the first failing call, in query
    // order, is the one reported.
    if (call == nullptr && answer != sdm::kStatusSuccess) *this = {failedCall, answer};
  }
};

// The targets the library reports for the port, with their LUNs.
void DiscoverTargets(HBADeviceRecord& record) {
  const auto& api = sdm::Api();
  uint32_t count = 0;
  // A null buffer asks only for the number of targets; an error here leaves the record with no
  // targets.
  sdm::Status status = api.SDGetPortDatabase(record.sdmHandle, 0, nullptr, &count);
  if (status != sdm::kStatusSuccess) {
    TraceFailure("SDGetPortDatabase", status);
    return;
  }
  for (uint32_t index = 0; index < count; ++index) {
    DiscoveredTarget target;
    // A target whose property cannot be read is skipped, so later indexes do not line up with the
    // target list.
    status = api.SDGetDiscTargetProperty(record.sdmHandle, 0, index, target.property.data());
    if (status != sdm::kStatusSuccess) {
      TraceFailure("SDGetDiscTargetProperty", status);
      continue;
    }
    // The layout is a 4-byte LUN count followed by up to 256 LUNs of 8 bytes each, which gives
    // 2052 bytes.
    std::vector<uint8_t> lunData(4 + 8 * 256);
    uint32_t size = static_cast<uint32_t>(lunData.size());
    status = api.ISDFoGetLunData(record.sdmHandle, 0, index, lunData.data(), &size);
    if (status == sdm::kStatusSuccess) {
      // The reported size is clamped to the buffer, so a size larger than the buffer cannot push
      // the reads past it.
      const std::span<const uint8_t> answer(lunData.data(), std::min<std::size_t>(size, lunData.size()));
      const uint32_t luns = sdm::ReadLe32(answer, 0).value_or(0);
      for (uint32_t i = 0; i < luns; ++i) {
        // Each LUN is two little-endian 32-bit words, low word first. For example, with size 12
        // and a count of 5, LUN 0 is read from bytes 4 to 11 and the loop stops at LUN 1 because
        // its words fall outside the answer.
        const auto low = sdm::ReadLe32(answer, 4 + 8 * std::size_t{i});
        const auto high = sdm::ReadLe32(answer, 8 + 8 * std::size_t{i});
        if (!low || !high) break;
        target.luns.push_back((uint64_t{*high} << 32) | *low);
      }
    } else {
      TraceFailure("ISDFoGetLunData", status);
    }
    // The target is kept even when its LUN query failed; its LUN list is then empty.
    record.targets.push_back(std::move(target));
  }
}

bool SamePort(const HBADeviceRecord& a, const HBADeviceRecord& b) {
  // Two handles to one port match on all three values: WWNN, WWPN and FC port id.
  return a.WWNN() == b.WWNN() && a.WWPN() == b.WWPN() && a.FcPortId() == b.FcPortId();
}

// Appends a freshly built record, or closes it when the port is already listed.
void AddOpenedDevice(HBADeviceRecord record) {
  // The record is taken by value and moved into the list, so a duplicate's record is simply
  // dropped once its handle is closed.
  const auto& api = sdm::Api();
  CoreDeviceList& list = DeviceList();
  const bool duplicate =
      std::any_of(list.begin(), list.end(), [&](const HBADeviceRecord& listed) { return SamePort(listed, record); });
  if (duplicate) {
    klog::CoreTrace(klog::kWarning, "Duplicate device found: Instance = (%d)", static_cast<int>(record.instance));
    api.SDCloseDevice(record.sdmHandle);
    return;
  }
  HBADeviceRecord& added = list.emplace_back(std::move(record));
  const sdm::Status status = api.SDEnableAen(added.sdmHandle);
  if (status == sdm::kStatusSuccess) {
    // The flag records whether CloseDevice must disable AENs for this handle.
    added.recordFlags |= HBADeviceRecord::kFlagAenEnabled;
  } else {
    added.recordFlags &= ~HBADeviceRecord::kFlagAenEnabled;
    klog::CoreTrace(klog::kInfo, "SDEnableAen failed (0x%x) (%s)", status, sdm::ErrorText(status).c_str());
  }
}

void CloseDevice(HBADeviceRecord& record) {
  const auto& api = sdm::Api();
  // Virtual ports are neither closed nor given AEN calls; CoreCloseAllDevices removes them from
  // the list with everything else.
  if (record.PortKind() == sdm::node::kPortKindVirtual) return;  // only freed
  record.targets.clear();
  if ((record.recordFlags & HBADeviceRecord::kFlagAenEnabled) != 0) {
    const sdm::Status status = api.SDDisableAen(record.sdmHandle);
    if (status != sdm::kStatusSuccess) {
      klog::CoreTrace(klog::kInfo, "SDDisableAen: Failed on device[%d]: (0x%x) (%s)",
                      static_cast<int>(record.instance), status, sdm::ErrorText(status).c_str());
    }
  }
  // Close failures are only traced; the record is always left to be removed by the list clear that
  // follows.
  record.virtualPorts.clear();
  const sdm::Status status = api.SDCloseDevice(record.sdmHandle);
  if (status != sdm::kStatusSuccess) {
    klog::CoreTrace(klog::kInfo, "SDCloseDevice: Unable to close device[%d]: (0x%x) (%s)",
                    static_cast<int>(record.instance), status, sdm::ErrorText(status).c_str());
  }
}

}  // namespace

Wwn HBADeviceRecord::WWNN() const {
  Wwn wwn{};
  // Each accessor copies a fixed slice of the stored property record, so it returns the values
  // read at start-up, not fresh ones.
  std::ranges::copy(sdm::Field<sdm::node::kWwnn, 8>(nodeProperty), wwn.begin());
  return wwn;
}

Wwn HBADeviceRecord::WWPN() const {
  Wwn wwn{};
  std::ranges::copy(sdm::Field<sdm::port::kWwpn, 8>(portProperty), wwn.begin());
  return wwn;
}

std::array<uint8_t, 3> HBADeviceRecord::FcPortId() const {
  std::array<uint8_t, 3> id{};
  std::ranges::copy(sdm::Field<sdm::port::kFcPortId, 3>(portProperty), id.begin());
  return id;
}

uint16_t HBADeviceRecord::PortKind() const { return sdm::Le16<sdm::node::kPortKind>(nodeProperty); }

uint16_t HBADeviceRecord::DeviceId() const { return sdm::Le16<sdm::chip::kDeviceId>(chipProperty); }

SubsystemIds ReadNvramSubsystemIds(const HBADeviceRecord& port) {
  const sdm::EntryPoints& api = sdm::Api();
  // Without the entry point both ids stay 0. The library's value is truncated to 16 bits.
  if (api.SDGetVariableValue == nullptr) return {};
  SubsystemIds ids;
  ids.ssvid = static_cast<uint16_t>(
      api.SDGetVariableValue(port.sdmHandle, port.nvram1.data(), sdm::nvram::kVariableSubsystemVendorId));
  ids.ssdid = static_cast<uint16_t>(
      api.SDGetVariableValue(port.sdmHandle, port.nvram1.data(), sdm::nvram::kVariableSubsystemDeviceId));
  return ids;
}

HBADeviceRecord BuildHBADeviceRecord(uint32_t handle, uint32_t instance) {
  const auto& api = sdm::Api();
  HBADeviceRecord record;
  record.sdmHandle = handle;
  record.instance = instance;
  // Only the two bits in kFlagsClearedOnOpen are cleared; every other flag keeps its default.
  record.recordFlags &= ~HBADeviceRecord::kFlagsClearedOnOpen;

  FailedQuery failed;
  // Each essential query runs even after an earlier one has failed, so the record is filled as far
  // as the library allows.
  const auto essential = [&](const char* call, auto&& query) { failed.Note(call, Query(call, query)); };
  essential("SDGetHbaDeviceChipProperty",
            [&] { return api.SDGetHbaDeviceChipProperty(handle, record.chipProperty.data()); });
  essential("SDGetHbaDeviceDriverProperty",
            [&] { return api.SDGetHbaDeviceDriverProperty(handle, record.driverProperty.data()); });
  essential("SDGetHbaDeviceNodeProperty",
            [&] { return api.SDGetHbaDeviceNodeProperty(handle, record.nodeProperty.data()); });
  essential("SDGetHbaDevicePortProperty",
            [&] { return api.SDGetHbaDevicePortProperty(handle, 0, record.portProperty.data()); });
  // The beacon state is taken from the buffer whatever the call returned; a failure is only
  // traced.
  Query("SDGetBeaconControl", [&] {
    std::array<uint8_t, sdm::kBeaconRecordSize> beacon{};
    const sdm::Status status = api.SDGetBeaconControl(handle, 0, beacon.data());
    record.beaconState = sdm::Le32<0>(beacon);
    return status;
  });
  Query("SDGetStatistics", [&] { return api.SDGetStatistics(handle, 0, record.statistics.data()); });
  // NVRAM image 2, the beacon state and the statistics are not essential: their failures never put
  // the port on the failure list.
  Query("SDGetNVRam", [&] {
    return api.SDGetNVRam(handle, 0, 2, record.nvram2.data(), static_cast<uint32_t>(record.nvram2.size()));
  });
  // Image 1 holds the subsystem ids every update decision starts from.
  essential("SDGetNVRam", [&] {
    return api.SDGetNVRam(handle, 0, 1, record.nvram1.data(), static_cast<uint32_t>(record.nvram1.size()));
  });
  // Must follow the image 1 read, because the ids are read out of record.nvram1.
  record.nvramIds = ReadNvramSubsystemIds(record);
  // A virtual port is never updated, so what it lacks is only traced.
  if (failed.call != nullptr && record.PortKind() != sdm::node::kPortKindVirtual) {
    NoteDiscoveryFailure(instance, failed.call, failed.status);
  }
  // Targets are discovered even for a port with a failed essential query.
  DiscoverTargets(record);
  return record;
}

int CoreOSSInitializeDevices() {
  const auto& api = sdm::Api();
  // The lock is held for the whole discovery loop, including the retry sleeps, so a shutdown on
  // the control thread waits for it to finish.
  std::lock_guard<std::mutex> guard(DeviceListLock());
  // Each run starts with an empty failure list; the device list itself is not cleared here.
  FailureList().clear();
  int retries = 0;  // reset only by a successful open
  // The instance only advances on success, when a not-ready device has used up its retries, or on
  // other errors. A not-ready answer with retries left tries the same instance again.
  for (uint32_t instance = 0; instance < kInstanceCount;) {
    // Opening writes nothing, so Ctrl-C may end the loop between two opens.
    if (app::StopRequested()) break;
    uint32_t handle = 0;
    const sdm::Status status = api.SDOpenDevice(instance, &handle);
    if (status == sdm::kStatusSuccess) {
      klog::CoreTrace(klog::kInfo, "Found Corvane HBA - instance (%d)", static_cast<int>(instance));
      AddOpenedDevice(BuildHBADeviceRecord(handle, instance));
      retries = 0;
      ++instance;
    } else if (status == sdm::kStatusNoMoreDevices) {
      break;
    } else if (status == sdm::kStatusDeviceNotReady) {
      // Because retries is reset only by a success, once six sleeps are spent a later not-ready
      // instance is given up at once, until some open succeeds.
      if (retries < kOpenRetries) {
        klog::CoreTrace(klog::kDebug, "SDOpenDevice(%d, xx) failed (0x%x) (%s), Retrying after a sleep...",
                        static_cast<int>(instance), status, sdm::ErrorText(status).c_str());
        ++retries;
        OSSSleep(kOpenRetrySleepMs);  // then the same instance again
      } else {
        klog::CoreTrace(klog::kInfo,
                        "Found *UNSUPPORTED* Corvane HBA - instance (%d) -- Please check the README file for "
                        "supported adapters and driver versions.",
                        static_cast<int>(instance));
        NoteDiscoveryFailure(instance, "SDOpenDevice", status);
        ++instance;
      }
    } else {
      klog::CoreTrace(klog::kError, "SDOpenDevice(%d, xx) failed (0x%x) (%s) skipping", static_cast<int>(instance),
                      status, sdm::ErrorText(status).c_str());
      // A gap in the instance numbers is no port at all.
      if (status != sdm::kStatusNoDeviceAtInstance) NoteDiscoveryFailure(instance, "SDOpenDevice", status);
      ++instance;
    }
  }
  // The result is always 0; problems show up only in the failure list and the traces.
  return 0;
}

void CoreCloseAllDevices() {
  std::lock_guard<std::mutex> guard(DeviceListLock());
  CoreDeviceList& list = DeviceList();
  // When the library is not loaded, no close calls are made, but the list is still cleared.
  if (sdm::SdmIsLoaded()) {
    for (HBADeviceRecord& record : list) CloseDevice(record);
  }
  list.clear();
}

const CoreDeviceList& CoreDevices() { return DeviceList(); }

const std::vector<DiscoveryFailure>& DiscoveryFailures() { return FailureList(); }

const DiscoveryFailure* FindDiscoveryFailure(uint32_t instance) {
  // This is a linear search; the pointer is valid until the failure list is cleared by the next
  // discovery.
  const auto found = std::ranges::find(FailureList(), instance, &DiscoveryFailure::instance);
  return found == FailureList().end() ? nullptr : &*found;
}

const HBADeviceRecord* FindCoreDevice(uint32_t instance) {
  const CoreDeviceList& devices = CoreDevices();
  const auto found = std::ranges::find(devices, instance, &HBADeviceRecord::instance);
  return found == devices.end() ? nullptr : &*found;
}

}  // namespace inventory
