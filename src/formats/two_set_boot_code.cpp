/*
 * Prepares a boot code buffer in place for one adapter: every PCI header of the chain at offset 0
 * is personalised first, then the flash layout table locator is checked, and either failure
 * returns kTwoSetBootCodeRefused after a debug trace.
 */
#include "formats/two_set_boot_code.h"

#include "formats/ilt.h"
#include "formats/pci_rom_image.h"
#include "log/log.h"

namespace imagestatus {

int PersonaliseTwoSetBootCode(std::span<uint8_t> bootCode, uint16_t chipDeviceId, uint16_t ssvid, uint16_t ssdid,
                              std::string_view modelName) {
  if (update::UpdateAllPciHeaders(bootCode, 0, ssvid, ssdid, chipDeviceId, modelName) != 0) {
    klog::CoreTrace(klog::kDebug, "PersonaliseTwoSetBootCode: unable to personalise the boot code headers");
    return kTwoSetBootCodeRefused;
  }
  if (mbi::ValidateFLTLocator(bootCode) != 1) {
    klog::CoreTrace(klog::kDebug, "PersonaliseTwoSetBootCode: bad flash layout table locator");
    return kTwoSetBootCodeRefused;
  }
  return kTwoSetBootCodeOk;
}

}  // namespace imagestatus
