// The boot code of a KFxx or KGxx image made ready for one adapter: every
// image of the chain personalised for the chip and the adapter's subsystem
// ids, and the flash layout table locator after the chain checked.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace imagestatus {

inline constexpr int kTwoSetBootCodeOk = 0;
inline constexpr int kTwoSetBootCodeRefused = -27;

// 0, or -27 when a header cannot be personalised or the locator is bad.
int PersonaliseTwoSetBootCode(std::span<uint8_t> bootCode, uint16_t chipDeviceId, uint16_t ssvid, uint16_t ssdid,
                              std::string_view modelName);

}  // namespace imagestatus
