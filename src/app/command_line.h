// The two-pass command-line parser.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/run_options.h"

namespace app {

// Consumes the modifier options and collects the rest. Returns 0 (go on),
// kStatusHelp, kStatusVersion, kExitInvalidOptions (too many positional
// arguments) or kExitOutOfMemory.
int ParseFirstPass(int argc, char** argv, RunOptions& options, std::vector<std::string>& positional);

// Picks the one command. Returns 0, kExitInvalidOptions or kStatusInvalidSelector.
int ParseSecondPass(const std::vector<std::string>& positional, RunOptions& options);

// "ALL", a WWPN in either form, or an instance number 0..64.
int ParseHbaSelector(const std::string& text, RunOptions& options);

// Eight hexadecimal pairs, hyphen-separated (23 characters) or not (16).
// On failure the bytes parsed so far are kept and the rest are zero.
bool ParseWwpnText(const std::string& text, std::array<uint8_t, 8>& wwpn);

}  // namespace app
