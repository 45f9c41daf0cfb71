/*
 * Runs the KGxx online update for one adapter through a single RookUpdate object. Run checks the
 * port and the image, picks the region set the adapter is not running, and reads the flash layout.
 * It then validates the image against that layout, saving the running boot code and the FC board
 * config copy in force along the way. WriteInSession opens a flash update session and writes and
 * reads back each kRookSlots entry into the alternate set. It then writes the memo block and the
 * aux and image status records, ends the session and hands over to activation. Validate fills the
 * layout, active regions, combined image and saved copies, and the walk reads them, so Run's order
 * must hold.
 */
#include "imagestatus/rook_online_update.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

#include "flash/flash_memo.h"
#include "flash/image_status.h"
#include "flash/online_session.h"
#include "flash/option_rom_region.h"
#include "formats/bios_default_area.h"
#include "formats/board_config_file.h"
#include "formats/two_set_image.h"
#include "imagestatus/two_set_update.h"
#include "imagestatus/two_set_validation.h"
#include "formats/chip_table.h"
#include "formats/mbi_components.h"
#include "formats/pci_rom_image.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"

namespace imagestatus {
namespace {

// Returned when the layout table or the FC board config copy in force cannot be read.
constexpr int kRegionUnreadable = kTwoSetRegionUnreadable;
// Given to SendRiscFirmwareAttributes as the result to return when the RISC firmware is refused
// before it is written.
constexpr int kRiscNotWritten = 459;
// Returned when the memo block of the written set cannot be updated, before either status record
// is touched.
constexpr int kMemoFailed = 526;
// Returned when the walk found no image entry to write for this adapter, so no status switch
// follows.
constexpr int kNothingWritten = 522;
// Pause after each region write, before the next entry of the walk.
constexpr uint32_t kWaitAfterRegionMs = 5000;
// Pause once the whole walk is done, before the memo block and the status switch.
constexpr uint32_t kWaitAfterWalkMs = 4000;
// Pause after a successful switch, before the session is ended.
constexpr uint32_t kWaitBeforeCloseMs = 5000;
// How long each verify line printed by VerifiedLines waits before its Success.
constexpr uint32_t kWaitVerifyStatusMs = 1000;

// How a progress line shows the component version: None prints the bare text, TwoDigits pads each
// part (3, 10, 5 prints 03.10.05), and Plain prints 3.10.5.
enum class VersionForm { None, TwoDigits, Plain };

// One slot of the region sequence: its set-1 code, what the user is told and
// the results of a failed write and a failed read-back.
struct RookSlot {
  // Region number in set 1; CoreGetAlternateRegion maps it to the copy in the set being written.
  uint16_t code;
  const char* progress;
  VersionForm form;
  const char* verify;  // none for the signature region
  // Returned when the buffer cannot be built or the write is refused; verifyFailure is returned
  // when the read-back differs, so the PEP slots give 512 on write and 527 on read-back.
  int writeFailure;
  int verifyFailure;
};

// Validate and WalkSequence both go through these slots in this order, signature first and RISC
// firmware last; a slot whose alternate region has no layout size is neither checked nor written.
constexpr RookSlot kRookSlots[] = {
    {0x9E, "Updating Adapter Signature... ", VersionForm::None, nullptr, 510, 510},
    {0x07, "Updating Adapter FC Boot Code... ", VersionForm::None, "Verifying Adadpter FC Boot Code... ", 458, 458},
    {0x11, "Updating Adapter FC Exp. Boot Code... ", VersionForm::None, "Verifying Adapter Exp. FC Boot Code.... ", 466,
     466},
    {0xD2, "Updating Adapter PEP softROM version ", VersionForm::TwoDigits,
     "Verifying Adapter PEP softROM... ", 512, 527},
    {0xD1, "Updating Adapter PEP Fw version ", VersionForm::TwoDigits, "Verifying Adapter PEP FW... ",
     512, 527},
    {0xCF, "Updating Adapter PEP Board Configs version ", VersionForm::TwoDigits,
     "Verifying Adapter PEP Board Config... ", 530, 530},
    {0x13, "Updating Adapter Fw Preload Area version ", VersionForm::Plain,
     "Verifying Adapter Fw Preload Area... ", 532, 532},
    {0x101, "Updating Adapter MPI softROM version ", VersionForm::TwoDigits,
     "Verifying Adapter MPI softROM... ", 511, 528},
    {0xD3, "Updating Adapter MPI Fw version ", VersionForm::TwoDigits, "Verifying Adapter MPI Fw... ",
     511, 528},
    {0x102, "Updating Adapter PCIe Serdes version ", VersionForm::TwoDigits,
     "Verifying Adapter PCIe Serdes... ", 529, 529},
    {0x103, "Updating Adapter FC softROM version ", VersionForm::Plain, "Verifying Adapter FC softROM... ",
     533, 533},
    {0xBA, "Updating Adapter FC Board Configs version ", VersionForm::TwoDigits,
     "Verifying Adapter FC Board Config... ", 531, 531},
    {0x01, "Updating Adapter FC RISC Fw version ", VersionForm::Plain,
     "Verifying Adapter FC RISC Firmware... ", 459, 459},
};

// The boot code versions told after a boot code region is written: one line
// per kind of image the chain holds, from its code revision (the images carry
// two numbers, so the third is 00). A kind the chain lacks has no line.
struct BootVersionLine {
  uint8_t codeType;
  const char* bootCode;
  const char* expansion;
};

constexpr BootVersionLine kBootVersionLines[] = {
    {update::kCodeTypeX86, "BIOS version: ", "BIOS Exp. version: "},
    {update::kCodeTypeFCode, "FCode version: ", "FCode Exp. version: "},
    {update::kCodeTypeEfi, "EFI version: ", "EFI Exp. version: "},
};

// Lists the boot images in the buffer just written and, for each kind in kBootVersionLines, prints
// the revision of the first image of that kind; a BIOS image at revision 3.21 prints "BIOS
// version: 03.21.00", or "BIOS Exp. version: 03.21.00" for the expansion region.
void PrintBootCodeVersions(std::span<const uint8_t> bootCode, bool expansion) {
  const std::vector<mbi::BootImageInfo> images = mbi::ListBootImages(bootCode);
  for (const BootVersionLine& line : kBootVersionLines) {
    const auto image = std::ranges::find(images, line.codeType, &mbi::BootImageInfo::codeType);
    if (image == images.end()) continue;
    klog::ConsolePrint("%s%02d.%02d.%02d", expansion ? line.expansion : line.bootCode, image->revision.major,
                       image->revision.minor, 0);
  }
}

// The set-1 codes of the sequence, for the image checks.
constexpr auto kRookSequence = [] {
  // Built at compile time from kRookSlots, so the header check gets the same codes in the same
  // order the walk writes them.
  std::array<uint16_t, std::size(kRookSlots)> codes{};
  for (std::size_t slot = 0; slot < codes.size(); ++slot) codes[slot] = kRookSlots[slot].code;
  return codes;
}();

// Any value other than kSetSecondary, kSetUnknown included, prints as Primary; it is only called
// once writtenSet_ has been chosen.
const char* SetName(uint8_t set) { return set == kSetSecondary ? "Secondary" : "Primary"; }
const char* OtherSetName(uint8_t set) { return set == kSetSecondary ? "Primary" : "Secondary"; }

// One run of the update over one adapter.
class RookUpdate {
 public:
  // The entry is held by reference and must outlive the object; RookOnlineFlashUpdate runs the
  // update on a temporary within the call.
  RookUpdate(const inventory::AdapterEntry& entry, std::string imagePath, uint16_t forceDisableReset)
      : entry_(entry), imagePath_(std::move(imagePath)), forceDisableReset_(forceDisableReset) {}

