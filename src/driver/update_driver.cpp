/*
 * Decides, port by port, whether and how an adapter's boot and firmware image is flashed, and
 * reports the overall outcome. updateOptionROMAllHBAs compares each port's line of the flash
 * control list with the versions the port reports, so BuildFlashCtrListFromFile must fill that
 * list first; without it every port is skipped as unmatched. The two DoFlashUpdate…FromFile
 * functions take an image path from the caller instead and filter ports by family. Every path ends
 * in updateOptionROMSingleHBA, which picks the port the card is written through, checks lockdown
 * and driver refusals, looks up a route by ispType in kRoutes, and lets UpdateByRoute run the
 * legacy, CNA, KGxx or KFxx procedure.
 */
#include "driver/update_driver.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runctl/run_control.h"
#include "flash/lockdown.h"
#include "formats/chip_table.h"
#include "inventory/driver_version.h"
#include "inventory/host_info.h"
#include "formats/text.h"
#include "inventory/update_type.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/online_activation.h"
#include "sdm/sdm_library.h"
#include "flash/boot_config.h"
#include "driver/flash_control_file.h"
#include "flash/online_session.h"
#include "imagestatus/rook_online_update.h"
#include "imagestatus/tolan_flash_update.h"
#include "legacy/legacy_option_rom.h"
#include "mbi/cna_region_update.h"
#include "driver/update_policy.h"

