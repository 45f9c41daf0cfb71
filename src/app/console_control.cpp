#include "app/console_control.h"

#include "log/log.h"

namespace app {
namespace {

// Ends the session like Ctrl-C: stop at the next safe point, wait for the
// shutdown, and report the event as not handled so the process then ends.
bool StopAndWait(StopControl& control, const char* trace) {
  klog::CoreTrace(klog::kDebug, "%s", trace);
  control.RequestStop();
  control.WaitForShutdown();
  return false;
}

}  // namespace

bool HandleConsoleEvent(StopControl& control, ConsoleEvent event) {
  switch (event) {
    case ConsoleEvent::CtrlC: return StopAndWait(control, "CTRL-C triggered - Stopping...\n");
    case ConsoleEvent::Terminate: return StopAndWait(control, "SIGTERM triggered - Stopping...\n");
    case ConsoleEvent::HangUp: return StopAndWait(control, "SIGHUP triggered - Stopping...\n");
    case ConsoleEvent::Close: return StopAndWait(control, "CTRL-CLOSE triggered - Stopping...\n");
    case ConsoleEvent::LogOff: return StopAndWait(control, "CTRL-LOGOFF triggered - Stopping...\n");
    case ConsoleEvent::Shutdown: return StopAndWait(control, "CTRL-SHUTDOWN triggered - Stopping...\n");
    case ConsoleEvent::CtrlBreak:
      klog::CoreTrace(klog::kDebug, "CTRL-BREAK triggered - Stopping...\n");
      return true;
    case ConsoleEvent::Other:
      break;
  }
  return false;
}

bool ConsoleControlHandler(ConsoleEvent event) { return HandleConsoleEvent(RunStopControl(), event); }

}  // namespace app
