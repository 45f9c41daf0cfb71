// What the secured online updates of the two-set adapters share with the
// library: the NVRAM id check, the capability check, the flash update
// session (closed on every path once open), the RISC firmware attributes,
// online activation with its waits, and the adapter facts the flows need.
#pragma once

#include <cstdint>
#include <optional>

#include "formats/two_set_image.h"
#include "inventory/hba_list.h"
#include "sdm/sdm_api.h"

namespace imagestatus {

inline constexpr int kNvramIdsMismatch = 11;
inline constexpr int kCapabilitiesUnsupported = 1203;
inline constexpr int kActivationAttempts = 30;
inline constexpr uint32_t kActivationWaitMs = 20000;
inline constexpr uint32_t kStatusActivationWaitingForReset = 0x20000067;
inline constexpr uint32_t kStatusActivationWaitingForIspReset = 0x20000075;
inline constexpr uint32_t kFirmwareAttributesKind = 30;

// 0 when the NVRAM subsystem ids equal the PCI ones; else the message and 11.
int CheckNvramSubsystemIds(const inventory::AdapterEntry& entry);
// Whether SDGetFlashUpdateCapabilities answers, and (when it does) its value.
std::optional<uint32_t> FlashUpdateCapability(const inventory::AdapterEntry& entry);
// The chip, revision, NVRAM ids and model of the adapter.
AdapterIdentity AdapterIdentityOf(const inventory::AdapterEntry& entry);
// True for a virtual port.
bool IsVirtualPort(const inventory::AdapterEntry& entry);

// One flash update session. Start() answers the library's code; the session
// is closed by End() or, failing that, when the object goes.
class FlashUpdateSession {
 public:
  explicit FlashUpdateSession(const inventory::AdapterEntry& entry) : entry_(entry) {}
  FlashUpdateSession(const FlashUpdateSession&) = delete;
  FlashUpdateSession& operator=(const FlashUpdateSession&) = delete;
  ~FlashUpdateSession();
  sdm::Status Start();
  // The library's code; kStatusInvalidSession when none is open.
  sdm::Status End();
  bool Open() const { return open_; }

 private:
  const inventory::AdapterEntry& entry_;
  uint32_t session_ = 0;
  bool open_ = false;
};

// SDSendFlashUpdateFWAttributes for the RISC firmware about to be written.
sdm::Status SendFirmwareAttributes(const inventory::AdapterEntry& entry, uint64_t attributes);

// Up to 30 activations: 0 and 0x20000100 at once; the two waiting answers
// wait 20 seconds and ask again; any other code at once.
sdm::Status AppActivateOnlineFlashUpdate(const inventory::AdapterEntry& entry);

}  // namespace imagestatus
