/*
 * Writes board data files into adapter flash regions: the PEP board configuration, the Nessa board
 * configuration, the firmware preload table and the FC board configuration. Each update reads the
 * whole region, reads the text payload, packs it with PackDataFile into a copy of the region under
 * the port's signature and subsystem id rules, fixes the checksums and writes the copy back with
 * AppUpdateOptionRomEx2. ApplyToAllPorts drives the four all-ports updates from a FileKind record
 * naming the port filter, the file chooser, the per-port update and the mapping of its status.
 * Unless forced, the PEP, preload and FC updates first compare the adapter's block version with
 * the file's.
 */
#include "boardcfg/board_config.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "flash/image_status.h"
#include "flash/option_rom_region.h"
#include "formats/board_config_file.h"
#include "formats/chip_table.h"
#include "inventory/config_path.h"
#include "inventory/driver_version.h"
#include "inventory/update_type.h"
#include "log/log.h"
#include "oss/oss.h"
#include "runctl/run_control.h"
#include "sdm/sdm_library.h"

namespace boardcfg {
namespace {

using inventory::AdapterEntry;

// A write status counted as success by the PEP and preload updates; the FC update turns it into
// kStatusWrittenRebootNeeded and the Nessa update treats it as a failure.
constexpr uint32_t kWrittenNotReset = 0x20000100;
// The size of the scratch block used to read the version of a PEP or FC file; the preload check
// uses the region's size instead.
constexpr std::size_t kFileBlockSize = 0x20000;     // a block built from a file alone
// A larger file is reported as kBcBlockTooSmall with its text dropped.
constexpr std::size_t kMaxPayloadSize = 4u << 20;   // no data file comes near it

int IspTypeOf(const AdapterEntry& entry) { return inventory::GetIspType(entry.deviceId); }
int Instance(const AdapterEntry& entry) { return static_cast<int>(entry.instance); }
unsigned long InstanceLu(const AdapterEntry& entry) { return static_cast<unsigned long>(entry.instance); }
const char* Model(const AdapterEntry& entry) { return entry.model.c_str(); }
bool IsVirtual(const AdapterEntry& entry) { return entry.portKind == sdm::node::kPortKindVirtual; }
bool IsPepPort(int ispType) { return ispType == inventory::kIspTypeKFxx || ispType == inventory::kIspTypeKGxx; }
bool IsNessaPort(int ispType) { return ispType == 21 || ispType == inventory::kIspTypeKExx; }
// A port takes a preload table only if FwPreloadFileName has a file name for its isp type.
bool IsPreloadPort(int ispType) { return FwPreloadFileName(ispType) != nullptr; }

// ---- Payload files --------------------------------------------------------------

struct Payload {
  int status = kBcOk;
  std::string text;
};

// Checks run in order: unopenable gives kBcFileMissing, a stream error kBcReadError, zero bytes
// kBcEmptyFile, more than kMaxPayloadSize kBcBlockTooSmall. For example a 0-byte file returns
// kBcEmptyFile with empty text.
Payload ReadPayload(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {kBcFileMissing, {}};
  Payload payload;
  payload.text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) return {kBcReadError, {}};
  if (payload.text.empty()) payload.status = kBcEmptyFile;
  if (payload.text.size() > kMaxPayloadSize) payload = {kBcBlockTooSmall, {}};
  return payload;
}

// Opens and closes the file at once; the file is read again later, by ReadPayload.
bool CanOpen(const std::string& path) { return static_cast<bool>(std::ifstream(path, std::ios::binary)); }

// ---- Regions ----------------------------------------------------------------------

struct RegionRead {
  int status = 0;
  bool sizeUnknown = false;  // the size query failed (it reports its own errors)
  std::vector<uint8_t> bytes;
};

// Queries the size first; a failed query returns with sizeUnknown set, a size of 0 gives
// kRegionMissing, and only then is the data read.
RegionRead ReadWholeRegion(const AdapterEntry& entry, uint32_t region) {
  RegionRead read;
  uint32_t size = 0;
  read.status = update::GetOptionROMRegionSize(entry, region, size);
  read.sizeUnknown = read.status != 0;
  if (read.status != 0) return read;
  // An empty region counts as missing, so no update goes on to write a zero-length block.
  if (size == 0) {
    read.status = update::kRegionMissing;
    return read;
  }
  read.status = update::GetOptionROMRegionData(entry, read.bytes, region, size);
  // Resized to the reported size whatever the read returned, so callers can take bytes.size() as
  // the region size; for 0x1000 the vector holds 0x1000 bytes.
  read.bytes.resize(size);
  return read;
}

void PrintWriteFailure(const char* what, const AdapterEntry& entry, uint32_t status) {
  klog::ConsolePrint("Unable to update %s of HBA %d. Error 0x%x (%s)!", what, Instance(entry), status,
                     sdm::ErrorText(status).c_str());
}

void PrintRegionUnreadable(const RegionRead& read, const AdapterEntry& entry) {
  // The size query has printed its own error, so a second message is not added.
  if (read.sizeUnknown) return;
  klog::ConsolePrint("Unable to retrieve specified flash region area of this HBA (Instance %lu - %s)!",
                     InstanceLu(entry), Model(entry));
}

// The refusals every one-port update makes before it touches the adapter.
int RefusePort(const AdapterEntry& entry, bool (*kindAccepts)(int), const std::string& path) {
  // Checks run in this order and the first refusal decides the status, so a virtual port is
  // refused before its kind or the file is looked at.
  if (IsVirtual(entry)) {
    klog::ConsolePrint("Option is not available with virtual port HBA (%s)!",
                       inventory::WwnHyphenText(entry.wwpn).c_str());
    return kStatusVirtualPort;
  }
  if (!kindAccepts(IspTypeOf(entry))) {
    klog::ConsolePrint("Current command is not supported with HBA instance %d - %s!", Instance(entry), Model(entry));
    return kStatusUnsupportedPort;
  }
  if (!entry.inSubsystemList) {
    klog::ConsolePrint("Option is unsupported with selected HBA (Instance %d - %s)!", Instance(entry), Model(entry));
    return kStatusNotInSubsystemList;
  }
  if (!CanOpen(path)) {
    klog::ConsolePrint("Failed to open file %s for reading!", path.c_str());
    return kBcFileMissing;
  }
  return 0;
}

// The port's update option read with the all-ports flag: only the port that
// updates its board takes the board's configuration.
bool UpdatesBoardThroughThisPort(const AdapterEntry& entry, bool allPorts) {
  // A port missing from the HBA list is given kUpdateRefused as its update option.
  const inventory::HBADeviceRecord* port = inventory::FindHbaOf(entry);
  const int option = port != nullptr ? inventory::CheckAdapterFlashUpdateStatus(*port) : inventory::kUpdateRefused;
  return inventory::UpdatesThisPort(inventory::EffectiveUpdateType(option, IspTypeOf(entry), allPorts));
}

// Only the signatures, the port's ssvid and ssdid and the trace name are set; every other rule
// keeps its default.
DataFileRules IdentityRules(const AdapterEntry& entry, std::vector<uint32_t> signatures, const char* traceName) {
  DataFileRules rules;
  rules.signatures = std::move(signatures);
  rules.ssvid = entry.ssvid;
  rules.ssdid = entry.ssdid;
  rules.traceName = traceName;
  return rules;
}

// A block built from the file alone, to read its version: the subsystem id
// lines are not checked here (the update refuses a file for another board).
std::vector<uint8_t> BlockFromFile(const std::string& path, DataFileRules rules, std::size_t size, uint8_t fill) {
  Payload payload = ReadPayload(path);
  if (payload.status != kBcOk) return {};
  std::vector<uint8_t> block(size, fill);
  // Set on this copy of the rules, so the file's id lines are not compared with the port's.
  rules.checkIds = false;
  // Any read or pack failure yields an empty block, and the version readers get that empty block.
  if (PackDataFile(payload.text, block, rules).status != kBcOk) return {};
  return block;
}

// ---- The all-ports walk -------------------------------------------------------------

enum class PortOutcome { kDone, kNotUpdated, kFailed };

// One record per all-ports walk: accepts filters ports by isp type, fileFor picks the payload file
// name, updatePort does the one-port update, and outcomeOf maps its status; notAllDone is the
// walk's result when a counted port is not done or one failed.
struct FileKind {
  const char* walkName;
  bool (*accepts)(int ispType);
  const char* (*fileFor)(int ispType, const char* given);
  int (*updatePort)(const AdapterEntry& entry, const std::string& path, const RunFlags& flags);
  PortOutcome (*outcomeOf)(int status);
  int notAllDone;
  bool emptyPayloadEndsWalk;
  const char* skippedWhat;    // the trace of a port without a payload
  const char* noPayloadText;
};

// Same version and no-adapter-of-kind count as done; adapter newer counts as neither done nor
// failed, yet still makes the walk return notAllDone because done falls short of counted.
PortOutcome BoardConfigOutcome(int status) {
  if (status == 0 || status == kStatusSameVersion || status == kStatusNoAdapterOfKind) return PortOutcome::kDone;
  if (status == kStatusAdapterNewer) return PortOutcome::kNotUpdated;
  return PortOutcome::kFailed;
}

// Only 0 and same version count as done; every other status, adapter newer included, is a failure.
PortOutcome PreloadOutcome(int status) {
  return status == 0 || status == kStatusSameVersion ? PortOutcome::kDone : PortOutcome::kFailed;
}

// The PEP, Nessa and FC walks use the name they are given for every port.
const char* GivenFileName(int, const char* given) { return given; }
const char* PreloadFileName(int ispType, const char*) { return FwPreloadFileName(ispType); }

void TraceNoPayload(const FileKind& kind, const AdapterEntry& entry) {
  klog::CoreTrace(klog::kDebug, "%s: Skipping %s of HBA %d (%s)%s", kind.walkName, kind.skippedWhat, Instance(entry),
                  Model(entry), kind.noPayloadText);
}

int ApplyToAllPorts(const FileKind& kind, const char* fileName, int tag, const RunFlags& flags) {
  klog::CoreTrace(klog::kDebug, "%s: Enter (%d)...", kind.walkName, tag);
  const auto& entries = inventory::GetAdapterEntryList();
  // Tested before any stop check, so an empty list always returns kStatusNoAdapterOfKind.
  if (entries.empty()) {
    klog::ConsolePrint("No compatible HBA(s) found in current system !");
    return kStatusNoAdapterOfKind;
  }
  int counted = 0;
  int done = 0;
  // Set by any failed port; done falling short of counted also gives notAllDone on its own.
  bool failed = false;
  for (const AdapterEntry& entry : entries) {
    if (app::StopRequested()) break;
    const int ispType = IspTypeOf(entry);
    // Virtual ports and unaccepted kinds are not counted and cannot lower the result.
    if (IsVirtual(entry) || !kind.accepts(ispType)) continue;
    ++counted;
    std::string path;
    // A counted port without a file is skipped but stays counted: two KFxx ports, one updated and
    // one with no file, give done 1 of 2 and kStatusSomePortNotUpdated for the PEP walk.
    if (FindMatchingPayloadFile(kind.fileFor(ispType, fileName), path, entry.ssdid, entry.ssvid) == 0) {
      TraceNoPayload(kind, entry);
      continue;
    }
    // Only a port that has a file to take hears that its driver stops it.
    if (ispType >= 12) {
      // Only isp types 12 and up get this driver check; a port it stops stays counted but not
      // done.
      const std::string driver = inventory::DriverVersionOf(entry);
      if (inventory::IsWindowsServer2008InboxDriver(driver)) {
        klog::ConsolePrint("Command aborted! Please update existing driver (%s) and try again.", driver.c_str());
        continue;
      }
    }
    const Payload payload = ReadPayload(path);
    // A missing file ends the whole walk; the ports after it are not visited.
    if (payload.status == kBcFileMissing) {
      klog::ConsolePrint("Failed to open file %s for reading!", path.c_str());
      return kBcFileMissing;
    }
    // Only the preload walk stops on an empty file; the other kinds hand it to their update.
    if (kind.emptyPayloadEndsWalk && payload.status == kBcEmptyFile) {
      klog::ConsolePrint("File %s appears to be corrupted!", path.c_str());
      return kBcEmptyFile;
    }
    switch (kind.outcomeOf(kind.updatePort(entry, path, flags))) {
      case PortOutcome::kDone: ++done; break;
      case PortOutcome::kNotUpdated: break;
      case PortOutcome::kFailed: failed = true; break;
    }
  }
  // With no counted port, done equals counted and the result is 0.
  const int result = done == counted && !failed ? 0 : kind.notAllDone;
  klog::CoreTrace(klog::kDebug, "%s: %d of %d ports done, return %d", kind.walkName, done, counted, result);
  return result;
}

// ---- PEP board configuration (region 0xCF) ----------------------------------------

std::vector<uint32_t> PepSignatures(int ispType) {
  // A KGxx port accepts two signatures, any other port one.
  if (ispType == inventory::kIspTypeKGxx) return {kPepSignature, kPepKgxxSignature};
  return {kPepSignature};
}

// Only a KFxx port reports a version; any other type, KGxx included, gives none.
std::optional<BlockVersion> AdapterPepVersion(const AdapterEntry& entry) {
  if (IspTypeOf(entry) != inventory::kIspTypeKFxx) return std::nullopt;
  RegionRead region = ReadWholeRegion(entry, update::kRegionPepBoardConfig);
  if (region.status != 0) return std::nullopt;
  return PepBlockVersion(region.bytes);
}

// The file block is zero-filled and kFileBlockSize long.
std::optional<BlockVersion> FilePepVersion(const AdapterEntry& entry, const std::string& path) {
  return PepBlockVersion(BlockFromFile(
      path, IdentityRules(entry, PepSignatures(IspTypeOf(entry)), "GetPEPBoardConfigBufferFromFile"), kFileBlockSize, 0));
}

// Called only with the status of updatePEPBoardConfigBuffer; a status not listed gets the
// read-error line.
void PrintPepRefusal(int status, const AdapterEntry& entry, const std::string& path) {
  switch (status) {
    case kBcFileMissing: klog::ConsolePrint("Cannot open default/template file!"); break;
    case kBcBlockTooSmall: klog::ConsolePrint("Input file (%s) has incorrect size!", path.c_str()); break;
    case 5:
    case kBcWrongSignature:
      klog::ConsolePrint("Incorrect PEP board config file for HBA instance %lu - %s!", InstanceLu(entry), Model(entry));
      break;
    case 7:
      klog::ConsolePrint("Current command is not supported with HBA instance %d - %s!", Instance(entry), Model(entry));
      break;
    case kBcWrongIds:
      klog::ConsolePrint("Incorrect file for HBA instance %lu - %s (ssvid or ssvid)!", InstanceLu(entry), Model(entry));
      break;
    case kBcEmptyFile: klog::ConsolePrint("File %s appears to be corrupted!", path.c_str()); break;
    case kBcBadChecksum: klog::ConsolePrint("Selected file has incorrect checksum (%s)!", path.c_str()); break;
    case kBcInvalidData: klog::ConsolePrint("Selected file has invalid data (%s)!", path.c_str()); break;
    case 73:
      klog::ConsolePrint("Unable to find matching PEP board config template of HBA instance %lu - %s!",
                         InstanceLu(entry), Model(entry));
      break;
    case kBcNoMemory: klog::ConsolePrint("Memory allocation error!"); break;
    default: klog::ConsolePrint("Unable to read file %s (Read error) !", path.c_str()); break;
  }
}

int UpdateAdapterPepPort(const AdapterEntry& entry, const std::string& path, const RunFlags& flags) {
  return UpdateAdapterPEPBoardConfigFromFile(&entry, path, flags);
}

// ---- Nessa board configuration (region 0x71) ----------------------------------------

int updateNessaBoardConfigBuffer(const std::string& path, std::span<uint8_t> block) {
  Payload payload = ReadPayload(path);
  if (payload.status != kBcOk) return payload.status;
  DataFileRules rules;
  rules.maxTextLength = kMaxNessaTextField;
  rules.identityFields = false;
  rules.traceName = "updateNessaBoardConfigBuffer";
  return PackDataFile(payload.text, block, rules).status;
}

void PrintNessaRefusal(int status, const std::string& path) {
  switch (status) {
    case kBcFileMissing: klog::ConsolePrint("Failed to open file %s for reading!", path.c_str()); break;
    case kBcReadError: klog::ConsolePrint("Unable to read file %s (Read error) !", path.c_str()); break;
    case kBcBlockTooSmall: klog::ConsolePrint("Input file (%s) has incorrect size!", path.c_str()); break;
    case kBcEmptyFile: klog::ConsolePrint("File %s appears to be corrupted!", path.c_str()); break;
    case kBcNoMemory: klog::ConsolePrint("Memory allocation error!"); break;
    default: klog::ConsolePrint("Selected file has invalid data (%s)!", path.c_str()); break;
  }
}

int UpdateNessaPort(const AdapterEntry& entry, const std::string& path, const RunFlags&) {
  return UpdateNessaAdapterBrdCfgFromDatFile(entry, path);
}

// ---- Firmware preload table (region 0x13) ---------------------------------------------

int ValidateFirmwareDataFile(const AdapterEntry& entry, const std::string& path, std::vector<uint8_t>& fileBlock) {
  Payload payload = ReadPayload(path);
  if (payload.status != kBcOk) return payload.status;
  const int ispType = IspTypeOf(entry);
  DataFileRules rules = IdentityRules(entry, FwPreloadSignatures(ispType), "ValidateFirmwareDataFile");
  rules.replaceIds = false;  // the file's checksum covers its own ids
  const PackResult packed = PackDataFile(payload.text, fileBlock, rules);
  if (packed.status != kBcOk) return packed.status;
  // Fetched again because the first vector was moved into the rules.
  const std::vector<uint32_t> signatures = FwPreloadSignatures(ispType);
  const std::optional<uint32_t> signature = sdm::ReadLe32(fileBlock, 0);
  if (!signature || std::find(signatures.begin(), signatures.end(), *signature) == signatures.end()) {
    klog::CoreTrace(klog::kDebug, "ValidateFirmwareDataFile: Incorrect file signature!");
    return kBcWrongSignature;
  }
  // A file checksum of 0, or none at all, is refused.
  if (packed.fileChecksum.value_or(0) == 0) {
    klog::CoreTrace(klog::kDebug, "ValidateFirmwareDataFile: Input file has check sum value 0!");
    return kBcBadChecksum;
  }
  // Rounds the packed end up to whole words: an end of 10 covers 12 bytes, an end of 12 stays 12.
  const std::size_t covered = (packed.end + 3) / 4 * 4;
  if (covered > fileBlock.size() || !WordsSumToZero(fileBlock, covered)) {
    klog::CoreTrace(klog::kDebug, "ValidateFirmwareDataFile: Checksum is mismatched!");
    return kBcBadChecksum;
  }
  return kBcOk;
}

// Works on a copy of the region and copies it back only after packing and storing the checksum
// succeed, so a refusal leaves the region bytes as read.
int updateFwAreaBuffer(const AdapterEntry& entry, const std::string& path, std::span<uint8_t> region) {
  Payload payload = ReadPayload(path);
  if (payload.status != kBcOk) return payload.status;
  std::vector<uint8_t> block(region.begin(), region.end());
  const DataFileRules rules = IdentityRules(entry, FwPreloadSignatures(IspTypeOf(entry)), "updateFwAreaBuffer");
  const PackResult packed = PackDataFile(payload.text, block, rules);
  if (packed.status != kBcOk) return packed.status;
  // A file that names no checksum offset is refused here, unlike the PEP buffer, which then skips
  // the checksum.
  if (packed.checksumOffsets.empty() ||
      !StoreWrittenBytesChecksum(block, packed.end, packed.checksumOffsets.front())) {
    return kBcInvalidData;
  }
  std::copy(block.begin(), block.end(), region.begin());
  return kBcOk;
}

void PrintPreloadRefusal(int status, const AdapterEntry& entry, const std::string& path) {
  switch (status) {
    case kBcFileMissing: klog::ConsolePrint("Cannot open default/template file!"); break;
    case kBcReadError: klog::ConsolePrint("Unable to read file %s (Read error) !", path.c_str()); break;
    case 5:
      klog::ConsolePrint("Incorrect data file (HBA Instance %lu - %s)!", InstanceLu(entry), Model(entry));
      break;
    case kBcBlockTooSmall: klog::ConsolePrint("Input file (%s) has incorrect size!", path.c_str()); break;
    case 7:
      klog::ConsolePrint("Current command is not supported with HBA instance %d - %s!", Instance(entry), Model(entry));
      break;
    case kBcWrongIds:
      klog::ConsolePrint("Incorrect file for HBA instance %lu - %s (ssvid or ssvid)!", InstanceLu(entry), Model(entry));
      break;
    case 12:
    case kBcInvalidData: klog::ConsolePrint("Selected file has invalid data (%s)!", path.c_str()); break;
    case kBcEmptyFile: klog::ConsolePrint("File %s appears to be corrupted!", path.c_str()); break;
    case kBcBadChecksum: klog::ConsolePrint("Selected file has incorrect checksum (%s)!", path.c_str()); break;
    case kBcWrongSignature:
      klog::ConsolePrint("Incorrect input data file for HBA instance %lu - %s !", InstanceLu(entry), Model(entry));
      break;
    case kBcNoMemory: klog::ConsolePrint("Memory allocation error!"); break;
    default: klog::ConsolePrint("Unable to continue. File validation failed (%s)!", path.c_str()); break;
  }
}

// The walk's version decision, then the update.
int UpdatePreloadPort(const AdapterEntry& entry, const std::string& path, const RunFlags& flags) {
  // With force set the version check is skipped and the update always runs.
  if (!flags.force) {
    const int ispType = IspTypeOf(entry);
    RegionRead region = ReadWholeRegion(entry, update::kRegionFirmwarePreloadTable);
    std::optional<BlockVersion> adapter;
    std::optional<BlockVersion> file;
    bool fileRead = false;  // an unreadable region or file goes on to the update, which reports it
    if (region.status == 0) {
      adapter = FwPreloadBlockVersion(region.bytes, ispType);
      const std::vector<uint8_t> fileBlock =
          BlockFromFile(path, IdentityRules(entry, FwPreloadSignatures(ispType), "RetrieveFwPreloadVersion"),
                        region.bytes.size(), 0xFF);
      fileRead = !fileBlock.empty();
      file = FwPreloadBlockVersion(fileBlock, ispType);
      // The region's ids are only traced; the id check belongs to the packing rules.
      if (std::optional<BlockIds> ids = FwPreloadBlockIds(region.bytes, ispType)) {
        klog::CoreTrace(klog::kDebug, "RetrieveFwPreloadVersion: HBA ssvid=0x%04x ssdid=0x%04x", unsigned{ids->ssvid},
                        unsigned{ids->ssdid});
      }
    }
    if (adapter) {
      klog::CoreTrace(klog::kDebug, "RetrieveFwPreloadVersion: HBA Version=%x.%x.%x", (*adapter)[0], (*adapter)[1],
                      (*adapter)[2]);
    }
    if (file) {
      klog::CoreTrace(klog::kDebug, "RetrieveFwPreloadVersion: File Version=%x.%x.%x", (*file)[0], (*file)[1],
                      (*file)[2]);
    }
    // A file whose version cannot be read goes on to the update, which refuses it.
    if (fileRead && CompareBlockVersions(adapter, file, 3) != kFileNewer) return kStatusSameVersion;
  }
  // Reached when forced, when the region or the file block could not be read, or when the file is
  // newer; with a readable file any other comparison has already returned kStatusSameVersion,
  // which the walk counts as done.
  return UpdateAdapterFirmwareTableFromFile(&entry, path);
}

// ---- FC board configuration (region 0xBA) ---------------------------------------------

// A KGxx adapter keeps two copies of its FC board configuration and uses the
// one its aux image status selects; the file is applied to that copy, the one
// the adapter reads its settings from. Other adapters, and a KGxx adapter
// whose records name no copy, have region 0xBA only.
uint32_t FcBoardConfigRegionInForce(const AdapterEntry& entry) {
  // Any type but KGxx, and a KGxx whose image status cannot be read or does not name the secondary
  // set, use the primary region.
  if (IspTypeOf(entry) != inventory::kIspTypeKGxx) return update::kRegionFcBoardConfig;
  imagestatus::ActiveRegions active;
  if (imagestatus::CoreGetActiveRegions(entry, active) != imagestatus::kImageStatusOk ||
      active.ActiveBoardConfig != imagestatus::kSetSecondary) {
    return update::kRegionFcBoardConfig;
  }
  return update::kRegionSecondaryFcBoardConfig;
}

std::optional<BlockVersion> AdapterSerdesVersion(const AdapterEntry& entry) {
  RegionRead region = ReadWholeRegion(entry, FcBoardConfigRegionInForce(entry));
  if (region.status != 0) return std::nullopt;
  return SerdesBlockVersion(region.bytes);
}

std::optional<BlockVersion> FileSerdesVersion(const AdapterEntry& entry, const std::string& path) {
  return SerdesBlockVersion(BlockFromFile(
      path, IdentityRules(entry, FcBoardConfigSignatures(), "GetSerdesVersionFromFile"), kFileBlockSize, 0));
}

// Prints a line for every status, success included; 0 and kStatusWrittenRebootNeeded get the same
// reboot message.
void PrintFcOutcome(int status, const AdapterEntry& entry, const std::string& path) {
  switch (status) {
    case 0:
    case kStatusWrittenRebootNeeded:
      klog::ConsolePrint("Successful, please reboot for the change to take effect.");
      break;
    case kBcFileMissing: klog::ConsolePrint("Failed to open file %s for reading!", path.c_str()); break;
    case kBcReadError: klog::ConsolePrint("Unable to read file %s (Read error) !", path.c_str()); break;
    case kStatusNoAdapter: klog::ConsolePrint("No compatible HBA(s) found in current system !"); break;
    case kBcWrongIds:
      klog::ConsolePrint("Incorrect file for HBA instance %lu - %s (ssvid or ssvid)!", InstanceLu(entry), Model(entry));
      break;
    case kBcEmptyFile: klog::ConsolePrint("File %s appears to be corrupted!", path.c_str()); break;
    case kBcInvalidData: klog::ConsolePrint("Selected file has invalid data (%s)!", path.c_str()); break;
    case kBcWrongSignature:
      klog::ConsolePrint("Incorrect FC board config file for HBA instance %lu - %s!", InstanceLu(entry), Model(entry));
      break;
    case kBcNoMemory: klog::ConsolePrint("Memory allocation error!"); break;
    case kStatusFcWriteFailed:
      klog::ConsolePrint("Failed to update FC board config of HBA instance %lu - %s!", InstanceLu(entry), Model(entry));
      break;
    default: klog::ConsolePrint("Unable to continue. File validation failed (%s)!", path.c_str()); break;
  }
}

int UpdateFcPort(const AdapterEntry& entry, const std::string& path, const RunFlags& flags) {
  return UpdateAdapterFCBoardConfigFromFile(&entry, path, flags);
}

constexpr const char* kNoPayloadMatched = ". No payload file matched!";

// The FC walk uses IsPepPort as well, so the same port types get both the PEP and the FC board
// configuration; only the preload walk ignores the given file name, picks one by isp type, and
// stops on an empty file.
const FileKind kPepKind = {"UpdatePEPBoardConfigFromFileToAllHBAs", IsPepPort, GivenFileName, UpdateAdapterPepPort,
                           BoardConfigOutcome, kStatusSomePortNotUpdated, false, "PEP board config",
                           kNoPayloadMatched};
const FileKind kNessaKind = {"UpdateCNABoardConfigFromFileToAllHBAs", IsNessaPort, GivenFileName, UpdateNessaPort,
                             BoardConfigOutcome, kStatusSomePortNotUpdated, false, "board config", kNoPayloadMatched};
const FileKind kPreloadKind = {"UpdateFWPreloadTableToAllHBAs", IsPreloadPort, PreloadFileName, UpdatePreloadPort,
                               PreloadOutcome, kStatusPreloadNotAllDone, true, "Fw preload table update",
                               " - Found no matching file!"};
const FileKind kFcKind = {"UpdateFCBoardConfigFromFileToAllHBAs", IsPepPort, GivenFileName, UpdateFcPort,
                          BoardConfigOutcome, kStatusSomePortNotUpdated, false, "FC board config", kNoPayloadMatched};

}  // namespace

