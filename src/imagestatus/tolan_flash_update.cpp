/*
 * Runs the KFxx flash update for one adapter in one of two flows that share TolanUpdate. Both
 * flows load the image, read the layout, choose the set to write, and save the running boot code
 * and both image status records. They then validate and walk kTolanFlashUpdateSequence, writing
 * and reading back each matching image entry. Offline always writes set 1, then rewrites the
 * status records only when they must change, followed by the memo block and the VPDs. Online
 * writes the set not running inside a flash update session, switches the status records in a fixed
 * order, updates the memo block and VPDs, ends the session and may activate. Early steps fill the
 * members later ones read, so Run's order must hold.
 */
#include "imagestatus/tolan_flash_update.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "flash/flash_memo.h"
#include "flash/image_status.h"
#include "flash/online_session.h"
#include "flash/option_rom_region.h"
#include "flash/vpd_region.h"
#include "formats/bios_default_area.h"
#include "formats/chip_table.h"
#include "formats/two_set_image.h"
#include "imagestatus/two_set_update.h"
#include "imagestatus/two_set_validation.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"

namespace imagestatus {
namespace {

// All waits below are in milliseconds built from this.
constexpr uint32_t kSecond = 1000;
// Pause after each component write attempt, in both flows.
constexpr uint32_t kWaitAfterRegionMs = 5 * kSecond;
// Pause after each status record write, whether or not it succeeded.
constexpr uint32_t kWaitAfterStatusMs = 2 * kSecond;
// Offline pause between the status switch and the memo block.
constexpr uint32_t kOfflineWaitBeforeMemoMs = 10 * kSecond;
// Online pause between the walk and the status switch.
constexpr uint32_t kOnlineWaitAfterWalkMs = 5 * kSecond;
// Online pause between the status switch and the memo block.
constexpr uint32_t kOnlineWaitBeforeMemoMs = 2 * kSecond;
// Offline pause after each VPD region that passed its check.
constexpr uint32_t kOfflineWaitAfterVpdMs = 5 * kSecond;
// Online pause before the Success of each VPD verify line.
constexpr uint32_t kOnlineWaitVerifyVpdMs = 1 * kSecond;
// The CheckNumberOfValidVpdRegion result for a blank region, which is skipped without raising
// vpdError_.
constexpr int kVpdBlankRegion = 166;

// One component region of a KFxx flash: what the user is told while it is
// written and read back, and the result when either fails. The signature
// region is not read back.
struct TolanSlot {
  // Set-1 code; GetActualRegionToUpdate maps it to the copy in the set being written.
  uint16_t code;
  const char* progress;
  const char* verify;
  int failure;
};

// SlotOf looks slots up by code, and the write order comes from kTolanFlashUpdateSequence; a
// sequence code with no slot here is never written.
constexpr TolanSlot kTolanSlots[] = {
    {0x9E, "Updating Adapter Signature... ", nullptr, kTolanSignatureNotWritten},
    {0x07, "Updating Adapter FC Boot Code... ", "Verifying Adapter FC Boot Code... ", kTolanBootCodeNotWritten},
    {0xE1, "Updating Adapter Extended MPI Fw ... ", "Verifying Adapter Extended MPI Fw... ", kTolanMpiNotWritten},
    {0xD3, "Updating Adapter MPI Fw ... ", "Verifying Adapter MPI Fw... ", kTolanMpiNotWritten},
    {0xD1, "Updating Adapter PEP Fw... ", "Verifying Adapter PEP Fw... ", kTolanPepNotWritten},
    {0x66, "Updating Adapter Trunking PEP Fw... ", "Verifying Adapter trunking PEP Fw... ",
     kTolanTrunkingPepNotWritten},
    {0x01, "Updating Adapter FC RISC Fw... ", "Verifying Adapter FC RISC Fw... ", kTolanRiscNotWritten},
};

struct TolanVpdSlot {
  uint32_t region;
  const char* progress;
  const char* verify;
};

// UpdateVpds goes through these regions in this order, skipping any the layout lacks.
constexpr TolanVpdSlot kTolanVpdSlots[] = {
    {0x14, "Updating Adapter FC VPD 0... ", "Verifying Adapter FC VPD 0..."},
    {0x16, "Updating Adapter FC VPD 1... ", "Verifying Adapter FC VPD 1..."},
    {0xD4, "Updating Adapter FC VPD 2... ", "Verifying Adapter FC VPD 2..."},
    {0xD6, "Updating Adapter FC VPD 3... ", "Verifying Adapter FC VPD 3..."},
};

// Null for a code with no slot, which EntriesToWrite and Validate use to leave that code out.
const TolanSlot* SlotOf(uint16_t code) {
  const auto* found = std::ranges::find(kTolanSlots, code, &TolanSlot::code);
  return found == std::end(kTolanSlots) ? nullptr : found;
}

// An entry of these firmware codes is written only if the chip revision
// check takes it.
bool ChipRevisionChecked(uint16_t code) {
  // Signature and boot code entries are written without this check.
  return code == 0xE1 || code == 0xD3 || code == 0xD1 || code == 0x66 || code == 0x01;
}

// kOffline writes set 1 without a session; kOnline writes the set not running inside a flash
// update session.
enum class Flow { kOffline, kOnline };

// One run of either KFxx update over one adapter.
class TolanUpdate {
 public:
  // The entry is held by reference; the public functions run the update on a temporary within the
  // call.
  TolanUpdate(const inventory::AdapterEntry& entry, std::string imagePath, uint16_t forceDisableReset, Flow flow)
      : entry_(entry), imagePath_(std::move(imagePath)), forceDisableReset_(forceDisableReset), flow_(flow) {}

