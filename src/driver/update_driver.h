// The update-all driver and the image-file updates of /b: which port of a
// card is updated, through which port, by which procedure, and the summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "inventory/driver_version.h"
#include "inventory/hba_list.h"

namespace update {

// Statuses the driver gives or tests.
constexpr int kStatusNotNeeded = 2;
constexpr int kStatusWrittenRebootNeeded = 201;
constexpr int kStatusNoAdapter = 8;
constexpr int kStatusSelectedPortRefused = 19;
constexpr int kStatusLockdownOn = 24;
constexpr int kStatusNoPortAccepted = 34;
constexpr int kStatusInboxDriver = 120;
constexpr int kStatusVirtualPort = 286;
constexpr int kStatusLibraryFailure = 6;  // the library failed to report the port (open, properties, NVRAM ids)
constexpr int kStatusInterrupted = 3;     // never success; the process then ends as interrupted

// Routes of doISPCheckForOptionROM.
enum UpdateRoute : int {
  kRouteOptionRomRegions = 1,
  kRouteStdBiosD002 = 2,
  kRouteStdBiosD008 = 3,
  kRouteStdBiosD001 = 4,
  kRouteRefusedQuietly = 5,
  kRouteNoProcedure = 6,
  kRouteNotInSubsystemList = 7,
  kRouteOptionRomRegionsByOption = 8,
  kRouteNbxxCna = 9,
  kRouteOrinCna = 10,
  kRouteNessaCna = 11,
  kRouteNotSupported = 12,
  kRouteKfxx = 13,
  kRouteKgxx = 14,
};

// The last step of the update-all command, under policy mode `flashMode`.
int updateOptionROMAllHBAs(int32_t flashMode, bool allPorts);

int updateOptionROMSingleHBA(const inventory::AdapterEntry& entry, const std::string& imageFile, bool allPorts);

// The port through which the card of `entry` is updated.
const inventory::AdapterEntry& FindSDMDeviceToUpdateFlash(const inventory::AdapterEntry& entry);

int doISPCheckForOptionROM(const inventory::AdapterEntry* entry);

// /b for one port: `entry` is null when the selected port has no adapter entry.
int DoFlashUpdateAdapterPortFromFile(const inventory::AdapterEntry* entry, const std::string& imagePath,
                                     int fromImage, uint32_t familyFilter, bool allPorts, int reserved1,
                                     int reserved2);

int DoFlashUpdateAllAdaptersFromFile(const std::string& imagePath, int fromImage, uint32_t familyFilter,
                                     bool allPorts);

// The line of an update walk that a stop request ended early, in place of the
// summary; returns kStatusInterrupted.
int ReportInterrupted(int updated);

// 0 when discovery read the port of `instance` whole; else an Error line
// naming the library call that failed, and kStatusLibraryFailure.
int RefuseFailedDiscovery(uint32_t instance);

// The inbox driver of Windows Server 2008 ("9.1.4.5", "9.1.4.6" and the like).
using inventory::IsWindowsServer2008InboxDriver;

bool isImprovedInboxPhase2DriverVersion(std::string_view driverVersion, bool olderPhase);

// Whether family filter `filter` of /b accepts a chip of `ispType`.
bool FamilyFilterAccepts(uint32_t filter, int ispType);

}  // namespace update
