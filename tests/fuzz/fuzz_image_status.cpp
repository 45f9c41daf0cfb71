// Image status records and memo blocks over arbitrary bytes: the selectors
// are always sets 0, 1 or 2, a prepared switch selects its target with valid
// records and leaves the other record below the target's generation, and a
// rewritten memo block always checks.
#include <cstdint>
#include <span>
#include <vector>

#include "formats/flash_memo_block.h"
#include "formats/image_status_record.h"
#include "fuzz_checks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Only sets 0, 1 and 2 are accepted selectors.
bool IsSet(uint8_t selector) { return selector <= 2; }

// Cuts the input into four equal pieces of size/4 bytes, dropping up to 3 trailing bytes; e.g. 10
// bytes give pieces at 0, 2, 4 and 6, and bytes 8 and 9 go unused; under 4 bytes every piece is
// empty.
Bytes Piece(std::span<const uint8_t> input, std::size_t index) {
  const std::size_t size = input.size() / 4;
  return Bytes(input.begin() + static_cast<std::ptrdiff_t>(index * size),
               input.begin() + static_cast<std::ptrdiff_t>((index + 1) * size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> input(data, size);
  const Bytes primary = Piece(input, 0), secondary = Piece(input, 1), auxPrimary = Piece(input, 2),
              auxSecondary = Piece(input, 3);
  // For each ISP type the active region must be 1 or 2 and every selector a set.
  for (const int ispType : {25, 27, 12}) {
    const auto info = imagestatus::SelectActiveRegions(ispType, primary, secondary, auxPrimary, auxSecondary);
    fuzz::Check(info.activeRegion == 1 || info.activeRegion == 2);
    fuzz::Check(IsSet(info.activeFcBoardConfig) && IsSet(info.activeNvramVpd) && IsSet(info.activeNpiv01) &&
                IsSet(info.activeNpiv23));
  }
  // Each active set is tried on fresh copies of the two records.
  for (const uint8_t activeGlobal : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    Bytes p = primary, s = secondary;
    uint8_t target = 0;
    if (imagestatus::PrepareImageStatusSwitch(p, s, activeGlobal, imagestatus::kRookImageStatusSignature, target) !=
        imagestatus::kRecordPrepared) {
      // A refused switch must leave both records unchanged.
      fuzz::Check(p == primary && s == secondary);
      continue;
    }
    fuzz::Check(target != activeGlobal);
    // Target 2 names the secondary record, any other target the primary.
    const Bytes& on = target == 2 ? s : p;
    fuzz::Check(imagestatus::CoreIsImageStatusRegionValid(on, imagestatus::kRookImageStatusSignature) == 1);
    // With no auxiliary records, ISP type 27 must then pick the target as active region.
    fuzz::Check(imagestatus::SelectActiveRegions(27, p, s, {}, {}).activeRegion == target);
    const Bytes& off = target == 2 ? p : s;
    // The record not switched to must carry a lower generation than the target.
    fuzz::Check(imagestatus::CoreGetImageStatusGenerationNumber(off) <
                imagestatus::CoreGetImageStatusGenerationNumber(on));
  }
  {
    Bytes p = auxPrimary, s = auxSecondary;
    uint8_t target = 0;
    // The auxiliary switch starts from active set 1; its target must be valid and have bit 0 of
    // its component map set.
    if (imagestatus::PrepareAuxImageStatusSwitch(p, s, 1, target) == imagestatus::kRecordPrepared) {
      const Bytes& on = target == 2 ? s : p;
      fuzz::Check(imagestatus::CoreIsImageStatusRegionValid(on, imagestatus::kAuxImageStatusSignature) == 1);
      fuzz::Check((imagestatus::CoreGetImageStatusComponentsBitMap(on) & 1) == 1);
      const Bytes& off = target == 2 ? p : s;
      fuzz::Check(imagestatus::CoreGetImageStatusGenerationNumber(off) <
                  imagestatus::CoreGetImageStatusGenerationNumber(on));
    }
  }

  // Both readers run over the raw input only to stay inside it.
  imagestatus::ParseFlashMemoBlock(input);
  imagestatus::VerifyChecksum32Bit(input, size);
  Bytes memo(input.begin(), input.end());
  // Fixed versions and a date of 2026-03-01, so a rewritten block must read back with mbi version
  // 20 and build date "20260301".
  const imagestatus::ImageVersions versions{{3, 20, 5}, {1, 2, 3, 4}, 2026, 3, 1};
  const int status = imagestatus::RewriteFlashMemoBlock(memo, &versions, {2026, 3, 1, 12, 34, 56}, {2, 3, 0, 1});
  // A buffer shorter than a memo block is refused and left untouched.
  if (size < imagestatus::kFlashMemoBlockSize) {
    fuzz::Check(status == imagestatus::kMemoNoBuffer && memo == Bytes(input.begin(), input.end()));
  } else {
    // Any buffer large enough must be rewritten, pass its 32-bit checksum and parse back.
    fuzz::Check(status == imagestatus::kMemoOk);
    fuzz::Check(imagestatus::VerifyChecksum32Bit(memo, memo.size()) == imagestatus::kMemoOk);
    const auto fields = imagestatus::ParseFlashMemoBlock(memo);
    fuzz::Check(fields.has_value() && fields->mbiVersion[1] == 20 && fields->buildDate == "20260301");
  }
  return 0;
}
