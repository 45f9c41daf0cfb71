/*
 * Checks and rewrites the flash descriptor table of KExx-type HBAs. PatchFlashDescriptorTable
 * edits a region buffer only: when the table's flash part ID matches one fixed pattern, it sets
 * the two erase codes and stores a fixed checksum. ModifyFlashDescriptorTableAdapter reads the
 * region of one adapter, patches it, and writes it back only when the patch changed something.
 * ModifyAllHBAsFLashDescriptorTable runs that once per board over the HBA list. It returns the
 * last failure, or else the result of the last board handled.
 */
#include "imagestatus/flash_descriptor_table.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "flash/option_rom_region.h"
#include "formats/chip_table.h"
#include "log/log.h"
#include "runctl/run_control.h"
#include "sdm/sdm_api.h"

namespace imagestatus {
namespace {

// Offsets from the table's start.
constexpr std::size_t kChecksum = 0x08;
constexpr std::size_t kFlashPartId = 0x1C;
constexpr std::size_t kEraseCode = 0x21;
constexpr std::size_t kAlternateEraseCode = 0x22;

constexpr std::array<uint8_t, 4> kPatchedFlashPart = {0xEF, 0x00, 0x18, 0x40};
constexpr uint8_t kWantedEraseCode = 0xD8;
constexpr uint8_t kWantedAlternateEraseCode = 0x20;
// The checksum of a table with the wanted erase codes; it is stored, not computed.
constexpr std::array<uint8_t, 2> kPatchedChecksum = {0x95, 0xF6};

constexpr int kNoAdapter = 8;

bool IsBoardResultSuccess(int result) {
  // These three outcomes all leave a board as wanted, so each counts as success.
  return result == kFdtNothingToDo || result == kFdtRewritten || result == kFdtEraseCodesRight;
}

// Ports of one board share its serial number and its PCI bus and device. A
// board without a serial number of its own reads one made from blank bytes,
// which other such boards share, so the serial number alone never decides.
bool IsSameBoard(const inventory::AdapterEntry* port, const inventory::AdapterEntry* previous) {
  return port != nullptr && previous != nullptr && inventory::SameBoard(port->serialNumber, previous->serialNumber) &&
         port->pciBus == previous->pciBus && port->pciDevice == previous->pciDevice;
}

int InstanceOf(const inventory::AdapterEntry& entry) { return static_cast<int>(entry.instance); }

}  // namespace

int PatchFlashDescriptorTable(std::span<uint8_t> region) {
  // The region must hold the table offset plus the bytes the table uses. Only then are the fixed
  // offsets below inside the span.
  if (region.size() < kFdtTableOffset + kFdtTableBytesUsed) return kFdtRegionTooSmall;
  const std::span<uint8_t> table = region.subspan(kFdtTableOffset, kFdtTableBytesUsed);
  // A table for any other flash part is left as it is.
  if (!std::equal(kPatchedFlashPart.begin(), kPatchedFlashPart.end(), table.begin() + kFlashPartId)) {
    return kFdtNothingToDo;
  }
  if (table[kEraseCode] == kWantedEraseCode && table[kAlternateEraseCode] == kWantedAlternateEraseCode) {
    // The codes are already right, so nothing is written and the checksum is kept.
    return kFdtEraseCodesRight;
  }
  table[kEraseCode] = kWantedEraseCode;
  table[kAlternateEraseCode] = kWantedAlternateEraseCode;
  std::copy(kPatchedChecksum.begin(), kPatchedChecksum.end(), table.begin() + kChecksum);
  return kFdtRewritten;
}

int ModifyFlashDescriptorTableAdapter(const inventory::AdapterEntry* entry) {
  // A null entry or a non-KExx device is reported as nothing to do, which the caller counts as
  // success.
  if (entry == nullptr || inventory::GetIspType(entry->deviceId) != inventory::kIspTypeKExx) return kFdtNothingToDo;
  const char* model = entry->model.c_str();

  uint32_t size = 0;
  int status = update::GetOptionROMRegionSize(*entry, update::kRegionFlashDescriptorTable, size);
  if (status != update::kRegionOk || size == 0) {
    klog::ConsolePrint("Unable to get flash descriptor table region size of HBA instance %d %s", InstanceOf(*entry),
                       model);
    // A region the layout lists with no bytes holds no table: a failure, not "nothing to do".
    return status != update::kRegionOk ? status : kFdtRegionTooSmall;
  }
  if (size < kFdtTableOffset + kFdtTableBytesUsed) {
    klog::ConsolePrint("HBA %d (%s): Unable to get flash descriptor table!", InstanceOf(*entry), model);
    return kFdtRegionTooSmall;
  }

  std::vector<uint8_t> region;
  try {
    // A large size can throw bad_alloc, which is reported as out of memory instead of escaping.
    region.assign(size, 0);
  } catch (const std::bad_alloc&) {
    klog::ConsolePrint("Memory allocation error!");
    return kFdtOutOfMemory;
  }
  status = update::GetOptionROMRegionData(*entry, region, update::kRegionFlashDescriptorTable, size);
  if (status != update::kRegionOk) {
    klog::ConsolePrint("HBA %d (%s): Unable to get flash descriptor table!", InstanceOf(*entry), model);
    return status;
  }

  // Only kFdtRewritten goes on to the flash write. Nothing to do, codes already right and a region
  // too small are returned directly.
  const int patch = PatchFlashDescriptorTable(std::span<uint8_t>(region).first(size));
  if (patch == kFdtEraseCodesRight) klog::ConsolePrint("HBA %d (%s): FDT Erase code OK", InstanceOf(*entry), model);
  if (patch != kFdtRewritten) return patch;

  klog::ConsolePrint("HBA %d (%s):  Updating FDT erase code and patching checksum...", InstanceOf(*entry), model);
  uint16_t forceDisableReset = 1;
  const uint32_t written =
      update::AppUpdateOptionRomEx3(*entry, region, update::kRegionFlashDescriptorTable, size, forceDisableReset);
  if (written == sdm::kStatusSuccess) {
    klog::ConsolePrint("Success.");
    return kFdtRewritten;
  }
  // A write that reports reset disabled still counts as rewritten, with a reboot needed.
  if (written == sdm::kStatusResetDisabled) {
    klog::ConsolePrint("Success (Reboot required).");
    return kFdtRewritten;
  }
  klog::ConsolePrint("HBA %d (%s): Unable to update flash descriptor table!", InstanceOf(*entry), model);
  return kFdtWriteFailed;
}

int ModifyAllHBAsFLashDescriptorTable() {
  klog::AppLog(klog::kDebug, "ModifyAllHBAsFLashDescriptorTable: Enter...");
  if (inventory::HbaListCount() == 0) {
    klog::AppLog(klog::kInfo, "Corvane HBA not found!");
    return kNoAdapter;
  }
  // Starts at kNoAdapter, so a list with no KExx port, or a stop before any board, returns it.
  int status = kNoAdapter;  // also when no KExx port qualifies
  int lastFailure = 0;
  const inventory::AdapterEntry* previous = nullptr;
  for (inventory::HBADeviceRecord& port : inventory::MutableHbaList()) {
    // A stop request ends the loop. Status then holds the result of the last board handled.
    if (app::StopRequested()) break;
    if (inventory::IspTypeOf(port) != inventory::kIspTypeKExx) continue;
    const inventory::AdapterEntry* entry = inventory::FindAdapterEntry(port);
    // A port is compared only with the entry handled just before it, so a board's ports are
    // skipped only when they are adjacent in the list.
    if (IsSameBoard(entry, previous)) continue;
    previous = entry;
    status = ModifyFlashDescriptorTableAdapter(entry);
    if (!IsBoardResultSuccess(status)) {
      lastFailure = status;
      klog::ConsolePrint("Unable to modify flash descriptor table of HBA instance %d - %s!",
                         static_cast<int>(port.instance), inventory::CleanModelText(port).c_str());
    }
  }
  // Any failure outranks later successes. Example: boards giving 39 then kFdtRewritten still
  // return 39.
  if (lastFailure != 0) status = lastFailure;
  klog::AppLog(klog::kDebug, "ModifyAllHBAsFLashDescriptorTable: Return %d..", status);
  return status;
}

}  // namespace imagestatus
