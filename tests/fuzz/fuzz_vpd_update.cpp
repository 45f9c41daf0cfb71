// VPD update and restore over arbitrary images: nothing is read or written
// outside the image, a failed update leaves it as it was, a successful one
// keeps its size and its "RV" checksum right, and the restore of two copies
// answers one of its statuses.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/vpd_update.h"
#include "fuzz_checks.h"

namespace {

const mbi::VpdVersions kVersions{{7, 12}, {3, 40}, {4, 12}, {100, 2, 3}, {3, 20, 5}};

// An update form changes fields one by one, each with its checksum: whatever
// it answers, the image is as it was or its checksum is right.
void CheckUpdate(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  fuzz::Check(after.size() == before.size());
  fuzz::Check(after == before || mbi::verifyVpdChecksum(after, after.size()) == mbi::kVpdOk);
}

class MemoryPair : public mbi::VpdPairAccess {
 public:
  explicit MemoryPair(std::vector<uint8_t> a, std::vector<uint8_t> b) : copies_{std::move(a), std::move(b)} {}
  int UpdateCopy(int copy, std::vector<uint8_t>* saved) override {
    std::vector<uint8_t> image = copies_[copy];
    const int status = mbi::UpdateFcVpdImage(image, kVersions);
    if (status != mbi::kVpdOk) return status;
    copies_[copy] = image;
    if (saved != nullptr) *saved = image;
    return status;
  }
  bool WriteCopy(int copy, std::span<const uint8_t> image) override {
    if (image.size() != copies_[copy].size()) return false;
    copies_[copy].assign(image.begin(), image.end());
    return true;
  }
  std::vector<uint8_t> copies_[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> input(data, data + size);
  for (const char* keyword : {"V9", "RM", "VV", "RV", "SN"}) {
    std::vector<uint8_t> vpd = input;
    const int status = mbi::UpdateVpdField(vpd, vpd.size(), keyword, mbi::MbiVersionValue({3, 20, 5}));
    fuzz::Check(status == mbi::kVpdOk || status == mbi::kVpdWalkFailed || status == mbi::kVpdKeywordNotFound ||
                status == mbi::kVpdBadChecksum);
    if (status != mbi::kVpdOk) fuzz::Check(vpd == input);
    if (status == mbi::kVpdOk) fuzz::Check(mbi::verifyVpdChecksum(vpd, vpd.size()) == mbi::kVpdOk);
  }
  // A size smaller than the buffer: nothing past it changes.
  std::vector<uint8_t> prefix = input;
  mbi::UpdateVpdField(prefix, size / 2, "V9", mbi::MbiVersionValue({1, 2, 3}));
  fuzz::Check(std::equal(prefix.begin() + static_cast<std::ptrdiff_t>(size / 2), prefix.end(),
                         input.begin() + static_cast<std::ptrdiff_t>(size / 2)));

  std::vector<uint8_t> nic = input, fc = input, orin = input;
  mbi::UpdateNicVpdImage(nic, {3, 20, 5});
  mbi::UpdateFcVpdImage(fc, kVersions);
  mbi::UpdateOrinVpdImage(orin, kVersions, true);
  CheckUpdate(input, nic);
  CheckUpdate(input, fc);
  CheckUpdate(input, orin);
  mbi::IsBlankVpd(input, size);

  MemoryPair pair(std::vector<uint8_t>(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size / 2)),
                  std::vector<uint8_t>(input.begin() + static_cast<std::ptrdiff_t>(size / 2), input.end()));
  const int restored = mbi::UpdateAndRestoreVpdPair(pair, "UpdateAndRestoreFCVpds", "FC VPD");
  fuzz::Check(restored == mbi::kVpdOk || restored == mbi::kVpdCorrupted || restored == mbi::kVpdBlank ||
              restored == mbi::kVpdKeywordNotFound || restored == mbi::kVpdWalkFailed ||
              restored == mbi::kVpdBadChecksum);
  return 0;
}
