/*
 * Implements the helpers that the two-set flash updates call before, around and after their region
 * walks. TwoSetImageFile::Load reads the whole image file into memory and records where the
 * multi-boot image starts once any package wrapper is dropped, so Mbi() yields only that image.
 * StartUpdateSession and EndUpdateSession bracket the walk, and the close keeps the walk's own
 * result. The report helpers print a console message and return the header's result code, so
 * callers can return their value directly. A clean update ends with ActivateIfAllowed and then
 * PrintUpdatedMessage on its result.
 */
#include "imagestatus/two_set_update.h"

#include <algorithm>
#include <fstream>

#include "flash/online_session.h"
#include "formats/two_set_image.h"
#include "imagestatus/two_set_validation.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"

namespace imagestatus {
namespace {

// Far above any multi-boot image; keeps a wrong file from exhausting memory.
constexpr uint32_t kMaxImageFile = 256u << 20;

// Prints the corruption message and yields 33, so each sizing, reading or unwrapping failure in
// Load reports the same way.
int Corrupted(const std::string& path) {
  klog::ConsolePrint("File %s appears to be corrupted!", path.c_str());
  return kTwoSetFileCorrupted;
}

// Counts every listed entry whose serial number SameBoard matches this one, the entry itself
// included, so a lone port counts 1.
std::size_t PortsOnBoard(const inventory::AdapterEntry& entry) {
  const auto& entries = inventory::GetAdapterEntryList();
  return static_cast<std::size_t>(std::ranges::count_if(entries, [&](const inventory::AdapterEntry& other) {
    return inventory::SameBoard(other.serialNumber, entry.serialNumber);
  }));
}

}  // namespace

int CheckOnlineUpdateAllowed(const inventory::AdapterEntry& entry) {
  // The subsystem id check runs first, so an adapter that fails both checks returns the mismatch
  // code and the capability is never asked.
  if (const int mismatch = CheckNvramSubsystemIds(entry); mismatch != 0) return mismatch;
  if (FlashUpdateCapability(entry)) return 0;
  klog::ConsolePrint("Option is unsupported with this HBA (instance %lu - %s)!", static_cast<unsigned long>(entry.instance),
                     entry.model.c_str());
  return kCapabilitiesUnsupported;
}

int StartUpdateSession(FlashUpdateSession& session, const inventory::AdapterEntry& entry) {
  const sdm::Status started = session.Start();
  if (started == sdm::kStatusSuccess) return 0;
  // A busy session is told apart from other refusals so the user is told how long to wait instead
  // of getting a library error.
  if (started == sdm::kStatusSessionInProgress) {
    klog::ConsolePrint("Flash update session in progress, please wait %d minutes and try again.",
                       kTwoSetSessionBusyMinutes);
    return kTwoSetSessionBusy;
  }
  PrintLibraryFailure(entry, started);
  return kTwoSetSessionFailed;
}

int EndUpdateSession(FlashUpdateSession& session, const inventory::AdapterEntry& entry, int result) {
  const sdm::Status closed = session.End();
  if (closed == sdm::kStatusSuccess) return result;
  PrintLibraryFailure(entry, closed);
  // A failed close never hides an earlier failure: a walk that returned 36 still yields 36, and
  // only a walk that returned 0 becomes 535.
  return result != 0 ? result : kTwoSetSessionFailed;
}

int TwoSetImageFile::Load(const std::string& path) {
  std::ifstream file;
  // The file is opened only when OSSIsNotRegularFile returns false; otherwise it stays closed and
  // falls to the open failure and 1.
  if (!OSSIsNotRegularFile(path)) file.open(path, std::ios::binary);
  if (!file.is_open()) {
    klog::ConsolePrint("Unable to open boot/multi-boot image file (%s)!", path.c_str());
    return kTwoSetFileNotOpened;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  // A failed tellg gives -1 and an empty file gives 0, both refused; a size above 256 MiB is
  // refused before resize can allocate it.
  if (!file || size <= 0 || size > std::streamoff{kMaxImageFile}) return Corrupted(path);
  file.seekg(0, std::ios::beg);
  bytes_.resize(static_cast<std::size_t>(size));
  if (!file.read(reinterpret_cast<char*>(bytes_.data()), size)) return Corrupted(path);
  const auto inside = MbiInsidePackage(bytes_);
  if (!inside) return Corrupted(path);
  // The offset assumes the image runs to the end of the file: a 1000-byte file whose image is its
  // last 900 bytes gives offset 100, and an unwrapped image gives 0.
  mbiOffset_ = bytes_.size() - inside->size();
  return 0;
}

int ReadRunningBootCode(const inventory::AdapterEntry& entry, uint32_t region, std::vector<uint8_t>& bootCode) {
  uint32_t size = 0;
  if (update::GetOptionROMRegionData(entry, bootCode, region, size) != update::kRegionOk) {
    klog::ConsolePrint("Unable to read FC boot code region of adapter %d (%s)!", static_cast<int>(entry.instance),
                       entry.model.c_str());
    return kTwoSetRegionUnreadable;
  }
  // Shrinks only, never grows: if the read leaves 65536 bytes and reports 40000, 40000 remain; a
  // reported size above the buffer leaves it as it is.
  bootCode.resize(std::min<std::size_t>(size, bootCode.size()));
  return 0;
}

int CheckAndCombineComponents(std::span<const uint8_t> mbi, const AdapterIdentity& adapter, ComponentCheck check,
                              ComponentCombine combine, int16_t& cardType, std::vector<uint8_t>& combined) {
  cardType = mbi::ILT_CardTypeList_GetMyCardTypeFromCardList(mbi, adapter.ssdid, adapter.ssvid);
  if (cardType < 0) return kValidationNoCardType;
  const int expected = mbi::HowManyImagesForCardTypeGeneric(mbi, cardType, adapter.chipRevision);
  const int valid = check(mbi, cardType, adapter);
  // The `valid <= 0` test fails an image that lists no components for the card type, which `valid
  // < expected` alone would pass; expected 3 with valid 2 also gives 522.
  if (valid < expected || valid <= 0) return kValidationBadComponents;
  // Combine works on a copy, so `mbi` stays as read and is handed to UdpateTimeStamp alongside the
  // result.
  combined.assign(mbi.begin(), mbi.end());
  const int combinedCount = combine(mbi, combined, cardType, adapter);
  // UdpateTimeStamp must return exactly 1; any other value, like a combined count short of
  // expected, gives 521.
  if (combinedCount < expected || mbi::UdpateTimeStamp(combined, mbi) != 1) return kValidationNotCombined;
  return 0;
}

std::optional<uint32_t> LayoutSize(const update::RegionLayout& layout, uint32_t region) {
  // The first entry listing the region wins; a later duplicate is never seen.
  const auto found = std::ranges::find(layout, region, &update::RegionLayoutEntry::region);
  if (found == layout.end()) return std::nullopt;
  return found->size;
}

void PrintUpdateBanner(const inventory::AdapterEntry& entry) {
  // A count of 0, an entry missing from the list, also gets the single-port form.
  if (PortsOnBoard(entry) <= 1) {
    klog::ConsolePrint("Updating Flash on HBA instance %d - %8s. Please wait...", static_cast<int>(entry.instance),
                       entry.model.c_str());
  } else {
    klog::ConsolePrint("Updating Flash on HBA port(s) - %8s. Please wait...", entry.model.c_str());
  }
}

int RefuseVirtualPort(const inventory::AdapterEntry& entry) {
  if (!IsVirtualPort(entry)) return 0;
  klog::ConsolePrint("Option is not available with virtual port HBA (%s)!", inventory::WwnHyphenText(entry.wwpn).c_str());
  return kTwoSetVirtualPort;
}

void PrintLibraryFailure(const inventory::AdapterEntry& entry, sdm::Status status) {
  klog::ConsolePrint("Flash update failed on this HBA (Instance %d) with error (0x%x) (%s)!",
                     static_cast<int>(entry.instance), static_cast<unsigned>(status), sdm::ErrorText(status).c_str());
}

int ReportLockdown(const inventory::AdapterEntry& entry) {
  klog::ConsolePrint("Flash update failed with HBA instance %d (%s). Firmware lockdown mode enabled!",
                     static_cast<int>(entry.instance), entry.model.c_str());
  return kTwoSetLockdown;
}

int ReportRefusedWrite(const inventory::AdapterEntry& entry, sdm::Status status, int failure) {
  klog::ConsolePrint("%s", "Failed");
  // "Failed" is printed for every refusal, before the lockdown or error message.
  if (status == sdm::kStatusLockdownRefused) return ReportLockdown(entry);
  PrintLibraryFailure(entry, status);
  return failure;
}

int SendRiscFirmwareAttributes(const inventory::AdapterEntry& entry, std::optional<std::span<const uint8_t>> component,
                               uint32_t ispSupport, int failure) {
  uint64_t attributes = 0;
  // A missing component or an attribute that cannot be derived becomes kStatusInvalidParameter
  // without calling the library, so it takes the same printed failure path.
  const sdm::Status sent = component && GetFirmwareAttribute(*component, ispSupport, attributes)
                               ? SendFirmwareAttributes(entry, attributes)
                               : sdm::kStatusInvalidParameter;
  if (sent == sdm::kStatusSuccess) return 0;
  PrintLibraryFailure(entry, sent);
  return failure;
}

int ActivateIfAllowed(const inventory::AdapterEntry& entry, uint16_t forceDisableReset, sdm::Status& activated) {
  // Preset so a caller whose activation is skipped reads 0 from `activated`.
  activated = sdm::kStatusSuccess;
  if (forceDisableReset != 0) return kTwoSetUpdatedRebootNeeded;
  activated = AppActivateOnlineFlashUpdate(entry);
  if (activated == sdm::kStatusSuccess) return kTwoSetUpdated;
  if (activated == sdm::kStatusResetDisabled) return kTwoSetUpdatedRebootNeeded;
  if (activated == sdm::kStatusActivatedRebootAdvised) return kTwoSetActivatedRebootAdvised;
  // Answers not listed above are only traced at debug level; the caller gets 524.
  klog::CoreTrace(klog::kDebug, "activation answered 0x%x", static_cast<unsigned>(activated));
  return kTwoSetActivationFailed;
}

void PrintUpdatedMessage(int result) {
  // Only result 0 gets the both-ports wording; 201, 523 and any other result get the all-ports
  // wording.
  if (result == kTwoSetUpdated) {
    klog::ConsolePrint("%s", "Option ROM update complete. Changes have been saved to both ports of this HBA.\n"
                             "You must reboot in order for changes to take effect.");
  } else {
    klog::ConsolePrint("%s", "Flash update complete. Changes have been saved to all ports of this HBA.\n"
                             "You must reboot in order for the changes to become effective.");
  }
}

}  // namespace imagestatus