namespace update {
namespace {

using inventory::AdapterEntry;
using inventory::HBADeviceRecord;
using inventory::DriverVersionOf;
using inventory::EffectiveUpdateType;
using inventory::UpdatesThisPort;

unsigned long InstanceOf(const AdapterEntry& entry) { return static_cast<unsigned long>(entry.instance); }

const HBADeviceRecord* HbaOf(const AdapterEntry& entry) { return inventory::FindHbaOf(entry); }

int IspTypeOf(const AdapterEntry& entry) { return inventory::GetIspType(entry.deviceId); }

// A port number of zero or below is treated as 1, so an unnumbered port counts as the card's odd
// first port.
int32_t PortNumberOf(const AdapterEntry& entry) { return entry.physicalPortNumber > 0 ? entry.physicalPortNumber : 1; }

bool HasInboxDriver(const AdapterEntry& entry) { return IsWindowsServer2008InboxDriver(DriverVersionOf(entry)); }

// Logs and hands `status` back, so callers can refuse in a single return expression.
int NotSupported(const AdapterEntry& entry, int status) {
  klog::AppLog(klog::kInfo, "Flash update is not supported on HBA instance %lu - %s!", InstanceOf(entry),
               entry.model.c_str());
  return status;
}

// Routes that refuse rather than skip pass 4 instead of the default status, keeping the same log
// line.
int NotNeeded(const AdapterEntry& entry, int status = kStatusNotNeeded) {
  klog::AppLog(klog::kInfo, "HBA instance %lu - %s does not need to be upgraded.", InstanceOf(entry),
               entry.model.c_str());
  return status;
}

// BIOS, EFI and FCode print as major.minor with a two-digit minor, firmware with three parts; a
// biosVersion of {3, 4} prints "3.04".
std::string VersionsText(const FlashCtrEntry& e) {
  return klog::FormatCut(klog::kMessageMax, "%d.%02d %d.%02d %d.%02d %d.%02d.%02d", e.biosVersion[0], e.biosVersion[1],
                         e.efiVersion[0], e.efiVersion[1], e.fcodeVersion[0], e.fcodeVersion[1],
                         e.firmwareVersion[0], e.firmwareVersion[1], e.firmwareVersion[2]);
}


uint16_t ForceDisableResetFor(const AdapterEntry& port, int ispType, int& refusal) {
  // KExx chips start at 0 and every other chip starts at 1.
  uint16_t forceDisableReset = ispType == inventory::kIspTypeKExx ? 0 : 1;
  if (ispType < 12) return forceDisableReset;
  std::string driver = DriverVersionOf(port);
  // The returned value is not used once `refusal` is set, because the caller returns the refusal.
  if (IsWindowsServer2008InboxDriver(driver)) {
    refusal = kStatusInboxDriver;
    return forceDisableReset;
  }
  // Passing true lowers the fourth-field threshold from 46 to 39 (see
  // isImprovedInboxPhase2DriverVersion).
  bool improved = isImprovedInboxPhase2DriverVersion(driver, ispType >= 16 && ispType != inventory::kIspTypeKExx);
  if (improved && ispType == inventory::kIspTypeKExx) {
    if (IsConfigureToBootFromSAN(port) != 0 && ispType >= 15) forceDisableReset = 1;
  } else if (!improved && ispType != inventory::kIspTypeKExx) {
    forceDisableReset = 0;
  }
  return forceDisableReset;
}

// On a card of three or more ports, the first odd port above 2 sits on a
// second chip that is updated after the first.
const AdapterEntry* FindSecondChip(const AdapterEntry& entry) {
  // The card's entries: the board's (serial numbers equal exactly), or every
  // entry without a serial number.
  std::vector<const AdapterEntry*> card;
  // Entries without a serial number are all treated as one card.
  if (entry.serialNumber.empty()) {
    for (const AdapterEntry& other : inventory::GetAdapterEntryList()) {
      if (other.serialNumber.empty()) card.push_back(&other);
    }
  } else {
    for (const AdapterEntry* other : inventory::AdapterEntriesOnBoard(entry.serialNumber)) {
      if (other->serialNumber == entry.serialNumber) card.push_back(other);
    }
  }
  // With fewer than three entries there is no second chip.
  if (card.size() < 3) return nullptr;
  for (const AdapterEntry* other : card) {
    int32_t number = PortNumberOf(*other);
    // The first qualifying entry is taken; on a four-port card asked through port 1, port 3 is
    // returned. Ports read as 1 by PortNumberOf never qualify.
    if (other->wwpn != entry.wwpn && number > 2 && number % 2 == 1) return other;
  }
  return nullptr;
}

// A write that needs a reboot to take effect counts as success too.
bool UpdateSucceeded(int status) { return status == 0 || status == kStatusWrittenRebootNeeded; }

// The legacy procedures: the card's first chip, then its second chip when it
// has one. A failure on the first chip leaves the second alone.
int UpdateLegacyCard(bool byRegion, const AdapterEntry& target, const AdapterEntry* secondChip,
                     const std::string& imageFile) {
  // Region updates register a request for "all" regions, the standard BIOS update registers one
  // without a region. The request is freed on every exit below.
  int status = byRegion ? addUserOptionROMRequest("all", imageFile) : addUserOptionROMRequest(std::nullopt, imageFile);
  if (status != 0) {
    freeUserOptionROMReq();
    return status;
  }
  const AdapterEntry* updated = nullptr;
  // The target comes first; a null second chip is skipped.
  for (const AdapterEntry* chip : {&target, secondChip}) {
    if (chip == nullptr) continue;
    status = byRegion ? OptionROMRegionUpdate(chip, imageFile) : DoStdBiosUpdate(chip, imageFile);
    if (!UpdateSucceeded(status)) break;
    updated = chip;
  }
  // Only the last chip written successfully has its node property refreshed. The status returned
  // is that of the last chip tried.
  if (updated != nullptr) inventory::UpdateHBADeviceNodeProperty(*updated);
  freeUserOptionROMReq();
  return status;
}

// The CNA region updates: the card's first chip, then its second chip when it
// has one. Routes 10 and 11 leave the second chip alone after a failure; route
// 9 tries it and answers for the last update.
int UpdateCnaCard(int route, const AdapterEntry& target, const AdapterEntry* secondChip, const std::string& imageFile,
                  uint16_t forceDisableReset) {
  int status = addUserOptionROMRequest("all", imageFile);
  if (status != 0) {
    freeUserOptionROMReq();
    return status;
  }
  // The region is read after the request is registered, and is 0 when no request object exists.
  const uint32_t requestRegion = g_ptrOptionROMRequest ? g_ptrOptionROMRequest->region : 0;
  const AdapterEntry* updated = nullptr;
  for (const AdapterEntry* chip : {&target, secondChip}) {
    if (chip == nullptr) continue;
    switch (route) {
      case kRouteNbxxCna:
        status = mbi::CNAOptionROMRegionUpdate(chip, imageFile, forceDisableReset, requestRegion);
        break;
      case kRouteOrinCna:
        status = mbi::CNAOrinRevA0ptionROMRegionUpdate(chip, imageFile, forceDisableReset, requestRegion);
        break;
      default:
        status = mbi::CNANessaOptionROMRegionUpdate(chip, imageFile, forceDisableReset, requestRegion);
        break;
    }
    // `updated` follows the last success; on route 9 a failed first chip followed by a good second
    // still refreshes the second.
    if (UpdateSucceeded(status)) updated = chip;
    if (!UpdateSucceeded(status) && route != kRouteNbxxCna) break;
  }
  if (updated != nullptr) inventory::UpdateHBADeviceNodeProperty(*updated);
  freeUserOptionROMReq();
  return status;
}

// The KGxx online update, told not to reset the adapter: a clean run ends
// with 201 and the new set runs after the next reboot.
int UpdateKgxx(const AdapterEntry& target, const std::string& imageFile) {
  const int status = imagestatus::RookOnlineFlashUpdate(&target, imageFile, 1);
  // Only failures are logged, so a reboot-needed result stays quiet.
  if (!UpdateSucceeded(status)) klog::AppLog(klog::kInfo, "Flash update failed (Error=%d)", status);
  return status;
}

// The KFxx updates, told not to reset the adapter: the secured online update
// when the adapter reports a flash update capability of 2, 4 or 8 and the
// library activates online, else the offline update.
int UpdateKfxx(const AdapterEntry& target, const std::string& imageFile) {
  // Without a reported capability the offline update is used.
  const std::optional<uint32_t> capability = imagestatus::FlashUpdateCapability(target);
  const bool online = capability && (*capability == 2 || *capability == 4 || *capability == 8) &&
                      sdm::SdmSupportsOnlineActivation();
  klog::CoreTrace(klog::kDebug, "KFxx update: capability %s, %s flow",
                  capability ? std::to_string(*capability).c_str() : "unknown", online ? "online" : "offline");
  const int status = online ? imagestatus::TolanOnlineFlashUpdate(&target, imageFile, 1)
                            : imagestatus::TolanFlashUpdate(&target, imageFile, 1);
  if (!UpdateSucceeded(status)) klog::AppLog(klog::kInfo, "Flash update failed (Error=%d)", status);
  return status;
}

// The struct holds references only, so it must not outlive the entries and the image path it was
// built from.
struct RouteTarget {
  const AdapterEntry& entry;   // the port asked for
  const AdapterEntry& target;  // the port the card is updated through
  const AdapterEntry* secondChip;
  const std::string& imageFile;
  uint16_t forceDisableReset;
};

// Most routes act on the effective update type; the option route acts on the raw option. Fixed
// statuses: 3 for a quiet refusal, 9 when no procedure exists, 4 when the port is outside the
// subsystem list, 7 for an unknown route.
int UpdateByRoute(int route, const RouteTarget& ports, int option, int effectiveType) {
  const AdapterEntry& entry = ports.entry;
  const AdapterEntry& target = ports.target;
  const bool update = UpdatesThisPort(effectiveType);
  switch (route) {
    case kRouteOptionRomRegions:
      return update ? UpdateLegacyCard(true, target, ports.secondChip, ports.imageFile) : NotNeeded(entry);
    case kRouteStdBiosD002:
    case kRouteStdBiosD008:
    case kRouteStdBiosD001:
      return update ? UpdateLegacyCard(false, target, ports.secondChip, ports.imageFile) : NotSupported(entry, 4);
    case kRouteRefusedQuietly:
      return 3;
    case kRouteNoProcedure:
      return 9;
    case kRouteNotInSubsystemList:
      return 4;
    case kRouteOptionRomRegionsByOption:
      // This route asks the option from CheckAdapterFlashUpdateStatus itself rather than the
      // effective type.
      return UpdatesThisPort(option) ? UpdateLegacyCard(true, target, ports.secondChip, ports.imageFile)
                                     : NotSupported(entry, 4);
    case kRouteNbxxCna:
    case kRouteOrinCna:
    case kRouteNessaCna: {
      if (update) return UpdateCnaCard(route, target, ports.secondChip, ports.imageFile, ports.forceDisableReset);
      // For effective type 4 the CNA routes differ: Nessa logs "not needed" with 4, Nbxx logs the
      // OS message with 4, and Orin logs it with 3.
      if (effectiveType != 4) return NotNeeded(entry);
      if (route == kRouteNessaCna) return NotNeeded(entry, 4);
      klog::AppLog(klog::kInfo, "Flash update is unsupported with current OS!");
      return route == kRouteNbxxCna ? 4 : 3;
    }
    case kRouteKgxx:
    case kRouteKfxx: {
      if (update) return route == kRouteKgxx ? UpdateKgxx(target, ports.imageFile) : UpdateKfxx(target, ports.imageFile);
      // Effective types 5, 6, 7 and 19 still log "does not need to be upgraded" but answer 4.
      bool refusedType = effectiveType == 5 || effectiveType == 6 || effectiveType == 7 || effectiveType == 19;
      return NotNeeded(entry, refusedType ? 4 : kStatusNotNeeded);
    }
    default:
      return NotSupported(entry, 7);
  }
}

// Both bounds are inclusive.
struct RouteRow {
  int firstIspType;
  int lastIspType;
  int route;
};

// Routes by ispType; the first-generation and KDxx chips are refined below.
constexpr RouteRow kRoutes[] = {
    {0, 0, kRouteNotInSubsystemList}, {1, 1, kRouteStdBiosD001},     {2, 4, kRouteStdBiosD002},
    {5, 5, kRouteOptionRomRegionsByOption}, {6, 7, kRouteStdBiosD008}, {8, 11, kRouteOptionRomRegions},
    {12, 12, kRouteOptionRomRegions}, {13, 13, kRouteOptionRomRegions}, {14, 14, kRouteNotInSubsystemList},
    {15, 15, kRouteNbxxCna},          {17, 17, kRouteOrinCna},          {21, 21, kRouteNessaCna},
    {24, 24, kRouteNessaCna},         {25, 25, kRouteKfxx},             {26, 26, kRouteNotSupported},
    {27, 27, kRouteKgxx},
};

// The outcomes of the update-all walk. A port that its card's update covers
// answers "not needed" (2); it counts as updated only when no port of the same
// board failed in this run, since the card's update may be the one that failed.
class UpdateTally {
 public:
  void Note(const std::string& serial, int status) {
    outcomes_.push_back({serial, status});
    // Every status that is neither a success nor "not needed" marks the whole board as failed.
    if (!UpdateSucceeded(status) && status != kStatusNotNeeded) NoteFailedBoard(serial);
  }
  void NoteFailedBoard(const std::string& serial) { failedBoards_.push_back(serial); }
  // Counted only at the end, so a failure noted later in the walk still cancels an earlier "not
  // needed" on that board. Example: port 1 fails with 7 and port 2 of the same board answers 2, so
  // neither is counted.
  int Updated() const {
    return static_cast<int>(std::ranges::count_if(outcomes_, [this](const Outcome& outcome) {
      if (UpdateSucceeded(outcome.status)) return true;
      return outcome.status == kStatusNotNeeded &&
             std::ranges::none_of(failedBoards_, [&](const std::string& failed) {
               return inventory::SameBoard(failed, outcome.serial);
             });
    }));
  }

