#pragma once

#include "runctl/run_control.h"
#include "oss/oss.h"

namespace app {

// Ctrl-C, SIGTERM, SIGHUP and the console's close, log-off and shut-down
// events: stop at the next safe point and wait for the shutdown (not handled,
// so the process then ends). Ctrl-Break: only noted (handled).
bool HandleConsoleEvent(StopControl& control, ConsoleEvent event);

bool ConsoleControlHandler(ConsoleEvent event);

}  // namespace app
