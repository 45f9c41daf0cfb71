// Building what a CNA update writes from a multi-boot image: the update
// buffer, in which every component of the adapter's card type sits at its own
// offset personalised for the adapter and which starts with the time-stamped
// ILT; and the buffer of one flash region, the component padded with 0xFF to
// the region's size (boot code followed by the ILT).
//
// Pure code over byte buffers: every offset and length taken from the table is
// checked against the image and the region before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>
#include <vector>

#include "formats/ilt.h"

namespace mbi {

// Results of a combine worker besides the count (each names what failed).
inline constexpr int kCombineNicBootCode = -17;  // also Orin CRBinit, board configuration, bootloader, pegtune
inline constexpr int kCombineMpiFirmware = -18;
inline constexpr int kCombineEdcFirmware = -19;
inline constexpr int kCombineFcBootCode = -20;   // FCoE or FC boot code, Orin boot code functions
inline constexpr int kCombineFirmware = -21;
inline constexpr int kCombineIscsiBootCode = -23;
inline constexpr int kCombineOutsideImage = -24;  // a component beyond the image or over the table
inline constexpr int kCombineNoTable = -25;       // the time-stamped table does not fit

// The adapter a boot code is personalised for.
struct BootCodeOwner {
  uint16_t ssvid = 0;
  uint16_t ssdid = 0;
  std::string_view modelName;
};

// How a boot-code chain is personalised: every image's PCI header, or the
// iSCSI form.
enum class PciHeaderForm { kAll, kIscsi };

// The boot-code personalisation of every generation, CNA and two-set boards
// alike: personalises every image of the chain at the start of `bootCode` for
// `owner` as a `chipDeviceId` function and, when `checkLocator`, checks the
// flash layout table locator after the chain.
// True when both succeed; `bootCode` may then be written.
bool PersonaliseBootCode(std::span<uint8_t> bootCode, const BootCodeOwner& owner, uint16_t chipDeviceId,
                            PciHeaderForm form, bool checkLocator);

// The per-region workers: copy `entry`'s component from `mbi` to the same
// offset of `updateBuffer` and personalise it by region. 0, or the negative
// code of the region that failed.
int CombineImage(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                 const BootCodeOwner& owner);
int CombineOrinImage(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                     const BootCodeOwner& owner);
int CombineNessaImage(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                      const BootCodeOwner& owner, uint16_t chipRevision);

// Every entry of `cardType` (Nessa: and of chip revision 0 or the adapter's)
// through its worker, then the time-stamped ILT (of `now`) at the start of
// `updateBuffer`, which must be as large as `mbi`. The number of components
// combined, or the first worker's negative code. `expectedCount` is traced.
int CombineImageComponentsInBuffer(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, int expectedCount,
                                   int16_t cardType, const BootCodeOwner& owner, const std::tm& now);
int CombineOrinImageComponentsInBuffer(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi,
                                       int expectedCount, int16_t cardType, const BootCodeOwner& owner,
                                       const std::tm& now);
int CombineNessaImageComponentsInBuffer(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi,
                                        int expectedCount, int16_t cardType, const BootCodeOwner& owner,
                                        uint16_t chipRevision, const std::tm& now);

// Results of the region buffer build.
inline constexpr int kRegionBufferOk = 0;
inline constexpr int kRegionBufferOutsideImage = 1;  // the component or the table beyond the update buffer
inline constexpr int kRegionBufferTooLarge = 2;      // the component (with its table) exceeds the region
inline constexpr int kRegionBufferNoMemory = 3;

// How a component that exceeds its region is handled.
enum class OversizeRule {
  kRefuse,       // never written cut
  kCutPadding,   // cut to the region when every byte cut away is 0xFF padding
};

// The buffer of one region of `regionSize` bytes: 0xFF, the component of
// `entry` from `updateBuffer` at its start and, when `appendTable`, the ILT
// of `updateBuffer` (its table length) right after the component.
int BuildCnaRegionBuffer(std::span<const uint8_t> updateBuffer, const IltRegionEntry& entry, uint32_t regionSize,
                         bool appendTable, OversizeRule oversize, std::vector<uint8_t>& regionBuffer);

}  // namespace mbi
