// Multi-boot images from arbitrary bytes, checked against one adapter of each
// CNA generation: every reader stays inside the file, every status is one the
// callers know, an image that validates has the count it should, and the
// time-stamped table sums to 0.
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <vector>

#include "formats/checksum.h"
#include "formats/ilt.h"
#include "formats/mbi_check.h"
#include "formats/mbi_combine.h"
#include "fuzz_checks.h"

namespace {

using fuzz::Check;

bool IsHeaderStatus(int status) {
  return status == 0 || status == 450 || status == 451 || status == 505 || status == 506 || status == 507;
}

void CheckAdapter(std::span<const uint8_t> file, const mbi::MbiAdapter& adapter) {
  const std::optional<mbi::MbiVerdict> verdict = mbi::ValidateMbiForAdapter(file, adapter);
  Check(verdict.has_value());
  Check(IsHeaderStatus(verdict->status) || verdict->status == 452);
  if (verdict->status == 0) {
    Check(verdict->reason.empty() && verdict->cardType >= 0 && verdict->validated == verdict->expected);
    Check(mbi::IsIltWalkable(file));
  } else {
    Check(!verdict->reason.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> file(data, size);
  CheckAdapter(file, {0xD011, 0x1D6A, 0x0230, 0});
  CheckAdapter(file, {0xD013, 0x1D6A, 0x0242, 0x58});
  CheckAdapter(file, {0xD013, 0x1D6A, 0x0242, 0x54});
  CheckAdapter(file, {0xD016, 0x1D6A, 0x0250, 0x10});

  const std::vector<mbi::IltRegionEntry> entries = mbi::ReadIltRegionEntries(file);
  Check(entries.empty() || mbi::IsIltWalkable(file));
  for (const mbi::IltRegionEntry& entry : entries) {
    if (const auto bytes = mbi::ComponentBytes(file, entry)) {
      Check(bytes->data() >= data && bytes->data() + bytes->size() <= data + size);
    }
  }
  Check(mbi::HowManyImagesForCardType(file, 1) <= static_cast<int>(entries.size()));
  Check(IsHeaderStatus(mbi::ValidateILTImageHeader(0x0242, 0x1D6A, file, 0x58)));
  Check(IsHeaderStatus(mbi::ValidateNessaILTImageHeader(0x0250, 0x1D6A, file, 0x10)));

  std::vector<uint8_t> update(size, 0);
  std::tm now{};
  now.tm_year = 125;
  now.tm_mday = 1;
  if (mbi::UdpateTimeStamp(update, file, now) == 1) {
    const std::size_t tableLength = mbi::ReadIltHeader(file)->tableLength;
    Check(mbi::HLPR_Sum16(update, tableLength / 2) == uint16_t{0});
    Check(mbi::ReadIltTimestamp(update).has_value());
  }
  mbi::GetFlashLayoutVersion(file);

  // The combine of each generation and the region buffers stay inside the
  // update buffer and the region, and never write a cut component.
  const mbi::BootCodeOwner owner{0x1D6A, 0x0242, "FUZZ"};
  const int combined[] = {mbi::CombineImageComponentsInBuffer(update, file, 0, 1, owner, now),
                          mbi::CombineOrinImageComponentsInBuffer(update, file, 0, 1, owner, now),
                          mbi::CombineNessaImageComponentsInBuffer(update, file, 0, 1, owner, 0x10, now)};
  for (int count : combined) Check(count <= static_cast<int>(entries.size()));
  for (const mbi::IltRegionEntry& entry : entries) {
    for (mbi::OversizeRule rule : {mbi::OversizeRule::kRefuse, mbi::OversizeRule::kCutPadding}) {
      std::vector<uint8_t> region;
      const int status = mbi::BuildCnaRegionBuffer(update, entry, 0x1000, entry.regionNumber == 0x07, rule, region);
      Check(status != mbi::kRegionBufferOk || region.size() == 0x1000);
      Check(status != mbi::kRegionBufferOk || rule == mbi::OversizeRule::kCutPadding || entry.length <= 0x1000);
    }
  }
  return 0;
}
