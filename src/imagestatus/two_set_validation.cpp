/*
 * Checks a two-set image's layout table header against the adapter and turns a validation result
 * into its console message. ValidateTwoSetIltHeader tests the signature, table version,
 * walkability and chip revision coverage in that order and returns the code of the first check
 * that fails. ReportValidationFailure prints one message for each result and returns it unchanged,
 * except a region-too-large result and any unlisted result, which both become
 * kValidationRegionSize.
 */
#include "imagestatus/two_set_validation.h"

#include "log/log.h"

namespace imagestatus {

int ValidateTwoSetIltHeader(std::span<const uint8_t> mbi, std::span<const uint16_t> sequence, uint16_t chipRevision) {
  // Each later check relies on the earlier ones having passed, so their order must stay as it is.
  if (!mbi::ILT_Header_CompareSignature(mbi)) return mbi::kIltBadSignature;
  if (!mbi::ILT_Header_IsTableVersionMatched(mbi)) return mbi::kIltBadTableVersion;
  if (!mbi::IsIltWalkable(mbi)) return mbi::kIltBadRegionTable;
  // Left to the walk, such a region would be skipped and the set switched to
  // without it.
  if (const auto region = mbi::FindRegionOnlyForOtherChipRevision(mbi, sequence, chipRevision)) {
    // The trace names the region only at debug level; the user's message for this result comes
    // from ReportValidationFailure.
    klog::CoreTrace(klog::kDebug, "ValidateTwoSetIltHeader: region 0x%x has no entry for chip revision 0x%x",
                    unsigned{*region}, unsigned{chipRevision});
    return mbi::kIltNoChipRevisionMatch;
  }
  return 0;
}

int ReportValidationFailure(int result, const inventory::AdapterEntry& entry, const AdapterIdentity& adapter,
                            const std::string& imagePath) {
  // Gathered once so every case formats the same values; the instance is kept both as unsigned
  // long for the %lu messages and as int for the %d ones.
  const unsigned long instance = entry.instance;
  const char* model = entry.model.c_str();
  const unsigned ssdid = adapter.ssdid;
  const unsigned ssvid = adapter.ssvid;
  const int instanceNumber = static_cast<int>(entry.instance);
  switch (result) {
    // Raw result 9 shares the no-card-type message: it prints the ssdid and ssvid and returns 9.
    case 9:
    case kValidationNoCardType:
      klog::ConsolePrint("Incorrect flash image for HBA instance %lu (%s)(ssdid=0x%x ssvid=0x%x)!", instance, model,
                         ssdid, ssvid);
      return result;
    // Three checksum results share one message that names neither the file nor the adapter.
    case 12:
    case 25:
    case 29:
      klog::ConsolePrint("%s", "Incorrect flash file, invalid checksum!");
      return result;
    case 22:
      klog::ConsolePrint("File %s does not have valid signature header!", imagePath.c_str());
      return result;
    case 23:
      klog::ConsolePrint("File %s does not have valid signature data!", imagePath.c_str());
      return result;
    case 27:
    case 30:
      klog::ConsolePrint("%s is not an acceptable flash FW file for this HBA (Instance %d - %s), wrong size!",
                         imagePath.c_str(), instanceNumber, model);
      return result;
    case 31:
      klog::ConsolePrint("%s is not an acceptable flash boot code file for this HBA (Instance %d - %s), wrong size!",
                         imagePath.c_str(), instanceNumber, model);
      return result;
    case 32:
      klog::ConsolePrint("%s is not an acceptable flash data file for this HBA (Instance %d - %s), wrong size!",
                         imagePath.c_str(), instanceNumber, model);
      return result;
    case mbi::kIltBadSignature:
      klog::ConsolePrint("File signature or layout does not match with current adapter (Instance=%d ssdid=0x%x ssvid=0x%x)!",
                         instanceNumber, ssdid, ssvid);
      return result;
    case mbi::kIltNoChipRevisionMatch:
      klog::ConsolePrint("%s", "Incorrect flash image (Adapter chip revision does not match with image chip revision)!");
      return result;
    case mbi::kIltBadTableVersion:
      klog::ConsolePrint("%s", "Incompatible flash image (Unknown flash layout table version)!");
      return result;
    case mbi::kIltBadRegionTable:
      klog::ConsolePrint("%s", "Invalid flash image (Wrong flash component)!");
      return result;
    case kValidationNotCombined:
      klog::ConsolePrint("Failed to modify multiboot image file '%s'!", imagePath.c_str());
      return result;
    case kValidationBadComponents:
      klog::ConsolePrint("Incorrect flash image file for HBA instance %lu (%s)(ssdid=0x%x ssvid=0x%x)!", instance,
                         model, ssdid, ssvid);
      return result;
    // Remapped, so callers see kValidationRegionSize instead of mbi::kRegionTooLarge.
    case mbi::kRegionTooLarge:
      klog::ConsolePrint("%s", "Incompatible flash image (Region size mismatched)!");
      return kValidationRegionSize;
    // Any unlisted result, 0 included, prints the incorrect-image message and returns
    // kValidationRegionSize, so an unexpected code still ends as a failure.
    default:
      klog::ConsolePrint("Incorrect flash image for HBA instance %lu (%s)(ssdid=0x%x ssvid=0x%x)!", instance, model,
                         ssdid, ssvid);
      return kValidationRegionSize;
  }
}

}  // namespace imagestatus
