/*
 * Carries the settings a user made in the adapter's x86 boot code into a new boot-code buffer, and
 * changes that buffer in place. PreserveBiosDefaultArea walks the chain of ROM images that
 * update::ReadRomImage finds. For each x86 image it copies the two-byte SVID value and the 512
 * defaults bytes from the current boot code. It then has update::ComputeChecksum restore that
 * image's checksum.
 */
#include "formats/bios_default_area.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "formats/pci_rom_image.h"
#include "log/log.h"

namespace mbi {
namespace {

constexpr int kFirstIspTypeWithDefaultArea = 12;

// These offsets count from the start of each x86 image in the new buffer, but from the very start
// of currentBootCode.
constexpr std::size_t kSvidMarker = 28;  // "SVID"
constexpr std::size_t kSvidValue = 32;   // two bytes
constexpr std::string_view kSvidText = "SVID";
constexpr std::string_view kDefaultsMarker = "MEISP ";
// Example: a marker found at 0x100 gives the bytes 0x102 through 0x301.
constexpr std::size_t kDefaultsStart = 2;  // the defaults start at "ISP "
constexpr std::size_t kDefaultsSize = 512;

bool HasTextAt(std::span<const uint8_t> bytes, std::size_t offset, std::string_view text) {
  return offset <= bytes.size() && bytes.size() - offset >= text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::optional<std::size_t> Find(std::span<const uint8_t> bytes, std::string_view text) {
  const auto found = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  if (found == bytes.end()) return std::nullopt;
  return static_cast<std::size_t>(found - bytes.begin());
}

// The defaults of `current` into `image`, when both carry the marker. False
// when the 512 bytes do not fit in either.
bool CarryDefaults(std::span<const uint8_t> current, std::span<uint8_t> image) {
  const std::optional<std::size_t> from = Find(current, kDefaultsMarker);
  const std::optional<std::size_t> to = Find(image, kDefaultsMarker);
  // A marker missing on either side is no error; the image keeps its own defaults.
  if (!from || !to) return true;
  const std::size_t source = *from + kDefaultsStart;
  const std::size_t target = *to + kDefaultsStart;
  // A found marker ends inside its buffer, so source is at most size minus 4 and the subtraction
  // cannot underflow. With 0x200 bytes and the marker at 0x100, only 0xFE bytes remain, so the
  // copy is refused.
  if (current.size() - source < kDefaultsSize || image.size() - target < kDefaultsSize) {
    klog::CoreTrace(klog::kDebug, "PreserveBiosDefaultArea: Default area does not fit (0x%zx, 0x%zx).", source,
                    target);
    return false;
  }
  std::copy_n(current.begin() + static_cast<std::ptrdiff_t>(source), kDefaultsSize,
              image.begin() + static_cast<std::ptrdiff_t>(target));
  return true;
}

}  // namespace

int PreserveBiosDefaultArea(int ispType, std::span<const uint8_t> currentBootCode, std::span<uint8_t> newBootCode) {
  if (ispType < kFirstIspTypeWithDefaultArea) return kBiosDefaultAreaFailed;
  std::size_t offset = 0;
  for (bool first = true;; first = false) {
    const std::optional<update::RomImage> image = update::ReadRomImage(newBootCode, offset);
    if (!image) break;
    if (image->codeType == update::kCodeTypeX86) {
      const std::size_t length = std::size_t{newBootCode[offset + update::rom::kX86Length]} * update::rom::kUnit;
      if (length == 0 || length > newBootCode.size() - offset) {
        klog::CoreTrace(klog::kDebug, first ? "Skipping initial image with length %zu.\n"
                                            : "Skipping next image with length %zu.\n",
                        length);
        return kBiosDefaultAreaFailed;
      }
      const std::span<uint8_t> x86 = newBootCode.subspan(offset, length);
      // "SVID" at 28 only proves 32 bytes, so the two value bytes at 32 need their own size
      // checks.
      if (HasTextAt(currentBootCode, kSvidMarker, kSvidText) && HasTextAt(x86, kSvidMarker, kSvidText) &&
          currentBootCode.size() >= kSvidValue + 2 && x86.size() >= kSvidValue + 2) {
        std::copy_n(currentBootCode.begin() + kSvidValue, 2, x86.begin() + kSvidValue);
      }
      // When this fails, the images before this one have already been changed in place.
      if (!CarryDefaults(currentBootCode, x86)) return kBiosDefaultAreaFailed;
      // Runs after both copies, since the sum covers the bytes they changed.
      update::ComputeChecksum(true, newBootCode, offset);
    }
    // A chain ends at its last image; an image of length 0 cannot lead anywhere.
    if (image->IsLast() || image->Length() == 0) break;
    offset += image->Length();
  }
  return kBiosDefaultAreaKept;
}

}  // namespace mbi
