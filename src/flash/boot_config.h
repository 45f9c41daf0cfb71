// Boot configuration readers: whether a port is set to boot the host from a
// disk behind it (boot from SAN), from the boot settings in its NVRAM and the
// targets it discovered at start-up. An adapter that boots the host must not
// be reset after a flash write.
#pragma once

#include <array>
#include <cstdint>

#include "inventory/host_info.h"
#include "inventory/hba_list.h"

namespace update {

inline constexpr int kBootInfoNoAdapter = 8;

struct BootDevice {
  inventory::Wwn portName{};
  uint8_t lun = 0;
};

// A port's boot settings; each field is the low byte of its SDM variable.
struct BootParams {
  uint8_t biosDisabled = 0;     // BIOS hosts
  uint8_t selectableBoot = 0;   // BIOS hosts
  uint8_t selectiveLogin = 0;   // EFI hosts
  uint8_t selectiveLun = 0;     // EFI hosts
  std::array<uint8_t, 3> efiSettings{};  // EFI hosts: variables 93, 94, 96
  BootDevice primary;
  inventory::Wwn bootNodeName{};  // EFI hosts with first-generation chips
  std::array<BootDevice, 3> alternates{};  // BIOS hosts
};

// Reads the boot settings of the port from its NVRAM image. 0, or 8 when there
// is no adapter or no opened device behind the entry.
int GetBootDeviceInfo(const inventory::AdapterEntry* entry, BootParams& params,
                      bool ia64Host = inventory::IsIA64Host());

// 1 when a usable boot device is configured and present among the port's
// discovered targets, else 0.
int GetFCBootConfigInfo(const inventory::AdapterEntry& entry, bool ia64Host = inventory::IsIA64Host());

// 1 when the card the port belongs to boots the host from SAN, else 0. The
// card's ports are looked up in `entries` (the adapter entry list by default).
int IsConfigureToBootFromSAN(const inventory::AdapterEntry& entry);
int IsConfigureToBootFromSAN(const inventory::AdapterEntry& entry, const inventory::AdapterEntryList& entries);

// Writes the boot settings to the trace.
void PrintStructBootParamsInfo(const inventory::AdapterEntry& entry, const BootParams& params);

}  // namespace update