// ---- All ports ----------------------------------------------------------------------

int UpdatePEPBoardConfigFromFileToAllHBAs(const char* fileName, int kind, const RunFlags& flags) {
  // The kind argument only tags the walk's entry trace.
  return ApplyToAllPorts(kPepKind, fileName, kind, flags);
}

int UpdateCNABoardConfigFromFileToAllHBAs(const char* fileName, int kind, const RunFlags& flags) {
  return ApplyToAllPorts(kNessaKind, fileName, kind, flags);
}

int UpdateFWPreloadTableToAllHBAs(const char* fileName, int kind, const RunFlags& flags) {
  return ApplyToAllPorts(kPreloadKind, fileName, kind, flags);
}

int UpdateFCBoardConfigFromFileToAllHBAs(const char* fileName, int kind, const RunFlags& flags) {
  return ApplyToAllPorts(kFcKind, fileName, kind, flags);
}

// Looks in a folder named after the port's ids, ssvid first although the parameters list ssdid
// first: ssvid 0x00AB and ssdid 0x0012 give ConfigurationPath() + "x00ABx0012" + separator +
// fileName. Returns 1 and sets path only when that is a regular file; otherwise path is left as it
// was and 0 is returned.
int FindMatchingPayloadFile(const char* fileName, std::string& path, uint16_t ssdid, uint16_t ssvid) {
  if (fileName == nullptr) return 0;
  // FormatCut bounds the folder name at kMaxPathLength.
  const std::string folder = klog::FormatCut(inventory::kMaxPathLength, "x%04Xx%04X", unsigned{ssvid}, unsigned{ssdid});
  const std::string candidate = inventory::ConfigurationPath() + folder + OSSPathSeparator() + fileName;
  std::error_code error;
  // The error_code overload makes a filesystem error read as not found instead of throwing.
  const bool found = std::filesystem::is_regular_file(candidate, error);
  klog::CoreTrace(klog::kDebug, "FindMatchingPayloadFile: %s %s", candidate.c_str(), found ? "found" : "not found");
  if (!found) return 0;
  path = candidate;
  return 1;
}

