// The versions of what a board's flash holds, as the node property reports
// them: boot code from the PCI expansion-ROM chain at flash offset 0, firmware
// from the head of the firmware region. docs/host-description.md describes
// the rules.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "sdm/sdm_api.h"

namespace cvsdm {

// Fills `out` with the flash address space from `offset`; false when that
// reaches beyond the flash.
using FlashReader = std::function<bool(uint64_t offset, std::span<uint8_t> out)>;

struct FlashVersions {
  std::optional<std::array<uint8_t, 2>> bios;   // major, minor of the first x86 image
  std::optional<std::array<uint8_t, 2>> efi;    // of the first EFI image
  std::optional<std::array<uint8_t, 2>> fcode;  // of the first FCode image
  std::optional<std::array<uint8_t, 3>> firmware;
};

struct FirmwareRegionPlace {
  uint64_t offset = 0;
  uint32_t size = 0;
};

// What the flash holds; a component it does not hold stays empty.
FlashVersions ReadFlashVersions(const FlashReader& flash, std::optional<FirmwareRegionPlace> firmwareRegion);

// Overwrites the node property's version fields of every component present
// and sets their valid bits; the others keep the described values.
void ApplyFlashVersions(const FlashVersions& versions, sdm::NodePropertyRecord& node);

}  // namespace cvsdm