  // mbi_ points into image_ and is only valid after Load succeeds, and the layout must be read
  // before Validate because every size check and the saved board config read go through layout_.
  // Any nonzero step result is returned before a session is opened.
  int Run() {
    if (const int refused = RefuseVirtualPort(entry_); refused != 0) return refused;
    if (const int refused = CheckOnlineUpdateAllowed(entry_); refused != 0) return refused;
    adapter_ = AdapterIdentityOf(entry_);
    if (const int loaded = image_.Load(imagePath_); loaded != 0) return loaded;
    mbi_ = image_.Mbi();
    if (const int chosen = ChooseSet(); chosen != 0) return chosen;
    uint32_t layoutSize = 0;
    if (update::GetOptionRomLayout(entry_, layout_, layoutSize) != update::kRegionOk) {
      klog::ConsolePrint("Unable to validate flash layout tables of HBA instance %d - %s!",
                         static_cast<int>(entry_.instance), entry_.model.c_str());
      return kRegionUnreadable;
    }
    if (const int validated = Validate(); validated != 0) return validated;
    PrintUpdateBanner(entry_);
    return WriteInSession();
  }

 private:
  // The set to write is the one not running; the FC board config copy to
  // write the one not in force. Unknown selectors leave nothing safe to write.
  int ChooseSet() {
    // Both selectors must be read and each must name primary or secondary; any other value in
    // either one refuses the update.
    const bool known = CoreGetActiveRegions(entry_, active_) == kImageStatusOk &&
                       (active_.ActiveGlobalRegions == kSetPrimary || active_.ActiveGlobalRegions == kSetSecondary) &&
                       (active_.ActiveBoardConfig == kSetPrimary || active_.ActiveBoardConfig == kSetSecondary);
    if (!known) {
      klog::ConsolePrint("Unable to determine the running flash image set of HBA instance %d - %s!",
                         static_cast<int>(entry_.instance), entry_.model.c_str());
      return kRookRunningSetUnknown;
    }
    // A running primary set gives writtenSet_ = secondary, and the reverse; the image status
    // switch later makes this set active.
    writtenSet_ = active_.ActiveGlobalRegions == kSetPrimary ? kSetSecondary : kSetPrimary;
    klog::CoreTrace(klog::kDebug, "RookOnlineFlashUpdate: running set %u, writing set %u, FC board config %u in force",
                    unsigned{active_.ActiveGlobalRegions}, unsigned{writtenSet_}, unsigned{active_.ActiveBoardConfig});
    return 0;
  }

