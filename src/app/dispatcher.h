// Runs the one command of the run.
#pragma once

#include "app/run_options.h"

namespace app {

// A code outside 1..10 prints "Invalid/Unknown command line options!" and yields -1.
int DispatchCommand(const RunOptions& options);

// The default command and -f, -e, -g.
int RunUpdateAll(const RunOptions& options);

}  // namespace app
