// The run options: what the command line asked for, held for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace app {

enum CommandCode : uint32_t {
  kCommandNone = 0,
  kCommandHelp = 1,
  kCommandVersion = 2,
  kCommandHostInformation = 3,
  kCommandHbaInformation = 4,
  kCommandNothing = 5,  // valid, set by no option
  kCommandUpdateAll = 6,
  kCommandMbiVersion = 7,
  kCommandUpdateFromImage = 8,
  kCommandPepBoardConfigVersion = 9,
  kCommandModifyFlashDescriptorTable = 10,
};

enum FlashMode : int32_t {
  kFlashModeStandard = 0,
  kFlashModeForceWrite = 1,
  kFlashModeForceRewrite = 2,
  kFlashModeForceDowngrade = 3,
};

enum SelectorKind : uint32_t {
  kSelectAllPorts = 0,
  kSelectInstance = 1,
  kSelectWwpn = 2,
};

enum FamilyFilter : uint32_t {
  kFamilyNone = 0,
  kFamilyNBxx = 1,
  kFamilyNCxx = 2,
  kFamilyNDxx = 3,
  kFamilyKCxx = 4,
  kFamilyKDxx = 5,
  kFamilyKFxxKGxx = 7,  // both families share the value; 6 is set by no option
  kFamilyKExx = 8,
};

constexpr int32_t kHighestSelectorInstance = 64;
constexpr std::size_t kMaxPositionalArguments = 127;

struct RunOptions {
  uint32_t commandCode = kCommandNone;
  uint32_t selectorKind = kSelectAllPorts;
  int32_t selectorInstance = 0;
  std::array<uint8_t, 8> selectorWwpn{};
  std::string imagePath;
  uint32_t familyFilter = kFamilyNone;
  bool allPorts = false;
  bool force = false;
  std::string selectorErrorText;
};

extern RunOptions g_runOptions;

}  // namespace app

// Update policy mode of the update-all command.
extern int32_t g_iFlashMode;