  // The layout is read before ChooseSet, and the status records before Validate, because the boot
  // code save and SwitchesSets depend on them. Only the online flow asks CheckOnlineUpdateAllowed.
  int Run() {
    if (const int refused = RefuseVirtualPort(entry_); refused != 0) return refused;
    if (flow_ == Flow::kOnline) {
      if (const int refused = CheckOnlineUpdateAllowed(entry_); refused != 0) return refused;
    }
    adapter_ = AdapterIdentityOf(entry_);
    if (const int loaded = image_.Load(imagePath_); loaded != 0) return loaded;
    mbi_ = image_.Mbi();
    uint32_t layoutSize = 0;
    if (update::GetOptionRomLayout(entry_, layout_, layoutSize) != update::kRegionOk) {
      klog::ConsolePrint("Unable to validate flash layout tables of HBA instance %d - %s!",
                         static_cast<int>(entry_.instance), entry_.model.c_str());
      return kTwoSetRegionUnreadable;
    }
    if (const int chosen = ChooseSet(); chosen != 0) return chosen;
    if (const int saved = SaveRunningBootCode(); saved != 0) return saved;
    ReadStatusRecords();
    if (const int validated = Validate(); validated != 0) return validated;
    PrintUpdateBanner(entry_);
    return flow_ == Flow::kOnline ? RunOnline() : RunOffline();
  }

 private:
  // ---- Before anything is written ---------------------------------------------------

  // The online update writes the set the adapter does not run, and refuses
  // when that cannot be told. The offline update always writes set 1.
  int ChooseSet() {
    // Only a selector that is read and names primary or secondary counts as known.
    const bool known = CoreGetActiveRegions(entry_, active_) == kImageStatusOk &&
                       (active_.ActiveGlobalRegions == kSetPrimary || active_.ActiveGlobalRegions == kSetSecondary);
    if (flow_ == Flow::kOffline) {
      writtenSet_ = kSetPrimary;
      // Offline carries on when the running set is unknown, treating set 1 as running, so the boot
      // code is saved from set 1's copy.
      runningSet_ = known ? active_.ActiveGlobalRegions : kSetPrimary;
      return 0;
    }
    if (!known) {
      klog::ConsolePrint("Unable to determine the running flash image set of HBA instance %d - %s!",
                         static_cast<int>(entry_.instance), entry_.model.c_str());
      return kTwoSetRunningSetUnknown;
    }
    runningSet_ = active_.ActiveGlobalRegions;
    // A running primary set gives writtenSet_ = secondary, and the reverse.
    writtenSet_ = runningSet_ == kSetPrimary ? kSetSecondary : kSetPrimary;
    klog::CoreTrace(klog::kDebug, "TolanOnlineFlashUpdate: running set %u, writing set %u", unsigned{runningSet_},
                    unsigned{writtenSet_});
    return 0;
  }