// ---- PEP board configuration ----------------------------------------------------------

int UpdateAdapterPEPBoardConfigFromFile(const AdapterEntry* entry, const std::string& path, const RunFlags& flags) {
  // A null, virtual or non-PEP entry gets kStatusNoAdapter, which BoardConfigOutcome counts as a
  // failure.
  if (entry == nullptr || IsVirtual(*entry) || !IsPepPort(IspTypeOf(*entry))) {
    klog::ConsolePrint("No compatible HBA(s) found in current system !");
    return kStatusNoAdapter;
  }
  // A port that does not update its board returns kStatusNoAdapterOfKind, which the walk counts as
  // done.
  if (!UpdatesBoardThroughThisPort(*entry, flags.allPorts)) {
    klog::CoreTrace(klog::kDebug, "UpdateAdapterPEPBoardConfigFromFile: Skipping PEP board config of HBA %d (%s)",
                    Instance(*entry), Model(*entry));
    return kStatusNoAdapterOfKind;
  }
  // A file whose version cannot be read goes on to the update, which refuses
  // it with the reason.
  if (!flags.force && FilePepVersion(*entry, path)) {
    // The file version is read a second time inside the comparison; any result besides the three
    // listed ends with kStatusNoAdapter.
    switch (ComparePEPBoardConfigVersion(*entry, path)) {
      case kFileNewer:
        break;
      case kAdapterNewer:
        klog::ConsolePrint(
            "Update not needed. The PEP board config version of HBA %d (%s) is newer than the version of this file.",
            Instance(*entry), Model(*entry));
        return kStatusAdapterNewer;
      case kVersionsEqual:
        klog::ConsolePrint(
            "Update not needed. The PEP board config version of HBA %d (%s) is the same as version of this file.",
            Instance(*entry), Model(*entry));
        return kStatusSameVersion;
      default:
        klog::ConsolePrint("No compatible HBA(s) found in current system !");
        return kStatusNoAdapter;
    }
  }
  // The update prints its own refusals.
  return UpdatePEPBrdCfgFromDatFile(*entry, path);
}

