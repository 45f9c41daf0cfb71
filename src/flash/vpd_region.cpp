/*
 * Updates VPD regions in adapter flash. Each update reads a region, lets a change callback rewrite
 * the bytes in memory, and writes them back with AppUpdateOptionRomEx2; the Orin form then reads
 * the region back to compare. ReadVpdRegion first makes sure the layout lists the region at least
 * as large as the requested size, then reads under one of two ReadPolicy retry rules. The NIC and
 * FC updaters retry only while the adapter resets; the Orin form retries after any failure. Boards
 * that keep two copies go through FlashVpdPair, whose UpdateCopy and WriteCopy are driven by
 * UpdateAndRestoreVpdPair.
 */
#include "flash/vpd_region.h"

#include <algorithm>
#include <functional>
#include <span>

#include "flash/image_status.h"
#include "flash/option_rom_region.h"
#include "formats/chip_table.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"

namespace mbi {
namespace {

// The regions IsOrinFormVpdRegion accepts; UpdateOrinVpdRegion and CheckNumberOfValidVpdRegion
// refuse any other.
constexpr uint32_t kOrinFormRegions[] = {0x81,  0x14,  0x16,  0xD4,  0xD6, 0x10C, 0x10E,
                                         0x110, 0x112, 0x50,  0x52,  0xD8, 0xDA};
// Adapters below this ispType carry the FC version fields in the Orin form.
constexpr int kFirstCnaIspType = 13;

// How a VPD region read retries.
struct ReadPolicy {
  int attempts;
  uint32_t waitMs;
  // When true, the first failure that is not a reset ends the loop early.
  bool onlyWhileResetting;  // else after any failure
  // Also returned when the library lacks SDGetOptionRomEx.
  int failure;              // the status once the attempts are spent
};
// Up to 30 reads, 1000 ms apart, only while resetting, failing with 37.
constexpr ReadPolicy kRegionReadPolicy = {update::kResetWaitAttempts, update::kResetWaitMs, true,
                                          update::kRegionMissing};
// Retries after any failed read and fails with kVpdRegionNotValid.
constexpr ReadPolicy kOrinReadPolicy = {kVpdReadAttempts, kVpdReadWaitMs, false, kVpdRegionNotValid};

bool IsResetting(sdm::Status status) {
  return status == sdm::kStatusWaitingForReset || status == sdm::kStatusWaitingForIspReset;
}

// Reads `size` bytes of `region` into `vpd`. The layout must list the region
// at least that large: a VPD is never read past its region.
int ReadVpdRegion(const inventory::AdapterEntry& entry, uint32_t region, uint32_t size, const ReadPolicy& policy,
                  std::vector<uint8_t>& vpd) {
  // A size of 0 or over 64 MiB is refused before the layout is read.
  if (size == 0 || size > update::kMaxRegionSize) return kVpdNoMemory;
  update::RegionLayout layout;
  uint32_t wholeSize = 0;
  // Any failure to read the layout, including lack of memory, becomes kVpdRegionNotValid.
  if (update::GetOptionRomLayout(entry, layout, wholeSize) != update::kRegionOk) return kVpdRegionNotValid;
  const auto listed = std::ranges::find(layout, region, &update::RegionLayoutEntry::region);
  // Example: region 0x14 listed at 0x200 bytes with a requested size of 0x400 is refused here, and
  // nothing is read.
  if (listed == layout.end() || listed->size < size) {
    klog::CoreTrace(klog::kDebug, "ReadVpdRegion: Region 0x%x of 0x%x bytes is not in the layout", region, size);
    return kVpdRegionNotValid;
  }
  const sdm::EntryPoints& api = sdm::Api();
  if (api.SDGetOptionRomEx == nullptr) return policy.failure;
  // Zero-filled to exactly `size` before the first attempt; a failed attempt may leave partial
  // data that the next one overwrites.
  vpd.assign(size, 0);
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    const sdm::Status status = api.SDGetOptionRomEx(entry.sdmHandle, 0, vpd.data(), size, region);
    if (status == sdm::kStatusSuccess) return kVpdOk;
    if (policy.onlyWhileResetting && !IsResetting(status)) break;
    // No pause follows the last attempt, so n attempts sleep at most n − 1 times.
    if (attempt < policy.attempts) OSSSleep(policy.waitMs);
  }
  klog::CoreTrace(klog::kDebug, "ReadVpdRegion: Unable to read VPD region 0x%x", region);
  return policy.failure;
}

bool WriteSucceeded(sdm::Status status) {
  // kStatusResetDisabled means the data was written and only the adapter reset was withheld.
  return status == sdm::kStatusSuccess || status == sdm::kStatusResetDisabled;
}

using VpdChange = std::function<int(std::span<uint8_t>)>;

struct VpdRegionUpdate {
  const char* operation;
  ReadPolicy read;
  bool readBack;
};

// Reads, changes, writes (and reads back) one VPD region.
int UpdateVpdRegion(const inventory::AdapterEntry& entry, const VpdRegionUpdate& how, uint32_t region,
                    uint32_t vpdSize, std::vector<uint8_t>* saved, uint16_t forceDisableReset,
                    const VpdChange& change) {
  std::vector<uint8_t> vpd;
  // Read failures come back unchanged, and nothing is written.
  if (const int status = ReadVpdRegion(entry, region, vpdSize, how.read, vpd); status != kVpdOk) return status;
  // The callback edits the bytes in place; a nonzero result stops the update before any write.
  if (const int status = change(vpd); status != kVpdOk) return status;
  const sdm::Status written = update::AppUpdateOptionRomEx2(entry, vpd, region, vpdSize, forceDisableReset);
  if (!WriteSucceeded(written)) {
    klog::CoreTrace(klog::kDebug, "%s: Unable to flash VPD (0x%X - %s).\n", how.operation, written,
                    sdm::ErrorText(written).c_str());
    // The raw SDM status is returned as an int, so callers may see library codes as well as kVpd
    // codes.
    return static_cast<int>(written);
  }
  // Read-back compares the flash with the written bytes and runs only when `readBack` is set,
  // which is the Orin form.
  if (how.readBack && imagestatus::CoreCheckOptionRomData(entry, region, vpdSize, vpd) != imagestatus::kImageStatusOk) {
    klog::CoreTrace(klog::kDebug, "%s: Flash data of region 0x%x (Size=0x%x) corrupted!", how.operation, region,
                    vpdSize);
    return kVpdCorrupted;
  }
  // `saved` receives the written bytes only after every step has succeeded.
  if (saved != nullptr) *saved = vpd;
  return kVpdOk;
}

// The two copies of a first-generation board in flash.
class FlashVpdPair : public VpdPairAccess {
 public:
  using Update = std::function<int(uint32_t region, std::vector<uint8_t>* saved)>;
  FlashVpdPair(const inventory::AdapterEntry& entry, std::array<uint32_t, 2> regions, uint32_t vpdSize,
               uint16_t forceDisableReset, Update update)
      : entry_(entry), regions_(regions), vpdSize_(vpdSize), forceDisableReset_(forceDisableReset),
        update_(std::move(update)) {}

