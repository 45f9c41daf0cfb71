// Whether the SDM library can activate new firmware online, from its version
// text. The KFxx update takes its secured online flow only with such a
// library (CoreIsOnlineFlashUpdateSupportedSDMAPI).
#pragma once

#include <string_view>

namespace sdm {

// The version text is fields separated by "."; it qualifies with a first
// field of 2 or more, or 1 with a second above 28, or 1, 28 with a fourth of
// 122 or more. A text whose fields are not all decimal numbers (an empty
// text, an empty field, letters, a number beyond 32 bits) does not.
bool SupportsOnlineActivation(std::string_view versionText);

// The rule over the loaded library's SDGetVersion text; false when no library
// is loaded or it answers no version.
bool SdmSupportsOnlineActivation();

}  // namespace sdm
