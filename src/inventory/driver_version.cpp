/*
 * Reads the driver version text from a port's stored driver property and tests that text for one
 * inbox driver family. Version strings are cut into fields with SplitVersionFields, and the test
 * then checks the leading characters of those fields.
 */
#include "inventory/driver_version.h"

#include <algorithm>

#include "formats/text.h"

namespace inventory {

std::string DriverVersionOf(const AdapterEntry& entry) {
  const HBADeviceRecord* port = FindHbaOf(entry);
  if (port == nullptr) return {};
  auto field = sdm::Field<sdm::driver::kVersionText, sdm::driver::kVersionTextSize>(port->driverProperty);
  // The text runs to the first zero byte, or fills the whole field when there is none.
  return std::string(field.begin(), std::find(field.begin(), field.end(), uint8_t{0}));
}

// For example, "9..1" gives "9", "" and "1", and an empty text gives one empty field, so the
// result is never empty.
std::vector<std::string> SplitVersionFields(std::string_view text, std::string_view separators) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : text) {
    if (separators.find(c) != std::string_view::npos) {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  return fields;
}

bool IsWindowsServer2008InboxDriver(std::string_view driverVersion) {
  // The two exact strings are compared without regard to case. All other text goes through the
  // field test, which compares single characters at the start of each field.
  if (EqualIgnoringCase(driverVersion, "9.1.4.5") || EqualIgnoringCase(driverVersion, "9.1.4.6")) return true;
  std::vector<std::string> fields = SplitVersionFields(driverVersion, "., ");
  return fields.size() >= 4 && fields[0].rfind('9', 0) == 0 && fields[1].rfind('1', 0) == 0 &&
         fields[2].rfind('4', 0) == 0 && fields[3].size() >= 2 && (fields[3][0] == '5' || fields[3][0] == '6');
}

}  // namespace inventory