  // The BIOS default area is carried over from the boot code the adapter runs.
  int SaveRunningBootCode() {
    uint32_t region = 0;
    GetActualRegionToUpdate(kRegionBootCode, region, runningSet_);
    // With no running boot code copy in the layout, savedBootCode_ stays empty and RegionBuffer
    // skips the BIOS default area.
    return LayoutSize(layout_, region) ? ReadRunningBootCode(entry_, region, savedBootCode_) : 0;
  }

  // Both status regions as the adapter holds them (empty when unreadable).
  void ReadStatusRecords() {
    for (const uint32_t region : {kRegionPrimaryImageStatus, kRegionSecondaryImageStatus}) {
      std::vector<uint8_t>& buffer = region == kRegionPrimaryImageStatus ? primaryStatus_ : secondaryStatus_;
      uint32_t size = 0;
      if (!LayoutSize(layout_, region) ||
          update::GetOptionROMRegionData(entry_, buffer, region, size) != update::kRegionOk) {
        buffer.clear();
        continue;
      }
      // Trims each buffer to the byte count the read reported, never growing it.
      buffer.resize(std::min<std::size_t>(size, buffer.size()));
    }
  }

  int Validate() {
    klog::ProgressPrint("Validating Flash Image File... ");
    // Only the first kTolanCheckedSlots codes of the sequence go to the header check.
    const auto checkedSlots = std::span(kTolanFlashUpdateSequence).first(kTolanCheckedSlots);
    if (const int header = ValidateTwoSetIltHeader(mbi_, checkedSlots, adapter_.chipRevision); header != 0) {
      return ValidationFailed(header);
    }
    if (const int components = CheckAndCombineComponents(mbi_, adapter_, ValidateTolanImageComponents,
                                                          CombineTolanImageComponentsInBuffer, cardType_, combined_);
        components != 0) {
      return ValidationFailed(components);
    }
    for (const uint16_t code : kTolanFlashUpdateSequence) {
      // Zero codes and codes whose set-1 region the layout lacks are skipped, as EntriesToWrite
      // skips them.
      if (code == 0 || !LayoutSize(layout_, code)) continue;
      uint32_t region = 0;
      GetActualRegionToUpdate(code, region, writtenSet_);
      // The copy of the set written must exist when the set-1 copy does.
      const auto size = LayoutSize(layout_, region);
      // A written-set copy missing from the layout is reported as kRegionTooLarge, which also
      // makes the size dereference in WriteSlot hold.
      const int length = size ? mbi::ValidateILTRegionLen(mbi_, code, *size) : mbi::kRegionTooLarge;
      if (length != 0) return ValidationFailed(length);
      // A component is required only when the set will be switched to, the code has a copy in set
      // 2, and a slot exists to write it.
      if (SwitchesSets() && HasSecondCopy(code) && SlotOf(code) != nullptr &&
          !HasComponentForAdapter(mbi_, code, cardType_, adapter_.chipRevision)) {
        return ValidationFailed(kValidationBadComponents);
      }
    }
    // The update records at most ten regions; an image that would write more
    // is refused before anything is written.
    if (PlannedWrites() > kTolanMaxRegions) return ValidationFailed(kValidationBadComponents);
    klog::ConsolePrint("%s", "Success");
    return 0;
  }

  // Whether the update ends by making the written set the active one (the
  // offline update leaves records that already name set 1 alone). Every
  // region of a set switched to must then be written.
  bool SwitchesSets() const {
    return flow_ == Flow::kOnline || TolanOfflineStatusGenerations(primaryStatus_, secondaryStatus_).has_value();
  }

  static bool HasSecondCopy(uint16_t code) {
    uint32_t region = 0;
    return GetActualRegionToUpdate(code, region, kSetSecondary) != code;
  }

  int ValidationFailed(int result) {
    klog::ConsolePrint("%s", "Failed");
    return ReportValidationFailure(result, entry_, adapter_, imagePath_);
  }

  // The entries the walk writes, in the order it writes them.
  std::vector<mbi::IltRegionEntry> EntriesToWrite(uint16_t code) const {
    // Empty for a zero code, a code without a slot, or a set-1 region the layout lacks;
    // PlannedWrites and the walk both use this, so the counted writes match the written ones.
    std::vector<mbi::IltRegionEntry> entries;
    if (code == 0 || SlotOf(code) == nullptr || !LayoutSize(layout_, code)) return entries;
    for (const mbi::IltRegionEntry& item : mbi::ReadIltRegionEntries(mbi_)) {
      if (item.regionNumber != code || !EntryIsForAdapter(item, cardType_, adapter_.chipRevision)) continue;
      if (ChipRevisionChecked(code) && mbi::ValidateImageChipRevision(&item, adapter_.chipRevision) != 0) {
        // Logged on each call, so once from PlannedWrites and again during the walk.
        klog::CoreTrace(klog::kDebug, "%s", "Chip version not matched");
        continue;
      }
      entries.push_back(item);
    }
    return entries;
  }