 private:
  struct Outcome {
    std::string serial;
    int status;
  };
  std::vector<Outcome> outcomes_;
  std::vector<std::string> failedBoards_;
};

}  // namespace

bool isImprovedInboxPhase2DriverVersion(std::string_view driverVersion, bool olderPhase) {
  // At most one leading space is dropped before the filtering below.
  if (!driverVersion.empty() && driverVersion.front() == ' ') driverVersion.remove_prefix(1);
  std::string reduced;
  for (char c : driverVersion) {
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') reduced += c;
  }
  if (reduced.empty()) return false;
  // These two versions are accepted whatever `olderPhase` is.
  if (reduced == "9.1.9.39" || reduced == "9.1.9.46") return true;
  std::vector<std::string> fields = inventory::SplitVersionFields(reduced, ".");
  const long expected[] = {9, 1, 9};
  // The first three fields are compared with 9.1.9, and the first one that differs decides: a
  // larger value accepts and a smaller one refuses.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // An empty field, if the split yields one, reads 0. A field longer than nine digits reads as
    // 999999999, which keeps std::stol within a 32-bit long.
    long value = fields[i].empty() || fields[i].size() > 9 ? (fields[i].empty() ? 0 : 999999999) : std::stol(fields[i]);
    if (i < 3) {
      if (value != expected[i]) return value > expected[i];
      continue;
    }
    // The fourth field alone decides against 39 or 46; later fields are never read.
    return value >= (olderPhase ? 39 : 46);
  }
  // "9.1.9" and also "9.1" reach here and are accepted.
  return true;  // ended while every field so far was equal
}