// Compares four version parts; the FC and preload comparisons use three.
int ComparePEPBoardConfigVersion(const AdapterEntry& entry, const std::string& path) {
  return CompareBlockVersions(AdapterPepVersion(entry), FilePepVersion(entry, path), 4);
}

// Reads the payload, packs it into a copy of the region, checks the KFxx signature, stores the
// checksum, runs the KGxx buffer step, and copies the block back only when every step returns
// kBcOk.
int updatePEPBoardConfigBuffer(const AdapterEntry& entry, const std::string& path, std::span<uint8_t> region) {
  Payload payload = ReadPayload(path);
  if (payload.status == kBcFileMissing) {
    klog::CoreTrace(klog::kDebug, "updatePEPBoardConfigBuffer: Input dat file not found!");
  } else if (payload.status == kBcEmptyFile) {
    klog::CoreTrace(klog::kDebug, "updatePEPBoardConfigBuffer: dat file %s is corrupted!", path.c_str());
  }
  if (payload.status != kBcOk) return payload.status;
  const int ispType = IspTypeOf(entry);
  std::vector<uint8_t> block(region.begin(), region.end());
  const PackResult packed =
      PackDataFile(payload.text, block, IdentityRules(entry, PepSignatures(ispType), "updatePEPBoardConfigBuffer"));
  if (packed.status != kBcOk) return packed.status;
  // The block must carry its signature: a file without one is not a PEP
  // board configuration.
  if (ispType == inventory::kIspTypeKFxx && sdm::ReadLe32(block, 0) != kPepSignature) return kBcWrongSignature;
  // With no checksum offset named by the file, no checksum is stored and the block goes on.
  if (!packed.checksumOffsets.empty() &&
      !StoreWrittenBytesChecksum(block, packed.end, packed.checksumOffsets.front())) {
    return kBcInvalidData;
  }
  if (ispType == inventory::kIspTypeKGxx) {
    // KGxx only: a further pass over the block with the port's ssvid and ssdid, whose failure
    // status is returned as is.
    if (int status = UpdatePEPBrdCfgBuffer(block, entry.ssvid, entry.ssdid); status != kBcOk) return status;
  }
  std::copy(block.begin(), block.end(), region.begin());
  return kBcOk;
}