  // The running boot code and the FC board config copy in force.
  int SaveRunningCopies() {
    // Region numbers of the boot code and board config copies in force, chosen by each selector;
    // the boot code feeds the BIOS default area, and the board config feeds
    // CorePreserveFCBrdCfgData.
    const uint32_t bootCode = active_.ActiveGlobalRegions == kSetPrimary ? 0x07 : 0x09;
    const uint32_t boardConfig = active_.ActiveBoardConfig == kSetPrimary ? 0xBA : 0x10B;
    if (const int read = ReadRunningBootCode(entry_, bootCode, savedBootCode_); read != 0) return read;
    // A board config copy the layout lacks leaves savedBoardConfig_ empty without failing.
    if (LayoutSize(layout_, boardConfig)) {
      uint32_t size = 0;
      if (update::GetOptionROMRegionData(entry_, savedBoardConfig_, boardConfig, size) != update::kRegionOk) {
        klog::ConsolePrint("Unable to read FC Brd config region of adapter %d (%s)!", static_cast<int>(entry_.instance),
                           entry_.model.c_str());
        return kRegionUnreadable;
      }
      // Trims the buffer to the byte count the read reported, never growing it.
      savedBoardConfig_.resize(std::min<std::size_t>(size, savedBoardConfig_.size()));
    }
    return 0;
  }

