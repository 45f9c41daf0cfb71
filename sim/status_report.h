// `cvsdm-sim status`: what a board's flash says about its image sets, memo
// blocks and VPD versions, read with the program's own format code.
#pragma once

#include <optional>
#include <string>

#include "simulator.h"

namespace cvsdm {

// One block of lines per board (only `board` when given); nothing when the
// host has no board of that name.
std::optional<std::string> StatusReport(Simulator& sim, const std::optional<std::string>& board);

}  // namespace cvsdm