// Refuses the port, reads region 0xCF, builds the new block and writes it; every refusal prints
// its own line, so callers print nothing more.
int UpdatePEPBrdCfgFromDatFile(const AdapterEntry& entry, const std::string& path) {
  if (int refusal = RefusePort(entry, IsPepPort, path); refusal != 0) return refusal;
  RegionRead region = ReadWholeRegion(entry, update::kRegionPepBoardConfig);
  if (region.status != 0) {
    PrintRegionUnreadable(region, entry);
    return region.status;
  }
  const int status = updatePEPBoardConfigBuffer(entry, path, region.bytes);
  if (status != kBcOk) {
    PrintPepRefusal(status, entry, path);
    return status;
  }
  // The start line is printed only after the block is fully built.
  klog::ConsolePrint("Updating PEP Board Config of HBA instance %d - %s...", Instance(entry), Model(entry));
  const uint32_t written =
      update::AppUpdateOptionRomEx2(entry, region.bytes, update::kRegionPepBoardConfig,
                                    static_cast<uint32_t>(region.bytes.size()), 0);
  // kWrittenNotReset counts as written; any other nonzero status becomes
  // kStatusSomePortNotUpdated.
  if (written != 0 && written != kWrittenNotReset) {
    PrintWriteFailure("PEP Board Config", entry, written);
    return kStatusSomePortNotUpdated;
  }
  klog::ConsolePrint("Successful, please reboot for the change to take effect.");
  return 0;
}