  int PlannedWrites() const {
    int count = 0;
    // A code listed twice in the sequence counts its entries twice, as the walk writes them twice.
    for (const uint16_t code : kTolanFlashUpdateSequence) count += static_cast<int>(EntriesToWrite(code).size());
    return count;
  }

  // ---- The component walk ---------------------------------------------------------------

  int WalkSequence() {
    for (const uint16_t code : kTolanFlashUpdateSequence) {
      for (const mbi::IltRegionEntry& item : EntriesToWrite(code)) {
        // SlotOf cannot be null here, since EntriesToWrite returns nothing for codes without a
        // slot.
        const int written = WriteSlot(*SlotOf(code), item);
        // The pause follows every attempt, a failed one too, before the result is returned.
        OSSSleep(kWaitAfterRegionMs);
        if (written != 0) return written;
      }
    }
    // The image passed validation yet matched no entry, so no status switch may follow.
    if (regionsWritten_ == 0) {
      klog::ConsolePrint("Incorrect flash image file for HBA instance %lu (%s)(ssdid=0x%x ssvid=0x%x)!",
                         static_cast<unsigned long>(entry_.instance), entry_.model.c_str(), unsigned{adapter_.ssdid},
                         unsigned{adapter_.ssvid});
      return kValidationBadComponents;
    }
    return 0;
  }

  std::optional<std::vector<uint8_t>> RegionBuffer(const TolanSlot& slot, const mbi::IltRegionEntry& item,
                                                   uint32_t size) {
    const auto component = mbi::ComponentBytes(combined_, item);
    // Zero extra bytes for other slots; for the boot code it becomes nullopt when the header is
    // unreadable or its tableLength exceeds the combined image, which refuses the buffer.
    std::optional<std::size_t> headerLength = 0;
    if (slot.code == kRegionBootCode) {
      const auto header = mbi::ReadIltHeader(combined_);
      headerLength = header && header->tableLength <= combined_.size() ? std::optional<std::size_t>(header->tableLength)
                                                                       : std::nullopt;
    }
    // A 0x8000-byte boot code with a 0x200-byte table needs a region of at least 0x8200 bytes; the
    // table then sits at 0x8000..0x81FF and the rest stays 0xFF.
    if (!component || !headerLength || component->size() + *headerLength > size) {
      klog::ConsolePrint("%s", "Failed");
      klog::ConsolePrint("Failed to modify multiboot image file '%s'!", imagePath_.c_str());
      return std::nullopt;
    }
    std::vector<uint8_t> buffer(size, 0xFF);
    std::ranges::copy(*component, buffer.begin());
    if (slot.code != kRegionBootCode) return buffer;
    // The boot code is followed by the image's table, and keeps the BIOS
    // default area of the boot code the adapter runs.
    std::copy_n(combined_.begin(), *headerLength, buffer.begin() + static_cast<std::ptrdiff_t>(component->size()));
    // Skipped when no running boot code was saved.
    if (!savedBootCode_.empty() && mbi::PreserveBiosDefaultArea(inventory::kIspTypeKFxx, savedBootCode_, buffer) != 0) {
      klog::ConsolePrint("%s", "Failed");
      klog::ConsolePrint("Unable to preserve BIOS default area of HBA (Instance %d)!", static_cast<int>(entry_.instance));
      return std::nullopt;
    }
    return buffer;
  }

