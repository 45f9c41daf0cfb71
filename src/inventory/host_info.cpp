/*
 * Keeps one file-level host record. GatherHostInformation fills it from the OSS host facts and the
 * SDM version text, fixes the configuration path, reads the preferences and then creates the
 * mutex. The /l host block prints that record. The IA64 flag is separate state that only
 * RecordIA64Host sets, so it reads false until that call.
 */
#include "inventory/host_info.h"

#include "inventory/config_path.h"
#include "inventory/preferences.h"
#include "log/log.h"
#include "sdm/sdm_library.h"

namespace inventory {
namespace {

HostInformation g_hostInformation;
bool g_isIA64Host = false;

constexpr const char* kDashLine = "----------------------------------------------------------------------";

}  // namespace

const HostInformation& CurrentHostInformation() { return g_hostInformation; }
HostInformation& MutableHostInformation() { return g_hostInformation; }

int GatherHostInformation(const char* programPath, int (*createMutex)()) {
  OSSHostFacts facts = OSSGetHostFacts();
  g_hostInformation.hostName = facts.hostName;
  g_hostInformation.osType = facts.osType;
  g_hostInformation.osVersion = facts.osVersion;
  klog::CoreTrace(klog::kDebug, "Processor Identifier (%s)", facts.processorIdentifier.c_str());
  klog::CoreTrace(klog::kDebug, "Processor Name (%s)", facts.processorName.c_str());
  g_hostInformation.sdmVersion = sdm::SdmGetVersionText();

  // The order is path, then preferences, then mutex. When the mutex fails, the facts and
  // preferences stay gathered and only the return value reports it.
  BuildConfigurationPath(programPath);
  ReadPreferences();
  // Any non-zero result of createMutex becomes -1.
  return createMutex() == 0 ? 0 : -1;
}

bool IsIA64Host() { return g_isIA64Host; }

// A substring test on the gathered OS type, so it must run after GatherHostInformation. Before
// that osType is empty and the flag is set to false.
void RecordIA64Host() { g_isIA64Host = g_hostInformation.osType.find("IA64") != std::string::npos; }

void PrintHostInformationBlock() {
  const HostInformation& host = g_hostInformation;
  klog::ConsolePrint("Host Name                      : %s", host.hostName.c_str());
  klog::ConsolePrint("OS Type                        : %s", host.osType.c_str());
  klog::ConsolePrint("OS Version                     : %s", host.osVersion.c_str());
  klog::ConsolePrint("SDMAPI                         : %s", host.sdmVersion.c_str());
  klog::ConsolePrint("%s", kDashLine);
}

}  // namespace inventory