// Filter 0 accepts every chip, while filter 6 and any value above 9 refuse every chip. The others
// select route families: 1 is ispType 15 (Nbxx CNA), 2 is 17 (Orin), 3 is 21 or 24 (Nessa), 7 is
// 25 (KFxx) and 9 is 27 (KGxx).
bool FamilyFilterAccepts(uint32_t filter, int ispType) {
  switch (filter) {
    case 0: return true;
    case 1: return ispType == 15;
    case 2: return ispType == 17;
    case 3: return ispType == 21 || ispType == 24;
    case 4: return ispType == 11;
    case 5: return ispType == 12;
    case 7: return ispType == 25;
    case 8: return ispType == inventory::kIspTypeKExx;
    case 9: return ispType == 27;
    default: return false;
  }
}

int doISPCheckForOptionROM(const AdapterEntry* entry) {
  if (entry == nullptr || !entry->inSubsystemList) return kRouteNotInSubsystemList;
  const int ispType = IspTypeOf(*entry);
  const bool ia64 = inventory::IsIA64Host();
  const HBADeviceRecord* port = HbaOf(*entry);
  // Without an HBA record the ids are zero, so the id checks below cannot match.
  inventory::SubsystemIds ids = port != nullptr ? inventory::NvramSubsystemIds(*port) : inventory::SubsystemIds{};
  // Refusals checked before the table take precedence over it.
  if (ispType >= 2 && ispType <= 4) {
    if (ia64) return kRouteRefusedQuietly;
    if ((ids.ssdid == 0x0131 && ids.ssvid == 0x1D6A) || (ids.ssdid == 0x12BA && ids.ssvid == 0x103C)) {
      klog::CoreTrace(klog::kDebug, "Disable BIOS update on HP A7538A/HP A6826 (0x%04x/0x%04x)",
                      static_cast<unsigned>(ids.ssdid), static_cast<unsigned>(ids.ssvid));
      return kRouteRefusedQuietly;
    }
  }
  // ispTypes 6 and 7 are refused quietly on IA64 hosts.
  if ((ispType == 6 || ispType == 7) && ia64) return kRouteRefusedQuietly;
  if (ispType == 12 && HasInboxDriver(*entry)) {
    klog::CoreTrace(klog::kDebug, "doISPCheckForOptionROM: Detected Windows Server 2008 inbox driver");
    return kRouteRefusedQuietly;
  }
  // The first row containing the ispType wins; 9 falls in 8–11 and gets the option ROM regions
  // route. ispTypes in no row, such as 16 or 28, get kRouteNoProcedure.
  for (const RouteRow& row : kRoutes) {
    if (ispType >= row.firstIspType && ispType <= row.lastIspType) return row.route;
  }
  return kRouteNoProcedure;
}

