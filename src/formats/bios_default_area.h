// The BIOS default area: settings a user made in the adapter's x86 boot code
// (the subsystem vendor id word after "SVID" and the 512 bytes of defaults
// after the "MEISP " marker) that a new boot code must carry over before it
// is written, or the adapter would lose them with the update.
#pragma once

#include <cstdint>
#include <span>

namespace mbi {

inline constexpr int kBiosDefaultAreaKept = 0;
inline constexpr int kBiosDefaultAreaFailed = 1;

// Carries the default area of `currentBootCode` (the region as read from the
// adapter) into every x86 image of the chain at the start of `newBootCode`,
// then makes each changed image's bytes sum to zero again. Adapters below
// ispType 12 have no such area: failure. An x86 image whose length is 0 or
// runs past the buffer, or a default area that does not fit in either image,
// is a failure; the buffer is then not to be written.
int PreserveBiosDefaultArea(int ispType, std::span<const uint8_t> currentBootCode, std::span<uint8_t> newBootCode);

}  // namespace mbi
