// What the KFxx and KGxx flash updates share around their region walks: the
// image file read whole (a PLDM package header dropped), the banner, the
// sizes of the adapter's regions, the report of a refused write, and what
// activation and its answer tell the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "flash/option_rom_region.h"
#include "formats/two_set_image.h"
#include "inventory/hba_list.h"
#include "sdm/sdm_api.h"

namespace imagestatus {

inline constexpr int kTwoSetFileNotOpened = 1;
inline constexpr int kTwoSetFileCorrupted = 33;
inline constexpr int kTwoSetRegionUnreadable = 36;
inline constexpr int kTwoSetVirtualPort = 286;
inline constexpr int kTwoSetLockdown = 467;
inline constexpr int kTwoSetUpdated = 0;
inline constexpr int kTwoSetUpdatedRebootNeeded = 201;
inline constexpr int kTwoSetActivatedRebootAdvised = 523;
inline constexpr int kTwoSetActivationFailed = 524;
inline constexpr int kTwoSetSessionBusy = 525;
// The set the adapter runs cannot be told, so no set is safe to write.
inline constexpr int kTwoSetRunningSetUnknown = 534;
// A session that cannot be opened (other than busy) or closed.
inline constexpr int kTwoSetSessionFailed = 535;
inline constexpr int kTwoSetSessionBusyMinutes = 15;

// The image file as read, and where the multi-boot image starts in it.
class TwoSetImageFile {
 public:
  // 0; 1 the file cannot be opened; 33 it cannot be sized or read, or its
  // package header leaves no image. Each failure prints its message.
  int Load(const std::string& path);
  std::span<const uint8_t> Mbi() const { return std::span<const uint8_t>(bytes_).subspan(mbiOffset_); }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t mbiOffset_ = 0;
};

// What the online updates check before they read the image: the NVRAM
// subsystem ids (11) and the flash update capability (1203); 0 when both pass.
int CheckOnlineUpdateAllowed(const inventory::AdapterEntry& entry);

class FlashUpdateSession;
// Opens the session: 0; 525 another session is open (nothing may be written
// for 15 minutes); 535 any other refusal. Each failure prints its message.
int StartUpdateSession(FlashUpdateSession& session, const inventory::AdapterEntry& entry);
// Closes the session after the walk ended with `result`: `result`, or 535
// when the close fails after a clean walk (the close's error is printed).
int EndUpdateSession(FlashUpdateSession& session, const inventory::AdapterEntry& entry, int result);

// Reads the boot code the adapter runs, whole, into `bootCode`: 0, or the
// message and 36.
int ReadRunningBootCode(const inventory::AdapterEntry& entry, uint32_t region, std::vector<uint8_t>& bootCode);

// The component checks and combine of a two-set image for the adapter: the
// card type from the NVRAM ids, every component of it checked and combined
// into `combined` (the image with its time stamp renewed). 0; 520 no card
// type; 522 a component refused; 521 the combine failed.
using ComponentCheck = int (*)(std::span<const uint8_t>, int16_t, const AdapterIdentity&);
using ComponentCombine = int (*)(std::span<const uint8_t>, std::span<uint8_t>, int16_t, const AdapterIdentity&);
int CheckAndCombineComponents(std::span<const uint8_t> mbi, const AdapterIdentity& adapter, ComponentCheck check,
                              ComponentCombine combine, int16_t& cardType, std::vector<uint8_t>& combined);

// The size the adapter reports for `region`; nothing when it lists none.
std::optional<uint32_t> LayoutSize(const update::RegionLayout& layout, uint32_t region);

// "Updating Flash on HBA ..." in its single-port or multi-port form.
void PrintUpdateBanner(const inventory::AdapterEntry& entry);

// The virtual port refusal: its message and 286; 0 for a physical port.
int RefuseVirtualPort(const inventory::AdapterEntry& entry);

// The lockdown message; 467.
int ReportLockdown(const inventory::AdapterEntry& entry);

// A write the library refused: "Failed", then the lockdown message and 467,
// or the error message and `failure`.
int ReportRefusedWrite(const inventory::AdapterEntry& entry, sdm::Status status, int failure);

// Tells the library the attributes of the RISC firmware `component` (of ISP
// support `ispSupport`) before it is written: 0, or the refusal's message and
// `failure` (the region must then not be written).
int SendRiscFirmwareAttributes(const inventory::AdapterEntry& entry, std::optional<std::span<const uint8_t>> component,
                               uint32_t ispSupport, int failure);

// "Flash update failed on this HBA (Instance %d) with error (0x%x) (%s)!"
void PrintLibraryFailure(const inventory::AdapterEntry& entry, sdm::Status status);

// The result of a clean update: 201 without activation when the adapter is
// not to be reset, else what activation answers (0, 201, 523; 524 failed).
// `activation` gets the library's answer (0 when none was asked).
int ActivateIfAllowed(const inventory::AdapterEntry& entry, uint16_t forceDisableReset, sdm::Status& activation);

// The closing message of results 0, 201 and 523.
void PrintUpdatedMessage(int result);

}  // namespace imagestatus