  int WriteSlot(const TolanSlot& slot, const mbi::IltRegionEntry& item) {
    uint32_t region = 0;
    GetActualRegionToUpdate(slot.code, region, writtenSet_);
    // The region is the written set's copy of the slot's code.
    const uint32_t size = *LayoutSize(layout_, region);  // checked by Validate
    // Only the online flow sends RISC firmware attributes before writing.
    if (flow_ == Flow::kOnline && slot.code == kRegionRiscFirmware) {
      const int refused =
          SendRiscFirmwareAttributes(entry_, mbi::ComponentBytes(mbi_, item), kTolanRiscSupport, kTolanRiscNotWritten);
      if (refused != 0) return refused;
    }
    klog::ProgressPrint(slot.progress);
    const auto buffer = RegionBuffer(slot, item, size);
    if (!buffer) return slot.failure;
    const sdm::Status status = update::AppUpdateOptionRomEx3(entry_, *buffer, region, size, forceDisableReset_);
    if (status != sdm::kStatusSuccess && status != sdm::kStatusResetDisabled) {
      return ReportRefusedWrite(entry_, status, slot.failure);
    }
    // Every region is read back before the set can be switched to; the
    // offline update does so without a line of its own.
    const bool readBack = slot.verify != nullptr || flow_ == Flow::kOffline;
    // Online prints Success after the write; offline prints one Success after the read-back, since
    // readBack is always true there.
    if (flow_ == Flow::kOnline || !readBack) klog::ConsolePrint("%s", "Success");
    if (readBack) {
      if (flow_ == Flow::kOnline) klog::ProgressPrint(slot.verify);
      if (CoreCheckOptionRomData(entry_, region, size, *buffer) != kImageStatusOk) {
        klog::ConsolePrint("%s", "Failed");
        return slot.failure;
      }
      klog::ConsolePrint("%s", "Success");
    }
    // Counted only after the read-back succeeds.
    ++regionsWritten_;
    return 0;
  }

  // ---- The image status switch ----------------------------------------------------------

  // Writes one prepared status record in a region buffer and reads it back.
  int WriteStatusRecord(uint32_t region, std::span<const uint8_t> record, bool verbose) {
    const bool primary = region == kRegionPrimaryImageStatus;
    const int failure = primary ? kTolanPrimaryStatusNotWritten : kTolanSecondaryStatusNotWritten;
    const uint32_t size = LayoutSize(layout_, region).value_or(0);
    // A region too small for a record fails without printing anything.
    if (size < kImageStatusRecordSize) return failure;
    std::vector<uint8_t> buffer(size, 0xFF);
    // The record goes at the start of the region, and the rest stays 0xFF.
    std::copy_n(record.begin(), kImageStatusRecordSize, buffer.begin());
    if (verbose) {
      klog::ProgressPrint(primary ? "Updating Adapter Primary Image Status... "
                                  : "Updating Adapter Secondary Image Status... ");
    }
    const sdm::Status status = update::AppUpdateOptionRomEx3(entry_, buffer, region, size, forceDisableReset_);
    int result = 0;
    if (status != sdm::kStatusSuccess && status != sdm::kStatusResetDisabled) {
      // Lockdown is told apart even where other refusals are silent.
      if (verbose) {
        result = ReportRefusedWrite(entry_, status, failure);
      } else {
        // Non-verbose writes stay silent on refusal, except that lockdown is reported.
        result = status == sdm::kStatusLockdownRefused ? ReportLockdown(entry_) : failure;
      }
    } else {
      if (verbose) {
        klog::ConsolePrint("%s", "Success");
        klog::ProgressPrint(primary ? "Verifying Adapter Primary Image Status..."
                                    : "Verifying Adapter Secondary Image Status...");
      }
      const bool same = CoreCheckOptionRomData(entry_, region, size, buffer) == kImageStatusOk;
      if (verbose) klog::ConsolePrint("%s", same ? "Success" : "Failed");
      if (!same) result = failure;
    }
    OSSSleep(kWaitAfterStatusMs);
    return result;
  }

  // Offline: set 1, once written, becomes the active set (left alone when it
  // already is, or when a record cannot be read as one).
  int SwitchOffline() {
    // Records that cannot be read as generations leave the status alone and count as success.
    const auto generations = TolanOfflineStatusGenerations(primaryStatus_, secondaryStatus_);
    if (!generations) return 0;
    if (!ApplyTolanStatusGenerations(primaryStatus_, secondaryStatus_, *generations)) return 0;
    for (const uint32_t region : {kRegionPrimaryImageStatus, kRegionSecondaryImageStatus}) {
      const auto& record = region == kRegionPrimaryImageStatus ? primaryStatus_ : secondaryStatus_;
      const int written = WriteStatusRecord(region, record, false);
      // Lockdown is passed through; any other failure of either record returns
      // kTolanPrimaryStatusNotWritten.
      if (written != 0) return written == kTwoSetLockdown ? written : kTolanPrimaryStatusNotWritten;
    }
    return 0;
  }

