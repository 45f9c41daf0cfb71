// Until the data file readers land, no adapter is of a kind they serve.
#include "boardcfg/board_config.h"

namespace boardcfg {

int UpdatePEPBoardConfigFromFileToAllHBAs(const char*, int) { return kStatusNoAdapterOfKind; }
int UpdateCNABoardConfigFromFileToAllHBAs(const char*, int) { return kStatusNoAdapterOfKind; }
int UpdateFWPreloadTableToAllHBAs(const char*, int) { return kStatusNoAdapterOfKind; }
int UpdateFCBoardConfigFromFileToAllHBAs(const char*, int) { return kStatusNoAdapterOfKind; }

}  // namespace boardcfg
