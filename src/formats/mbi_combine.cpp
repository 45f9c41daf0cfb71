/*
 * Builds the buffers a CNA update writes from a multi-boot image. Each generation has a constant
 * table of CombineRule ranges. A per-region worker copies an entry's component to the same offset
 * in the update buffer and then, by the matching rule, personalises its boot code, checks its
 * flash layout table locator, or leaves it as copied. CombineEntries runs a worker over every
 * entry the caller's filter takes, stops at the first nonzero code, and then stamps the
 * time-stamped table over the start of the buffer. BuildCnaRegionBuffer later places one component
 * of that buffer, optionally followed by its table, into a 0xFF-filled buffer of a region's size.
 */
#include "formats/mbi_combine.h"

#include <algorithm>
#include <new>
#include <optional>

#include "formats/pci_rom_image.h"
#include "log/log.h"

namespace mbi {
namespace {

// What a worker does with one region after the copy.
struct CombineRule {
  // Inclusive range of region numbers the rule covers, together with lastRegion.
  uint16_t firstRegion;
  uint16_t lastRegion;
  // When set, the copy's PCI headers are rewritten through PersonaliseBootCode; form and
  // chipDeviceId matter only then.
  bool personalise;
  PciHeaderForm form;
  uint16_t chipDeviceId;
  // Validates the flash layout table locator after the copy, with or without personalisation.
  bool checkLocator;
  // Code returned when preparation fails; plain copies carry 0 because nothing after their copy
  // can fail.
  int failure;
};

// The three rule shapes: plain copy, locator check only, and personalised boot code with an
// optional locator check.
constexpr CombineRule kCopy(uint16_t first, uint16_t last) { return {first, last, false, PciHeaderForm::kAll, 0, false, 0}; }
constexpr CombineRule kLocatorOnly(uint16_t first, uint16_t last, int failure) {
  return {first, last, false, PciHeaderForm::kAll, 0, true, failure};
}
constexpr CombineRule kBootCode(uint16_t first, uint16_t last, PciHeaderForm form, uint16_t chip, bool locator,
                                int failure) {
  return {first, last, true, form, chip, locator, failure};
}

// For example, region 0x41 falls in the 0x40–0x41 copy range, while region 0x07 is personalised as
// device 0xD011 with its locator checked.
constexpr CombineRule kFirstGenerationRules[] = {
    kCopy(0x01, 0x01),
    kBootCode(0x07, 0x07, PciHeaderForm::kAll, 0xD011, true, kCombineFcBootCode),
    kLocatorOnly(0x2E, 0x2E, kCombineNicBootCode),
    kCopy(0x40, 0x41),
    kCopy(0x45, 0x45),
};

constexpr CombineRule kOrinRules[] = {
    kBootCode(0x07, 0x07, PciHeaderForm::kAll, 0xD013, true, kCombineFcBootCode),
    kLocatorOnly(0x2E, 0x2E, kCombineNicBootCode),
    kBootCode(0x4F, 0x4F, PciHeaderForm::kIscsi, 0xD014, true, kCombineIscsiBootCode),
    kCopy(0x70, 0x74),
    kCopy(0x97, 0x97),
    kLocatorOnly(0x78, 0x79, kCombineFcBootCode),
    kCopy(0x7A, 0x7B),
    kBootCode(0x7C, 0x7D, PciHeaderForm::kIscsi, 0xD014, true, kCombineFcBootCode),
    kBootCode(0x7E, 0x7F, PciHeaderForm::kAll, 0xD013, true, kCombineFcBootCode),
};

// Nessa's personalised boot code is never locator-checked, unlike the boot-code rules of the first
// two generations.
constexpr CombineRule kNessaRules[] = {
    kCopy(0x01, 0x01),
    kBootCode(0x07, 0x07, PciHeaderForm::kAll, 0xD01C, false, kCombineFcBootCode),
    kCopy(0x2E, 0x2E),
    kBootCode(0x4F, 0x4F, PciHeaderForm::kIscsi, 0xD017, false, kCombineIscsiBootCode),
    kCopy(0x70, 0x70),
    kCopy(0x72, 0x73),
    kCopy(0x97, 0x97),
    kBootCode(0xA2, 0xA2, PciHeaderForm::kAll, 0xD016, false, kCombineFcBootCode),
    kCopy(0xA4, 0xA4),
};

// Linear search: the first rule whose inclusive range holds the region wins, and nullptr means
// none does.
const CombineRule* FindRule(std::span<const CombineRule> rules, uint16_t region) {
  for (const CombineRule& rule : rules) {
    if (region >= rule.firstRegion && region <= rule.lastRegion) return &rule;
  }
  return nullptr;
}

// Returns 0 when the table header cannot be read. That makes the overlap test in CombineByRules
// pass every offset and makes BuildCnaRegionBuffer append nothing.
std::size_t TableLengthOf(std::span<const uint8_t> mbi) {
  const std::optional<IltHeader> header = ReadIltHeader(mbi);
  return header ? header->tableLength : 0;
}

// The copy target is the same offset in updateBuffer, so updateBuffer must be at least as long as
// mbi for a range ComponentBytes accepted against mbi to fit. A component starting inside the
// table is refused because the time-stamp step later overwrites that span.
int CombineByRules(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                   const BootCodeOwner& owner, std::span<const CombineRule> rules, const char* worker) {
  const std::optional<std::span<const uint8_t>> component = ComponentBytes(mbi, entry);
  // The table is stamped over the start of the buffer: a component there would be lost.
  if (!component || updateBuffer.size() < mbi.size() || entry.offset < TableLengthOf(mbi)) {
    klog::AppLog(klog::kDebug, "%s: Region 0x%x (offset 0x%x length 0x%x) lies outside the image", worker,
                 static_cast<unsigned>(entry.regionNumber), entry.offset, entry.length);
    return kCombineOutsideImage;
  }
  const CombineRule* rule = FindRule(rules, entry.regionNumber);
  // An unlisted region returns 0 with nothing copied, so CombineEntries still counts it as
  // combined.
  if (rule == nullptr) {
    klog::AppLog(klog::kDebug, "%s: Unrecognized Image Type...\n", worker);
    return 0;
  }
  std::span<uint8_t> copy = updateBuffer.subspan(entry.offset, entry.length);
  std::copy(component->begin(), component->end(), copy.begin());
  // Plain copies are complete at this point.
  if (!rule->personalise && !rule->checkLocator) return 0;
  bool good = true;
  // When both flags are set, PersonaliseBootCode checks the locator itself after rewriting the
  // headers, so the check is not repeated here.
  if (rule->personalise) {
    good = PersonaliseBootCode(copy, owner, rule->chipDeviceId, rule->form, rule->checkLocator);
  } else {
    good = ValidateFLTLocator(copy) == 1;
  }
  // The copied bytes stay in updateBuffer even on failure; the walk stops at the returned code.
  if (!good) {
    klog::AppLog(klog::kDebug, "%s: Region 0x%x could not be prepared (%d)", worker,
                 static_cast<unsigned>(entry.regionNumber), rule->failure);
    return rule->failure;
  }
  return 0;
}

// Every entry that `takes` through `worker`, then the time-stamped table.
template <typename Takes, typename Worker>
int CombineEntries(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, int expectedCount,
                   const std::tm& now, const char* name, Takes takes, Worker worker) {
  klog::AppLog(klog::kDebug, "%s: expecting %d component(s)", name, expectedCount);
  int combined = 0;
  // A worker's nonzero code ends the walk at once, and the table is not stamped. A full walk
  // returns its count only after the stamp, which must return 1. For example, three entries
  // combined with the stamp written gives 3, whatever expectedCount was.
  for (const IltRegionEntry& entry : ReadIltRegionEntries(mbi)) {
    if (!takes(entry)) continue;
    if (const int status = worker(entry); status != 0) return status;
    ++combined;
  }
  if (UdpateTimeStamp(updateBuffer, mbi, now) != 1) return kCombineNoTable;
  return combined;
}

}  // namespace

bool PersonaliseBootCode(std::span<uint8_t> bootCode, const BootCodeOwner& owner, uint16_t chipDeviceId,
                            PciHeaderForm form, bool checkLocator) {
  // The header rewrite starts at offset 0 of bootCode, and any nonzero status fails. The locator
  // is checked only after a successful rewrite.
  const int status = form == PciHeaderForm::kIscsi
                         ? update::UpdateiSCSIPciHeaders(bootCode, 0, owner.ssvid, owner.ssdid, chipDeviceId, owner.modelName)
                         : update::UpdateAllPciHeaders(bootCode, 0, owner.ssvid, owner.ssdid, chipDeviceId, owner.modelName);
  if (status != 0) return false;
  return !checkLocator || ValidateFLTLocator(bootCode) == 1;
}

int CombineImage(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                 const BootCodeOwner& owner) {
  return CombineByRules(updateBuffer, mbi, entry, owner, kFirstGenerationRules, "CombineImage");
}

int CombineOrinImage(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                     const BootCodeOwner& owner) {
  return CombineByRules(updateBuffer, mbi, entry, owner, kOrinRules, "CombineOrinImage");
}

int CombineNessaImage(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, const IltRegionEntry& entry,
                      const BootCodeOwner& owner, uint16_t chipRevision) {
  // CRBinit of another chip revision is not the adapter's: nothing to copy.
  if (entry.regionNumber == OPT_ROM_REGION_NESSA_CRBINIT && entry.chipRevision != 0 &&
      entry.chipRevision != chipRevision) {
    // An entry of revision 0 serves every revision. The same rule appears in
    // CombineNessaImageComponentsInBuffer's filter, so the worker holds it on its own too.
    return 0;
  }
  return CombineByRules(updateBuffer, mbi, entry, owner, kNessaRules, "CombineNessaImage");
}

int CombineImageComponentsInBuffer(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, int expectedCount,
                                   int16_t cardType, const BootCodeOwner& owner, const std::tm& now) {
  // The first two generations select entries by card type alone.
  return CombineEntries(
      updateBuffer, mbi, expectedCount, now, "CombineImageComponentsInBuffer",
      [&](const IltRegionEntry& entry) { return CardTypeComapre(entry.swapModeCardType, cardType) == 1; },
      [&](const IltRegionEntry& entry) { return CombineImage(updateBuffer, mbi, entry, owner); });
}

int CombineOrinImageComponentsInBuffer(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi,
                                       int expectedCount, int16_t cardType, const BootCodeOwner& owner,
                                       const std::tm& now) {
  return CombineEntries(
      updateBuffer, mbi, expectedCount, now, "CombineOrinImageComponentsInBuffer",
      [&](const IltRegionEntry& entry) { return CardTypeComapre(entry.swapModeCardType, cardType) == 1; },
      [&](const IltRegionEntry& entry) { return CombineOrinImage(updateBuffer, mbi, entry, owner); });
}

int CombineNessaImageComponentsInBuffer(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi,
                                        int expectedCount, int16_t cardType, const BootCodeOwner& owner,
                                        uint16_t chipRevision, const std::tm& now) {
  return CombineEntries(
      updateBuffer, mbi, expectedCount, now, "CombineNessaImageComponentsInBuffer",
      [&](const IltRegionEntry& entry) {
        // An entry of chip revision 0 applies to every adapter; any other revision must equal the
        // adapter's.
        return CardTypeComapre(entry.swapModeCardType, cardType) == 1 &&
               (entry.chipRevision == 0 || entry.chipRevision == chipRevision);
      },
      [&](const IltRegionEntry& entry) { return CombineNessaImage(updateBuffer, mbi, entry, owner, chipRevision); });
}

int BuildCnaRegionBuffer(std::span<const uint8_t> updateBuffer, const IltRegionEntry& entry, uint32_t regionSize,
                         bool appendTable, OversizeRule oversize, std::vector<uint8_t>& regionBuffer) {
  std::optional<std::span<const uint8_t>> component = ComponentBytes(updateBuffer, entry);
  const std::size_t tableLength = appendTable ? TableLengthOf(updateBuffer) : 0;
  // The component is checked against updateBuffer, and so is the table length when appendTable is
  // set, before any size decision.
  if (!component || tableLength > updateBuffer.size()) return kRegionBufferOutsideImage;
  // An oversize component is cut only under kCutPadding, with no table, when every byte beyond
  // regionSize is 0xFF. For example, a 0x12000-byte component for a 0x10000 region is cut to
  // 0x10000 only if its last 0x2000 bytes are all 0xFF.
  if (component->size() + tableLength > regionSize) {
    const std::span<const uint8_t> cut = component->subspan(std::min<std::size_t>(regionSize, component->size()));
    const bool onlyPadding = std::ranges::all_of(cut, [](uint8_t byte) { return byte == 0xFF; });
    if (oversize != OversizeRule::kCutPadding || tableLength != 0 || !onlyPadding) return kRegionBufferTooLarge;
    component = component->first(regionSize);
  }
  // A bad_alloc is turned into kRegionBufferNoMemory with an emptied buffer instead of
  // propagating.
  try {
    regionBuffer.assign(regionSize, 0xFF);
  } catch (const std::bad_alloc&) {
    regionBuffer.clear();
    return kRegionBufferNoMemory;
  }
  std::copy(component->begin(), component->end(), regionBuffer.begin());
  // The table bytes come from the start of updateBuffer and land right after the component; every
  // byte not written stays 0xFF.
  std::copy_n(updateBuffer.begin(), tableLength, regionBuffer.begin() + static_cast<std::ptrdiff_t>(component->size()));
  return kRegionBufferOk;
}

}  // namespace mbi