const AdapterEntry& FindSDMDeviceToUpdateFlash(const AdapterEntry& entry) {
  // First-generation chips are always written through the port asked for.
  if (inventory::IsFirstGenerationFc(IspTypeOf(entry))) return entry;
  const int32_t number = PortNumberOf(entry);
  // Odd ports write themselves. An even port n looks on its board for a physical entry numbered
  // n−1 with another WWPN and instance, so port 4 goes through port 3. Without one, the port
  // writes itself.
  if (number % 2 != 0) {
    klog::CoreTrace(klog::kDebug, "FindSDMDeviceToUpdateFlash: Current port is OK to do flash update.");
    return entry;
  }
  for (const AdapterEntry* other : inventory::AdapterEntriesOnBoard(entry.serialNumber)) {
    if (other->portKind == sdm::node::kPortKindVirtual) continue;
    if (other->wwpn != entry.wwpn && other->instance != entry.instance && PortNumberOf(*other) == number - 1) {
      return *other;
    }
  }
  return entry;
}

int updateOptionROMSingleHBA(const AdapterEntry& entry, const std::string& imageFile, bool allPorts) {
  if (entry.portKind == sdm::node::kPortKindVirtual) {
    klog::CoreTrace(klog::kDebug, "updateOptionROMSingleHBA: Option is not available with virtual port HBA (%s)!",
                    inventory::WwnHyphenText(entry.wwpn).c_str());
    // This status differs from the kStatusSelectedPortRefused that
    // DoFlashUpdateAdapterPortFromFile returns for the same case.
    return kStatusVirtualPort;
  }
  // With `allPorts`, the card is written through the port found by FindSDMDeviceToUpdateFlash.
  const AdapterEntry& target = allPorts ? FindSDMDeviceToUpdateFlash(entry) : entry;

  uint8_t locked = 0;
  // Lockdown is read from the target; a failed read does not refuse the update.
  if (imagestatus::GetAdapterLockdownMode(&target, locked) == 0 && locked != 0) {
    klog::ConsolePrint("Fw lockdown is enabled. Flash update is restricted to HBA instance %d (%s)!",
                       static_cast<int>(target.instance), target.model.c_str());
    return kStatusLockdownOn;
  }
  const int ispType = IspTypeOf(target);
  int refusal = 0;
  uint16_t forceDisableReset = ForceDisableResetFor(target, ispType, refusal);
  if (refusal != 0) return refusal;

  const HBADeviceRecord* port = HbaOf(entry);
  // The option comes from the asked port's own record; without a record the port is treated as
  // refusing.
  int option = port != nullptr ? inventory::CheckAdapterFlashUpdateStatus(*port) : inventory::kUpdateRefused;
  // The effective type uses the asked port's ispType, while the route below uses the target's.
  int effectiveType = EffectiveUpdateType(option, IspTypeOf(entry), allPorts);
  if (effectiveType == 0) return NotSupported(entry, 4);

  int route = doISPCheckForOptionROM(&target);
  // Routes outside kRouteOptionRomRegions..kRouteKgxx answer 7 without reaching UpdateByRoute.
  if (route < kRouteOptionRomRegions || route > kRouteKgxx) return NotSupported(entry, 7);
  return UpdateByRoute(route, {entry, target, FindSecondChip(target), imageFile, forceDisableReset}, option, effectiveType);
}

