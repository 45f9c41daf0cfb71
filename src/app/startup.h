// Start-up and shutdown of the adapter inventory around the one command.
#pragma once

namespace app {

// Returns 0, or the status that ends the run (5: no adapters.properties).
int RunStartup();

// Closes every device and frees the lists, whatever the command returned.
void RunShutdown();

}  // namespace app
