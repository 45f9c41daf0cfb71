// The two parser passes: which command and options a command line yields.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "app/exit_status.h"
#include "log/log.h"

namespace {

using namespace app;

// Holds the status of the last pass that ran, plus the options and positional arguments that the
// passes filled in.
struct Parsed {
  int status = 0;
  RunOptions options;
  std::vector<std::string> positional;
};

// Prepends "kelvara" as argv[0]. The argv pointers point into args, which lives until both passes
// have returned. g_iFlashMode is set to -9 first, so a case can tell whether the parse touched it.
// The second pass runs only when the first pass returns 0.
Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kelvara");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  Parsed parsed;
  g_iFlashMode = -9;
  parsed.status = ParseFirstPass(static_cast<int>(argv.size()), argv.data(), parsed.options, parsed.positional);
  if (parsed.status == 0) parsed.status = ParseSecondPass(parsed.positional, parsed.options);
  return parsed;
}

// The log output state is reset before and after each test, so a silent or debug switch parsed in
// one test does not carry into the next.
class Parser : public ::testing::Test {
 protected:
  void SetUp() override { klog::ResetOutputState(); }
  void TearDown() override { klog::ResetOutputState(); }
};

struct CommandCase {
  std::vector<std::string> args;
  int status;
  uint32_t command;
  int32_t flashMode;  // -9: left alone
};

// No arguments select update-all with flash mode 0, while -f, /E and -g select modes 1 to 3. A
// non-zero status can still leave a command code set, as with "/l extra" or "/fdt 65". Only an
// update-all option leaves the flash mode changed from -9.
TEST_F(Parser, CommandTable) {
  const CommandCase cases[] = {
      {{}, 0, kCommandUpdateAll, 0},
      {{"-f"}, 0, kCommandUpdateAll, 1},
      {{"/E"}, 0, kCommandUpdateAll, 2},
      {{"-g"}, 0, kCommandUpdateAll, 3},
      {{"/l"}, 0, kCommandHostInformation, -9},
      {{"-I"}, 0, kCommandHbaInformation, -9},
      {{"/q"}, 0, kCommandMbiVersion, -9},
      {{"/PBC"}, 0, kCommandPepBoardConfigVersion, -9},
      {{"/b", "3", "image.bin"}, 0, kCommandUpdateFromImage, -9},
      {{"/fdt", "ALL"}, 0, kCommandModifyFlashDescriptorTable, -9},
      {{"/fdt", "all", "path", "extra"}, 0, kCommandModifyFlashDescriptorTable, -9},
      {{"/h"}, kStatusHelp, kCommandHelp, -9},
      {{"-f", "-?"}, kStatusHelp, kCommandHelp, -9},
      {{"/v", "/h"}, kStatusVersion, kCommandVersion, -9},
      {{"-f", "extra"}, kExitInvalidOptions, kCommandNone, -9},
      {{"/l", "extra"}, kExitInvalidOptions, kCommandHostInformation, -9},  // code set, run stops
      {{"/pbc", "x"}, kExitInvalidOptions, kCommandPepBoardConfigVersion, -9},
      {{"/fdt"}, kExitInvalidOptions, kCommandNone, -9},
      {{"/fdt", "65"}, kStatusInvalidSelector, kCommandModifyFlashDescriptorTable, -9},
      {{"/b", "65", "image.bin"}, kStatusInvalidSelector, kCommandNone, -9},
      {{"-ff"}, kExitInvalidOptions, kCommandNone, -9},
      {{"", "-f", ""}, 0, kCommandUpdateAll, 1},  // empty arguments match nothing and are dropped
  };
  // The label names the first argument and the argument count, so {"/b", "3", "image.bin"} gives
  // "/b x3".
  for (const CommandCase& c : cases) {
    std::string label = c.args.empty() ? "(none)" : c.args.front() + " x" + std::to_string(c.args.size());
    Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.status, c.status) << label;
    EXPECT_EQ(parsed.options.commandCode, c.command) << label;
    EXPECT_EQ(g_iFlashMode, c.flashMode) << label;
  }
}

TEST_F(Parser, ModifiersAreConsumedAnywhereAndTheLastFamilyWins) {
  // The family, force and all-ports options are taken out wherever they appear, and the later
  // family option /kdxx replaces /KCxx. Only the command and its arguments stay positional, in
  // their order.
  Parsed parsed = Parse({"/KCxx", "/B", "3", "--FORCE", "image.bin", "/kdxx", "-ALL"});
  EXPECT_EQ(parsed.status, 0);
  EXPECT_EQ(parsed.options.commandCode, kCommandUpdateFromImage);
  EXPECT_EQ(parsed.options.selectorKind, kSelectInstance);
  EXPECT_EQ(parsed.options.selectorInstance, 3);
  EXPECT_EQ(parsed.options.imagePath, "image.bin");
  EXPECT_EQ(parsed.options.familyFilter, kFamilyKDxx);
  EXPECT_TRUE(parsed.options.allPorts);
  EXPECT_TRUE(parsed.options.force);
  EXPECT_EQ(parsed.positional, (std::vector<std::string>{"/B", "3", "image.bin"}));
}

