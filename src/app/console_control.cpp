#include "app/console_control.h"

#include "log/log.h"

namespace app {

bool HandleConsoleEvent(StopControl& control, ConsoleEvent event) {
  switch (event) {
    case ConsoleEvent::CtrlC:
      klog::CoreTrace(klog::kDebug, "CTRL-C triggered - Stopping...\n");
      control.RequestStop();
      control.WaitForShutdown();
      return false;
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
