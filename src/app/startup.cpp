/*
 * Brings the adapter inventory up before the command and down after it: core and device
 * initialization, the configuration path, then the HBA device list; shutdown closes the devices,
 * deletes the critical section and frees the lists. Some trace lines name steps that make no call
 * here.
 */
#include "app/startup.h"

#include "runctl/run_control.h"
#include "inventory/config_path.h"
#include "inventory/core_devices.h"
#include "inventory/hba_list.h"
#include "inventory/host_info.h"
#include "inventory/preferences.h"
#include "log/log.h"
#include "oss/oss.h"

namespace app {

int RunStartup() {
  klog::CoreTrace(klog::kDebug, "Starting initialization...");
  klog::CoreTrace(klog::kDebug, "OSSInitialize finished.");
  inventory::CoreInitialize();
  klog::CoreTrace(klog::kDebug, "CoreInitialize finished.");

  inventory::CoreOSSInitializeDevices();
  klog::CoreTrace(klog::kDebug, "CoreOSSInitializeDevices finished.");
  klog::CoreTrace(klog::kDebug, "OSSPostInitializeDevices finished.");
  klog::CoreTrace(klog::kDebug, "OSSUpdateCoreDevices finished.");
  // A stop during device initialization returns 0; the caller then skips the command but still
  // shuts down.
  if (StopRequested()) return 0;

  int status = inventory::getConfigPath();
  // A missing configuration path ends start-up before the HBA list is built.
  if (status != 0) return status;

  inventory::BuildHBADevices();
  klog::CoreTrace(klog::kDebug, "BuildHBADevices finished.");
  klog::CoreTrace(klog::kDebug, "CmdInit finished.");
  inventory::RecordIA64Host();
  return 0;
}

void RunShutdown() {
  klog::CoreTrace(klog::kDebug, "Shutting down...");
  klog::CoreTrace(klog::kDebug, "Deallocating local resources...");
  klog::CoreTrace(klog::kDebug, "Deallocating Core resources...");
  inventory::CoreCloseAllDevices();
  klog::CoreTrace(klog::kDebug, "Deallocating OSS resources...");
  OSSDeleteCriticalSection();
  inventory::FreeHbaList();
  klog::CoreTrace(klog::kDebug, "Deallocating HBA list...");
  klog::CoreTrace(klog::kDebug, "Cleanup finished.");
  inventory::ClearAdapterEntryList();
}

}  // namespace app
