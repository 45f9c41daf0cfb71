/*
 * Decides from the SDM library's version text whether online firmware activation is available. The
 * text is split at dots into decimal fields, and any malformed field rejects the whole text. The
 * numeric fields are then compared with the version threshold, and the library-facing wrapper logs
 * the text and its verdict.
 */
#include "sdm/online_activation.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log/log.h"
#include "sdm/sdm_library.h"

namespace sdm {
namespace {

std::optional<uint32_t> DecimalField(std::string_view field) {
  uint32_t value = 0;
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, value);
  // Rejects trailing characters such as "12a" and values beyond 32 bits, which from_chars reports
  // as out of range.
  if (field.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

// Every field as a number; nothing when one is not a plain decimal number.
std::optional<std::vector<uint32_t>> VersionFields(std::string_view text) {
  std::vector<uint32_t> fields;
  for (;;) {
    const std::size_t dot = text.find('.');
    // With no dot left, substr(0, npos) takes the rest, so the last field goes through the same
    // check.
    const std::optional<uint32_t> field = DecimalField(text.substr(0, dot));
    if (!field) return std::nullopt;
    fields.push_back(*field);
    if (dot == std::string_view::npos) return fields;
    // "1..2" or a trailing "1." leaves an empty field, which fails the next check.
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

bool SupportsOnlineActivation(std::string_view versionText) {
  const std::optional<std::vector<uint32_t>> fields = VersionFields(versionText);
  if (!fields) return false;
  const std::vector<uint32_t>& v = *fields;
  // v always holds at least one field, so v[0] is present.
  if (v[0] >= 2) return true;
  if (v[0] != 1 || v.size() < 2) return false;
  if (v[1] > 28) return true;
  return v[1] == 28 && v.size() >= 4 && v[3] >= 122;
}

bool SdmSupportsOnlineActivation() {
  const std::string text = SdmGetVersionText();
  const bool supported = SupportsOnlineActivation(text);
  klog::CoreTrace(klog::kDebug, "CoreIsOnlineFlashUpdateSupportedSDMAPI: SDM library version '%s': %s", text.c_str(),
                  supported ? "online activation supported" : "no online activation");
  return supported;
}

}  // namespace sdm