  // Online: the record of the set written first, then the other (the order of
  // InitImageStatusFlashUpdateSequence). A record that is not valid is rebuilt
  // from the valid one, as resetImageStatusHeader would, never from erased bytes.
  int SwitchOnline() {
    if (primaryStatus_.size() < kImageStatusRecordSize || secondaryStatus_.size() < kImageStatusRecordSize) {
      // When either record is short, both are padded with 0xFF to a full record; a longer buffer
      // keeps its size.
      primaryStatus_.resize(std::max(primaryStatus_.size(), kImageStatusRecordSize), 0xFF);
      secondaryStatus_.resize(std::max(secondaryStatus_.size(), kImageStatusRecordSize), 0xFF);
    }
    const bool secondFirst = writtenSet_ == kSetSecondary;
    const uint32_t first = secondFirst ? kRegionSecondaryImageStatus : kRegionPrimaryImageStatus;
    const uint32_t second = secondFirst ? kRegionPrimaryImageStatus : kRegionSecondaryImageStatus;
    uint8_t target = kSetUnknown;
    // The switch must be prepared and must name writtenSet_ as the target; otherwise nothing is
    // written and the failure is named after the first record.
    if (PrepareImageStatusSwitch(primaryStatus_, secondaryStatus_, runningSet_, kTolanImageStatusSignature, target) !=
            kRecordPrepared ||
        target != writtenSet_) {
      klog::ProgressPrint(secondFirst ? "Updating Adapter Secondary Image Status... "
                                      : "Updating Adapter Primary Image Status... ");
      klog::ConsolePrint("%s", "Failed");
      return secondFirst ? kTolanSecondaryStatusNotWritten : kTolanPrimaryStatusNotWritten;
    }
    const auto recordOf = [&](uint32_t region) -> std::span<const uint8_t> {
      return region == kRegionPrimaryImageStatus ? primaryStatus_ : secondaryStatus_;
    };
    if (const int result = WriteStatusRecord(first, recordOf(first), true); result != 0) return result;
    // The second record is written only when the first succeeded.
    return WriteStatusRecord(second, recordOf(second), true);
  }

  // ---- Memo block and VPD -------------------------------------------------------------------

  int UpdateMemoBlock() {
    // Versions come from the image header, or from a default header when it cannot be read.
    const ImageVersions versions = ImageVersionsOf(mbi::ReadIltHeader(mbi_).value_or(mbi::IltHeader{}));
    return UpdateFlashMemoBlockRegion(entry_, &versions, forceDisableReset_) == kMemoOk ? 0
                                                                                       : kTolanMemoBlockNotWritten;
  }

  // Each FC VPD region the adapter lists that holds a VPD gets the image's
  // versions; a blank one is left alone, any other refusal is remembered.
  void UpdateVpds() {
    // Computed once and given to every VPD region.
    const mbi::VpdVersions versions = TolanVpdVersions(mbi_, cardType_, adapter_.chipRevision);
    for (const TolanVpdSlot& slot : kTolanVpdSlots) {
      const auto size = LayoutSize(layout_, slot.region);
      if (!size) continue;
      const int check = mbi::CheckNumberOfValidVpdRegion(entry_, slot.region, *size);
      // Zero means the region holds a VPD to update; blank regions are skipped, and any other
      // result marks an error.
      if (check != 0) {
        if (check != kVpdBlankRegion) vpdError_ = true;
        continue;
      }
      klog::ProgressPrint(slot.progress);
      if (mbi::UpdateAndRestoreNessaFcVPD(entry_, versions, *size, slot.region, forceDisableReset_) != 0) {
        klog::ConsolePrint("%s", "Unsuccessful");
        vpdError_ = true;
      } else if (flow_ == Flow::kOnline) {
        klog::ConsolePrint("%s", "Success");
        klog::ProgressPrint(slot.verify);
        // Online prints a verify line and reports Success after a one-second pause.
        OSSSleep(kOnlineWaitVerifyVpdMs);
        klog::ConsolePrint("%s", "Success");
      } else {
        klog::ConsolePrint("%s", "Success");
      }
      if (flow_ == Flow::kOffline) OSSSleep(kOfflineWaitAfterVpdMs);
    }
  }

