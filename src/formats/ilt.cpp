/*
 * Reads and validates the image layout table at the start of an MBI buffer, and rewrites its
 * timestamp for flashing. IsIltWalkable is the gate: TableBytes cuts the buffer to the table
 * length only after it passes, and every reader of entries, the timestamp slot and card-type lists
 * goes through TableBytes, so none of them reads past the table. CheckHeader runs a fixed order of
 * steps (size, signature, table version, walkability, chip-revision step, card lists) shared by
 * the Orin and Nessa header checks, which differ only in their HeaderCheck settings. The card-type
 * lookups pair one list walk with a compare function chosen per family, and UdpateTimeStamp writes
 * only into the update buffer.
 */
#include "formats/ilt.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "formats/checksum.h"
#include "formats/pci_rom_image.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_api.h"

namespace mbi {
namespace {

constexpr std::string_view kSignatureV1 = "CFIM";  // ILT_HEADER
constexpr std::string_view kSignatureV2 = "CILT";  // ILT_HEADER_V2
constexpr std::string_view kFltSignature = "CFLT";
// Masked off in CardTypeComapre, so a mask of 0x8000 alone counts as having no card-type bits and
// takes every card type.
constexpr uint16_t kCardTypeBits = 0x7FFF;  // bit 15 carries no card type
constexpr uint16_t kCorvaneVendor = 0x1D6A;
// Subsystem id an entry may hold to match any adapter id, but only for Pell and Orin entries (see
// SubsystemIdMatches).
constexpr uint16_t kAnySubsystemId = 0xFFFF;

// The chip-revision step looks at this many regions of the sequence.
constexpr std::size_t kOrinPrecheckRegions = 7;
constexpr std::size_t kNessaPrecheckRegions = 10;

// Regions whose components fit every chip revision.
constexpr auto kAnyRevisionRegions = std::to_array<uint16_t>({
    0x00, 0x01, 0x07, 0x11, 0x13, 0x14, 0x16, 0x2E, 0x4F, 0x66, 0x72, 0x73, 0x95,
    0x96, 0x9E, 0xA2, 0xA4, 0xBA, 0xCF, 0xD2, 0xD3, 0xD4, 0xD6, 0xE1, 0xE5,
});
// Regions above 0xE5 that are still known.
constexpr uint16_t kHighRegionsStart = 0xE5;
// Checked before the 0xE5 cut-off in ValidateImageChipRevision, so these pass for every chip
// revision while any other region above 0xE5 is a mismatch.
constexpr auto kKnownHighRegions = std::to_array<uint16_t>({0x101, 0x102, 0x103, 0x10C, 0x10E, 0x110, 0x112});
constexpr uint16_t kRegionA3 = 0xA3;
constexpr uint16_t kRegionB1 = 0xB1;
// Orin firmware region 0x97 with a non-zero image chip revision is refused with
// kChipRevisionFirmware on adapters below this revision.
constexpr uint16_t kOrinFirstGenericFirmwareRevision = 0x58;

// Slot 0 is the header; slot k starts at k * 32, e.g. slot 3 at byte 96.
std::size_t SlotOffset(std::size_t slot) { return slot * ilt::kSlotSize; }

// A read that yields no value counts as 0, so callers establish bounds first (IsIltWalkable or an
// explicit size check), or a short buffer silently reads as zeros.
uint16_t Le16At(std::span<const uint8_t> bytes, std::size_t offset) { return sdm::ReadLe16(bytes, offset).value_or(0); }
uint32_t Le32At(std::span<const uint8_t> bytes, std::size_t offset) { return sdm::ReadLe32(bytes, offset).value_or(0); }

bool Contains(std::span<const uint16_t> values, uint16_t value) {
  return std::ranges::find(values, value) != values.end();
}

// The table bytes (table length) of a walkable table.
std::optional<std::span<const uint8_t>> TableBytes(std::span<const uint8_t> mbi) {
  // Walkability guarantees table length <= buffer size, so first() below stays in range.
  if (!IsIltWalkable(mbi)) return std::nullopt;
  return mbi.first(Le16At(mbi, ilt::kTableLength));
}

IltRegionEntry EntryAt(std::span<const uint8_t> table, std::size_t index) {
  // Region entry i lives in slot i + 1, after the header: index 0 is bytes 32 to 63. Callers keep
  // index at most N - 2, and a table length of at least (N + 1) * 32 keeps that slot inside the
  // table.
  const std::span<const uint8_t> slot = table.subspan(SlotOffset(index + 1), ilt::kSlotSize);
  IltRegionEntry entry;
  entry.index = index;
  entry.regionNumber = Le16At(slot, ilt::kEntryRegion);
  entry.regionVerMajor = slot[ilt::kEntryVersion];
  entry.regionVerMinor = slot[ilt::kEntryVersion + 1];
  entry.regionVerSubminor = slot[ilt::kEntryVersion + 2];
  entry.offset = Le32At(slot, ilt::kEntryOffset);
  entry.length = Le32At(slot, ilt::kEntryLength);
  entry.swapModeCardType = Le16At(slot, ilt::kEntryCardTypeMask);
  entry.chipRevision = Le16At(slot, ilt::kEntryChipRevision);
  return entry;
}

bool IsPellCardType(const CardTypeEntry& entry) {
  return entry.vendorId == kCorvaneVendor && (entry.deviceId == 0xD02D || entry.deviceId == 0xD011);
}
bool IsOrinCardType(const CardTypeEntry& entry) {
  return entry.vendorId == kCorvaneVendor && (entry.deviceId == 0xD012 || entry.deviceId == 0xD013);
}
// An exact match always holds; 0xFFFF in the entry matches any adapter id only with the wildcard
// on.
bool SubsystemIdMatches(uint16_t entryId, uint16_t adapterId, bool wildcard) {
  return (wildcard && entryId == kAnySubsystemId) || entryId == adapterId;
}

using CompareSignature = int (*)(const CardTypeEntry*, uint16_t, uint16_t);

// Walks the lists in order and returns the card type of the first list holding an entry for which
// `compare` gives 1; -1 when the lists are unreadable or none matches.
int16_t MyCardTypeFromCardList(const char* name, std::span<const uint8_t> mbi, uint16_t ssdid, uint16_t ssvid,
                               CompareSignature compare) {
  const std::optional<std::vector<CardTypeList>> lists = ReadCardTypeLists(mbi);
  if (!lists) {
    klog::AppLog(klog::kDebug, "%s: card-type lists cannot be read", name);
    return -1;
  }
  for (const CardTypeList& list : *lists) {
    // Default lists (card type 0) are skipped when there is more than one list; a file with a
    // single default list therefore yields card type 0, not -1.
    if (list.cardType == 0 && lists->size() != 1) continue;
    for (const CardTypeEntry& entry : list.entries) {
      if (compare(&entry, ssdid, ssvid) == 1) {
        klog::AppLog(klog::kDebug, "%s: card type 0x%04x", name, unsigned{list.cardType});
        return static_cast<int16_t>(list.cardType);
      }
    }
  }
  klog::AppLog(klog::kDebug, "%s: no card type for ssdid=0x%04x ssvid=0x%04x", name, unsigned{ssdid},
               unsigned{ssvid});
  return -1;
}

// Debug trace only: unreadable lists log nothing here and are reported by the caller.
void TraceCardTypeLists(const char* name, std::span<const uint8_t> mbi) {
  const std::optional<std::vector<CardTypeList>> lists = ReadCardTypeLists(mbi);
  if (!lists) return;
  for (const CardTypeList& list : *lists) {
    klog::AppLog(klog::kDebug, "%s: Card type 0x%04x, %zu entries", name, unsigned{list.cardType},
                 list.entries.size());
    for (const CardTypeEntry& entry : list.entries) {
      klog::AppLog(klog::kDebug, "%s:   %04x %04x %04x %04x", name, unsigned{entry.vendorId},
                   unsigned{entry.deviceId}, unsigned{entry.ssvid}, unsigned{entry.ssdid});
    }
  }
}

// Records status and reason when a detail is given and hands the status back, so callers can
// return the call directly.
int Fail(IltCheckDetail* detail, int status, std::string reason) {
  if (detail != nullptr) {
    detail->status = status;
    detail->reason = std::move(reason);
  }
  return status;
}

// The chip-revision step: every wanted region present in the table must have
// an entry for the adapter's chip revision.
int CheckRegionsForChip(const char* name, std::span<const uint8_t> mbi, const std::vector<uint16_t>& wanted,
                        uint16_t chipRevision, IltCheckDetail* detail) {
  const std::vector<IltRegionEntry> entries = ReadIltRegionEntries(mbi);
  // Regions absent from the table are skipped, not refused; a present region needs at least one
  // entry passing ValidateImageChipRevision, and the first such entry ends the inner search.
  for (const uint16_t region : wanted) {
    bool present = false;
    bool matched = false;
    for (const IltRegionEntry& entry : entries) {
      if (entry.regionNumber != region) continue;
      present = true;
      const int status = ValidateImageChipRevision(&entry, chipRevision);
      if (status == 0) {
        matched = true;
        break;
      }
      klog::AppLog(klog::kDebug, "%s: Skipping region 0x%x with status=%d", name, unsigned{region}, status);
    }
    // Matched regions are appended in wanted order; on a later failure the list keeps the regions
    // matched so far.
    if (matched && detail != nullptr) detail->regionsToUpdate.push_back(region);
    if (present && !matched) {
      return Fail(detail, kIltNoChipRevisionMatch,
                  klog::FormatCut(klog::kMessageMax, "no entry of region 0x%02X is for chip revision 0x%02X",
                                  unsigned{region}, unsigned{chipRevision}));
    }
  }
  return kIltOk;
}

// Settings that tell the Orin and Nessa header checks apart: log name, whether the version and
// region steps run even for chip revision 0, and where the wanted regions come from.
struct HeaderCheck {
  const char* name;
  bool alwaysCheckVersion;
  std::vector<uint16_t> (*wantedRegions)(uint16_t chipRevision);
};

std::vector<uint16_t> OrinWanted(uint16_t chipRevision) { return ILT_InitOrinRegionsToUpdate(chipRevision); }
std::vector<uint16_t> NessaWanted(uint16_t) { return ILT_InitNessaRegionsToUpdate(); }

int CheckHeader(const HeaderCheck& check, uint16_t ssdid, uint16_t ssvid, std::span<const uint8_t> mbi,
                uint16_t chipRevision, IltCheckDetail* detail) {
  // Reset first so a reused detail does not carry an earlier reason or region list.
  if (detail != nullptr) *detail = IltCheckDetail{};
  klog::AppLog(klog::kDebug, "%s: ssdid=0x%04x ssvid=0x%04x size=%zu chip revision=0x%x", check.name,
               unsigned{ssdid}, unsigned{ssvid}, mbi.size(), unsigned{chipRevision});
  if (mbi.size() < ilt::kSlotSize) {
    return Fail(detail, kIltNotForAdapter, "the file is shorter than an ILT header");
  }
  if (!ILT_Header_CompareSignature(mbi)) {
    return Fail(detail, kIltBadSignature, "the ILT signature is neither CFIM nor CILT");
  }
  // Example: the Orin check with chip revision 0 skips both the version and region steps; the
  // Nessa check runs them even at 0, where a CRBINIT (0x70) entry with a non-zero chip revision
  // yields -12 and so 505.
  const bool regionStep = check.alwaysCheckVersion || chipRevision != 0;
  if (regionStep && !ILT_Header_IsTableVersionMatched(mbi)) {
    return Fail(detail, kIltBadTableVersion,
                klog::FormatCut(klog::kMessageMax, "ILT table version %u is not supported (at most 4)",
                                unsigned{Le16At(mbi, ilt::kTableVersion)}));
  }
  // N = 0, or a table shorter than its slots or longer than the file, would
  // make every walk over it read beyond the table.
  if (!IsIltWalkable(mbi)) {
    return Fail(detail, kIltBadRegionTable,
                klog::FormatCut(klog::kMessageMax,
                                "the region table cannot be walked (%u region entries, table length %u, file %zu bytes)",
                                unsigned{Le16At(mbi, ilt::kRegionCount)}, unsigned{Le16At(mbi, ilt::kTableLength)},
                                mbi.size()));
  }
  // Must follow the walk check: ReadIltRegionEntries gives an empty list for a table that cannot
  // be walked, which would make every wanted region absent and pass.
  if (regionStep) {
    const int status = CheckRegionsForChip(check.name, mbi, check.wantedRegions(chipRevision), chipRevision, detail);
    if (status != kIltOk) return status;
  }
  TraceCardTypeLists(check.name, mbi);
  // A second parse, separate from the trace; failing here gives 451, the same status as an adapter
  // that no list names.
  if (!ReadCardTypeLists(mbi)) {
    return Fail(detail, kIltNotForAdapter, "the card-type lists reach beyond the ILT");
  }
  // Both card-type steps use ILT_CardTypeList_CompareSignature, with its Pell/Orin wildcard, for
  // the Nessa check as well.
  if (SearchSignatureInDefaultCardList(mbi, ssdid, ssvid) != 1) {
    return Fail(detail, kIltNotForAdapter,
                klog::FormatCut(klog::kMessageMax, "the adapter (ssvid=0x%04X ssdid=0x%04X) is in no default card list",
                                unsigned{ssvid}, unsigned{ssdid}));
  }
  // Passes for card type 0 too; only -1 means no list names the adapter.
  if (ILT_CardTypeList_GetMyCardTypeFromCardList(mbi, ssdid, ssvid) == -1) {
    return Fail(detail, kIltNotForAdapter,
                klog::FormatCut(klog::kMessageMax, "no card type for the adapter (ssvid=0x%04X ssdid=0x%04X)",
                                unsigned{ssvid}, unsigned{ssdid}));
  }
  return kIltOk;
}

// Unlike CheckHeader, checks signature and table version whatever the chip revision, and never
// refuses a table that cannot be walked: its entries are then empty and the count is 0.
int PrecheckRegions(const char* name, std::span<const uint8_t> mbi, std::span<const uint16_t> sequence,
                    std::size_t looked, uint16_t chipRevision) {
  if (mbi.size() < ilt::kSlotSize) return kIltOk;  // no table: the header check refuses it
  if (!ILT_Header_CompareSignature(mbi)) return kIltBadSignature;
  if (!ILT_Header_IsTableVersionMatched(mbi)) return kIltBadTableVersion;
  const std::vector<IltRegionEntry> entries = ReadIltRegionEntries(mbi);
  int found = 0;
  // Only the first `looked` regions count, fewer when the sequence is shorter: with the 13 Nessa
  // regions and looked 10, the last three are ignored.
  for (const uint16_t region : sequence.first(std::min(looked, sequence.size()))) {
    if (std::ranges::any_of(entries, [region](const IltRegionEntry& e) { return e.regionNumber == region; })) ++found;
  }
  // The count is only traced; once the signature and version pass the result is always kIltOk.
  klog::AppLog(klog::kDebug, "%s: %d regions to update (chip revision 0x%x)", name, found, unsigned{chipRevision});
  return kIltOk;
}

}  // namespace

// ---- Header and entries --------------------------------------------------------

std::optional<IltHeader> ReadIltHeader(std::span<const uint8_t> mbi) {
  // Every field lies inside the first 32 bytes, so one slot is enough; the signature is copied as
  // is, not checked, and the table need not be walkable.
  if (mbi.size() < ilt::kSlotSize) return std::nullopt;
  IltHeader header;
  std::copy_n(mbi.begin(), 4, reinterpret_cast<uint8_t*>(header.signature.data()));
  header.tableVersion = Le16At(mbi, ilt::kTableVersion);
  header.tableLength = Le16At(mbi, ilt::kTableLength);
  header.checksum = Le16At(mbi, ilt::kChecksum);
  header.regionCount = Le16At(mbi, ilt::kRegionCount);
  std::copy_n(mbi.begin() + ilt::kImageVersion, 3, header.imageVersion.begin());
  header.buildMonth = mbi[ilt::kBuildMonth];
  header.buildDay = mbi[ilt::kBuildDay];
  header.buildYear = Le16At(mbi, ilt::kBuildYear);
  std::copy_n(mbi.begin() + ilt::kFfvVersion, 4, header.ffvVersion.begin());
  return header;
}

bool IsIltWalkable(std::span<const uint8_t> mbi) {
  if (mbi.size() < ilt::kSlotSize) return false;
  const std::size_t regionCount = Le16At(mbi, ilt::kRegionCount);
  const std::size_t tableLength = Le16At(mbi, ilt::kTableLength);
  // Example: N = 3 needs a table length of at least (3 + 1) * 32 = 128 bytes, the header and slots
  // 1 to 3, slot 3 being the timestamp. Working in size_t keeps N + 1 from wrapping at N = 0xFFFF.
  return regionCount >= 1 && tableLength >= SlotOffset(regionCount + 1) && tableLength <= mbi.size();
}

bool ILT_Header_CompareSignature(std::span<const uint8_t> mbi) {
  if (mbi.size() < kSignatureV1.size()) return false;
  // Exact, case-sensitive compare of the first four bytes.
  const std::string_view signature(reinterpret_cast<const char*>(mbi.data()), kSignatureV1.size());
  return signature == kSignatureV1 || signature == kSignatureV2;
}

bool ILT_Header_IsTableVersionMatched(std::span<const uint8_t> mbi) {
  const std::optional<uint16_t> version = sdm::ReadLe16(mbi, ilt::kTableVersion);
  // Versions 0 to 4 pass; a buffer too short to hold the field fails.
  return version && *version <= ilt::kMaxTableVersion;
}

uint16_t ILT_Header_GetNumOfRegionEntries(std::span<const uint8_t> mbi) {
  // The raw count, not checked for walkability; the readers pair it with TableBytes.
  return mbi.size() < ilt::kSlotSize ? 0 : Le16At(mbi, ilt::kRegionCount);
}

std::optional<IltRegionEntry> ILT_Region_GetRegionByIndex(std::span<const uint8_t> mbi, std::size_t index) {
  const std::optional<std::span<const uint8_t>> table = TableBytes(mbi);
  // Valid indices are 0 to N - 2: with N = 3, index 1 (slot 2) is the last entry and index 2 would
  // be the timestamp slot.
  if (!table || index + 2 > ILT_Header_GetNumOfRegionEntries(mbi)) return std::nullopt;
  return EntryAt(*table, index);
}

std::vector<IltRegionEntry> ReadIltRegionEntries(std::span<const uint8_t> mbi) {
  std::vector<IltRegionEntry> entries;
  const std::optional<std::span<const uint8_t>> table = TableBytes(mbi);
  if (!table) return entries;
  // N - 1 leaves out the timestamp slot; walkability guarantees N >= 1, so this cannot wrap.
  const std::size_t count = ILT_Header_GetNumOfRegionEntries(mbi) - 1u;
  entries.reserve(count);
  for (std::size_t index = 0; index < count; ++index) entries.push_back(EntryAt(*table, index));
  return entries;
}

std::optional<IltTimestamp> ReadIltTimestamp(std::span<const uint8_t> mbi) {
  const std::optional<std::span<const uint8_t>> table = TableBytes(mbi);
  if (!table) return std::nullopt;
  // Slot N is the timestamp entry, inside the table since its length is at least (N + 1) * 32.
  const std::span<const uint8_t> slot = table->subspan(SlotOffset(ILT_Header_GetNumOfRegionEntries(mbi)),
                                                       ilt::kSlotSize);
  return IltTimestamp{Le16At(slot, ilt::kStampYear), slot[ilt::kStampMonth], slot[ilt::kStampDay],
                      slot[ilt::kStampHour], slot[ilt::kStampMinute]};
}

std::optional<std::vector<CardTypeList>> ReadCardTypeLists(std::span<const uint8_t> mbi) {
  const std::optional<std::span<const uint8_t>> table = TableBytes(mbi);
  if (!table) return std::nullopt;
  // The card area starts right after the timestamp slot, at (N + 1) * 32, which the walk check
  // keeps at or below the table size, so the subtractions below cannot wrap.
  std::size_t position = SlotOffset(ILT_Header_GetNumOfRegionEntries(mbi) + 1u);
  if (table->size() - position < ilt::kCardAreaHeaderSize) return std::nullopt;
  const std::size_t listCount = Le16At(*table, position);
  position += ilt::kCardAreaHeaderSize;
  std::vector<CardTypeList> lists;
  for (std::size_t list = 0; list < listCount; ++list) {
    if (table->size() - position < ilt::kCardListHeaderSize) return std::nullopt;
    CardTypeList cardList;
    cardList.cardType = Le16At(*table, position);
    const std::size_t entryCount = Le16At(*table, position + 2);
    position += ilt::kCardListHeaderSize;
    // Dividing the remaining bytes instead of multiplying the entry count by 8 avoids overflow;
    // e.g. 20 bytes left fit 2 entries, so an entry count of 3 is refused.
    if ((table->size() - position) / ilt::kCardEntrySize < entryCount) return std::nullopt;
    cardList.entries.reserve(entryCount);
    for (std::size_t i = 0; i < entryCount; ++i, position += ilt::kCardEntrySize) {
      cardList.entries.push_back({Le16At(*table, position), Le16At(*table, position + 2),
                                  Le16At(*table, position + 4), Le16At(*table, position + 6)});
    }
    lists.push_back(std::move(cardList));
  }
  // A list count of 0 gives an empty vector, not nothing; bytes after the last list are ignored.
  return lists;
}

bool IltChecksumHolds(std::span<const uint8_t> mbi) {
  const std::optional<std::span<const uint8_t>> table = TableBytes(mbi);
  if (!table) return false;
  // Sums table length / 2 words, so an odd table length leaves its last byte out; UdpateTimeStamp
  // sums the same span.
  const std::optional<uint16_t> sum = HLPR_Sum16(*table, table->size() / 2);
  return sum && *sum == 0;
}

std::optional<std::span<const uint8_t>> ComponentBytes(std::span<const uint8_t> mbi, const IltRegionEntry& entry) {
  // Checking the offset first keeps size - offset from wrapping; an entry of length 0 at the
  // buffer's end yields an empty span.
  if (entry.offset > mbi.size() || mbi.size() - entry.offset < entry.length) return std::nullopt;
  return mbi.subspan(entry.offset, entry.length);
}

// ---- Regions and chip revisions ----------------------------------------------

std::vector<uint16_t> ILT_InitOrinRegionsToUpdate(uint16_t chipRevision) {
  // Chip revision 0x54 takes its firmware from region 0x74, every other revision from 0x97.
  const uint16_t firmware = chipRevision == kOrinChipRevision54 ? kRegionOrinFirmwareRev54 : ORIN_FW_IMAGE;
  return {ORIN_FCOE_BOOT_CODE, ORIN_ISCSI_BOOT_CODE, ORIN_NIC_BOOT_CODE, ORIN_CRBINIT,
          ORIN_BOOTLOADER,     ORIN_PEGTUNE,         firmware,           kRegionCnaVpd};
}

std::vector<uint16_t> ILT_InitNessaRegionsToUpdate() {
  return {OPT_ROM_REGION_NESSA_BOOT_CODE_FC,    OPT_ROM_REGION_NESSA_BOOT_CODE_NIC, OPT_ROM_REGION_NESSA_BOOT_CODE_FCOE,
          OPT_ROM_REGION_NESSA_BOOT_CODE_ISCSI, OPT_ROM_REGION_NESSA_CRBINIT,       OPT_ROM_REGION_NESSA_BOOTLOADER,
          OPT_ROM_REGION_NESSA_PEGTUNE,         OPT_ROM_REGION_NESSA_FW_IMAGE_FCOE, OPT_ROM_REGION_NESSA_FW_IMAGE_FC,
          OPT_ROM_REGION_NESSA_FW_IMAGE,        kRegionCnaVpd,                      kRegionFcVpd0,
          kRegionFcVpd1};
}

// Checks run in a fixed order: known high regions pass, other regions above 0xE5 fail,
// chip-independent regions pass, then per-region rules; 0xE5 itself is in the chip-independent
// list, so the cut-off does not reach it. An image chip revision of 0 passes for 0x70, 0x97, 0xA3
// and 0xB1, but for 0x74 only on chip revision 0x54.
int ValidateImageChipRevision(const IltRegionEntry* entry, uint16_t chipRevision) {
  if (entry == nullptr) return kChipRevisionMismatch;
  const uint16_t region = entry->regionNumber;
  const uint16_t image = entry->chipRevision;
  if (Contains(kKnownHighRegions, region)) return 0;
  if (region > kHighRegionsStart) return kChipRevisionMismatch;
  if (Contains(kAnyRevisionRegions, region)) return 0;
  switch (region) {
    case ORIN_CRBINIT:
      if (image == 0) return 0;
      if (chipRevision == 0) return kChipRevisionCrbinit;
      return chipRevision == image ? 0 : kChipRevisionMismatch;
    case kRegionOrinFirmwareRev54:
      // Region 0x74 serves only chip revision 0x54: such an adapter needs image revision 0 or 0x54
      // (else -13); any other adapter gets -13 for image 0 and -3 otherwise.
      if (image == 0) return chipRevision == kOrinChipRevision54 ? 0 : kChipRevisionFirmware;
      if (chipRevision == kOrinChipRevision54) return image == kOrinChipRevision54 ? 0 : kChipRevisionFirmware;
      return kChipRevisionMismatch;
    case ORIN_FW_IMAGE:
      if (image == 0) return 0;
      // Example: image 0x58 on an adapter of 0x50 gives -13; on 0x58 it gives 0, on 0x60 it gives
      // -3.
      if (chipRevision < kOrinFirstGenericFirmwareRevision) return kChipRevisionFirmware;
      return chipRevision == image ? 0 : kChipRevisionMismatch;
    case kRegionA3:
      // Only chip-independent images pass, whatever the adapter's revision.
      return image == 0 ? 0 : kChipRevisionA3;
    case kRegionB1:
      return image == 0 ? 0 : kChipRevisionB1;
    case kRegionOpFirmware:
      // The card-type mask only picks the trace text; every OP firmware entry passes.
      if (entry->swapModeCardType <= 1) {
        klog::AppLog(klog::kDebug, "ValidateImageChipRevision: Tolan PEP OP Firmware");
      } else if (entry->swapModeCardType == 2) {
        klog::AppLog(klog::kDebug, "ValidateImageChipRevision: Skiff PEP OP Firmware");
      } else {
        klog::AppLog(klog::kDebug, "ValidateImageChipRevision: Unknown OP Firmware");
      }
      return 0;
    default:
      // Any region up to 0xE5 not handled above is a mismatch, whatever its chip revision.
      return kChipRevisionMismatch;
  }
}

std::optional<IltRegionEntry> FindRegionEntryForChip(std::span<const uint8_t> mbi, uint16_t region,
                                                     uint16_t chipRevision) {
  // Parses the whole table on each call and returns the first passing entry in index order, so a
  // later entry with the same number is never picked.
  for (const IltRegionEntry& entry : ReadIltRegionEntries(mbi)) {
    if (entry.regionNumber == region && ValidateImageChipRevision(&entry, chipRevision) == 0) return entry;
  }
  return std::nullopt;
}

std::optional<uint16_t> FindRegionOnlyForOtherChipRevision(std::span<const uint8_t> mbi,
                                                            std::span<const uint16_t> sequence,
                                                            uint16_t chipRevision) {
  const std::vector<IltRegionEntry> entries = ReadIltRegionEntries(mbi);
  for (const uint16_t region : sequence) {
    // Zero slots in the sequence match nothing and are skipped.
    if (region == 0) continue;
    bool held = false;
    bool forAdapter = false;
    for (const IltRegionEntry& entry : entries) {
      if (entry.regionNumber != region) continue;
      held = true;
      // A direct compare of the chip revision field, not ValidateImageChipRevision: e.g. region
      // 0x97 held only in entries of 0x50 and 0x60 is returned for an adapter of 0x58.
      forAdapter = forAdapter || entry.chipRevision == 0 || entry.chipRevision == chipRevision;
    }
    if (held && !forAdapter) return region;
  }
  return std::nullopt;
}

// ---- Header validation --------------------------------------------------------

int ValidateILTImageHeader(uint16_t ssdid, uint16_t ssvid, std::span<const uint8_t> mbi, uint16_t chipRevision,
                           IltCheckDetail* detail) {
  // Orin settings: chip revision 0 skips the version and region steps.
  return CheckHeader({"ValidateILTImageHeader", false, &OrinWanted}, ssdid, ssvid, mbi, chipRevision, detail);
}

int ValidateNessaILTImageHeader(uint16_t ssdid, uint16_t ssvid, std::span<const uint8_t> mbi,
                                uint16_t chipRevision, IltCheckDetail* detail) {
  // Nessa settings: the version and region steps run for every chip revision.
  return CheckHeader({"ValidateNessaILTImageHeader", true, &NessaWanted}, ssdid, ssvid, mbi, chipRevision, detail);
}

int ValidateILTImageRegionsToUpdate(std::span<const uint8_t> mbi, std::span<const uint16_t> sequence,
                                    uint16_t chipRevision) {
  return PrecheckRegions("ValidateILTImageRegionsToUpdate", mbi, sequence, kOrinPrecheckRegions, chipRevision);
}

int ValidateNessaILTImageRegionsToUpdate(std::span<const uint8_t> mbi, std::span<const uint16_t> sequence,
                                         uint16_t chipRevision) {
  return PrecheckRegions("ValidateNessaILTImageRegionsToUpdate", mbi, sequence, kNessaPrecheckRegions,
                         chipRevision);
}

// ---- Card types ----------------------------------------------------------------

int CardTypeComapre(uint16_t mask, uint16_t cardType) {
  // Bit 15 is dropped first. Example: mask 0x0006 takes card type 0x0004 but not 0x0001; mask
  // 0x8000 has no bits left and takes every card type.
  const uint16_t bits = mask & kCardTypeBits;
  if (bits == 0) return 1;
  return (bits & cardType) != 0 ? 1 : 0;
}

int ILT_CardTypeList_CompareSignature(const CardTypeEntry* entry, uint16_t ssdid, uint16_t ssvid) {
  if (entry == nullptr) return 0;
  const bool pell = IsPellCardType(*entry);
  const bool orin = IsOrinCardType(*entry);
  const bool wildcard = pell || orin;
  // Both subsystem ids must match; the entry's vendor and device ids only decide whether 0xFFFF is
  // a wildcard and are never compared with the adapter. Example: an Orin entry with ssdid 0xFFFF
  // and ssvid 0x1234 matches any adapter whose ssvid is 0x1234.
  if (!SubsystemIdMatches(entry->ssdid, ssdid, wildcard) || !SubsystemIdMatches(entry->ssvid, ssvid, wildcard)) {
    return 0;
  }
  klog::AppLog(klog::kDebug, "%s", pell   ? "ILT_CardTypeList_CompareSignature: Matched Pell card type"
                                   : orin ? "ILT_CardTypeList_CompareSignature: Matched Orin card type"
                                          : "ILT_CardTypeList_CompareSignature: Matched card type");
  return 1;
}

int ILT_NessaCardTypeList_CompareSignature(const CardTypeEntry* entry, uint16_t ssdid, uint16_t ssvid) {
  // Exact match only, no wildcard; the device id picks just the trace text.
  if (entry == nullptr || entry->ssdid != ssdid || entry->ssvid != ssvid) return 0;
  const char* kind = "Found matching card type";
  switch (entry->deviceId) {
    case 0xD015:
    case 0xD016: kind = "Found matching Nessa CNA card type"; break;
    case 0xD01C: kind = "Found matching Nessa FC card type"; break;
    case 0xD01B: kind = "Found matching Ivra CNA card type"; break;
    default: break;
  }
  klog::AppLog(klog::kDebug, "ILT_NessaCardTypeList_CompareSignature: %s", kind);
  return 1;
}

int SearchSignatureInDefaultCardList(std::span<const uint8_t> mbi, uint16_t ssdid, uint16_t ssvid) {
  const std::optional<std::vector<CardTypeList>> lists = ReadCardTypeLists(mbi);
  if (!lists) return 0;
  for (const CardTypeList& list : *lists) {
    // Only default lists count here, even when the file holds a single list.
    if (list.cardType != 0) continue;
    for (const CardTypeEntry& entry : list.entries) {
      if (ILT_CardTypeList_CompareSignature(&entry, ssdid, ssvid) == 1) return 1;
    }
  }
  return 0;
}

int16_t ILT_CardTypeList_GetMyCardTypeFromCardList(std::span<const uint8_t> mbi, uint16_t ssdid, uint16_t ssvid) {
  return MyCardTypeFromCardList("ILT_CardTypeList_GetMyCardTypeFromCardList", mbi, ssdid, ssvid,
                                &ILT_CardTypeList_CompareSignature);
}

int16_t ILT_OrinCardTypeList_GetMyCardTypeFromCardList(std::span<const uint8_t> mbi, uint16_t ssdid,
                                                       uint16_t ssvid) {
  // Same compare as ILT_CardTypeList_GetMyCardTypeFromCardList; only the trace name differs.
  return MyCardTypeFromCardList("ILT_OrinCardTypeList_GetMyCardTypeFromCardList", mbi, ssdid, ssvid,
                                &ILT_CardTypeList_CompareSignature);
}

int16_t ILT_NessaCardTypeList_GetMyCardTypeFromCardList(std::span<const uint8_t> mbi, uint16_t ssdid,
                                                        uint16_t ssvid) {
  // Nessa compare: no 0xFFFF wildcard.
  return MyCardTypeFromCardList("ILT_NessaCardTypeList_GetMyCardTypeFromCardList", mbi, ssdid, ssvid,
                                &ILT_NessaCardTypeList_CompareSignature);
}

int HowManyImagesForCardType(std::span<const uint8_t> mbi, int16_t cardType) {
  // A -1 from the card-type lookup counts no images.
  if (cardType < 0) return 0;
  return static_cast<int>(std::ranges::count_if(ReadIltRegionEntries(mbi), [cardType](const IltRegionEntry& e) {
    // The timestamp slot is not among the entries, so it is never counted.
    return CardTypeComapre(e.swapModeCardType, static_cast<uint16_t>(cardType)) == 1;
  }));
}

int HowManyImagesForCardTypeGeneric(std::span<const uint8_t> mbi, int16_t cardType, uint16_t chipRevision) {
  if (cardType < 0) return 0;
  return static_cast<int>(
      std::ranges::count_if(ReadIltRegionEntries(mbi), [cardType, chipRevision](const IltRegionEntry& e) {
        // A raw chip revision compare, not ValidateImageChipRevision, so e.g. a 0x74 entry of
        // revision 0 is counted for any adapter whose card type its mask takes.
        return CardTypeComapre(e.swapModeCardType, static_cast<uint16_t>(cardType)) == 1 &&
               (e.chipRevision == 0 || e.chipRevision == chipRevision);
      }));
}

int ValidateILTRegionLen(std::span<const uint8_t> mbi, uint16_t region, uint32_t regionSize) {
  // Only the first entry with the region number is compared; a region the table lacks, or a table
  // that cannot be walked, gives 0.
  for (const IltRegionEntry& entry : ReadIltRegionEntries(mbi)) {
    if (entry.regionNumber != region) continue;
    if (entry.length > regionSize) {
      klog::AppLog(klog::kDebug, "ValidateILTRegionLen: Incorrect region size!!!");
      return kRegionTooLarge;
    }
    return 0;
  }
  return 0;
}

// ---- Flash layout table -----------------------------------------------------------

int ValidateFLTLocator(std::span<const uint8_t> bootCode) {
  // The locator is expected right at the end of the boot-code chain found from offset 0.
  const std::optional<std::size_t> end = update::FindRomChainEnd(bootCode, 0);
  if (!end) return 1;  // no last image: no locator to check
  // The locator needs 16 bytes from the chain end.
  if (bootCode.size() - *end < flt::kLocatorSize) {
    klog::AppLog(klog::kDebug, "ValidateFLTLocator: Locator beyond the boot code!");
    return 0;
  }
  const std::span<const uint8_t> locator = bootCode.subspan(*end, flt::kLocatorSize);
  // Bytes 0 to 3 must read CFLT in any letter case (each byte is upper-cased before comparing) and
  // byte 4 must be 0.
  const bool signature =
      locator[kFltSignature.size()] == 0 &&
      std::equal(kFltSignature.begin(), kFltSignature.end(), locator.begin(), [](char expected, uint8_t byte) {
        return std::toupper(static_cast<unsigned char>(byte)) == static_cast<unsigned char>(expected);
      });
  if (!signature) {
    klog::AppLog(klog::kDebug, "ValidateFLTLocator: Signature Match Failed!");
    return 0;
  }
  // An absent sum compares unequal to 0 under std::optional comparison, so it fails as well.
  if (HLPR_Sum16(locator, flt::kLocatorSize / 2) != uint16_t{0}) {
    klog::AppLog(klog::kDebug, "ValidateFLTLocator: Checksum Failed!");
    return 0;
  }
  return 1;
}

uint16_t GetFlashLayoutVersion(std::span<const uint8_t> flashLayoutTable) {
  if (flashLayoutTable.size() < flt::kHeaderSize) return 0;
  const std::size_t tableLength = Le16At(flashLayoutTable, 2);
  // Covers table length + 24 bytes: a table length of 40 sums 32 words. An absent sum also counts
  // as failed; either way the version at offset 0 is returned.
  const std::optional<uint16_t> sum = HLPR_Sum16(flashLayoutTable, (tableLength + flt::kChecksumSpan) / 2);
  if (sum != uint16_t{0}) klog::AppLog(klog::kDebug, "GetFlashLayoutVersion: FLT Checksum Failed!");
  return Le16At(flashLayoutTable, 0);
}

// ---- Timestamp -------------------------------------------------------------------

int UdpateTimeStamp(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi, const std::tm& now) {
  const std::optional<std::span<const uint8_t>> table = TableBytes(mbi);
  // The table must fit whole at the start of updateBuffer.
  if (!table || updateBuffer.size() < table->size()) {
    klog::AppLog(klog::kDebug, "UdpateTimeStamp: no ILT to stamp");
    return 0;
  }
  // memmove, so updateBuffer may overlap the MBI.
  std::memmove(updateBuffer.data(), table->data(), table->size());
  const std::span<uint8_t> copy = updateBuffer.first(table->size());
  // The old checksum is zeroed so it does not enter the new sum.
  sdm::WriteLe16(copy, ilt::kChecksum, 0);

  // Slot N of the copy is the timestamp entry, as in ReadIltTimestamp.
  const std::span<uint8_t> slot = copy.subspan(SlotOffset(ILT_Header_GetNumOfRegionEntries(mbi)), ilt::kSlotSize);
  // std::tm counts years from 1900 and months from 0, so tm_mon 0 is written as month 1.
  const int year = now.tm_year + 1900;
  const int month = now.tm_mon + 1;
  sdm::WriteLe16(slot, ilt::kStampYear, static_cast<uint16_t>(year));
  slot[ilt::kStampMonth] = static_cast<uint8_t>(month);
  slot[ilt::kStampDay] = static_cast<uint8_t>(now.tm_mday);
  slot[ilt::kStampHour] = static_cast<uint8_t>(now.tm_hour);
  slot[ilt::kStampMinute] = static_cast<uint8_t>(now.tm_min);
  slot[ilt::kStampZero] = 0;
  slot[ilt::kStampFour] = 4;

  // Example: if the other words sum to 0x1234, the checksum word becomes 0xEDCC, and 0x1234 +
  // 0xEDCC = 0x10000, which is 0 in 16 bits, as IltChecksumHolds expects; an absent sum writes 0.
  const uint16_t sum = HLPR_Sum16(copy, copy.size() / 2).value_or(0);
  sdm::WriteLe16(copy, ilt::kChecksum, static_cast<uint16_t>(-sum));
  klog::AppLog(klog::kDebug, "UdpateTimeStamp: %02d/%02d/%04d %02d:%02d", month, now.tm_mday, year, now.tm_hour,
               now.tm_min);
  return 1;
}

int UdpateTimeStamp(std::span<uint8_t> updateBuffer, std::span<const uint8_t> mbi) {
  std::tm now{};
  OSSGetCurrentLocalTime(now);  // a test host fixes the clock, so the flash bytes compare
  return UdpateTimeStamp(updateBuffer, mbi, now);
}

}  // namespace mbi