// Only KFxx ports are updated; the last argument is not used.
int CMFGUpdatePEPBoardConfigFromFileToHBAPort(const AdapterEntry& entry, const std::string& path, int) {
  if (IspTypeOf(entry) != inventory::kIspTypeKFxx) return kStatusSomePortNotUpdated;
  return UpdatePEPBrdCfgFromDatFile(entry, path);
}

int DisplayPEPBrdCfgVersionFromAdapter(const AdapterEntry& entry) {
  // Any type but KFxx returns 0 with nothing printed.
  if (IspTypeOf(entry) != inventory::kIspTypeKFxx) return 0;
  RegionRead region = ReadWholeRegion(entry, update::kRegionPepBoardConfig);
  const std::optional<BlockVersion> version =
      region.status == 0 ? PepBlockVersion(region.bytes) : std::optional<BlockVersion>{};
  if (!version) {
    klog::ConsolePrint("Unable to read PEP board cfg version of HBA instance %d %s", Instance(entry), Model(entry));
    // The region status, or 1 when the region was read but carries no version; the dispatcher's
    // extra line is printed only for -1.
    return region.status != 0 ? region.status : 1;
  }
  const std::string text =
      klog::FormatCut(klog::kMessageMax, "%d.%d.%d.%d", (*version)[0], (*version)[1], (*version)[2], (*version)[3]);
  klog::ConsolePrint("HBA %d (%s): PEP board cfg version=%s", Instance(entry), Model(entry), text.c_str());
  return 0;
}

