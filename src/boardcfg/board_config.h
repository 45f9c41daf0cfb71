// Board configuration data files applied to the adapters before the firmware
// update: the PEP board configuration (region 0xCF), the Nessa board
// configuration (0x71), the firmware preload table (0x13) and the FC board
// configuration (0xBA); and the PEP board configuration version of /pbc.
//
// The payload of a port lies in the configuration directory, in a folder
// named after the port's subsystem ids ("x%04Xx%04X", vendor first).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "inventory/hba_list.h"

namespace boardcfg {

// Statuses of the operations here.
inline constexpr int kStatusNoAdapterOfKind = 215;
inline constexpr int kStatusAdapterNewer = 213;
inline constexpr int kStatusSameVersion = 214;
inline constexpr int kStatusSomePortNotUpdated = 211;
inline constexpr int kStatusPreloadNotAllDone = 350;
inline constexpr int kStatusFcWriteFailed = 360;
inline constexpr int kStatusNessaWriteFailed = 1801;
inline constexpr int kStatusWrongNessaBoard = 5;
inline constexpr int kStatusUnsupportedPort = 121;
inline constexpr int kStatusNotInSubsystemList = 7;
inline constexpr int kStatusVirtualPort = 286;
inline constexpr int kStatusInboxDriver = 120;
inline constexpr int kStatusNoAdapter = 8;
inline constexpr int kStatusWrittenRebootNeeded = 201;

// What the command line asked for that the board configuration steps obey.
struct RunFlags {
  bool force = false;     // --force: no version comparison
  bool allPorts = false;  // -all / --ports
};

// The all-ports operations of the update-all command. `fileName` is the
// payload's name (the firmware preload table takes each port's own);
// `kind` is the caller's tag of the step, traced only.
int UpdatePEPBoardConfigFromFileToAllHBAs(const char* fileName, int kind, const RunFlags& flags);
int UpdateCNABoardConfigFromFileToAllHBAs(const char* fileName, int kind, const RunFlags& flags);
int UpdateFWPreloadTableToAllHBAs(const char* fileName, int kind, const RunFlags& flags);
int UpdateFCBoardConfigFromFileToAllHBAs(const char* fileName, int kind, const RunFlags& flags);

// One port.
int UpdateAdapterPEPBoardConfigFromFile(const inventory::AdapterEntry* entry, const std::string& path,
                                        const RunFlags& flags);
int UpdatePEPBrdCfgFromDatFile(const inventory::AdapterEntry& entry, const std::string& path);
// The same for one port chosen by a caller: 211 when it is not a KFxx port.
int CMFGUpdatePEPBoardConfigFromFileToHBAPort(const inventory::AdapterEntry& entry, const std::string& path, int kind);
int ComparePEPBoardConfigVersion(const inventory::AdapterEntry& entry, const std::string& path);
int UpdateNessaAdapterBrdCfgFromDatFile(const inventory::AdapterEntry& entry, const std::string& path);
int UpdateAdapterFirmwareTableFromFile(const inventory::AdapterEntry* entry, const std::string& path);
int UpdateAdapterFCBoardConfigFromFile(const inventory::AdapterEntry* entry, const std::string& path,
                                       const RunFlags& flags);
int UpdateFCBoardCfgFromDatFile(const inventory::AdapterEntry& entry, const std::string& path);
int CompareFCBoardConfigVersion(const inventory::AdapterEntry& entry, const std::string& path);

// The file's text applied to a copy of a region's bytes: what would be
// written. 0, or the status of the refusal (the region is then unchanged).
int updatePEPBoardConfigBuffer(const inventory::AdapterEntry& entry, const std::string& path,
                               std::span<uint8_t> region);

// 1 and the path when the port's payload folder holds `fileName`, else 0.
int FindMatchingPayloadFile(const char* fileName, std::string& path, uint16_t ssdid, uint16_t ssvid);

// /pbc: the PEP board configuration version of a KFxx port; other ports show nothing.
int DisplayPEPBrdCfgVersionFromAdapter(const inventory::AdapterEntry& entry);

}  // namespace boardcfg
