// The flash control file "kelvara.properties": one line per board kind, keyed
// by subsystem device id and subsystem vendor id, with the component versions
// of the board's image and the image file's name.
//
//   ; ssdid, ssvid, description, BIOS, EFI, FCode, firmware, image, MBI
//   0x0170,0x1D6A,KD2600,3.40,7.12,4.12,9.10.02,kd2600.bin,3.20.5
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <list>
#include <span>
#include <string>
#include <string_view>

#include "inventory/core_devices.h"

namespace update {

// Statuses of the reader.
constexpr int kFlashCtrRead = 0;
constexpr int kFlashCtrUnreadable = 4;
constexpr int kFlashCtrOutOfMemory = 10;

// One line of the flash control file, or the same record built from an
// adapter (update_policy.h). A default-constructed entry is all zero.
struct FlashCtrEntry {
  static constexpr std::size_t kIdMax = 9;
  static constexpr std::size_t kDescriptionMax = 31;
  static constexpr std::size_t kImageNameMax = 255;

  std::string ssdid;        // "0x%04x" form; matched without regard to case
  std::string ssvid;
  std::string description;  // shown in trace lines only
  std::array<uint8_t, 2> biosVersion{};      // major, minor
  std::array<uint8_t, 2> efiVersion{};
  std::array<uint8_t, 2> fcodeVersion{};
  std::array<uint8_t, 3> firmwareVersion{};  // major, minor, sub
  std::array<uint8_t, 3> mbiVersion{};       // the multi-boot image as a whole
  std::string imageFileName;                 // empty on an adapter's record

  bool operator==(const FlashCtrEntry&) const = default;
};

// Entries in the order of the file's lines.
using FlashCtrVersionList = std::list<FlashCtrEntry>;

// Reads the file at `path` (the configuration directory followed by
// "kelvara.properties") and appends its entries to the process-wide list.
// kFlashCtrRead (also for a file without entries), kFlashCtrUnreadable after
// "Unable to open file %s!" on the console, kFlashCtrOutOfMemory with the
// entries read so far kept.
int BuildFlashCtrListFromFile(const std::string& path);

// The reader proper, over any stream: appends every entry line of `in` to
// `list`. kFlashCtrRead or kFlashCtrOutOfMemory.
int ReadFlashCtrEntries(std::istream& in, FlashCtrVersionList& list);

// The process-wide list: empty until BuildFlashCtrListFromFile, emptied by
// DeleteFlashCtrVersionList.
const FlashCtrVersionList& GetFlashCtrVersionList();
void DeleteFlashCtrVersionList();

// The first entry of `list` whose ids equal "0x%04x" of `ssdid` and `ssvid`
// letter by letter without regard to case; nullptr when none does.
const FlashCtrEntry* FindFlashCtrEntry(const FlashCtrVersionList& list, uint16_t ssdid, uint16_t ssvid);

// The port's line of the process-wide list, found by the subsystem ids of its
// chip property, copied into `entry`; `entry` is left as it was (zeroed by the
// caller, so its ssdid text is empty) when no line matches.
void GetVersionFromFlashCtrFile(const inventory::HBADeviceRecord& port, FlashCtrEntry& entry);

// Fills `entry` (zeroed by the caller) from what the port reports: its NVRAM
// subsystem ids, model name, boot code, EFI, FCode and firmware versions, and
// from ispType 12 on the multi-boot image version installed (0.0.0 when it
// cannot be had). The image file name stays empty. Returns 0.
int BuildFlashCtrListFromHBA(const inventory::HBADeviceRecord& port, FlashCtrEntry& entry);

// Trace lines of every entry of `list`.
void PrintFlashCtrVersionList(const FlashCtrVersionList& list);

// Version text helpers shared with the adapter side. Splits `text` at "." and
// converts each part (leading digits, after leading blanks; none gives 0)
// into the consecutive numbers of `version`, modulo 256. Parts beyond the
// version's numbers are dropped; missing ones give 0.
void ParseVersionText(std::string_view text, std::span<uint8_t> version);

}  // namespace update
