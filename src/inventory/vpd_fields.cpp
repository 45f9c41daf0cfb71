/*
 * Reads one keyword field from a port's VPD through the library's SDGetVpd entry point. The VPD
 * buffer is sized by the adapter's ISP type and then searched with FindVpdField. The optional
 * overload wraps the status form and gives nothing for any result other than kVpdFieldFound.
 */
#include "inventory/vpd_fields.h"

#include <vector>

#include "formats/chip_table.h"
#include "log/log.h"
#include "sdm/sdm_library.h"

namespace mbi {
namespace {

// Adapters from this ispType on hold 1024 bytes of VPD, older ones 512.
constexpr int kFirstLargeVpdIspType = 16;

}  // namespace

int RetrieveSpecificVPDField(const inventory::HBADeviceRecord& port, const char keyword[2], std::string& value,
                             std::size_t maxLength) {
  if (keyword == nullptr) return kVpdKeywordNotFound;
  const sdm::EntryPoints& api = sdm::Api();
  // Without a loaded SDGetVpd entry point no read is attempted, and the field is reported as not
  // found.
  if (api.SDGetVpd == nullptr) return kVpdKeywordNotFound;
  const bool large = inventory::GetIspType(port.DeviceId()) >= kFirstLargeVpdIspType;
  std::vector<uint8_t> vpd(large ? sdm::kVpdSizeLarge : sdm::kVpdSizeSmall, 0);
  // length goes in as the buffer capacity; its value after the call is not used, and the whole
  // buffer is searched.
  uint32_t length = static_cast<uint32_t>(vpd.size());
  const sdm::Status status = api.SDGetVpd(port.sdmHandle, 0, vpd.data(), &length);
  if (status != sdm::kStatusSuccess) {
    klog::CoreTrace(klog::kDebug, "Error: Unable to read VPD data of HBA %d (0x%x %s)!",
                    static_cast<int>(port.instance), status, sdm::ErrorText(status).c_str());
    return kVpdKeywordNotFound;
  }
  return FindVpdField(vpd, keyword, maxLength, value);
}

std::optional<std::string> RetrieveSpecificVPDField(const inventory::HBADeviceRecord& port, const char keyword[2],
                                                    std::size_t maxLength) {
  std::string value;
  if (RetrieveSpecificVPDField(port, keyword, value, maxLength) != kVpdFieldFound) return std::nullopt;
  return value;
}

}  // namespace mbi