  // `copy` is 0 or 1 and picks the region; the stored callback does the read, change and write.
  int UpdateCopy(int copy, std::vector<uint8_t>* saved) override { return update_(regions_[copy], saved); }

  // Written and read back equal.
  bool WriteCopy(int copy, std::span<const uint8_t> image) override {
    // Only an image of exactly the VPD size is written.
    if (image.size() != vpdSize_) return false;
    const uint32_t region = regions_[copy];
    // The read-back runs only after a successful write, because && stops at the first false.
    return WriteSucceeded(update::AppUpdateOptionRomEx2(entry_, image, region, vpdSize_, forceDisableReset_)) &&
           imagestatus::CoreCheckOptionRomData(entry_, region, vpdSize_, image) == imagestatus::kImageStatusOk;
  }

 private:
  const inventory::AdapterEntry& entry_;
  std::array<uint32_t, 2> regions_;
  uint32_t vpdSize_;
  uint16_t forceDisableReset_;
  Update update_;
};

// Both copies of a first-generation board, each updated by `update`.
int UpdateAndRestoreCopies(const inventory::AdapterEntry& entry, std::array<uint32_t, 2> regions, uint32_t vpdSize,
                           uint16_t forceDisableReset, const char* operation, const char* label,
                           FlashVpdPair::Update update) {
  // Checked before the pair is built, so a zero size never reaches the copies.
  if (vpdSize == 0) return kVpdNoMemory;
  FlashVpdPair pair(entry, regions, vpdSize, forceDisableReset, std::move(update));
  return UpdateAndRestoreVpdPair(pair, operation, label);
}

}  // namespace

bool IsOrinFormVpdRegion(uint32_t region) { return std::ranges::find(kOrinFormRegions, region) != std::end(kOrinFormRegions); }