// ---- Nessa board configuration ----------------------------------------------------------

int UpdateNessaAdapterBrdCfgFromDatFile(const AdapterEntry& entry, const std::string& path) {
  if (int refusal = RefusePort(entry, IsNessaPort, path); refusal != 0) return refusal;
  RegionRead region = ReadWholeRegion(entry, update::kRegionNessaBoardConfig);
  // A region shorter than kNessaBlockSize is refused, since the id and address offsets below index
  // into it.
  if (region.status == 0 && region.bytes.size() < kNessaBlockSize) region.status = update::kRegionUnavailable;
  if (region.status != 0) {
    PrintRegionUnreadable(region, entry);
    return region.status;
  }
  // A copy of the adapter's bytes taken before packing in place, used for the id comparison and to
  // restore the address area.
  const std::vector<uint8_t> adapterBlock = region.bytes;
  // block aliases the region bytes, so packing changes them while adapterBlock keeps the original.
  std::vector<uint8_t>& block = region.bytes;
  if (int status = updateNessaBoardConfigBuffer(path, block); status != kBcOk) {
    PrintNessaRefusal(status, path);
    return status;
  }
  // The file must name this board: its id words equal the adapter's. The
  // adapter's own addresses are always kept.
  const auto ids = [](const std::vector<uint8_t>& b) {
    return std::vector<uint8_t>(b.begin() + kNessaIdWords, b.begin() + kNessaIdWords + kNessaIdWordsSize);
  };
  if (ids(block) != ids(adapterBlock)) {
    klog::CoreTrace(klog::kDebug,
                    "UpdateNessaAdapterBrdCfgFromDatFile: SSID mismatch. Incorrect Brd Config for this adapter.");
    klog::ConsolePrint("Incorrect Board Config file for HBA instance %lu - %s!", InstanceLu(entry), Model(entry));
    return kStatusWrongNessaBoard;
  }
  // Done before the feature area checksum is computed, so that checksum covers the adapter's
  // addresses.
  std::copy_n(adapterBlock.begin() + kNessaAddressArea, kNessaAddressAreaSize, block.begin() + kNessaAddressArea);
  ComputeFeatureConfigAreaChecksum(block);
  // The whole block is validated after the recompute; a failure refuses the file as a bad
  // checksum.
  if (ValidateNessaBrdConfigChecksum(block) != 0) {
    klog::ConsolePrint("Selected file has incorrect checksum (%s)!", path.c_str());
    return kBcBadChecksum;
  }
  klog::ConsolePrint("Updating Board Config parameters of HBA instance %d - %s...", Instance(entry), Model(entry));
  const uint32_t written = update::AppUpdateOptionRomEx2(entry, block, update::kRegionNessaBoardConfig,
                                                         static_cast<uint32_t>(block.size()), 0);
  // Any nonzero status fails here, kWrittenNotReset included, unlike the PEP and preload writes.
  if (written != 0) {
    PrintWriteFailure("Board Config Parameters", entry, written);
    return kStatusNessaWriteFailed;
  }
  klog::ConsolePrint("Success");
  return 0;
}

// ---- Firmware preload table ----------------------------------------------------------------

int UpdateAdapterFirmwareTableFromFile(const AdapterEntry* entry, const std::string& path) {
  if (entry == nullptr) {
    klog::ConsolePrint("Unable to find the selected HBA!");
    return kStatusNoAdapter;
  }
  const int ispType = IspTypeOf(*entry);
  // The driver check comes before RefusePort and applies only to non-virtual preload ports of type
  // 12 and up.
  if (ispType >= 12 && !IsVirtual(*entry) && IsPreloadPort(ispType)) {
    const std::string driver = inventory::DriverVersionOf(*entry);
    if (inventory::IsWindowsServer2008InboxDriver(driver)) {
      klog::ConsolePrint("Command aborted! Please update existing driver (%s) and try again.", driver.c_str());
      return kStatusInboxDriver;
    }
  }
  // RefusePort also opens the file, so a missing file is refused before the region is read.
  if (int refusal = RefusePort(*entry, IsPreloadPort, path); refusal != 0) return refusal;
  RegionRead region = ReadWholeRegion(*entry, update::kRegionFirmwarePreloadTable);
  if (region.status != 0) {
    PrintRegionUnreadable(region, *entry);
    return region.status;
  }
  // The file is packed twice: into this 0xFF-filled block of the region's size for validation,
  // then into a copy of the region for the write.
  std::vector<uint8_t> fileBlock(region.bytes.size(), 0xFF);
  int status = ValidateFirmwareDataFile(*entry, path, fileBlock);
  if (status == kBcOk) status = updateFwAreaBuffer(*entry, path, region.bytes);
  if (status != kBcOk) {
    PrintPreloadRefusal(status, *entry, path);
    return status;
  }
  klog::ConsolePrint("Updating firmware preload table of HBA instance %d - %s...", Instance(*entry), Model(*entry));
  const uint32_t size = static_cast<uint32_t>(region.bytes.size());
  // A kIspTypeDefault port is written through SDUpdateOptionRomEx with its handle; every other
  // type through AppUpdateOptionRomEx2.
  const uint32_t written =
      ispType == inventory::kIspTypeDefault
          ? sdm::Api().SDUpdateOptionRomEx(entry->sdmHandle, 0, region.bytes.data(), size,
                                           update::kRegionFirmwarePreloadTable)
          : update::AppUpdateOptionRomEx2(*entry, region.bytes, update::kRegionFirmwarePreloadTable, size, 0);
  if (written != 0 && written != kWrittenNotReset) {
    PrintWriteFailure("Firmware Preload Table", *entry, written);
    return kStatusSomePortNotUpdated;
  }
  klog::ConsolePrint("Successful, please reboot for the change to take effect.");
  return 0;
}

