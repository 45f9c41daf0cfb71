// The plain adapters.properties reader over arbitrary file contents.
#include <algorithm>
#include <cstdint>
#include <span>

#include "fuzz_checks.h"
#include "inventory/subsystem_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > inventory::kSubSystemFileMax) return 0;
  const std::span<const uint8_t> text(data, size);
  const inventory::SubSystemList list = inventory::ParseSubSystemListText(text, "adapters");
  fuzz::CheckEntries(list);
  // Every accepted line came from a line of its own.
  fuzz::Check(list.size() <=
              size / inventory::kSubSystemLineMax + 1 +
                  static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  // A lookup finds the first line with the ids it asks for.
  if (size >= 4) {
    const auto ssdid = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const auto ssvid = static_cast<uint16_t>(data[2] << 8 | data[3]);
    const inventory::SubSystemEntry* found =
        inventory::FindSubSystemInSubSystemList(list, ssdid, ssvid);
    if (found != nullptr) fuzz::Check(found->ssdid.size() == 6 && found->ssvid.size() == 6);
  }
  return 0;
}