int UpdateNicVpdRegion(const inventory::AdapterEntry& entry, const std::array<uint8_t, 3>& mbiVersion,
                       uint32_t region, uint32_t vpdSize, std::vector<uint8_t>* saved, uint16_t forceDisableReset) {
  // Only the two NIC VPD regions, 0x2C and 0x2D, are accepted.
  if (region != update::kRegionNicVpd0 && region != update::kRegionNicVpd1) return kVpdNicRegionNotValid;
  return UpdateVpdRegion(entry, {"UpdateNicVpdRegion", kRegionReadPolicy, false}, region, vpdSize, saved,
                         forceDisableReset, [&](std::span<uint8_t> vpd) { return UpdateNicVpdImage(vpd, mbiVersion); });
}

int UpdateFCVpdRegion(const inventory::AdapterEntry& entry, const VpdVersions& versions, uint32_t region,
                      uint32_t vpdSize, std::vector<uint8_t>* saved, uint16_t forceDisableReset) {
  // Only the two FC VPD regions, 0x14 and 0x16, are accepted.
  if (region != update::kRegionFcVpd0 && region != update::kRegionFcVpd1) return kVpdRegionNotValid;
  return UpdateVpdRegion(entry, {"UpdateFCVpdRegion", kRegionReadPolicy, false}, region, vpdSize, saved,
                         forceDisableReset, [&](std::span<uint8_t> vpd) { return UpdateFcVpdImage(vpd, versions); });
}

int UpdateOrinVpdRegion(const inventory::AdapterEntry& entry, const VpdVersions& versions, uint32_t region,
                        uint32_t vpdSize, std::vector<uint8_t>* saved, uint16_t forceDisableReset) {
  if (!IsOrinFormVpdRegion(region)) return kVpdRegionNotValid;
  // Adapters whose ispType is below 13 get the FC version fields written as well.
  const bool withFcFields = inventory::GetIspType(entry.deviceId) < kFirstCnaIspType;
  return UpdateVpdRegion(entry, {"UpdateOrinVpdRegion", kOrinReadPolicy, true}, region, vpdSize, saved,
                         forceDisableReset,
                         [&](std::span<uint8_t> vpd) { return UpdateOrinVpdImage(vpd, versions, withFcFields); });
}

int UpdateAndRestoreNicVpds(const inventory::AdapterEntry& entry, const std::array<uint8_t, 3>& mbiVersion,
                            uint32_t vpdSize, uint16_t forceDisableReset) {
  return UpdateAndRestoreCopies(entry, {update::kRegionNicVpd0, update::kRegionNicVpd1}, vpdSize, forceDisableReset,
                                "UpdateAndRestoreNicVpds", "NIC VPD", [&](uint32_t region, std::vector<uint8_t>* saved) {
                                  return UpdateNicVpdRegion(entry, mbiVersion, region, vpdSize, saved, forceDisableReset);
                                });
}

int UpdateAndRestoreFCVpds(const inventory::AdapterEntry& entry, const VpdVersions& versions, uint32_t vpdSize,
                           uint16_t forceDisableReset) {
  return UpdateAndRestoreCopies(entry, {update::kRegionFcVpd0, update::kRegionFcVpd1}, vpdSize, forceDisableReset,
                                "UpdateAndRestoreFCVpds", "FC VPD", [&](uint32_t region, std::vector<uint8_t>* saved) {
                                  return UpdateFCVpdRegion(entry, versions, region, vpdSize, saved, forceDisableReset);
                                });
}

int UpdateAndRestoreOrinVPD(const inventory::AdapterEntry& entry, const VpdVersions& versions, uint32_t vpdSize,
                            uint16_t forceDisableReset) {
  std::vector<uint8_t> saved;
  // One region only, kRegionCnaVpd; the saved bytes stay local and are dropped on return.
  return UpdateOrinVpdRegion(entry, versions, kRegionCnaVpd, vpdSize, &saved, forceDisableReset);
}

int UpdateAndRestoreNessaFcVPD(const inventory::AdapterEntry& entry, const VpdVersions& versions, uint32_t vpdSize,
                               uint32_t region, uint16_t forceDisableReset) {
  std::vector<uint8_t> saved;
  const int status = UpdateOrinVpdRegion(entry, versions, region, vpdSize, &saved, forceDisableReset);
  // A blank region counts as success for this board.
  return status == kVpdBlank ? kVpdOk : status;
}

int CheckNumberOfValidVpdRegion(const inventory::AdapterEntry& entry, uint32_t region, uint32_t vpdSize) {
  if (!IsOrinFormVpdRegion(region)) return kVpdRegionNotValid;
  std::vector<uint8_t> vpd;
  if (const int status = ReadVpdRegion(entry, region, vpdSize, kOrinReadPolicy, vpd); status != kVpdOk) return status;
  // The read bytes are passed to CheckVpdImage, and its result is returned as is.
  return CheckVpdImage(vpd);
}

}  // namespace mbi
