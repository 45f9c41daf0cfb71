// The update of a converged network adapter's whole flash from a multi-boot
// image, region by region: first generation (NBxx), Orin (NCxx) and Nessa
// (NDxx). The image is checked against the adapter, every component of the
// adapter's card type is personalised into an update buffer, every region
// buffer is built, and only then are the regions written in the generation's
// order; the new versions then go into the adapter's VPD.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "inventory/hba_list.h"

namespace mbi {

// The request region that asks for every region of the image.
inline constexpr uint32_t kRequestAllRegions = 0xFF;

// Statuses of the CNA updates besides the validation statuses (450 to 453,
// 505 to 507), the region failure codes (455 to 460, 500 to 504), 467 and 201.
inline constexpr int kCnaFileNotOpened = 1;
inline constexpr int kCnaNoAdapter = 8;
inline constexpr int kCnaFileCorrupted = 33;
inline constexpr int kCnaNotAllRegions = 34;
inline constexpr int kCnaBootCodeUnreadable = 36;
inline constexpr int kCnaNoRegions = 37;
inline constexpr int kCnaLayoutUnreadable = 38;
inline constexpr int kCnaVpdFailed = 39;
inline constexpr int kCnaNoMemory = 115;
inline constexpr int kCnaWrittenRebootNeeded = 201;
inline constexpr int kCnaVirtualPort = 286;
inline constexpr int kCnaCombineFailed = 453;
inline constexpr int kCnaVpdRegionMissing = 454;
inline constexpr int kCnaLockdownRefused = 467;

// The entry points: (adapter entry, MBI path, ForceDisableReset) and the
// region of the option-ROM request (only 255 writes anything). 0 success, 201
// written but in effect only after a reboot, else a failure status.
int CNAOptionROMRegionUpdate(const inventory::AdapterEntry* entry, const std::string& mbiPath,
                             uint16_t forceDisableReset, uint32_t requestRegion = kRequestAllRegions);
int CNAOrinRevA0ptionROMRegionUpdate(const inventory::AdapterEntry* entry, const std::string& mbiPath,
                                     uint16_t forceDisableReset, uint32_t requestRegion = kRequestAllRegions);
int CNANessaOptionROMRegionUpdate(const inventory::AdapterEntry* entry, const std::string& mbiPath,
                                  uint16_t forceDisableReset, uint32_t requestRegion = kRequestAllRegions);

// The region update sequences.
std::vector<uint16_t> InitOrinFlashUpdateSequence(uint16_t chipRevision);
std::vector<uint16_t> InitNessaPFlashUpdateSequence();

// The region writers of the first generation and Orin: the SDM status, or a
// refusal (8, Orin FC 19) for a region the request does not take. The Orin
// forms answer 0 for 0x20000100 and then set `writtenWithoutReset`.
uint32_t EthernetUpdateOptionRom(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer,
                                 uint32_t region, uint32_t size, uint16_t forceDisableReset, uint32_t requestRegion);
uint32_t FCUpdateOptionRom(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer, uint32_t region,
                           uint32_t size, uint16_t forceDisableReset, uint32_t requestRegion);
uint32_t EthernetUpdateOrinOptionRom(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer,
                                     uint32_t region, uint32_t size, uint16_t forceDisableReset,
                                     uint32_t requestRegion, bool* writtenWithoutReset = nullptr);
uint32_t FCUpdateOrinOptionRom(const inventory::AdapterEntry& entry, std::span<const uint8_t> buffer, uint32_t region,
                               uint32_t size, uint16_t forceDisableReset, uint32_t requestRegion,
                               uint16_t chipRevision, bool* writtenWithoutReset = nullptr);

// The adapter's chip revision as its chip property reports it.
uint16_t AdapterChipRevision(const inventory::AdapterEntry& entry);

}  // namespace mbi
