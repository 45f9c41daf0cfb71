// Each component validator of a multi-boot image from arbitrary bytes. The
// first byte picks the validator, the next three are the entry's version and
// the fifth its chip revision; the rest is the component. Validators stay
// inside the component and answer valid or invalid; the version walks answer
// one of their statuses.
#include <cstdint>
#include <span>

#include "formats/ilt.h"
#include "formats/mbi_components.h"
#include "fuzz_checks.h"

namespace {

using fuzz::Check;
using mbi::ComponentVersionRecord;

// Bytes taken before the component: selector, three version bytes and the chip revision.
constexpr std::size_t kPrefix = 5;
// Boot kinds passed to each of the three version walks.
constexpr uint16_t kBootKinds[] = {0xD02D, 0xD011, 0xD012, 0xD013, 0xD014, 0xD015, 0xD016, 0xD017, 0xD01C};

// The selector modulo 24 maps every byte value to a validator, e.g. 0x31 (49) gives 49 % 24 = 1,
// the boot code one; 23 falls to the default.
int Validate(uint8_t selector, std::span<const uint8_t> bytes, const mbi::IltRegionEntry& entry,
             ComponentVersionRecord& record) {
  switch (selector % 24) {
    case 0: return mbi::ValidateNICBootCode(bytes, entry, record);
    case 1: return mbi::ValidateBootCode(bytes, entry, record);
    case 2: return mbi::ValidateOrinNICBootCode(bytes, entry, record);
    case 3: return mbi::ValidateOrinFCoEBootCode(bytes, entry, record);
    case 4: return mbi::ValidateOriniSCSIBootCode(bytes, entry, record);
    case 5: return mbi::ValidateNessaNICBootCode(bytes, entry, record);
    case 6: return mbi::ValidateNessaFCoEBootCode(bytes, entry, record);
    case 7: return mbi::ValidateNessaiSCSIBootCode(bytes, entry, record);
    case 8: return mbi::ValidateNessaFCBootCode(bytes, entry, record);
    // Cases 9 to 12 pass 0x58, while the default runs the Orin firmware check with 0x54.
    case 9: return mbi::ValidateBootloaderImage(bytes, entry, record, 0x58);
    case 10: return mbi::ValidateCRBinitImage(bytes, entry, record, 0x58);
    case 11: return mbi::ValidatePegtuneImage(bytes, entry, record, 0x58);
    case 12: return mbi::ValidateOrinFirmwareImage(bytes, entry, record, 0x58);
    case 13: return mbi::ValidateBootloaderImageGeneric(bytes, entry, record);
    case 14: return mbi::ValidateCRBinitImageGeneric(bytes, entry, record);
    case 15: return mbi::ValidatePegtuneImageGeneric(bytes, entry, record);
    case 16: return mbi::ValidateNicFirmware(bytes, entry, record);
    // The same RISC validator is reached with 8 and with 32.
    case 17: return mbi::ValidateRiscFirmwareImageGeneric(bytes, entry, record, 8);
    case 18: return mbi::ValidateRiscFirmwareImageGeneric(bytes, entry, record, 32);
    case 19: return mbi::ValidateMpiFirmwareImage(bytes, entry, record);
    case 20: return mbi::ValidateEdcFirmwareImage(bytes, entry, record);
    case 21: return mbi::ValidateMpiConfigParamImage(bytes, entry, record);
    // This validator sees only the bytes, not the entry or the record.
    case 22: return mbi::ValidateFLTLocator(bytes);
    default: return mbi::ValidateOrinFirmwareImage(bytes, entry, record, 0x54);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < kPrefix) return 0;
  // The component is whatever follows the prefix and may be empty.
  const std::span<const uint8_t> component(data + kPrefix, size - kPrefix);
  mbi::IltRegionEntry entry;
  entry.regionVerMajor = data[1];
  entry.regionVerMinor = data[2];
  entry.regionVerSubminor = data[3];
  entry.chipRevision = data[4];
  // The entry's length is the component's real size, so a validator that trusts it stays inside
  // the span.
  entry.length = static_cast<uint32_t>(component.size());
  ComponentVersionRecord record;
  const int result = Validate(data[0], component, entry, record);
  // Every validator must answer 0 or 1 whatever the selector.
  Check(result == 0 || result == 1);

  // For each boot kind the three walks fill one record in turn; each must answer 0 or 2 to 4, so 1
  // and anything negative abort.
  for (const uint16_t kind : kBootKinds) {
    ComponentVersionRecord versions;
    const int first = mbi::GetImageVersions(component, versions, kind);
    const int orin = mbi::GetOrinImageVersions(component, versions, kind);
    const int nessa = mbi::GetNessaImageVersions(component, versions, kind);
    for (const int status : {first, orin, nessa}) Check(status == 0 || (status >= 2 && status <= 4));
  }
  // Every listed boot image must start inside the component.
  for (const mbi::BootImageInfo& image : mbi::ListBootImages(component)) Check(image.offset < component.size());
  return 0;
}
