/*
 * Runs the command chosen by the parser: DispatchCommand finds its code in a constant table and
 * returns that handler's status unchanged. The display commands share one loop over the HBA list,
 * which stops early at a stop request and keeps the last port's status. The image update sends the
 * all-ports selector to the all-adapters update, and resolves an instance or WWPN selector to one
 * port after the refusal checks. Update-all builds the flash control list, applies the board
 * configuration steps, updates the option ROM of all HBAs and then deletes the list.
 */
#include "app/dispatcher.h"

#include <array>
#include <cstdint>
#include <string>

#include "app/exit_status.h"
#include "runctl/run_control.h"
#include "app/usage.h"
#include "boardcfg/board_config.h"
#include "formats/chip_table.h"
#include "inventory/config_path.h"
#include "inventory/hba_list.h"
#include "inventory/host_info.h"
#include "inventory/info_display.h"
#include "imagestatus/flash_descriptor_table.h"
#include "log/log.h"
#include "driver/flash_control_file.h"
#include "driver/update_driver.h"

namespace app {
namespace {

constexpr const char* kDashLine = "----------------------------------------------------------------------";

// Logs and returns true only when the HBA list is empty; callers turn that into kExitNoAdapter, so
// an empty inventory never reaches the per-port code.
bool ReportNoAdapter() {
  if (inventory::HbaListCount() != 0) return false;
  klog::AppLog(klog::kInfo, "Corvane HBA not found!");
  return true;
}

// The result is that of the adapter list block; the host block prints without a status.
int ShowHostInformation(const RunOptions&) {
  klog::ConsolePrint("%s", kDashLine);
  inventory::PrintHostInformationBlock();
  return inventory::PrintAdapterListBlock();
}

// Runs `display` for every port of the HBA list in order, stopping early only
// at Ctrl-C; the result is that of the last port.
template <typename Display>
int ForEachPort(Display display) {
  if (ReportNoAdapter()) return kExitNoAdapter;
  int status = 0;
  for (inventory::HBADeviceRecord& port : inventory::MutableHbaList()) {
    if (StopRequested()) break;
    // Each port overwrites the status: ports returning -1 then 0 give 0 for the whole command.
    status = display(port);
    klog::FlushConsole();
  }
  return status;
}

int ShowHbaInformation(const RunOptions&) {
  return ForEachPort([](inventory::HBADeviceRecord& port) {
    int status = inventory::PrintHBAGenInfos(port);
    if (status == -1) klog::ConsolePrint("Unable to get adapter information (HBA %d)", static_cast<int>(port.instance));
    return status;
  });
}

// Passed to DisplayHBAMBIVersion as a callback; the entry starts zeroed and its version is copied
// out whatever the status.
int ReadInstalledMbiVersion(const inventory::HBADeviceRecord& port, std::array<uint8_t, 3>& mbiVersion) {
  update::FlashCtrEntry entry{};
  const int status = update::BuildFlashCtrListFromHBA(port, entry);
  mbiVersion = entry.mbiVersion;
  return status;
}

int ShowMbiVersions(const RunOptions&) {
  return ForEachPort(
      [](inventory::HBADeviceRecord& port) { return inventory::DisplayHBAMBIVersion(port, ReadInstalledMbiVersion); });
}

int ShowPepBoardConfigVersions(const RunOptions&) {
  return ForEachPort([](inventory::HBADeviceRecord& port) {
    const inventory::AdapterEntry* entry = inventory::FindAdapterEntry(port);
    // A port with no adapter entry is treated as the -1 case, so it gets the same message.
    int status = entry != nullptr ? boardcfg::DisplayPEPBrdCfgVersionFromAdapter(*entry) : -1;
    if (status == -1) {
      klog::ConsolePrint("Unable to query PEP board config version of HBA instance %d - %s!",
                         static_cast<int>(port.instance), inventory::CleanModelText(port).c_str());
    }
    return status;
  });
}

int UpdateFromImage(const RunOptions& options) {
  // No per-port refusal is made here; the all-adapters update gets the file, the family filter and
  // the all-ports flag.
  if (options.selectorKind == kSelectAllPorts) {
    return update::DoFlashUpdateAllAdaptersFromFile(options.imagePath, 1, options.familyFilter, options.allPorts);
  }
  // A port the library failed to report at start-up is refused, also when
  // discovery dropped it from the list.
  if (options.selectorKind == kSelectInstance) {
    // Checked before the lookup, so a failed instance is refused even when the lookup below cannot
    // find it.
    const int refusal = update::RefuseFailedDiscovery(static_cast<uint32_t>(options.selectorInstance));
    if (refusal != 0) return refusal;
  }
  const inventory::HBADeviceRecord* port =
      options.selectorKind == kSelectInstance
          ? inventory::FindHbaByInstance(static_cast<uint32_t>(options.selectorInstance))
          : inventory::FindHbaByWwpn(options.selectorWwpn);
  // The run then ends with status 0 and nothing written.
  if (port == nullptr) return 0;  // no port of the HBA list matches the selector
  // Needed for a WWPN selector, whose instance is known only after the lookup; for an instance it
  // repeats the check above.
  if (const int refusal = update::RefuseFailedDiscovery(port->instance); refusal != 0) return refusal;
  const inventory::AdapterEntry* entry = inventory::FindAdapterEntry(*port);
  return update::DoFlashUpdateAdapterPortFromFile(entry, options.imagePath, 1, options.familyFilter,
                                                  options.allPorts, 1, 1);
}

using CommandHandler = int (*)(const RunOptions&);

struct CommandEntry {
  uint32_t code;
  CommandHandler handler;
};

// One entry for each code 1 to 10; kCommandNone has none, so it ends in the unknown-command path.
constexpr CommandEntry kCommands[] = {
    {kCommandHelp, [](const RunOptions&) { PrintUsage(); return 0; }},
    {kCommandVersion, [](const RunOptions&) { PrintVersionBanner(); return 0; }},
    {kCommandHostInformation, ShowHostInformation},
    {kCommandHbaInformation, ShowHbaInformation},
    {kCommandNothing, [](const RunOptions&) { return 0; }},
    {kCommandUpdateAll, [](const RunOptions& options) { return RunUpdateAll(options); }},
    {kCommandMbiVersion, ShowMbiVersions},
    {kCommandUpdateFromImage, UpdateFromImage},
    {kCommandPepBoardConfigVersion, ShowPepBoardConfigVersions},
    {kCommandModifyFlashDescriptorTable,
     [](const RunOptions&) { return imagestatus::ModifyAllHBAsFLashDescriptorTable(); }},
};

// Board configuration steps of the update-all command: their statuses are
// logged and never change the command's result.
struct BoardConfigStep {
  int (*update)(const char*, int, const boardcfg::RunFlags&);
  const char* fileName;
  // Passed as the second argument of the update; the all-ports walks use it only as a tag in their
  // entry trace.
  int flags;
  bool noAdapterIsSuccess;  // 214 as well as 215 count as no failure
  // Null means a failure of the step is not logged at all.
  const char* failureText;
};

// Run in this order; a stop request is checked before each step, so steps after it are skipped.
constexpr BoardConfigStep kBoardConfigSteps[] = {
    {boardcfg::UpdatePEPBoardConfigFromFileToAllHBAs, "PEPKFBC.dat", 7, false, "Unable to update PEP board config!"},
    {boardcfg::UpdateCNABoardConfigFromFileToAllHBAs, "BCKExx.DAT", 3, true, "Unable to update board config!"},
    {boardcfg::UpdateFWPreloadTableToAllHBAs, "FWANDxxB.DAT", 3, true, "Unable to update fw preload table!"},
    {boardcfg::UpdateFCBoardConfigFromFileToAllHBAs, "CKFFBC.dat", 8, true, nullptr},
};

void ApplyBoardConfigurations(const RunOptions& options) {
  const boardcfg::RunFlags flags{.force = options.force, .allPorts = options.allPorts};
  for (const BoardConfigStep& step : kBoardConfigSteps) {
    if (StopRequested()) break;
    int status = step.update(step.fileName, step.flags, flags);
    if (step.update == boardcfg::UpdatePEPBoardConfigFromFileToAllHBAs) {
      klog::AppLog(klog::kDebug, "UpdatePEPBoardConfigFromFileToAllHBAs() return %d", status);
    }
    // For example 214 fails the PEP step, whose flag is false, but not the board config step; 215
    // never fails.
    bool failed = status != 0 && status != 215 && !(step.noAdapterIsSuccess && status == 214);
    if (failed && step.failureText != nullptr) klog::AppLog(klog::kDebug, "%s", step.failureText);
  }
}

}  // namespace

int DispatchCommand(const RunOptions& options) {
  for (const CommandEntry& command : kCommands) {
    if (command.code == options.commandCode) return command.handler(options);
  }
  klog::ConsolePrint("Invalid/Unknown command line options!");
  return kStatusUnknownCommand;
}

int RunUpdateAll(const RunOptions& options) {
  std::string flashControlFile = inventory::ConfigurationPath() + "kelvara.properties";
  klog::AppLog(klog::kDebug, "Configuration File (%s)", flashControlFile.c_str());
  int status = update::BuildFlashCtrListFromFile(flashControlFile);
  // If the list cannot be built, nothing is updated and the build status is the result.
  if (status == 0) {
    ApplyBoardConfigurations(options);
    status = update::updateOptionROMAllHBAs(g_iFlashMode, options.allPorts);
  }
  update::DeleteFlashCtrVersionList();
  klog::CoreTrace(klog::kDebug, "DeleteFlashCtrVersionList: OK.");
  return status;
}


}  // namespace app
