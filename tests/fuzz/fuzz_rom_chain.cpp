// PCI expansion-ROM chains from arbitrary bytes: every reader stays inside the
// buffer, a chain's end lies inside it, a chain that validates has an end, and
// a chain that personalisation accepts keeps its shape, changes nothing past
// its end and validates for the same chip afterwards.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "log/log.h"
#include "formats/pci_rom_image.h"

namespace {

using fuzz::Check;

bool IsFlag(int value) { return value == 0 || value == 1; }

void CheckPersonalisation(const std::vector<uint8_t>& original, uint16_t chip,
                          const std::optional<std::size_t>& end) {
  std::vector<uint8_t> chain = original;
  const int status = update::UpdateAllPciHeaders(chain, 0, 0x103C, 0x1234, chip, "Fuzzed Model Name Too Long");
  Check(status == update::kRomOk || status == update::kRomUnknownHardware || status == update::kRomNotForAdapter ||
        status == update::kRomBadChecksum || status == update::kRomNotPciImage ||
        status == update::kRomNoRomSignature);
  if (status != update::kRomOk) return;
  Check(end.has_value());
  Check(update::FindRomChainEnd(chain, 0) == end);
  Check(std::equal(chain.begin() + static_cast<std::ptrdiff_t>(*end), chain.end(),
                   original.begin() + static_cast<std::ptrdiff_t>(*end)));
  Check(update::ValidateFCoEPciHeaders(chain, 0, chip) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool silenced = [] {
    klog::SetSilent(true);  // the header reader's Error lines
    return true;
  }();
  Check(silenced);
  const std::vector<uint8_t> bytes(data, data + size);

  const std::optional<update::RomImage> first = update::ReadRomImage(bytes, 0);
  const int pci = update::IsThisPciImage(bytes, 0);
  Check(IsFlag(pci) && (pci == 0 || first.has_value()));

  std::istringstream file(std::string(bytes.begin(), bytes.end()));
  update::RomHeaderBytes header;
  Check(update::ReadRomHeaderFromFile(file, header, 0) == (first ? 1 : 0));

  const std::optional<std::size_t> end = update::FindRomChainEnd(bytes, 0);
  Check(!end || (pci == 1 && *end > 0 && *end <= size));

  // A few chips of every kind, and whatever chip the first image names.
  std::vector<uint16_t> chips = {0xD00F, 0xD01D, 0xD015};
  if (first) chips.push_back(first->deviceId);
  for (const uint16_t chip : chips) {
    const int fcoe = update::ValidateFCoEPciHeaders(bytes, 0, chip);
    const int nic = update::ValidateNICPciHeaders(bytes, 0, chip);
    Check(IsFlag(fcoe) && IsFlag(nic));
    Check((fcoe == 0 && nic == 0) || end.has_value());
    CheckPersonalisation(bytes, chip, end);
  }
  return 0;
}
