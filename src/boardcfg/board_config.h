// Board configuration data files applied before the firmware update.
#pragma once

#include "inventory/hba_list.h"

namespace boardcfg {

constexpr int kStatusNoAdapterOfKind = 215;

int UpdatePEPBoardConfigFromFileToAllHBAs(const char* fileName, int flags);
int UpdateCNABoardConfigFromFileToAllHBAs(const char* fileName, int flags);
int UpdateFWPreloadTableToAllHBAs(const char* fileName, int flags);
int UpdateFCBoardConfigFromFileToAllHBAs(const char* fileName, int flags);

// /pbc: the PEP board configuration version of a KFxx port; other ports show nothing.
int DisplayPEPBrdCfgVersionFromAdapter(const inventory::AdapterEntry& entry);

}  // namespace boardcfg