  int Validate() {
    klog::ProgressPrint("Validating Flash Image File... ");
    if (const int header = ValidateTwoSetIltHeader(mbi_, kRookSequence, adapter_.chipRevision); header != 0) {
      return ValidationFailed(header);
    }
    // Looks the adapter up by subsystem IDs in the image's card list; a negative type means the
    // image names no card for it.
    cardType_ = mbi::ILT_CardTypeList_GetMyCardTypeFromCardList(mbi_, adapter_.ssdid, adapter_.ssvid);
    if (cardType_ < 0) return ValidationFailed(kValidationNoCardType);
    // Saved after the card type is known and before combining, so the walk can carry the BIOS
    // default area and board config data into the new buffers.
    if (const int saved = SaveRunningCopies(); saved != 0) return saved;
    if (const int components = CheckAndCombineComponents(mbi_, adapter_, ValidateRookImageComponents,
                                                          CombineRookImageComponentsInBuffer, cardType_, combined_);
        components != 0) {
      return ValidationFailed(components);
    }
    for (const RookSlot& slot : kRookSlots) {
      // Lengths are checked against the size of the alternate set's copy, the same region the walk
      // writes.
      const auto size = LayoutSize(layout_, CoreGetAlternateRegion(slot.code, active_));
      if (!size) continue;
      const int length = mbi::ValidateILTRegionLen(mbi_, slot.code, *size);
      if (length != 0) return ValidationFailed(length);
      // Every region of the set switched to is written; the FC board config
      // copy has a switch of its own and may stay as it is.
      if (slot.code != kRegionFcBoardConfig &&
          !HasComponentForAdapter(mbi_, slot.code, cardType_, adapter_.chipRevision)) {
        return ValidationFailed(kValidationBadComponents);
      }
    }
    klog::ConsolePrint("%s", "Success");
    return 0;
  }

  // Prints Failed to close the Validating line, then lets ReportValidationFailure give the code
  // returned.
  int ValidationFailed(int result) {
    klog::ConsolePrint("%s", "Failed");
    return ReportValidationFailure(result, entry_, adapter_, imagePath_);
  }

  // EndUpdateSession always gets the result, so the session is ended after a failed walk or switch
  // too. The wait before closing happens only on success, and activation runs only when ending
  // returns zero.
  int WriteInSession() {
    FlashUpdateSession session(entry_);
    if (const int started = StartUpdateSession(session, entry_); started != 0) return started;
    int result = WalkSequence();
    if (result == 0) result = SwitchToWrittenSet();
    if (result == 0) OSSSleep(kWaitBeforeCloseMs);
    result = EndUpdateSession(session, entry_, result);
    if (result != 0) return result;
    return Activate();
  }

  // A slot may have several image entries; each one for this card type and chip revision is
  // written to the same alternate region in turn, and the first failure ends the walk.
  int WalkSequence() {
    for (const RookSlot& slot : kRookSlots) {
      const uint32_t region = CoreGetAlternateRegion(slot.code, active_);
      const auto size = LayoutSize(layout_, region);
      if (!size) continue;
      for (const mbi::IltRegionEntry& item : mbi::ReadIltRegionEntries(mbi_)) {
        if (item.regionNumber != slot.code || !EntryIsForAdapter(item, cardType_, adapter_.chipRevision)) continue;
        if (mbi::ValidateImageChipRevision(&item, adapter_.chipRevision) != 0) {
          klog::CoreTrace(klog::kDebug, "%s", "Chip version not matched");
          continue;
        }
        if (const int written = WriteSlot(slot, item, region, *size); written != 0) return written;
        OSSSleep(kWaitAfterRegionMs);
      }
    }
    // The image passed validation yet no entry matched this adapter, so nothing may be switched
    // to.
    if (regionsWritten_ == 0) {
      klog::ConsolePrint("Incorrect flash image file for HBA instance %lu (%s)(ssdid=0x%x ssvid=0x%x)!",
                         static_cast<unsigned long>(entry_.instance), entry_.model.c_str(), unsigned{adapter_.ssdid},
                         unsigned{adapter_.ssvid});
      return kNothingWritten;
    }
    OSSSleep(kWaitAfterWalkMs);
    return 0;
  }

