// Whether a multi-boot image fits one CNA adapter, with every check the
// adapter's update makes before it writes anything: the region pre-check, the
// header check, the card type, and the validation of every component of the
// card type against the expected count. The update procedures and the site
// tool share it; the tool prints the reason of a refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/ilt.h"
#include "formats/mbi_components.h"

namespace mbi {

// The three CNA generations that take a multi-boot image region by region.
enum class CnaGeneration { kFirst, kOrin, kNessa };

// The generation of a chip by its PCI device id: D011 first generation, D013
// Orin, D016, D031, D01C, D032 Nessa; nothing for chips updated otherwise.
std::optional<CnaGeneration> CnaGenerationOfChip(uint16_t deviceId);
const char* CnaGenerationName(CnaGeneration generation);

struct MbiAdapter {
  uint16_t deviceId = 0;
  uint16_t ssvid = 0;
  uint16_t ssdid = 0;
  uint16_t chipRevision = 0;  // ignored for the first generation, which checks with 0
};

struct MbiVerdict {
  int status = kIltOk;  // 0, 450, 451, 452, 505, 506 or 507
  std::string reason;   // one line; empty when the image fits
  CnaGeneration generation = CnaGeneration::kFirst;
  int16_t cardType = -1;
  int expected = 0;   // components of the card type
  int validated = 0;  // or the first validator's negative code
  std::vector<uint16_t> regionsToUpdate;
  ComponentVersionRecord versions;
};

// Nothing when the chip takes no multi-boot image region by region.
std::optional<MbiVerdict> ValidateMbiForAdapter(std::span<const uint8_t> mbi, const MbiAdapter& adapter);
// The same for an adapter whose generation its update route fixes.
MbiVerdict ValidateMbiForGeneration(std::span<const uint8_t> mbi, CnaGeneration generation, const MbiAdapter& adapter);

}  // namespace mbi