// KFxx and KGxx both map to 7. The cases show that "-", "--" and "/" prefixes and any letter case
// are accepted.
TEST_F(Parser, FamilyOptionValues) {
  const std::pair<const char*, uint32_t> families[] = {
      {"--KCxx", 4}, {"/KDxx", 5}, {"--NBxx", 1}, {"/NCxx", 2}, {"--NDxx", 3},
      {"/KExx", 8},  {"--KFxx", 7}, {"/KGxx", 7}, {"--kgxx", 7}};
  for (const auto& [option, value] : families) {
    EXPECT_EQ(Parse({"-l", option}).options.familyFilter, value) << option;
  }
}

// The silent switch works before or after the command and in either letter case. The state is
// reset each time because IsSilent reports a state that outlives one parse.
TEST_F(Parser, SilentAndDebugSwitches) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-s", "-f"}, {"-f", "/S"}}) {
    klog::ResetOutputState();
    Parsed parsed = Parse(args);
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(g_iFlashMode, 1);
    EXPECT_TRUE(klog::IsSilent());
  }
  klog::ResetOutputState();
  Parse({"/DEBUG", "/l"});
  EXPECT_TRUE(klog::IsDebug());
}

// 128 positional arguments after argv[0] are refused. The 127-argument check calls the first pass
// directly, so it sees the kept positional count without the second pass judging them.
TEST_F(Parser, PositionalLimitIsChecked) {
  EXPECT_EQ(Parse(std::vector<std::string>(128, "x")).status, kExitInvalidOptions);
  Parsed parsed;
  std::vector<std::string> args(127, "x");
  args.insert(args.begin(), "kelvara");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  EXPECT_EQ(ParseFirstPass(static_cast<int>(argv.size()), argv.data(), parsed.options, parsed.positional), 0);
  EXPECT_EQ(parsed.positional.size(), 127u);
}

struct SelectorCase {
  std::string text;
  int status;
  uint32_t kind;
  int32_t instance;
  std::array<uint8_t, 8> wwpn;
  std::string errorText;
};

// A failing selector returns 16 and leaves the kind at all-ports. Numbers run from 0 to 64, with
// leading zeros allowed, and a sign or an overflowing value fails. A WWPN is either eight
// dash-separated hex pairs or 16 hex digits. The error text shows the bytes parsed so far, so a
// bad last digit shows 00 for that byte, while a wrong separator or a wrong first character shows
// all zeros.
TEST_F(Parser, HbaSelectors) {
  const std::array<uint8_t, 8> wwpn{0x20, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const std::array<uint8_t, 8> none{};
  const SelectorCase cases[] = {
      {"ALL", 0, kSelectAllPorts, 0, none, ""},
      {"aLl", 0, kSelectAllPorts, 0, none, ""},
      {"0", 0, kSelectInstance, 0, none, ""},
      {"64", 0, kSelectInstance, 64, none, ""},
      {"0064", 0, kSelectInstance, 64, none, ""},
      {"65", 16, kSelectAllPorts, 0, none, "HBA number must be from 0 to 64!"},
      {"99999999999999999999", 16, kSelectAllPorts, 0, none, "HBA number must be from 0 to 64!"},
      {"+3", 16, kSelectAllPorts, 0, none, "HBA number must be from 0 to 64!"},
      {"20-00-00-11-22-33-44-55", 0, kSelectWwpn, 0, wwpn, ""},
      {"2000001122334455", 0, kSelectWwpn, 0, wwpn, ""},
      {"20-00-00-11-22-33-44-5g", 16, kSelectAllPorts, 0, none,
       "Invalid HBA WWN 20-00-00-11-22-33-44-00!"},
      {"20:00:00:11:22:33:44:55", 16, kSelectAllPorts, 0, none,
       "Invalid HBA WWN 00-00-00-00-00-00-00-00!"},
      {"x000001122334455", 16, kSelectAllPorts, 0, none, "Invalid HBA WWN 00-00-00-00-00-00-00-00!"},
      {"abcdefABCDEF0123", 0, kSelectWwpn, 0, {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0x01, 0x23}, ""},
  };
  // A fresh RunOptions is used for each case, so the fields a failed parse leaves alone show their
  // defaults.
  for (const SelectorCase& c : cases) {
    RunOptions options;
    EXPECT_EQ(ParseHbaSelector(c.text, options), c.status) << c.text;
    EXPECT_EQ(options.selectorKind, c.kind) << c.text;
    EXPECT_EQ(options.selectorInstance, c.instance) << c.text;
    EXPECT_EQ(options.selectorWwpn, c.wwpn) << c.text;
    EXPECT_EQ(options.selectorErrorText, c.errorText) << c.text;
  }
}

}  // namespace