  // Closes the progress line, reports the image file, and yields nullopt so RegionBuffer can
  // return the result directly.
  std::nullopt_t BufferRefused() {
    klog::ConsolePrint("%s", "Failed");
    klog::ConsolePrint("Failed to modify multiboot image file '%s'!", imagePath_.c_str());
    return std::nullopt;
  }

  // The region's bytes as they go to flash; nothing (and the message) when
  // they cannot be made.
  std::optional<std::vector<uint8_t>> RegionBuffer(const RookSlot& slot, const mbi::IltRegionEntry& item,
                                                   uint32_t size) {
    const auto component = mbi::ComponentBytes(combined_, item);
    if (!component || component->size() > size) return BufferRefused();
    // The region is filled with 0xFF and the component copied to its start; a 0x8000-byte
    // component in a 0x10000-byte region leaves 0x8000 bytes of 0xFF after it.
    std::vector<uint8_t> buffer(size, 0xFF);
    std::ranges::copy(*component, buffer.begin());
    if (slot.code == kRegionBootCode || slot.code == kRegionBootCodeExpansion) {
      const auto header = mbi::ReadIltHeader(combined_);
      // Boot code regions also take the first tableLength bytes of the combined image right after
      // the component; a 0x8000-byte component and a 0x200-byte table put the table at
      // 0x8000..0x81FF. The buffer is refused when the header is unreadable, the table overruns
      // the region, or the table is longer than the combined image.
      const std::size_t headerLength = header ? header->tableLength : 0;
      if (header == std::nullopt || component->size() + headerLength > size || headerLength > combined_.size()) {
        return BufferRefused();
      }
      std::copy_n(combined_.begin(), headerLength, buffer.begin() + static_cast<std::ptrdiff_t>(component->size()));
      // Carries the BIOS default area over from the running boot code read by SaveRunningCopies.
      if (mbi::PreserveBiosDefaultArea(inventory::kIspTypeKGxx, savedBootCode_, buffer) != 0) {
        klog::ConsolePrint("%s", "Failed");
        klog::ConsolePrint("Unable to preserve BIOS default area of HBA (Instance %d)!", static_cast<int>(entry_.instance));
        return std::nullopt;
      }
    }
    // The FC board config buffer takes the saved in-force data through CorePreserveFCBrdCfgData,
    // so the new copy keeps the adapter's settings.
    if (slot.code == kRegionFcBoardConfig &&
        boardcfg::CorePreserveFCBrdCfgData(inventory::kIspTypeKGxx, adapter_.ssvid, adapter_.ssdid, savedBoardConfig_,
                                           buffer) != 0) {
      return BufferRefused();
    }
    return buffer;
  }

  void PrintProgress(const RookSlot& slot, const mbi::IltRegionEntry& item) {
    if (slot.form == VersionForm::None) {
      klog::ProgressPrint(slot.progress);
      return;
    }
    // The version is read from the image file's own bytes, not the combined buffer; an entry whose
    // bytes are not found passes an empty span.
    const auto component = mbi::ComponentBytes(mbi_, item);
    const mbi::Version3 version = ComponentVersion(component.value_or(std::span<const uint8_t>{}), item);
    const std::string text =
        slot.form == VersionForm::TwoDigits
            ? klog::FormatCut(klog::kMessageMax, "%s%02d.%02d.%02d... ", slot.progress, version.major, version.minor,
                              version.subminor)
            : klog::FormatCut(klog::kMessageMax, "%s%d.%d.%d... ", slot.progress, version.major, version.minor,
                              version.subminor);
    klog::ProgressPrint(text.c_str());
  }

