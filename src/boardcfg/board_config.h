// Board configuration data files applied before the firmware update.
#pragma once

namespace boardcfg {

constexpr int kStatusNoAdapterOfKind = 215;

int UpdatePEPBoardConfigFromFileToAllHBAs(const char* fileName, int flags);
int UpdateCNABoardConfigFromFileToAllHBAs(const char* fileName, int flags);
int UpdateFWPreloadTableToAllHBAs(const char* fileName, int flags);
int UpdateFCBoardConfigFromFileToAllHBAs(const char* fileName, int flags);

}  // namespace boardcfg
