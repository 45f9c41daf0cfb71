// The update of the older FC adapters from one image file: the whole option
// ROM at once (KAxx, KBxx, KJxx), or region by region from a 1 MB multi-boot
// image (KCxx, KDxx, KHxx, D010, D005). Both personalise and validate the
// file's boot code for the adapter before anything is written.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/hba_list.h"

namespace update {

// What the file is meant for; one per run, released after each update.
struct OptionROMRequest {
  uint32_t reserved = 0;
  uint32_t region = 0;  // 0x00 whole image, 0x01 firmware, 0x07 boot code, 0xFF all regions
  std::string fileName;  // at most 255 characters
  uint32_t fileSize = 0;
};
extern std::unique_ptr<OptionROMRequest> g_ptrOptionROMRequest;

inline constexpr uint32_t kRequestAllRegions = 0xFF;
inline constexpr uint32_t kStdBiosImageMax = 0x20000;
inline constexpr uint32_t kMultibootImageSize = 0x100000;
inline constexpr uint32_t kBootCodeFileSize = 0x40000;
inline constexpr uint32_t kMultibootFirmwareOffset = 0x80000;

// Statuses of the legacy procedures.
inline constexpr int kLegacyFailed = -1;
inline constexpr int kLegacyFileNotOpened = 1;
inline constexpr int kLegacyNoAdapter = 8;
inline constexpr int kLegacySizeRefused = 2;
inline constexpr int kLegacyFileSizeUnknown = 5;
inline constexpr int kLegacyNoMemory = 10;
inline constexpr int kLegacyRevalidated = 15;  // written like 0
inline constexpr int kFirmwareNotValid = 25;
inline constexpr int kFirmwareNotForChip = 27;
inline constexpr int kFirmwareValid = 28;
inline constexpr int kFirmwareBeyondImage = 29;
inline constexpr int kWrongFirmwareFileSize = 30;
inline constexpr int kWrongBootCodeFileSize = 31;
inline constexpr int kWrongDataFileSize = 32;
inline constexpr int kFileCorrupted = 33;
inline constexpr int kRegionWriteFailed = 34;
inline constexpr int kNoLayout = 37;

// `type` is "all", "fw", "boot" (any case) or none. 0; 1 the file cannot be
// opened; 2 its size does not suit the type; 5 its size cannot be had.
int addUserOptionROMRequest(std::optional<std::string_view> type, const std::string& fileName);
void freeUserOptionROMReq();

// The whole option ROM from a file of at most 128 KB (routes of the KAxx,
// KBxx and KJxx chips). 0, 201 written without adapter reset, -1, or a
// validation status.
int DoStdBiosUpdate(const inventory::AdapterEntry* entry, const std::string& fileName);

// Region by region from a multi-boot image. 0, 201, or a failure status.
int OptionROMRegionUpdate(const inventory::AdapterEntry* entry, const std::string& fileName);

// Reads a file of at most buffer.size() bytes into `buffer`; `size` becomes
// the file size. 0; 1 cannot open; 2 read error; 3 too large.
inline constexpr int kFileTooLarge = 3;
inline constexpr int kFileReadError = 2;
int ValidateOptionROMFile(const std::string& fileName, std::vector<uint8_t>& buffer, uint32_t& size);

// Validates and personalises the chain in `buffer` (the file's bytes, also
// open as `file`) for the adapter of `ssdid`/`ssvid`.
int ValidateUpdateOptionROM(std::istream& file, uint16_t ssdid, uint16_t ssvid, std::span<uint8_t> buffer,
                            std::string_view modelName);

// A firmware image for the chip of `chipType`: 28 valid; 27 not for this chip
// or no marker; 25 a segment empty or not summing to 0; 29 a segment beyond
// the image.
int validateFirmware(std::span<const uint8_t> image, std::string_view chipType);

// Validates and personalises a boot-code, firmware or multi-boot image of the
// request's region for the chip `chipDeviceId`.
int validateUpdateMultibootOptionROM(uint16_t ssdid, uint16_t ssvid, std::span<uint8_t> buffer,
                                     std::string_view modelName, uint16_t chipDeviceId);

}  // namespace update
