// Exit statuses of the run-control layer. Other statuses are those of the
// command's own operation.
#pragma once

namespace app {

constexpr int kStatusSuccess = 0;
constexpr int kStatusHelp = 1;     // first pass: print the usage text
constexpr int kStatusVersion = 2;  // first pass: print the version banner
constexpr int kExitMutexFailure = 1;
constexpr int kExitConfigurationMissing = 5;
constexpr int kExitInvalidOptions = 7;
constexpr int kExitNoAdapter = 8;
constexpr int kExitOutOfMemory = 10;
constexpr int kStatusInvalidSelector = 16;  // second pass; ends the run with 7
constexpr int kStatusUnknownCommand = -1;

}  // namespace app
