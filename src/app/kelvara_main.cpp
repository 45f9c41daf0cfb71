/*
 * Runs the program: it installs the console handler, parses the command line into the global run
 * options and turns each parse outcome into an exit status. Only a clean parse loads the library
 * and goes on to host information, start-up, the command and shutdown. Once start-up has been
 * tried, shutdown always runs and is marked complete before the process ends as interrupted on a
 * stop request.
 */
#include "app/kelvara_main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console_control.h"
#include "app/dispatcher.h"
#include "app/exit_status.h"
#include "runctl/run_control.h"
#include "app/startup.h"
#include "app/usage.h"
#include "inventory/host_info.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"

namespace app {
namespace {

int ParseCommandLine(int argc, char** argv) {
  // Reset first, so nothing from an earlier parse survives.
  g_runOptions = RunOptions{};
  g_iFlashMode = kFlashModeStandard;
  std::vector<std::string> positional;
  int status = ParseFirstPass(argc, argv, g_runOptions, positional);
  if (status == kStatusSuccess) status = ParseSecondPass(positional, g_runOptions);
  return status;
}

}  // namespace

int RunParsedCommand(const char* programPath, int (*createMutex)()) {
  int status = sdm::SdmLoadLibrary();
  if (status != 0) return status;
  if (inventory::GatherHostInformation(programPath, createMutex) != 0) {
    std::fputs("*** UNABLE TO INITIALIZE...TERMINATING...\n\n", stderr);
    std::fflush(stderr);
    return kExitMutexFailure;
  }
  status = RunStartup();
  // A failed start-up, or a stop that came during it, skips the command but not the shutdown
  // below.
  if (status == 0 && !StopRequested()) status = DispatchCommand(g_runOptions);
  RunShutdown();
  // Marked only after RunShutdown, so a console handler waiting in WaitForShutdown is not let go
  // before the cleanup.
  RunStopControl().MarkShutdownComplete();
  if (StopRequested()) {
    klog::CoreTrace(klog::kDebug, "Exit status %d\n", status);
    OSSEndAsInterrupted();
  }
  return status;
}

int KelvaraMain(int argc, char** argv) {
  OSSInstallConsoleHandler(ConsoleControlHandler);
  int status = ParseCommandLine(argc, argv);
  switch (status) {
    case kStatusHelp:
      PrintUsage();
      status = 0;
      break;
    case kStatusVersion:
      PrintVersionBanner();
      status = 0;
      break;
    case kExitOutOfMemory:
      klog::AppLog(klog::kError, "Memory allocation error!");
      break;
    case kExitInvalidOptions:
      klog::AppLog(klog::kError, "Invalid/Unknown command line options!");
      break;
    case kStatusInvalidSelector:
      status = kExitInvalidOptions;  // the selector's own text is already out
      break;
    default:
      status = RunParsedCommand(argc > 0 ? argv[0] : nullptr, OSSInitCriticalSection);
      break;
  }
  klog::CoreTrace(klog::kDebug, "Exit status %d\n", status);
  return status;
}

}  // namespace app
