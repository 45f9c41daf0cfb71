// The demo host's converged network adapters (one board of each generation
// updated from a multi-boot image) and its KExx board for /fdt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace cvsdm {

// Appends the boards to `description`, their lines to the adapter subsystem
// list and (for the CNA boards) the flash control file, writes their images
// and factory flash into `dir`; `instance` is the next free instance and
// moves past the new ports.
void AddCnaDemoBoards(const std::filesystem::path& dir, nlohmann::json& description, std::string& adapters,
                      std::string& control, uint32_t& instance);

}  // namespace cvsdm
