// The component versions installed on an adapter, as its VPD or its flash
// records them.
#pragma once

#include <array>
#include <cstdint>

#include "inventory/hba_list.h"

namespace mbi {

// The versions installed on an adapter, as its VPD or flash records them.
struct ExistingFlashVersions {
  std::array<uint8_t, 2> fcBiosVersion{};     // major, minor
  std::array<uint8_t, 2> fcFcodeVersion{};
  std::array<uint8_t, 2> fcEfiVersion{};
  std::array<uint8_t, 3> firmwareVersion{};   // major, minor, subminor
  std::array<uint8_t, 3> mbiVersion{};        // the multi-boot image
  std::array<uint8_t, 3> ffvVersion{};        // major, minor, build
};

// Status of a port without a usable firmware region read.
constexpr int kStatusRegionUnreadable = 36;
constexpr int kStatusNoAdapter = 8;
constexpr int kStatusVirtualPort = 286;

// Fills `versions` by the port's ispType: the multi-boot version block of the
// firmware region (ispType 10 to 12), the flash memo block (ispType 25 and
// above, the multi-boot version only), else the VPD fields. 0 when the
// multi-boot version could be had.
int GetExistingCNAFlashImageVersions(const inventory::HBADeviceRecord& port, ExistingFlashVersions& versions);

// The multi-boot version block ("CMBV", major, minor, subminor) near the end
// of firmware region 0x01 of ispType 10 to 12; 0.0.0 without the signature.
// Other adapters: 0 with nothing read.
int getMBImageVersionInFirmwareFromAdapter(const inventory::AdapterEntry& entry, ExistingFlashVersions& versions);

}  // namespace mbi
