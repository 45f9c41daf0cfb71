// VPD regions read and written through the library: the version updates of
// the NIC, FC and Orin forms, the update and restore of a board's two VPD
// copies, and the check of a VPD region before an update touches it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "formats/ilt.h"  // kRegionCnaVpd, the NIC/CNA VPD of Orin and Nessa
#include "formats/vpd_update.h"
#include "inventory/hba_list.h"

namespace mbi {

// Attempts and waits of the VPD region reads of the Orin form and the check.
inline constexpr int kVpdReadAttempts = 18;
inline constexpr uint32_t kVpdReadWaitMs = 5000;

// The regions each form accepts.
bool IsOrinFormVpdRegion(uint32_t region);

// Every form: reads `vpdSize` bytes of the region (the layout must list it at
// least that large, else 36), changes the version fields, writes the region
// with `forceDisableReset` and, when `saved` is given, copies the written
// image into it. Statuses of formats/vpd_update.h, 115 for a size of 0, or the
// library's write status.

// First-generation NIC VPD (0x2C, 0x2D; else 26): the multi-boot version of
// the image header into "RM", else "V9".
int UpdateNicVpdRegion(const inventory::AdapterEntry& entry, const std::array<uint8_t, 3>& mbiVersion,
                       uint32_t region, uint32_t vpdSize, std::vector<uint8_t>* saved, uint16_t forceDisableReset);

// First-generation FC VPD (0x14, 0x16; else 36).
int UpdateFCVpdRegion(const inventory::AdapterEntry& entry, const VpdVersions& versions, uint32_t region,
                      uint32_t vpdSize, std::vector<uint8_t>* saved, uint16_t forceDisableReset);

// Orin form (IsOrinFormVpdRegion; else 36): the FC fields below ispType 13,
// "RM" or "V9", "VV"; the written region is read back (161 when it differs).
// A region that cannot be read after 18 attempts is 36.
int UpdateOrinVpdRegion(const inventory::AdapterEntry& entry, const VpdVersions& versions, uint32_t region,
                        uint32_t vpdSize, std::vector<uint8_t>* saved, uint16_t forceDisableReset);

// Both copies of a first-generation board, restoring one from the other.
int UpdateAndRestoreNicVpds(const inventory::AdapterEntry& entry, const std::array<uint8_t, 3>& mbiVersion,
                            uint32_t vpdSize, uint16_t forceDisableReset);
int UpdateAndRestoreFCVpds(const inventory::AdapterEntry& entry, const VpdVersions& versions, uint32_t vpdSize,
                           uint16_t forceDisableReset);
// The one CNA VPD (0x81) of Orin and Nessa.
int UpdateAndRestoreOrinVPD(const inventory::AdapterEntry& entry, const VpdVersions& versions, uint32_t vpdSize,
                            uint16_t forceDisableReset);
// One FC VPD region in the Orin form; a blank region is no error.
int UpdateAndRestoreNessaFcVPD(const inventory::AdapterEntry& entry, const VpdVersions& versions, uint32_t vpdSize,
                               uint32_t region, uint16_t forceDisableReset);

// Whether a VPD region can be updated: 0; 36 not an Orin-form region or
// unreadable after 18 attempts; 115 size 0; 166 blank; 161 no start or end tag.
int CheckNumberOfValidVpdRegion(const inventory::AdapterEntry& entry, uint32_t region, uint32_t vpdSize);

}  // namespace mbi
