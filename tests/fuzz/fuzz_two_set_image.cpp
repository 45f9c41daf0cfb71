// Two-set (KFxx and KGxx) image files from arbitrary bytes: the PLDM package
// header is skipped only inside the file, and the component checks, the
// combine and the version walk for one adapter of each kind read and write
// inside their buffers, answer a count no larger than the table holds, or one
// of their negative results; the chip revision check names only a region the
// table holds for other chips alone. The first bytes double as two status
// records for the offline KFxx switch, whose generations never leave 0..65534.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/ilt.h"
#include "formats/two_set_image.h"
#include "fuzz_checks.h"

namespace {

using fuzz::Check;

const imagestatus::AdapterIdentity kAdapter{0xD025, 0, 0x1D6A, 0x0270, "KG2620"};
const imagestatus::AdapterIdentity kTolanAdapter{0xD01D, 0, 0x1D6A, 0x0240, "KF2640"};

void CheckOfflineStatus(std::span<const uint8_t> file) {
  if (file.size() < 2 * imagestatus::kImageStatusRecordSize) return;
  std::vector<uint8_t> primary(file.begin(), file.begin() + imagestatus::kImageStatusRecordSize);
  std::vector<uint8_t> secondary(file.begin() + imagestatus::kImageStatusRecordSize,
                                 file.begin() + 2 * imagestatus::kImageStatusRecordSize);
  const auto generations = imagestatus::TolanOfflineStatusGenerations(primary, secondary);
  if (!generations) return;
  Check(generations->primary <= imagestatus::kMaxGeneration && generations->secondary <= imagestatus::kMaxGeneration);
  Check(imagestatus::ApplyTolanStatusGenerations(primary, secondary, *generations));
  const auto p = imagestatus::ReadStatusRecord(primary, imagestatus::kTolanImageStatusSignature);
  const auto s = imagestatus::ReadStatusRecord(secondary, imagestatus::kTolanImageStatusSignature);
  Check(p.valid && s.valid && imagestatus::SelectActiveSet(p, s) == imagestatus::kSetPrimary);
}

void CheckForAdapter(std::span<const uint8_t> mbi, std::size_t entries, const imagestatus::AdapterIdentity& adapter,
                     bool tolan) {
  const int16_t cardType = mbi::ILT_CardTypeList_GetMyCardTypeFromCardList(mbi, adapter.ssdid, adapter.ssvid);
  if (cardType < 0) return;
  const int valid = tolan ? imagestatus::ValidateTolanImageComponents(mbi, cardType, adapter)
                          : imagestatus::ValidateRookImageComponents(mbi, cardType, adapter);
  Check(valid <= static_cast<int>(entries));
  std::vector<uint8_t> combined(mbi.size(), 0);
  const int combinedCount = tolan ? imagestatus::CombineTolanImageComponentsInBuffer(mbi, combined, cardType, adapter)
                                  : imagestatus::CombineRookImageComponentsInBuffer(mbi, combined, cardType, adapter);
  Check(combinedCount <= static_cast<int>(entries));
  if (tolan) imagestatus::TolanVpdVersions(mbi, cardType, adapter.chipRevision);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> file(data, size);
  CheckOfflineStatus(file);
  const std::optional<std::span<const uint8_t>> mbi = imagestatus::MbiInsidePackage(file);
  if (!mbi) {
    Check(imagestatus::CoreIsPLDMFwImage(file) == 1);
    return 0;
  }
  Check(mbi->size() <= size && (mbi->empty() || mbi->data() + mbi->size() == data + size));

  const std::vector<mbi::IltRegionEntry> entries = mbi::ReadIltRegionEntries(*mbi);
  for (const mbi::IltRegionEntry& entry : entries) {
    if (const auto bytes = mbi::ComponentBytes(*mbi, entry)) {
      imagestatus::ValidateRookSignatureRegion(*bytes);
      uint64_t attributes = 0;
      if (!imagestatus::GetFirmwareAttribute(*bytes, imagestatus::kRookRiscSupport, attributes)) {
        Check(attributes == 0);
      }
      imagestatus::ComponentVersion(*bytes, entry);
    }
  }
  // A region named for other chip revisions only has no entry of 0 or the adapter's.
  static constexpr uint16_t kSequence[] = {0x9E, 0x07, 0x11,  0xD2,  0xD1, 0xCF, 0x13,
                                           0x101, 0xD3, 0x102, 0x103, 0xBA, 0x01};
  if (const auto region = mbi::FindRegionOnlyForOtherChipRevision(*mbi, kSequence, kAdapter.chipRevision)) {
    for (const mbi::IltRegionEntry& entry : entries) {
      Check(entry.regionNumber != *region || (entry.chipRevision != 0 && entry.chipRevision != kAdapter.chipRevision));
    }
  }
  CheckForAdapter(*mbi, entries.size(), kAdapter, false);
  CheckForAdapter(*mbi, entries.size(), kTolanAdapter, true);
  return 0;
}
