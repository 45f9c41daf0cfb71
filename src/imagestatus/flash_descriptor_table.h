// The flash descriptor table of KExx boards built with one flash part (/fdt):
// the two erase command codes the adapter uses for that part, and the table
// checksum that goes with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "inventory/hba_list.h"

namespace imagestatus {

// Results of one board.
inline constexpr int kFdtNothingToDo = 0;      // not a KExx port, or another flash part
inline constexpr int kFdtRewritten = 201;
inline constexpr int kFdtEraseCodesRight = 430;
inline constexpr int kFdtWriteFailed = 34;
inline constexpr int kFdtOutOfMemory = 115;
inline constexpr int kFdtRegionTooSmall = 36;  // also a region of size 0

// The table starts this far into flash region 0x1A; the region must reach
// past its last byte used here.
inline constexpr std::size_t kFdtTableOffset = 0x3F0000;
inline constexpr std::size_t kFdtTableBytesUsed = 0x23;

// What a table needs, as one pure step over the region buffer: the flash
// part test and the erase-code patch. kFdtNothingToDo, kFdtEraseCodesRight,
// or kFdtRewritten once `region` holds the patched table; kFdtRegionTooSmall
// when the region does not hold the table.
int PatchFlashDescriptorTable(std::span<uint8_t> region);

// Reads region 0x1A of the adapter, patches it and writes it back whole
// when the erase codes must change. A result above.
int ModifyFlashDescriptorTableAdapter(const inventory::AdapterEntry* entry);

// /fdt: every KExx board once. The result is the failure of the last board
// that failed, else the last board's result; 8 when no adapter is known.
int ModifyAllHBAsFLashDescriptorTable();

}  // namespace imagestatus
