#pragma once

namespace app {

// Program entry: parses, runs the one command and returns the exit status.
int KelvaraMain(int argc, char** argv);

// What follows a successful parse: host information, start-up, the command,
// shutdown. `createMutex` makes the process mutex.
int RunParsedCommand(const char* programPath, int (*createMutex)());

}  // namespace app
