// Vital product data (VPD) as the adapter reports it, and the component
// versions installed on a multi-boot adapter.
//
// A VPD image is a sequence of items walked from byte 0: 0x82 identifier
// string (3 + 16-bit little-endian length), 0x90/0x91 section tags (3 bytes,
// their keyword fields follow as items of their own), 0x78 end tag, and
// keyword fields (two characters, one length byte L, L data bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "inventory/core_devices.h"
#include "inventory/hba_list.h"

namespace mbi {

// Statuses of the VPD field reader.
constexpr int kVpdFieldFound = 0;
constexpr int kVpdNoStartTag = 1;
constexpr int kVpdNoEndTag = 2;
constexpr int kVpdNoMemory = 115;
constexpr int kVpdKeywordNotFound = 164;  // also: the VPD could not be read

constexpr uint8_t kVpdStartTag = 0x82;
constexpr uint8_t kVpdReadOnlyTag = 0x90;
constexpr uint8_t kVpdReadWriteTag = 0x91;
constexpr uint8_t kVpdEndTag = 0x78;

// Finds the first field `keyword` in `vpd` and stores its text in `value`, at
// most `maxLength` characters: the data bytes up to the first zero byte, with
// leading and trailing blanks and tabs removed for the version-like keywords.
// A field found under any keyword the reader does not format leaves `value`
// as it was and still gives kVpdFieldFound. kVpdNoStartTag, kVpdNoEndTag, or
// kVpdKeywordNotFound (also when the walk meets the end tag or leaves the
// buffer first).
int FindVpdField(std::span<const uint8_t> vpd, const char keyword[2], std::size_t maxLength, std::string& value);

// Reads the port's VPD with SDGetVpd (512 bytes below ispType 16, else 1024)
// and looks `keyword` up in it as FindVpdField does. A failed read gives
// kVpdKeywordNotFound.
int RetrieveSpecificVPDField(const inventory::HBADeviceRecord& port, const char keyword[2], std::string& value,
                             std::size_t maxLength);

// The same, for callers that only need the text: nothing when the field
// cannot be had.
std::optional<std::string> RetrieveSpecificVPDField(const inventory::HBADeviceRecord& port, const char keyword[2],
                                                    std::size_t maxLength);

// The versions installed on an adapter, as its VPD or flash records them.
struct ExistingFlashVersions {
  std::array<uint8_t, 2> fcBiosVersion{};     // major, minor
  std::array<uint8_t, 2> fcFcodeVersion{};
  std::array<uint8_t, 2> fcEfiVersion{};
  std::array<uint8_t, 3> firmwareVersion{};   // major, minor, subminor
  std::array<uint8_t, 3> mbiVersion{};        // the multi-boot image
  std::array<uint8_t, 3> ffvVersion{};        // major, minor, build
};

// Status of a port without a usable firmware region read.
constexpr int kStatusRegionUnreadable = 36;
constexpr int kStatusNoAdapter = 8;
constexpr int kStatusVirtualPort = 286;

// Fills `versions` by the port's ispType: the multi-boot version block of the
// firmware region (ispType 10 to 12), else the VPD fields. 0 when the
// multi-boot version could be had.
int GetExistingCNAFlashImageVersions(const inventory::HBADeviceRecord& port, ExistingFlashVersions& versions);

// The multi-boot version block ("CMBV", major, minor, subminor) near the end
// of firmware region 0x01 of ispType 10 to 12; 0.0.0 without the signature.
// Other adapters: 0 with nothing read.
int getMBImageVersionInFirmwareFromAdapter(const inventory::AdapterEntry& entry, ExistingFlashVersions& versions);

}  // namespace mbi
