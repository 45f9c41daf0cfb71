// The enciphered adapters.properties reader. The input is read as an
// enciphered file as it stands, and once more after enciphering it, so that
// the line rules see the text the mutator shapes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_checks.h"
#include "inventory/subsystem_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > inventory::kSubSystemFileMax) return 0;
  const std::span<const uint8_t> input(data, size);

  if (const std::optional<inventory::SubSystemList> list =
          inventory::ParseEncipheredSubSystemList(input)) {
    fuzz::CheckEntries(*list);
  }

  const std::vector<uint8_t> enciphered = inventory::EncipherSubSystemList(input);
  fuzz::Check(enciphered.size() % 8 == 0 && enciphered.size() - size < 8);
  const std::vector<uint8_t> deciphered = inventory::DecipherSubSystemList(enciphered);
  fuzz::Check(std::equal(input.begin(), input.end(), deciphered.begin()));
  fuzz::Check(std::all_of(deciphered.begin() + static_cast<std::ptrdiff_t>(size), deciphered.end(),
                          [](uint8_t byte) { return byte == 0; }));
  if (const std::optional<inventory::SubSystemList> list =
          inventory::ParseEncipheredSubSystemList(enciphered)) {
    fuzz::CheckEntries(*list);
  }
  return 0;
}