  // ---- The two flows ----------------------------------------------------------------------

  // Set 1 is written, read back and then made the active set; the memo block
  // follows the switch, so that its versions never name a set that does not boot.
  int RunOffline() {
    int result = WalkSequence();
    if (result == 0) result = SwitchOffline();
    if (result == 0) {
      OSSSleep(kOfflineWaitBeforeMemoMs);
      result = UpdateMemoBlock();
    }
    // VPD errors do not change the returned value; they only change the final message.
    if (result != 0) return result;
    UpdateVpds();
    // Returns 0 even when forceDisableReset_ makes the message ask for a reboot.
    PrintFinalMessage(forceDisableReset_ != 0 ? kTwoSetUpdatedRebootNeeded : kTwoSetUpdated);
    return 0;
  }

  int RunOnline() {
    // The session object is built before StartUpdateSession and ended only through
    // EndUpdateSession below.
    FlashUpdateSession session(entry_);
    if (const int started = StartUpdateSession(session, entry_); started != 0) return started;
    int result = WalkSequence();
    if (result == 0) {
      OSSSleep(kOnlineWaitAfterWalkMs);
      result = SwitchOnline();
    }
    if (result == 0) {
      OSSSleep(kOnlineWaitBeforeMemoMs);
      result = UpdateMemoBlock();
    }
    // VPDs are updated only after every earlier step succeeded; EndUpdateSession always gets the
    // result, so the session is ended on failure too.
    if (result == 0) UpdateVpds();
    result = EndUpdateSession(session, entry_, result);
    if (result != 0) return result;
    sdm::Status activation = sdm::kStatusSuccess;
    result = ActivateIfAllowed(entry_, forceDisableReset_, activation);
    // An activation failure prints the library status that ActivateIfAllowed filled in.
    if (result == kTwoSetActivationFailed) {
      PrintLibraryFailure(entry_, activation);
      return result;
    }
    PrintFinalMessage(result);
    return result;
  }

  void PrintFinalMessage(int result) {
    // A VPD error replaces the usual updated message; the result passed in is then not printed.
    if (vpdError_) {
      klog::ConsolePrint("%s", "Flash update complete on this HBA with errors in version updates in VPD.");
    } else {
      PrintUpdatedMessage(result);
    }
  }

  const inventory::AdapterEntry& entry_;
  std::string imagePath_;
  uint16_t forceDisableReset_;
  Flow flow_;
  AdapterIdentity adapter_;
  TwoSetImageFile image_;
  std::span<const uint8_t> mbi_;
  std::vector<uint8_t> combined_;
  update::RegionLayout layout_;
  ActiveRegions active_;
  // kSetUnknown until ChooseSet; offline may set it to set 1 without reading it from the adapter.
  uint8_t runningSet_ = kSetUnknown;
  uint8_t writtenSet_ = kSetUnknown;
  int16_t cardType_ = -1;
  std::vector<uint8_t> savedBootCode_;
  // The status records as read, then edited in place by the switch steps before they are written
  // back.
  std::vector<uint8_t> primaryStatus_;
  std::vector<uint8_t> secondaryStatus_;
  // Successful and verified region writes; zero after the walk means a wrong image.
  int regionsWritten_ = 0;
  // Set by any VPD region that failed its check (other than blank) or its update.
  bool vpdError_ = false;
};

// A null entry gets only an application log line and kRegionNoAdapter.
int NoAdapter() {
  klog::AppLog(klog::kInfo, "%s", "Corvane HBA not found!");
  return update::kRegionNoAdapter;
}

}  // namespace

int TolanFlashUpdate(const inventory::AdapterEntry* entry, const std::string& imagePath, uint16_t forceDisableReset) {
  if (entry == nullptr) return NoAdapter();
  // The offline flow, which writes set 1.
  return TolanUpdate(*entry, imagePath, forceDisableReset, Flow::kOffline).Run();
}

int TolanOnlineFlashUpdate(const inventory::AdapterEntry* entry, const std::string& imagePath,
                           uint16_t forceDisableReset) {
  if (entry == nullptr) return NoAdapter();
  // The online flow, which writes the set the adapter is not running.
  return TolanUpdate(*entry, imagePath, forceDisableReset, Flow::kOnline).Run();
}

}  // namespace imagestatus
