// The preference file "agent.properties": key=value lines, one key with an effect.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

// Configuration path + "agent.properties".
extern std::string g_configurationFileName;

namespace inventory {

constexpr const char* kQuietModeKey = "node.agent.quiet.mode.enable";

// The value of `key` in `file` (rewound first); with no file, opens the
// preference file itself ("r+", so a read-only file counts as missing).
std::optional<std::string> PrefGetProperty(std::FILE* file, const std::string& key);

// Builds g_configurationFileName and applies the quiet-mode key to the silent
// flag: absent clears it, 0 and 1 set it, anything else leaves it; an
// unopenable file changes nothing.
void ReadPreferences();

// Start-up: reads the preference keys once more.
void CoreInitialize();

}  // namespace inventory
