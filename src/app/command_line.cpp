/*
 * Parses the command line in two passes. ParseFirstPass reads every argument, acts on modifier
 * options wherever they appear, and collects the rest, in order, as positional arguments.
 * ParseSecondPass then takes the first positional as the command and checks its operand count.
 * Results go into RunOptions, except the update flash mode, which goes into g_iFlashMode.
 * ParseHbaSelector and ParseWwpnText turn a selector operand into the selector fields.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "app/exit_status.h"
#include "log/log.h"

app::RunOptions app::g_runOptions;
// Stays standard unless the second pass picks an update command with another mode.
int32_t g_iFlashMode = app::kFlashModeStandard;

namespace app {
namespace {

// An empty pattern never matches. Characters go through unsigned char before tolower, so bytes
// above 0x7F are valid input to it.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  std::size_t length = std::char_traits<char>::length(b);
  if (a.size() != length || length == 0) return false;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

enum class OptionEffect { Help, Version, Silent, Debug, Trace, AllPorts, Family, Force };

// familyFilter is read only for Family entries and is 0 in all others.
struct ModifierOption {
  const char* spelling;
  OptionEffect effect;
  uint32_t familyFilter;
};

// Tried in this order for every argument.
constexpr ModifierOption kModifierOptions[] = {
    {"-h", OptionEffect::Help, 0},           {"-?", OptionEffect::Help, 0},
    {"/h", OptionEffect::Help, 0},           {"/?", OptionEffect::Help, 0},
    {"-v", OptionEffect::Version, 0},        {"/v", OptionEffect::Version, 0},
    {"-s", OptionEffect::Silent, 0},         {"/s", OptionEffect::Silent, 0},
    {"-debug", OptionEffect::Debug, 0},      {"/debug", OptionEffect::Debug, 0},
    {"-trace", OptionEffect::Trace, 0},      {"/trace", OptionEffect::Trace, 0},
    {"-all", OptionEffect::AllPorts, 0},     {"/all", OptionEffect::AllPorts, 0},
    {"--ports", OptionEffect::AllPorts, 0},  {"/ports", OptionEffect::AllPorts, 0},
    {"--KCxx", OptionEffect::Family, kFamilyKCxx}, {"/KCxx", OptionEffect::Family, kFamilyKCxx},
    {"--KDxx", OptionEffect::Family, kFamilyKDxx}, {"/KDxx", OptionEffect::Family, kFamilyKDxx},
    {"--NBxx", OptionEffect::Family, kFamilyNBxx}, {"/NBxx", OptionEffect::Family, kFamilyNBxx},
    {"--NCxx", OptionEffect::Family, kFamilyNCxx}, {"/NCxx", OptionEffect::Family, kFamilyNCxx},
    {"--NDxx", OptionEffect::Family, kFamilyNDxx}, {"/NDxx", OptionEffect::Family, kFamilyNDxx},
    {"--KExx", OptionEffect::Family, kFamilyKExx}, {"/KExx", OptionEffect::Family, kFamilyKExx},
    {"--KFxx", OptionEffect::Family, kFamilyKFxxKGxx}, {"/KFxx", OptionEffect::Family, kFamilyKFxxKGxx},
    {"--KGxx", OptionEffect::Family, kFamilyKFxxKGxx}, {"/KGxx", OptionEffect::Family, kFamilyKFxxKGxx},
    {"--force", OptionEffect::Force, 0},     {"/force", OptionEffect::Force, 0},
};

// The first entry in table order wins; matching ignores case, so "-H" and "/DEBUG" are options
// too.
const ModifierOption* FindModifierOption(const std::string& argument) {
  for (const ModifierOption& option : kModifierOptions) {
    if (EqualsIgnoringCase(argument, option.spelling)) return &option;
  }
  return nullptr;
}

// flashMode is used only by rows whose command is kCommandUpdateAll.
struct CommandOption {
  const char* dashSpelling;
  const char* slashSpelling;
  uint32_t commandCode;
  int32_t flashMode;
};

// Commands with no operands; /b and /fdt take operands and are handled apart.
constexpr CommandOption kPlainCommands[] = {
    {"-f", "/f", kCommandUpdateAll, kFlashModeForceWrite},
    {"-e", "/e", kCommandUpdateAll, kFlashModeForceRewrite},
    {"-g", "/g", kCommandUpdateAll, kFlashModeForceDowngrade},
    {"-l", "/l", kCommandHostInformation, kFlashModeStandard},
    {"-i", "/i", kCommandHbaInformation, kFlashModeStandard},
    {"-q", "/q", kCommandMbiVersion, kFlashModeStandard},
    {"-pbc", "/pbc", kCommandPepBoardConfigVersion, kFlashModeStandard},
};

bool IsCommand(const std::string& argument, const char* dashSpelling, const char* slashSpelling) {
  return EqualsIgnoringCase(argument, dashSpelling) || EqualsIgnoringCase(argument, slashSpelling);
}

// The failure is logged at debug level only.
int InvalidOptions() {
  klog::AppLog(klog::kDebug, "Invalid/Unknown command line options!");
  return kExitInvalidOptions;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string WwpnHyphenText(const std::array<uint8_t, 8>& w) {
  return klog::FormatCut(klog::kMessageMax, "%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X", w[0], w[1], w[2], w[3],
                         w[4], w[5], w[6], w[7]);
}

}  // namespace

// argv[0] is skipped, and null or empty arguments are ignored. Help and Version return at once, so
// arguments after them go unread, while modifiers before them have already taken effect. A
// positional argument beyond kMaxPositionalArguments fails with kExitInvalidOptions, and an
// allocation failure returns kExitOutOfMemory.
int ParseFirstPass(int argc, char** argv, RunOptions& options, std::vector<std::string>& positional) {
  bool traceFileFailed = false;
  try {
    for (int index = 1; index < argc; ++index) {
      std::string argument = argv[index] != nullptr ? argv[index] : "";
      if (argument.empty()) continue;
      const ModifierOption* option = FindModifierOption(argument);
      if (option == nullptr) {
        if (positional.size() >= kMaxPositionalArguments) return kExitInvalidOptions;
        positional.push_back(argument);
        continue;
      }
      switch (option->effect) {
        case OptionEffect::Help:
          options.commandCode = kCommandHelp;
          return kStatusHelp;
        case OptionEffect::Version:
          options.commandCode = kCommandVersion;
          return kStatusVersion;
        case OptionEffect::Silent:
          klog::SetSilent(true);
          break;
        case OptionEffect::Debug:
          klog::SetDebug(true);
          break;
        case OptionEffect::Trace:
          // Trace turns on debug logging even when its file cannot be opened.
          klog::SetDebug(true);
          if (!klog::OpenTraceFile(klog::kTraceFileName)) traceFileFailed = true;
          break;
        case OptionEffect::AllPorts:
          options.allPorts = true;
          break;
        case OptionEffect::Family:
          options.familyFilter = option->familyFilter;
          break;
        case OptionEffect::Force:
          options.force = true;
          break;
      }
    }
  } catch (const std::bad_alloc&) {
    return kExitOutOfMemory;
  }
  // A trace file that failed to open does not stop parsing; the result becomes kStatusHelp once
  // every argument has been read.
  return traceFileFailed ? kStatusHelp : kStatusSuccess;
}

int ParseSecondPass(const std::vector<std::string>& positional, RunOptions& options) {
  // With no command at all, every port is updated in standard mode.
  if (positional.empty()) {
    options.commandCode = kCommandUpdateAll;
    g_iFlashMode = kFlashModeStandard;
    return kStatusSuccess;
  }
  const std::string& command = positional.front();
  for (const CommandOption& plain : kPlainCommands) {
    if (!IsCommand(command, plain.dashSpelling, plain.slashSpelling)) continue;
    // For a command other than update, the code is recorded even when the operand check below then
    // fails.
    if (plain.commandCode != kCommandUpdateAll) options.commandCode = plain.commandCode;
    if (positional.size() != 1) return InvalidOptions();
    options.commandCode = plain.commandCode;
    // Only update rows change the flash mode; "/e", for example, sets kFlashModeForceRewrite.
    if (plain.commandCode == kCommandUpdateAll) g_iFlashMode = plain.flashMode;
    return kStatusSuccess;
  }
  if (IsCommand(command, "-b", "/b")) {
    // Exactly a selector and an image path must follow, as in "-b 3 image.bin".
    if (positional.size() != 3) return InvalidOptions();
    if (ParseHbaSelector(positional[1], options) != kStatusSuccess) {
      klog::AppLog(klog::kError, "%s", options.selectorErrorText.c_str());
      return kStatusInvalidSelector;
    }
    options.imagePath = positional[2];
    options.commandCode = kCommandUpdateFromImage;
    return kStatusSuccess;
  }
  // The image path is optional here. The command code is set before the selector is parsed, so it
  // stays set when the selector is rejected.
  if (IsCommand(command, "-fdt", "/fdt")) {
    if (positional.size() < 2) return InvalidOptions();
    options.commandCode = kCommandModifyFlashDescriptorTable;
    if (positional.size() > 2) options.imagePath = positional[2];
    if (ParseHbaSelector(positional[1], options) != kStatusSuccess) {
      klog::AppLog(klog::kError, "%s", options.selectorErrorText.c_str());
      return kStatusInvalidSelector;
    }
    return kStatusSuccess;
  }
  return InvalidOptions();
}

// "ALL" matches in any case. Any text of 16 or 23 characters is taken as a WWPN, never as an
// instance number.
int ParseHbaSelector(const std::string& text, RunOptions& options) {
  if (EqualsIgnoringCase(text, "ALL")) {
    options.selectorKind = kSelectAllPorts;
    return kStatusSuccess;
  }
  if (text.size() == 16 || text.size() == 23) {
    std::array<uint8_t, 8> wwpn{};
    if (!ParseWwpnText(text, wwpn)) {
      options.selectorErrorText =
          klog::FormatCut(klog::kMessageMax, "Invalid HBA WWN %s!", WwpnHyphenText(wwpn).c_str());
      return kStatusInvalidSelector;
    }
    options.selectorKind = kSelectWwpn;
    options.selectorWwpn = wwpn;
    klog::AppLog(klog::kDebug, "WWN=%s", WwpnHyphenText(wwpn).c_str());
    return kStatusSuccess;
  }
  bool allDigits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Leading zeros aside, more than two digits cannot lie in 0..64.
  std::size_t firstSignificant = std::min(text.find_first_not_of('0'), text.size());
  // Leading zeros are ignored: "007" selects 7. "123" is rejected for its length, and "65" is
  // rejected if it exceeds kHighestSelectorInstance.
  if (allDigits && text.size() - firstSignificant <= 2) {
    // Text of only zeros, such as "000", is instance 0 without calling stoi.
    int32_t instance = text.size() == firstSignificant ? 0 : std::stoi(text.substr(firstSignificant));
    if (instance <= kHighestSelectorInstance) {
      options.selectorKind = kSelectInstance;
      options.selectorInstance = instance;
      return kStatusSuccess;
    }
  }
  options.selectorErrorText = klog::FormatCut(klog::kMessageMax, "HBA number must be from 0 to %d!",
                                              kHighestSelectorInstance);
  return kStatusInvalidSelector;
}

// Accepts 16 hex digits, or 8 hex pairs joined by hyphens. wwpn is zeroed first and filled one
// byte at a time, so a failure leaves the bytes already decoded followed by zeros.
bool ParseWwpnText(const std::string& text, std::array<uint8_t, 8>& wwpn) {
  wwpn.fill(0);
  const bool hyphenated = text.size() == 23;
  if (!hyphenated && text.size() != 16) return false;
  if (hyphenated) {
    // Checks the hyphens at indices 2, 5, ..., 20, the character after each pair.
    for (std::size_t position = 3; position <= 21; position += 3) {
      if (text[position - 1] != '-') {
        klog::CoreTrace(klog::kDebug, "%s character position %d is not a hyphen!", text.c_str(),
                        static_cast<int>(position));
        return false;
      }
    }
  }
  // Byte n starts at index 3n in the hyphenated form and 2n in the plain one.
  const std::size_t stride = hyphenated ? 3 : 2;
  for (std::size_t byte = 0; byte < wwpn.size(); ++byte) {
    int high = HexDigitValue(text[byte * stride]);
    int low = HexDigitValue(text[byte * stride + 1]);
    if (high < 0 || low < 0) {
      klog::CoreTrace(klog::kDebug, hyphenated ? "%s is not in valid hex format." : " %s is not in valid hex format.",
                      text.c_str());
      return false;
    }
    // A pair such as "B5" gives 11*16+5 = 181, that is 0xB5.
    wwpn[byte] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

}  // namespace app
