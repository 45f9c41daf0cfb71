/*
 * Small wrappers for an online flash update through the library. They check the adapter's PCI
 * subsystem ids against its NVRAM copy, query its update capability and identity, and send
 * firmware attributes. A FlashUpdateSession object brackets the update: Start opens it, End closes
 * it, and the destructor closes one that is still open. Activation retries while the adapter
 * reports that it is waiting for a reset. Every wrapper first checks that its library entry point
 * exists, and returns not-supported when it does not.
 */
#include "flash/online_session.h"

#include "inventory/core_devices.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"

namespace imagestatus {

int CheckNvramSubsystemIds(const inventory::AdapterEntry& entry) {
  const inventory::HBADeviceRecord* port = inventory::FindHbaOf(entry);
  // Without a port, the NVRAM ids are a default SubsystemIds, so the check passes only when the
  // entry's ids equal those defaults.
  const inventory::SubsystemIds nvram = port != nullptr ? port->nvramIds : inventory::SubsystemIds{};
  // The vendor id is checked before the device id. Either mismatch prints to the console and
  // returns the same code.
  if (nvram.ssvid != entry.ssvid) {
    klog::ConsolePrint("Adapter subsystem vendor Id mismatched (pci ssvid=0x%x nvram ssvid=0x%x",
                       static_cast<unsigned>(entry.ssvid), static_cast<unsigned>(nvram.ssvid));
    return kNvramIdsMismatch;
  }
  if (nvram.ssdid != entry.ssdid) {
    klog::ConsolePrint("Adapter subsystem device Id mismatched (pci ssdid=0x%x nvram ssdid=0x%x",
                       static_cast<unsigned>(entry.ssdid), static_cast<unsigned>(nvram.ssdid));
    return kNvramIdsMismatch;
  }
  return 0;
}

std::optional<uint32_t> FlashUpdateCapability(const inventory::AdapterEntry& entry) {
  const sdm::EntryPoints& api = sdm::Api();
  if (api.SDGetFlashUpdateCapabilities == nullptr) return std::nullopt;
  sdm::FlashUpdateCapabilitiesRecord record{};
  const sdm::Status status = api.SDGetFlashUpdateCapabilities(entry.sdmHandle, 0, record.data());
  klog::CoreTrace(klog::kDebug, "SDGetFlashUpdateCapabilities: 0x%x", static_cast<unsigned>(status));
  if (status != sdm::kStatusSuccess) return std::nullopt;
  // The capability word is read little-endian from the record. Failures give no value, never 0.
  return sdm::Le32<sdm::capabilities::kCapability>(record);
}

AdapterIdentity AdapterIdentityOf(const inventory::AdapterEntry& entry) {
  AdapterIdentity identity;
  identity.chipDeviceId = entry.deviceId;
  identity.model = entry.model;
  // Without a port, the chip revision and the NVRAM ids keep AdapterIdentity's defaults; only the
  // device id and model are always set.
  if (const inventory::HBADeviceRecord* port = inventory::FindHbaOf(entry)) {
    identity.chipRevision = sdm::Le16<sdm::chip::kChipRevision>(port->chipProperty);
    identity.ssvid = port->nvramIds.ssvid;
    identity.ssdid = port->nvramIds.ssdid;
  }
  return identity;
}

bool IsVirtualPort(const inventory::AdapterEntry& entry) {
  const inventory::HBADeviceRecord* port = inventory::FindHbaOf(entry);
  // An entry with no port is reported as not virtual.
  return port != nullptr && port->PortKind() == sdm::node::kPortKindVirtual;
}

FlashUpdateSession::~FlashUpdateSession() {
  // Ends an open session, so an early return in the caller does not leave the update open.
  if (open_) End();
}

sdm::Status FlashUpdateSession::Start() {
  const sdm::EntryPoints& api = sdm::Api();
  if (api.SDStartFlashUpdate == nullptr) return sdm::kStatusNotSupported;
  const sdm::Status status = api.SDStartFlashUpdate(entry_.sdmHandle, 0, &session_);
  klog::CoreTrace(klog::kDebug, "SDStartFlashUpdate: 0x%x session 0x%x", static_cast<unsigned>(status),
                  static_cast<unsigned>(session_));
  // open_ is set only on success, so a failed Start never makes the destructor call End.
  open_ = status == sdm::kStatusSuccess;
  return status;
}

sdm::Status FlashUpdateSession::End() {
  if (!open_) return sdm::kStatusInvalidSession;
  // Cleared before the library call, so a failing end is not tried again by the destructor, and a
  // second End returns invalid-session without a call.
  open_ = false;
  const sdm::EntryPoints& api = sdm::Api();
  if (api.SDEndFlashUpdate == nullptr) return sdm::kStatusNotSupported;
  const sdm::Status status = api.SDEndFlashUpdate(entry_.sdmHandle, 0, session_);
  klog::CoreTrace(klog::kDebug, "SDEndFlashUpdate: 0x%x", static_cast<unsigned>(status));
  return status;
}

sdm::Status SendFirmwareAttributes(const inventory::AdapterEntry& entry, uint64_t attributes) {
  const sdm::EntryPoints& api = sdm::Api();
  if (api.SDSendFlashUpdateFWAttributes == nullptr) return sdm::kStatusNotSupported;
  const sdm::Status status = api.SDSendFlashUpdateFWAttributes(entry.sdmHandle, 0, attributes, kFirmwareAttributesKind);
  klog::CoreTrace(klog::kDebug, "SDSendFlashUpdateFWAttributes: 0x%x", static_cast<unsigned>(status));
  return status;
}

sdm::Status AppActivateOnlineFlashUpdate(const inventory::AdapterEntry& entry) {
  const sdm::EntryPoints& api = sdm::Api();
  if (api.SDOnlineActivateFlashUpdate == nullptr) return sdm::kStatusNotSupported;
  sdm::Status status = sdm::kStatusNotSupported;
  for (int attempt = 1; attempt <= kActivationAttempts; ++attempt) {
    status = api.SDOnlineActivateFlashUpdate(entry.sdmHandle, 0);
    klog::CoreTrace(klog::kDebug, "SDOnlineActivateFlashUpdate: 0x%x", static_cast<unsigned>(status));
    // Only the two waiting-for-reset answers are retried, with kActivationWaitMs waits and no wait
    // after the last attempt. When the attempts run out, the last waiting answer itself is
    // returned.
    if (status != kStatusActivationWaitingForReset && status != kStatusActivationWaitingForIspReset) return status;
    if (attempt < kActivationAttempts) OSSSleep(kActivationWaitMs);
  }
  return status;
}

}  // namespace imagestatus