int updateOptionROMAllHBAs(int32_t flashMode, bool allPorts) {
  const auto& entries = inventory::GetAdapterEntryList();
  const auto& discoveryFailures = inventory::DiscoveryFailures();
  // Ports that failed discovery still count as adapters here.
  if (entries.empty() && discoveryFailures.empty()) {
    klog::AppLog(klog::kInfo, "Corvane HBA not found!");
    return kStatusNoAdapter;
  }
  UpdateTally tally;
  int needed = 0;
  for (const AdapterEntry& entry : entries) {
    klog::FlushConsole();  // the previous port's lines
    // A stop request is honoured between ports, never during one.
    if (app::StopRequested()) break;
    // What the library failed to report cannot be decided on: counted below.
    if (inventory::FindDiscoveryFailure(entry.instance) != nullptr) {
      tally.NoteFailedBoard(entry.serialNumber);
      continue;
    }
    const HBADeviceRecord* port = HbaOf(entry);
    // A port without an HBA record is neither counted as needed nor as failed.
    if (port == nullptr) continue;
    FlashCtrEntry fileEntry;
    GetVersionFromFlashCtrFile(*port, fileEntry);
    // No matching file line leaves the entry default-constructed, so its ids are empty. The port
    // is warned about and still traced below, then skipped.
    const bool skipped = fileEntry.ssdid.empty() || fileEntry.ssvid.empty();
    if (skipped) {
      klog::AppLog(klog::kWarning, "Unable to find a matched entry for current adapter (HBA %d - %s)!",
                   static_cast<int>(entry.instance), entry.model.c_str());
    } else {
      klog::CoreTrace(klog::kDebug, "File entry: HBA %d (%s) ssdid=%s ssvid=%s %s %s %d.%02d.%02d",
                      static_cast<int>(entry.instance), entry.model.c_str(), fileEntry.ssdid.c_str(),
                      fileEntry.ssvid.c_str(), VersionsText(fileEntry).c_str(), fileEntry.imageFileName.c_str(),
                      fileEntry.mbiVersion[0], fileEntry.mbiVersion[1], fileEntry.mbiVersion[2]);
    }
    FlashCtrEntry adapterEntry;
    BuildFlashCtrListFromHBA(*port, adapterEntry);
    klog::CoreTrace(klog::kDebug, "HBA entry : HBA %d (%s) ssdid=%s ssvid=%s %s %s %02d.%02d.%02d",
                    static_cast<int>(entry.instance), entry.model.c_str(), adapterEntry.ssdid.c_str(),
                    adapterEntry.ssvid.c_str(), VersionsText(adapterEntry).c_str(),
                    adapterEntry.imageFileName.c_str(), adapterEntry.mbiVersion[0], adapterEntry.mbiVersion[1],
                    adapterEntry.mbiVersion[2]);
    if (skipped) continue;

    // An inbox driver on ispType 12 or later counts as needed and as a failed board, so its
    // board's "not needed" answers are not counted.
    if (IspTypeOf(entry) >= 12 && HasInboxDriver(entry)) {
      klog::CoreTrace(klog::kDebug, "Detected Windows Server 2008 inbox driver!");
      ++needed;
      tally.NoteFailedBoard(entry.serialNumber);
      continue;
    }
    // A policy below 1 means not needed, and the port is not counted at all.
    if (GetFlashUpdatePolicy(port, adapterEntry, fileEntry, flashMode) < 1) {
      klog::AppLog(klog::kInfo, "HBA %d - %s does not need to be upgraded.", static_cast<int>(entry.instance),
                   entry.model.c_str());
      continue;
    }
    ++needed;
    klog::CoreTrace(klog::kDebug, "updateOptionROMAllHBAs: Updating HBA %d Port %d WWPN=%s",
                    static_cast<int>(entry.instance), PortNumberOf(entry), inventory::WwnHyphenText(entry.wwpn).c_str());
    tally.Note(entry.serialNumber, updateOptionROMSingleHBA(entry, fileEntry.imageFileName, allPorts));
  }
  // Taken before the stop check, so an interrupted run reports what it finished.
  const int updated = tally.Updated();
  if (app::StopRequested()) return ReportInterrupted(updated);
  // A port the library failed to report needed an update that it did not get.
  needed += static_cast<int>(discoveryFailures.size());
  // Return values: 1 when nothing was needed, 2 when every needed port failed, 0 when all
  // succeeded, 3 when only some did.
  if (needed == 0) {
    klog::AppLog(klog::kInfo, "No updates required.");
    return 1;
  }
  if (updated == 0) {
    klog::ConsolePrint("All HBAs that need to be updated failed to be updated (%d out of %d)!", 0, needed);
    return 2;
  }
  if (updated == needed) {
    klog::AppLog(klog::kInfo, "Updates completed successfully (%d out of %d).", updated, needed);
    return 0;
  }
  if (updated < needed) {
    klog::AppLog(klog::kWarning, "Unable to update all HBAs (%d out of %d)!", updated, needed);
    return 3;
  }
  return -1;
}