  int WriteSlot(const RookSlot& slot, const mbi::IltRegionEntry& item, uint32_t region, uint32_t size) {
    // RISC firmware attributes are sent before any progress line, and a refusal ends the walk with
    // this slot unwritten.
    if (slot.code == kRegionRiscFirmware) {
      const int refused =
          SendRiscFirmwareAttributes(entry_, mbi::ComponentBytes(mbi_, item), kRookRiscSupport, kRiscNotWritten);
      if (refused != 0) return refused;
    }
    PrintProgress(slot, item);
    const auto buffer = RegionBuffer(slot, item, size);
    if (!buffer) return slot.writeFailure;
    const sdm::Status status = update::AppUpdateOptionRomEx3(entry_, *buffer, region, size, forceDisableReset_);
    // kStatusResetDisabled counts as written, the same as success.
    if (status != sdm::kStatusSuccess && status != sdm::kStatusResetDisabled) {
      // For the PEP board config, any refusal other than lockdown is reported as a checksum
      // mismatch; every other slot, and lockdown, goes through ReportRefusedWrite.
      if (slot.code != kRegionPepBoardConfig || status == sdm::kStatusLockdownRefused) {
        return ReportRefusedWrite(entry_, status, slot.writeFailure);
      }
      klog::ConsolePrint("%s", "Failed");
      klog::ConsolePrint("Flash update failed with HBA (Instance %d - %s). Checksum mismached!",
                         static_cast<int>(entry_.instance), entry_.model.c_str());
      return slot.writeFailure;
    }
    klog::ConsolePrint("%s", "Success");
    // Counted before the read-back, so a slot that fails verification still counts; the walk
    // returns that failure anyway.
    ++regionsWritten_;
    // Only a successful write of the FC board config slot leads to the aux status switch later.
    if (slot.code == kRegionFcBoardConfig) boardConfigRewritten_ = true;
    // Only the signature slot has no verify text and is not read back.
    if (slot.verify == nullptr) return 0;
    klog::ProgressPrint(slot.verify);
    // The adapter's region is compared with the whole buffer written, 0xFF fill and preserved
    // areas included.
    if (CoreCheckOptionRomData(entry_, region, size, *buffer) != kImageStatusOk) {
      klog::ConsolePrint("%s", "Failed");
      return slot.verifyFailure;
    }
    klog::ConsolePrint("%s", "Success");
    if (slot.code == kRegionBootCode || slot.code == kRegionBootCodeExpansion) {
      PrintBootCodeVersions(*buffer, slot.code == kRegionBootCodeExpansion);
    }
    return 0;
  }

