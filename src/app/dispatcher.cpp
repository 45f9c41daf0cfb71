#include "app/dispatcher.h"

#include <string>

#include "app/exit_status.h"
#include "app/usage.h"
#include "boardcfg/board_config.h"
#include "inventory/config_path.h"
#include "inventory/hba_list.h"
#include "inventory/host_info.h"
#include "log/log.h"
#include "update/flash_control_file.h"
#include "update/update_driver.h"

namespace app {
namespace {

constexpr const char* kDashLine = "----------------------------------------------------------------------";

bool ReportNoAdapter() {
  if (inventory::HbaListCount() != 0) return false;
  klog::AppLog(klog::kInfo, "Corvane HBA not found!");
  return true;
}

int ShowHostInformation(const RunOptions&) {
  klog::ConsolePrint("%s", kDashLine);
  inventory::PrintHostInformationBlock();
  return inventory::PrintAdapterListBlock();
}

// The per-port displays walk the HBA list; until discovery fills it they
// end on the empty list.
int ShowEveryPort(const RunOptions&) { return ReportNoAdapter() ? kExitNoAdapter : 0; }

int UpdateFromImage(const RunOptions& options) {
  if (options.selectorKind == kSelectAllPorts) {
    return update::DoFlashUpdateAllAdaptersFromFile(options.imagePath, 1, options.familyFilter, options.allPorts);
  }
  return 0;  // no port of the HBA list matches the selector
}

using CommandHandler = int (*)(const RunOptions&);

struct CommandEntry {
  uint32_t code;
  CommandHandler handler;
};

constexpr CommandEntry kCommands[] = {
    {kCommandHelp, [](const RunOptions&) { PrintUsage(); return 0; }},
    {kCommandVersion, [](const RunOptions&) { PrintVersionBanner(); return 0; }},
    {kCommandHostInformation, ShowHostInformation},
    {kCommandHbaInformation, ShowEveryPort},
    {kCommandNothing, [](const RunOptions&) { return 0; }},
    {kCommandUpdateAll, [](const RunOptions&) { return RunUpdateAll(); }},
    {kCommandMbiVersion, ShowEveryPort},
    {kCommandUpdateFromImage, UpdateFromImage},
    {kCommandPepBoardConfigVersion, ShowEveryPort},
    {kCommandModifyFlashDescriptorTable, [](const RunOptions&) { return ModifyAllHBAsFLashDescriptorTable(); }},
};

// Board configuration steps of the update-all command: their statuses are
// logged and never change the command's result.
struct BoardConfigStep {
  int (*update)(const char*, int);
  const char* fileName;
  int flags;
  bool noAdapterIsSuccess;  // 214 as well as 215 count as no failure
  const char* failureText;
};

constexpr BoardConfigStep kBoardConfigSteps[] = {
    {boardcfg::UpdatePEPBoardConfigFromFileToAllHBAs, "PEPKFBC.dat", 7, false, "Unable to update PEP board config!"},
    {boardcfg::UpdateCNABoardConfigFromFileToAllHBAs, "BCKExx.DAT", 3, true, "Unable to update board config!"},
    {boardcfg::UpdateFWPreloadTableToAllHBAs, "FWANDxxB.DAT", 3, true, "Unable to update fw preload table!"},
    {boardcfg::UpdateFCBoardConfigFromFileToAllHBAs, "CKFFBC.dat", 8, true, nullptr},
};

void ApplyBoardConfigurations() {
  for (const BoardConfigStep& step : kBoardConfigSteps) {
    int status = step.update(step.fileName, step.flags);
    if (step.update == boardcfg::UpdatePEPBoardConfigFromFileToAllHBAs) {
      klog::AppLog(klog::kDebug, "UpdatePEPBoardConfigFromFileToAllHBAs() return %d", status);
    }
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

int RunUpdateAll() {
  std::string flashControlFile = inventory::ConfigurationPath() + "kelvara.properties";
  klog::AppLog(klog::kDebug, "Configuration File (%s)", flashControlFile.c_str());
  int status = update::BuildFlashCtrListFromFile(flashControlFile);
  if (status == 0) {
    ApplyBoardConfigurations();
    status = update::updateOptionROMAllHBAs();
  }
  update::DeleteFlashCtrVersionList();
  klog::CoreTrace(klog::kDebug, "DeleteFlashCtrVersionList: OK.");
  return status;
}

int ModifyAllHBAsFLashDescriptorTable() {
  klog::AppLog(klog::kDebug, "ModifyAllHBAsFLashDescriptorTable: Enter...");
  int status = kExitNoAdapter;  // also when no KExx port qualifies
  ReportNoAdapter();
  klog::AppLog(klog::kDebug, "ModifyAllHBAsFLashDescriptorTable: Return %d..", status);
  return status;
}

}  // namespace app