int ReportInterrupted(int updated) {
  klog::AppLog(klog::kWarning, "Update interrupted - %d HBA(s) updated before the stop!", updated);
  return kStatusInterrupted;
}

// Returns 0 when the instance has no recorded discovery failure, else logs the failed call and
// refuses.
int RefuseFailedDiscovery(uint32_t instance) {
  const inventory::DiscoveryFailure* failure = inventory::FindDiscoveryFailure(instance);
  if (failure == nullptr) return 0;
  klog::AppLog(klog::kError, "Unable to update HBA instance %d - %s failed (0x%x) (%s)!", static_cast<int>(instance),
               failure->call.c_str(), failure->status, failure->text.c_str());
  return kStatusLibraryFailure;
}

// The three unnamed int parameters are ignored.
int DoFlashUpdateAdapterPortFromFile(const AdapterEntry* entry, const std::string& imagePath, int, uint32_t familyFilter,
                                     bool allPorts, int, int) {
  if (entry == nullptr) {
    klog::ConsolePrint("Unable to find the selected HBA!");
    return kStatusSelectedPortRefused;
  }
  if (entry->portKind == sdm::node::kPortKindVirtual) return kStatusSelectedPortRefused;
  if (const int refusal = RefuseFailedDiscovery(entry->instance); refusal != 0) return refusal;
  // The family filter is checked against the asked port's ispType, not the target's.
  if (!FamilyFilterAccepts(familyFilter, IspTypeOf(*entry))) {
    klog::ConsolePrint("Skipping flash update on HBA %lu - %s. MBI file does not match with hardware type!",
                       InstanceOf(*entry), entry->model.c_str());
    return kStatusSelectedPortRefused;
  }
  return updateOptionROMSingleHBA(*entry, imagePath, allPorts);
}

