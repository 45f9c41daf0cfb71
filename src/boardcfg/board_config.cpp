// Until the data file readers land, no adapter is of a kind they serve.
#include "boardcfg/board_config.h"

#include "formats/chip_table.h"
#include "log/log.h"

namespace boardcfg {

int UpdatePEPBoardConfigFromFileToAllHBAs(const char*, int) { return kStatusNoAdapterOfKind; }
int UpdateCNABoardConfigFromFileToAllHBAs(const char*, int) { return kStatusNoAdapterOfKind; }
int UpdateFWPreloadTableToAllHBAs(const char*, int) { return kStatusNoAdapterOfKind; }
int UpdateFCBoardConfigFromFileToAllHBAs(const char*, int) { return kStatusNoAdapterOfKind; }

// Reading region 0xCF arrives with the board configuration files; until then
// a KFxx port reports that its version cannot be read.
int DisplayPEPBrdCfgVersionFromAdapter(const inventory::AdapterEntry& entry) {
  if (inventory::GetIspType(entry.deviceId) != inventory::kIspTypeKFxx) return 0;
  klog::ConsolePrint("Unable to read PEP board cfg version of HBA instance %d %s", static_cast<int>(entry.instance),
                     entry.model.c_str());
  return 1;
}

}  // namespace boardcfg
