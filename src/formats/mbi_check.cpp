/*
 * Decides whether a multi-boot image fits one CNA adapter by running a fixed chain of checks
 * chosen by generation. CnaGenerationOfChip maps a PCI device id through the chip inventory to a
 * generation. StepsOf hands back a static table of function pointers for that generation.
 * ValidateMbiForGeneration then runs, in order, the optional region pre-check, the header check,
 * the card-type lookup, the component count and the component validation, and stops at the first
 * refusal. The MbiVerdict it returns carries a status and a one-line reason naming the step that
 * refused, along with whatever the earlier steps read.
 */
#include "formats/mbi_check.h"

#include "formats/chip_table.h"
#include "log/log.h"

namespace mbi {
namespace {

constexpr int kIspTypeFirstGeneration = 15;  // D011
constexpr int kIspTypeOrin = 17;             // D013
constexpr int kIspTypeNessa = 21;            // D016, D031

// The per-generation hooks that ValidateMbiForGeneration calls in order: pre-check over the region
// sequence, then header check, then card-type lookup.
struct GenerationSteps {
  const char* name;
  int (*precheck)(std::span<const uint8_t>, std::span<const uint16_t>, uint16_t);  // nullptr: none
  // Builds the list of regions handed to precheck; it is called only when precheck is set.
  std::vector<uint16_t> (*sequence)(uint16_t chipRevision);
  int (*header)(uint16_t, uint16_t, std::span<const uint8_t>, uint16_t, IltCheckDetail*);
  int16_t (*cardType)(std::span<const uint8_t>, uint16_t, uint16_t);
  bool adapterRevision;  // false: checked as chip revision 0
};

std::vector<uint16_t> OrinSequence(uint16_t chipRevision) { return ILT_InitOrinRegionsToUpdate(chipRevision); }
// Nessa's region list does not depend on the chip revision, so the argument is dropped.
std::vector<uint16_t> NessaSequence(uint16_t) { return ILT_InitNessaRegionsToUpdate(); }

// Returns one of three function-local statics, so the reference stays valid for the program's
// life. Any value other than kOrin or kNessa falls through to the first-generation steps. Those
// steps name OrinSequence, but it is never called there because their precheck is null.
const GenerationSteps& StepsOf(CnaGeneration generation) {
  static const GenerationSteps first{"first generation", nullptr, &OrinSequence, &ValidateILTImageHeader,
                                     &ILT_CardTypeList_GetMyCardTypeFromCardList, false};
  static const GenerationSteps orin{"Orin", &ValidateILTImageRegionsToUpdate, &OrinSequence, &ValidateILTImageHeader,
                                    &ILT_OrinCardTypeList_GetMyCardTypeFromCardList, true};
  static const GenerationSteps nessa{"Nessa", &ValidateNessaILTImageRegionsToUpdate, &NessaSequence,
                                     &ValidateNessaILTImageHeader, &ILT_NessaCardTypeList_GetMyCardTypeFromCardList,
                                     true};
  switch (generation) {
    case CnaGeneration::kOrin: return orin;
    case CnaGeneration::kNessa: return nessa;
    case CnaGeneration::kFirst: break;
  }
  return first;
}

// Picks the component validator by generation. Only the Orin and Nessa validators take the chip
// revision. The validator fills failure, and the caller reads it only when the count falls short.
int ValidateComponentsOf(CnaGeneration generation, std::span<const uint8_t> mbi, int expected, int16_t cardType,
                         ComponentVersionRecord& record, uint16_t chipRevision, ComponentFailure& failure) {
  switch (generation) {
    case CnaGeneration::kOrin:
      return ValidateOrinImageComponents(mbi, expected, cardType, record, chipRevision, &failure);
    case CnaGeneration::kNessa:
      return ValidateNessaImageComponents(mbi, expected, cardType, record, chipRevision, &failure);
    case CnaGeneration::kFirst: break;
  }
  return ValidateImageComponents(mbi, expected, cardType, record, &failure);
}

}  // namespace

// Both lookups are needed: a device id missing from the chip table yields nothing before its ISP
// type is read. Two ISP types, kIspTypeNessa and inventory::kIspTypeKExx, map to Nessa. Any other
// ISP type yields nothing, even for a known chip.
std::optional<CnaGeneration> CnaGenerationOfChip(uint16_t deviceId) {
  if (inventory::FindChipType(deviceId) == nullptr) return std::nullopt;
  switch (inventory::GetIspType(deviceId)) {
    case kIspTypeFirstGeneration: return CnaGeneration::kFirst;
    case kIspTypeOrin: return CnaGeneration::kOrin;
    case kIspTypeNessa:
    case inventory::kIspTypeKExx: return CnaGeneration::kNessa;
    default: return std::nullopt;
  }
}

// The name comes from the same static steps, so an unlisted enum value reads as the first
// generation.
const char* CnaGenerationName(CnaGeneration generation) { return StepsOf(generation).name; }

std::optional<MbiVerdict> ValidateMbiForAdapter(std::span<const uint8_t> mbi, const MbiAdapter& adapter) {
  const std::optional<CnaGeneration> generation = CnaGenerationOfChip(adapter.deviceId);
  // Nothing only when the device id maps to no generation; otherwise there is always a verdict,
  // fitting or not.
  if (!generation) return std::nullopt;
  return ValidateMbiForGeneration(mbi, *generation, adapter);
}

MbiVerdict ValidateMbiForGeneration(std::span<const uint8_t> mbi, CnaGeneration generationOfAdapter,
                                    const MbiAdapter& adapter) {
  const std::optional<CnaGeneration> generation = generationOfAdapter;
  const GenerationSteps& steps = StepsOf(*generation);
  // A first-generation adapter reporting any chip revision is checked with 0 for the sequence, the
  // pre-check, the header, the count and the components alike.
  const uint16_t chipRevision = steps.adapterRevision ? adapter.chipRevision : 0;
  MbiVerdict verdict;
  verdict.generation = *generation;

  // The pre-check runs before the header. A bad signature or table version gets its reason here;
  // any other non-OK status returns with an empty reason.
  if (steps.precheck != nullptr) {
    const std::vector<uint16_t> sequence = steps.sequence(chipRevision);
    verdict.status = steps.precheck(mbi, sequence, chipRevision);
    if (verdict.status == kIltBadSignature) verdict.reason = "the ILT signature is neither CFIM nor CILT";
    if (verdict.status == kIltBadTableVersion) verdict.reason = "the ILT table version is not supported (at most 4)";
    if (verdict.status != kIltOk) return verdict;
  }
  IltCheckDetail detail;
  // regionsToUpdate is copied whether or not the header passed, so a refusal still shows the
  // regions the header check listed.
  verdict.status = steps.header(adapter.ssdid, adapter.ssvid, mbi, chipRevision, &detail);
  verdict.regionsToUpdate = detail.regionsToUpdate;
  if (verdict.status != kIltOk) {
    verdict.reason = detail.reason;
    return verdict;
  }
  verdict.cardType = steps.cardType(mbi, adapter.ssdid, adapter.ssvid);
  // A list whose card type has bit 15 set reads as negative: no component
  // would count for it, and an update would go ahead with nothing validated.
  if (verdict.cardType < 0) {
    verdict.status = kIltNotForAdapter;
    // -1 is the lookup's result for no card type. Any other negative value is a card type with bit
    // 15 set and is printed as its unsigned 16-bit form; for example, -32767 prints as 0x8001.
    verdict.reason = verdict.cardType == -1 ? "no card type for the adapter"
                                            : klog::FormatCut(klog::kMessageMax, "the adapter's card type 0x%04X is not a usable card type",
                                                              static_cast<unsigned>(static_cast<uint16_t>(verdict.cardType)));
    return verdict;
  }
  // Nessa counts components with the chip revision, which matches the revision filter applied in
  // ValidateNessaImageComponents; the other generations count by card type alone.
  verdict.expected = *generation == CnaGeneration::kNessa
                         ? HowManyImagesForCardTypeGeneric(mbi, verdict.cardType, chipRevision)
                         : HowManyImagesForCardType(mbi, verdict.cardType);
  ComponentFailure failure;
  verdict.validated =
      ValidateComponentsOf(*generation, mbi, verdict.expected, verdict.cardType, verdict.versions, chipRevision,
                           failure);
  // Only an exact match of validated and expected succeeds. A short count, a larger count or a
  // negative validator code all refuse.
  if (verdict.validated == verdict.expected) return verdict;
  verdict.status = kIltBadComponents;
  // failure.entry is set only when a validator rejected an entry. Without it the count simply
  // differed, so the reason gives both numbers.
  if (failure.entry) {
    verdict.reason = klog::FormatCut(klog::kMessageMax, "region 0x%02X (entry %zu, offset 0x%x, length 0x%x): %s is not valid (%d)",
                                     unsigned{failure.entry->regionNumber}, failure.entry->index,
                                     unsigned{failure.entry->offset}, unsigned{failure.entry->length},
                                     ComponentFailureName(failure.code), failure.code);
  } else {
    verdict.reason = klog::FormatCut(klog::kMessageMax, "%d of %d components of card type 0x%04X validated",
                                     verdict.validated, verdict.expected, static_cast<unsigned>(static_cast<uint16_t>(verdict.cardType)));
  }
  return verdict;
}

}  // namespace mbi