int DoFlashUpdateAllAdaptersFromFile(const std::string& imagePath, int fromImage, uint32_t familyFilter,
                                     bool allPorts) {
  const auto& entries = inventory::GetAdapterEntryList();
  if (entries.empty()) {
    klog::ConsolePrint("No compatible HBA(s) found in current system !");
    return kStatusNoAdapter;
  }
  // The image must be a regular file that opens in binary mode before any port is tried.
  if (OSSIsNotRegularFile(imagePath) || !std::ifstream(imagePath, std::ios::binary)) {
    klog::ConsolePrint("Failed to open file %s for reading!", imagePath.c_str());
    return 1;
  }
  // A port written without a reset (201) is updated too: the two-set boards
  // always are, and they must not make a good run end as if no port took the image.
  int updated = 0;
  int rebootNeeded = 0;
  for (const AdapterEntry& entry : entries) {
    klog::FlushConsole();  // the previous port's lines
    if (app::StopRequested()) break;
    // Each port gets its own filter check and refusal, so one refused port does not end the walk.
    const int status = DoFlashUpdateAdapterPortFromFile(&entry, imagePath, fromImage, familyFilter, allPorts, 1, 1);
    if (status == 0) ++updated;
    if (status == kStatusWrittenRebootNeeded) ++rebootNeeded;
  }
  if (app::StopRequested()) return ReportInterrupted(updated + rebootNeeded);
  // One clean port gives 0; otherwise only reboot-needed writes give that status. Example:
  // statuses 201, 2 and 7 give kStatusWrittenRebootNeeded.
  if (updated > 0) return 0;
  return rebootNeeded > 0 ? kStatusWrittenRebootNeeded : kStatusNoPortAccepted;
}

}  // namespace update