// ---- FC board configuration ------------------------------------------------------------------

int UpdateAdapterFCBoardConfigFromFile(const AdapterEntry* entry, const std::string& path, const RunFlags& flags) {
  // These return kStatusNoAdapter with nothing printed.
  if (entry == nullptr || path.empty() || IsVirtual(*entry)) return kStatusNoAdapter;
  if (!IsPepPort(IspTypeOf(*entry))) {
    klog::CoreTrace(klog::kDebug, "UpdateAdapterFCBoardConfigFromFile: Skipping FC board config update of HBA %d (%s)",
                    Instance(*entry), Model(*entry));
    return kStatusNoAdapterOfKind;
  }
  // A port that does not update its board gets a not-needed line and kStatusNoAdapter.
  if (!UpdatesBoardThroughThisPort(*entry, flags.allPorts)) {
    klog::ConsolePrint("FC board config update of HBA %d (%s) not needed.", Instance(*entry), Model(*entry));
    return kStatusNoAdapter;
  }
  if (!flags.force && FileSerdesVersion(*entry, path)) {
    const int comparison = CompareFCBoardConfigVersion(*entry, path);
    if (comparison == kVersionsEqual) {
      klog::ConsolePrint(
          "Update not needed. The FC board config version of HBA %d (%s) is the same as version of this file.",
          Instance(*entry), Model(*entry));
      return kStatusSameVersion;
    }
    // Any result other than equal or file newer is reported as the adapter being newer.
    if (comparison != kFileNewer) {
      klog::ConsolePrint(
          "Update not needed. The FC board config version of HBA %d (%s) is newer than the version of this file.",
          Instance(*entry), Model(*entry));
      return kStatusAdapterNewer;
    }
  }
  // PrintFcOutcome reports every status here, success included, because
  // UpdateFCBoardCfgFromDatFile prints none of its refusals.
  const int status = UpdateFCBoardCfgFromDatFile(*entry, path);
  PrintFcOutcome(status, *entry, path);
  return status;
}

// Both versions are traced when readable, then three parts are compared.
int CompareFCBoardConfigVersion(const AdapterEntry& entry, const std::string& path) {
  const std::optional<BlockVersion> adapter = AdapterSerdesVersion(entry);
  const std::optional<BlockVersion> file = FileSerdesVersion(entry, path);
  if (adapter) klog::CoreTrace(klog::kDebug, "Adapter verion==%d.%d.%d", (*adapter)[0], (*adapter)[1], (*adapter)[2]);
  if (file) klog::CoreTrace(klog::kDebug, "File verion=%d.%d.%d", (*file)[0], (*file)[1], (*file)[2]);
  return CompareBlockVersions(adapter, file, 3);
}

// Reads and writes the same region, the one FcBoardConfigRegionInForce picks, so a KGxx adapter's
// other copy is left alone.
int UpdateFCBoardCfgFromDatFile(const AdapterEntry& entry, const std::string& path) {
  if (IsVirtual(entry)) return kStatusVirtualPort;
  if (!entry.inSubsystemList) return kStatusNotInSubsystemList;
  Payload payload = ReadPayload(path);
  if (payload.status != kBcOk) return payload.status;
  // Picked once and used for both the read and the write.
  const uint32_t regionInForce = FcBoardConfigRegionInForce(entry);
  RegionRead region = ReadWholeRegion(entry, regionInForce);
  // A region buffer that could not be made is reported as kBcNoMemory; other region failures pass
  // through.
  if (region.status == update::kRegionNoBuffer) {
    klog::CoreTrace(klog::kDebug, "UpdateFCBoardCfgFromDatFile: Unable to allocate memory for flash buffer!");
    return kBcNoMemory;
  }
  if (region.status != 0) return region.status;
  std::vector<uint8_t>& block = region.bytes;
  const PackResult packed = PackDataFile(
      payload.text, block, IdentityRules(entry, FcBoardConfigSignatures(), "updateNessaFCBoardCfgBuffer"));
  if (packed.status != kBcOk) return packed.status;
  // RecomputeFbcChecksums runs on the packed block; its failure status is returned before anything
  // is written.
  if (int status = RecomputeFbcChecksums(block); status != kBcOk) return status;
  klog::ConsolePrint("Updating FC board config of HBA instance %d (%s)...", Instance(entry), Model(entry));
  const uint32_t written =
      update::AppUpdateOptionRomEx2(entry, block, regionInForce, static_cast<uint32_t>(block.size()), 1);
  // kWrittenNotReset becomes kStatusWrittenRebootNeeded, which PrintFcOutcome reports as success;
  // any other nonzero write status becomes kStatusFcWriteFailed.
  if (written == kWrittenNotReset) return kStatusWrittenRebootNeeded;
  return written == 0 ? 0 : kStatusFcWriteFailed;
}

}  // namespace boardcfg
