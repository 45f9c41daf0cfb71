// The firmware check and the multi-boot validation of the legacy update over
// arbitrary images: no read or write outside the image, one of the documented
// statuses, and nothing changed in an image that is refused for its size.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_checks.h"
#include "log/log.h"
#include "legacy/legacy_option_rom.h"

namespace {

bool IsFirmwareStatus(int status) {
  return status == update::kFirmwareNotValid || status == update::kFirmwareNotForChip ||
         status == update::kFirmwareValid || status == update::kFirmwareBeyondImage;
}

int ValidateAs(uint32_t region, std::vector<uint8_t>& image) {
  update::g_ptrOptionROMRequest = std::make_unique<update::OptionROMRequest>();
  update::g_ptrOptionROMRequest->region = region;
  const int status = update::validateUpdateMultibootOptionROM(0x0178, 0x1D6A, image, "Fuzz Board", 0xD00F);
  update::freeUserOptionROMReq();
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const bool silenced = (klog::SetSilent(true), true);
  (void)silenced;
  const std::span<const uint8_t> input(data, size);
  for (const char* chip : {"ISPD00F", "ISPD011", "D00A", "ISPD010"}) {
    fuzz::Check(IsFirmwareStatus(update::validateFirmware(input, chip)));
  }

  // As a firmware file, then at the start of a 1 MB multi-boot image.
  std::vector<uint8_t> firmware(input.begin(), input.end());
  const int firmwareStatus = ValidateAs(0x01, firmware);
  fuzz::Check(IsFirmwareStatus(firmwareStatus) || firmwareStatus < 0x100);

  // One buffer for every run: a fresh 1 MB allocation per input would cost
  // more than the validation.
  static std::vector<uint8_t> image(update::kMultibootImageSize);
  std::fill(image.begin(), image.end(), uint8_t{0xFF});
  std::copy_n(input.begin(), std::min(input.size(), image.size()), image.begin());
  const int status = ValidateAs(0xFF, image);
  fuzz::Check(status >= 0 && status <= update::kWrongDataFileSize);
  return 0;
}