  // The memo block of the written set, then the aux status (so that a cut
  // before the image status switch leaves the versions old and the next run
  // repeats the update), then the image status.
  int SwitchToWrittenSet() {
    // Versions come from the image header, or from a default header when it cannot be read.
    const ImageVersions versions = ImageVersionsOf(mbi::ReadIltHeader(mbi_).value_or(mbi::IltHeader{}));
    const uint32_t memoRegion = writtenSet_ == kSetSecondary ? kRegionSecondaryFlashMemoBlock : kRegionFlashMemoBlock;
    if (UpdateFlashMemoBlockRegionOf(entry_, memoRegion, &versions, forceDisableReset_) != kMemoOk) return kMemoFailed;
    if (boardConfigRewritten_) {
      // The aux copy named is the one not in force; only the printed text depends on it, while
      // CoreUpdateAuxImageStatus works from active_.
      const uint8_t copy = active_.ActiveBoardConfig == kSetPrimary ? kSetSecondary : kSetPrimary;
      klog::ProgressPrint(copy == kSetSecondary ? "Updating Adapter Secondary Aux Image Status... "
                                                : "Updating Adapter Primary Aux Image Status... ");
      if (CoreUpdateAuxImageStatus(entry_, active_, forceDisableReset_) != kImageStatusOk) {
        klog::ConsolePrint("%s", "Failed");
        return kRookAuxSwitchFailed;
      }
      klog::ConsolePrint("%s", "Success");
      VerifiedLines(copy == kSetSecondary ? "Verifying Secondary Aux Image Status data... "
                                          : "Verifying Primary Aux Image Status data... ");
      VerifiedLines(copy == kSetSecondary ? "Verifying Primary Aux Image Status data... "
                                          : "Verifying Secondary Aux Image Status data... ");
    }
    klog::ProgressPrint(writtenSet_ == kSetSecondary ? "Updating Adapter Secondary Image Status... "
                                                     : "Updating Adapter Primary Image Status... ");
    // The last write; until it succeeds, the running set stays the active one.
    if (CoreUpdateImageStatus(entry_, active_, forceDisableReset_) != kImageStatusOk) {
      klog::ConsolePrint("%s", "Failed");
      return kRookStatusSwitchFailed;
    }
    klog::ConsolePrint("%s", "Success");
    // The written set's record is reported first, then the other set's.
    VerifiedLines(klog::FormatCut(klog::kMessageMax, "Verifying %s Image Status data... ", SetName(writtenSet_)));
    VerifiedLines(klog::FormatCut(klog::kMessageMax, "Verifying %s Image Status data... ", OtherSetName(writtenSet_)));
    return 0;
  }

  // The status writers read every record back already; these lines tell it.
  static void VerifiedLines(const std::string& text) {
    klog::ProgressPrint(text.c_str());
    OSSSleep(kWaitVerifyStatusMs);
    klog::ConsolePrint("%s", "Success");
  }

  int Activate() {
    sdm::Status activation = sdm::kStatusSuccess;
    // ActivateIfAllowed decides whether activation runs. Every result other than
    // kRookActivationFailed goes to PrintUpdatedMessage and is returned.
    const int result = ActivateIfAllowed(entry_, forceDisableReset_, activation);
    if (result == kRookActivationFailed) {
      klog::ConsolePrint("Flash update failed with HBA (Instance %d - %s) with error (%d!",
                         static_cast<int>(entry_.instance), entry_.model.c_str(), kRookActivationFailed);
      return result;
    }
    PrintUpdatedMessage(result);
    return result;
  }

  const inventory::AdapterEntry& entry_;
  std::string imagePath_;
  uint16_t forceDisableReset_;
  AdapterIdentity adapter_;
  TwoSetImageFile image_;
  // A view into image_'s bytes, valid only while image_ holds the loaded file.
  std::span<const uint8_t> mbi_;
  // The combined component image that region buffers are cut from, filled by
  // CheckAndCombineComponents.
  std::vector<uint8_t> combined_;
  update::RegionLayout layout_;
  ActiveRegions active_;
  // kSetUnknown until ChooseSet succeeds.
  uint8_t writtenSet_ = kSetUnknown;
  // Stays -1 until Validate finds the adapter in the card list.
  int16_t cardType_ = -1;
  std::vector<uint8_t> savedBootCode_;
  std::vector<uint8_t> savedBoardConfig_;
  // Successful region writes; zero after the walk means nothing was written.
  int regionsWritten_ = 0;
  // Set only when the FC board config slot was written; it decides whether the aux status is
  // switched.
  bool boardConfigRewritten_ = false;
};

}  // namespace

int RookOnlineFlashUpdate(const inventory::AdapterEntry* entry, const std::string& imagePath,
                          uint16_t forceDisableReset) {
  // A null entry gets only an application log line and kRegionNoAdapter; nothing is printed to the
  // console.
  if (entry == nullptr) {
    klog::AppLog(klog::kInfo, "%s", "Corvane HBA not found!");
    return update::kRegionNoAdapter;
  }
  return RookUpdate(*entry, imagePath, forceDisableReset).Run();
}

}  // namespace imagestatus
