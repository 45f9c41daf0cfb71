/*
 * Decides whether an adapter gets a new image by comparing the versions it has installed with
 * those in its line of the flash control file, each formatted as text. GetFlashUpdatePolicy finds
 * the chip's ispType, returns 1 at once under force write and 0 for an unknown mode, then takes
 * the row of kModeTests for the mode. ClassOf then chooses which versions to compare. The
 * component class tests BIOS, EFI, FCode and firmware in that order and stops at the first that
 * passes. Only in standard mode do ispTypes 12 and 13 then go on to the MBI.
 */
#include "driver/update_policy.h"

#include <array>
#include <string>

#include "formats/chip_table.h"
#include "log/log.h"

namespace update {
namespace {

// Which versions decide, by the adapter's ispType.
enum class CompareClass {
  kComponent,  // 8 to 13: BIOS, EFI, FCode, firmware (and the MBI for 12, 13)
  kBootCode,   // 0 to 7 and 14: BIOS only
  kMultiBoot,  // 15 and above: the multi-boot image only
};

// Assumed when no port record is given; it falls in the boot-code class, so only the BIOS texts
// are compared.
constexpr int kIspTypeWithoutAdapter = 2;

// ispType 14, and anything below 8, falls through to the boot-code class.
CompareClass ClassOf(int ispType) {
  if (ispType >= 8 && ispType <= 13) return CompareClass::kComponent;
  if (ispType >= 15) return CompareClass::kMultiBoot;
  return CompareClass::kBootCode;
}

bool ComparesMbiAfterComponents(int ispType) { return ispType == 12 || ispType == 13; }

// What a test asks of the adapter's text against the file's.
enum class Test { kOlder, kOlderOrEqual, kDifferent };

struct ModeTests {
  Test general;
  Test efi;                 // the component-class EFI test
  bool componentMbi;        // whether ispType 12 and 13 go on to the MBI
};

// By policy mode; force write decides without comparing.
constexpr std::array<ModeTests, 4> kModeTests = {{
    {Test::kOlder, Test::kOlder, true},                // standard
    {Test::kOlder, Test::kOlder, false},               // force write (unused)
    {Test::kOlderOrEqual, Test::kOlderOrEqual, false}, // force rewrite
    {Test::kDifferent, Test::kOlderOrEqual, false},    // force downgrade
}};

// Example: adapter "2.10" against file "2.09" fails kOlder and kOlderOrEqual but passes
// kDifferent, so only force downgrade updates it.
bool Passes(Test test, const std::string& adapter, const std::string& file) {
  // std::string compares bytes as unsigned values, a shorter prefix first.
  switch (test) {
    case Test::kOlder: return adapter < file;
    case Test::kOlderOrEqual: return adapter <= file;
    case Test::kDifferent: return adapter != file;
  }
  return false;
}

// The second part is zero-padded, so BIOS bytes 3 and 5 give "3.05".
std::string TwoPartText(const std::array<uint8_t, 2>& v) { return klog::FormatCut(31, "%d.%02d", v[0], v[1]); }

std::string FirmwareText(const std::array<uint8_t, 3>& v) {
  return klog::FormatCut(31, "%d.%02d.%02d", v[0], v[1], v[2]);
}

// Without separators, bytes 1, 2, 3 give "010203", so equal-width texts sort as the numbers do
// while each byte stays below 100.
std::string MbiText(const std::array<uint8_t, 3>& v) { return klog::FormatCut(31, "%02d%02d%02d", v[0], v[1], v[2]); }

int Compare(const char* component, Test test, const std::string& adapter, const std::string& file) {
  const int status = Passes(test, adapter, file) ? 1 : 0;
  klog::CoreTrace(klog::kDebug, "GetFlashUpdatePolicy: iUpdateStatus (%s)=%d", component, status);
  return status;
}

int CompareMbi(const inventory::HBADeviceRecord* port, Test test, const FlashCtrEntry& adapter,
               const FlashCtrEntry& file) {
  // A null port is traced as instance 0.
  const int instance = port != nullptr ? static_cast<int>(port->instance) : 0;
  const std::string adapterText = MbiText(adapter.mbiVersion);
  const std::string fileText = MbiText(file.mbiVersion);
  klog::CoreTrace(klog::kDebug, "GetFlashUpdatePolicy: HBA %d - %s File version=%s", instance,
                  adapter.description.c_str(), fileText.c_str());
  klog::CoreTrace(klog::kDebug, "GetFlashUpdatePolicy: HBA %d - %s MBI version=%s", instance,
                  adapter.description.c_str(), adapterText.c_str());
  return Compare("MBI", test, adapterText, fileText);
}

}  // namespace

int GetFlashUpdatePolicy(const inventory::HBADeviceRecord* port, const FlashCtrEntry& adapter,
                         const FlashCtrEntry& file, int32_t flashMode) {
  const int ispType = port != nullptr ? inventory::GetIspType(port->DeviceId()) : kIspTypeWithoutAdapter;
  klog::CoreTrace(klog::kDebug, "GetFlashUpdatePolicy: ispType=%d g_iFlashMode=%d", ispType, flashMode);
  // Row 1 of kModeTests is never read because force write returns here.
  if (flashMode == kPolicyForceWrite) return 1;
  if (flashMode != kPolicyStandard && flashMode != kPolicyForceRewrite && flashMode != kPolicyForceDowngrade) {
    return 0;
  }
  // Only 0, 2 and 3 reach this index after the check above.
  const ModeTests& tests = kModeTests[static_cast<std::size_t>(flashMode)];

  switch (ClassOf(ispType)) {
    case CompareClass::kBootCode:
      return Compare("BIOS", tests.general, TwoPartText(adapter.biosVersion), TwoPartText(file.biosVersion));
    case CompareClass::kMultiBoot:
      return CompareMbi(port, tests.general, adapter, file);
    case CompareClass::kComponent:
      break;
  }
  // || stops at the first passing component, so later comparisons are neither run nor traced.
  // Under force downgrade, an EFI equal to the file's still passes, because that mode's EFI test
  // is older-or-equal.
  if (Compare("BIOS", tests.general, TwoPartText(adapter.biosVersion), TwoPartText(file.biosVersion)) ||
      Compare("EFI", tests.efi, TwoPartText(adapter.efiVersion), TwoPartText(file.efiVersion)) ||
      Compare("FCode", tests.general, TwoPartText(adapter.fcodeVersion), TwoPartText(file.fcodeVersion)) ||
      Compare("Firmware", tests.general, FirmwareText(adapter.firmwareVersion), FirmwareText(file.firmwareVersion))) {
    return 1;
  }
  // Only standard mode with ispType 12 or 13 gets here; every other case with no passing component
  // returns 0.
  if (tests.componentMbi && ComparesMbiAfterComponents(ispType)) return CompareMbi(port, tests.general, adapter, file);
  return 0;
}

}  // namespace update
