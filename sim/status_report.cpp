/*
 * Builds the text of the status report. StatusReport walks the host's boards and hands each chosen
 * one to BoardReport, which asks the simulator for the contents of the board's image status, aux
 * image status, memo block and VPD regions and prints one line for each region the board stores,
 * plus the selector sets it boots and runs. Each region is decoded with the shared format code
 * rather than by the simulator, and a region the board lacks prints nothing. Every line goes
 * through Line.
 */
#include "status_report.h"

#include <cstdarg>
#include <cstdio>

#include "formats/flash_memo_block.h"
#include "formats/image_status_record.h"
#include "formats/vpd_format.h"
#include "formats/vpd_update.h"

namespace cvsdm {
namespace {

using namespace imagestatus;

#if defined(__MINGW32__)
// Lets the compiler check each call's arguments against its format string; MinGW is given
// gnu_printf so the check follows the standard conversions.
__attribute__((format(gnu_printf, 2, 3)))
#else
__attribute__((format(printf, 2, 3)))
#endif
void Line(std::string& out, const char* format, ...) {
  // A formatted line longer than 511 characters is cut short by vsnprintf rather than overflowing,
  // and the newline is still appended.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out += text;
  out += '\n';
}

void StatusRecordLine(std::string& out, const char* kind, uint32_t region, const std::vector<uint8_t>& bytes,
                      uint32_t signature, bool aux) {
  const std::span<const uint8_t> record(bytes);
  // Only a result of exactly 1 counts as valid; every other return value takes the invalid branch.
  const bool valid = CoreIsImageStatusRegionValid(record, signature) == 1;
  const uint16_t version = CoreGetImageStatusVersion(record);
  std::string extra;
  // Only aux records carry a components bitmap and a tool id, so only they show them.
  if (aux) {
    char text[64];
    std::snprintf(text, sizeof text, ", components 0x%02x, tool id %u", CoreGetImageStatusComponentsBitMap(record),
                  CoreGetImageStatusToolId(record));
    extra = text;
  }
  if (valid) {
    // The version prints low byte first: 0x0203 shows as "version 3.2".
    Line(out, "  %s 0x%X: valid, %s, generation %u, version %u.%u%s", kind, region,
         CoreGetImageStatusMask(record) ? "active" : "inactive", CoreGetImageStatusGenerationNumber(record),
         version & 0xFF, version >> 8, extra.c_str());
  } else {
    // An invalid record still shows its signature and generation, so a record checked against the
    // wrong signature can be told apart from a blank one.
    Line(out, "  %s 0x%X: invalid (signature 0x%08X, generation %u)", kind, region, CoreGetImageStatusSignature(record),
         CoreGetImageStatusGenerationNumber(record));
  }
}

void SelectorsLine(std::string& out, const char* what, const Simulator::Selectors& s) {
  // When the first selector is kSetUnknown, the other four are not printed.
  if (s[0] == kSetUnknown) {
    Line(out, "  %s: unknown (no valid image status)", what);
    return;
  }
  Line(out, "  %s: set %u (board config %u, VPD/NVRAM %u, NPIV 0-1 %u, NPIV 2-3 %u)", what, s[0], s[1], s[2], s[3],
       s[4]);
}

void MemoLine(std::string& out, uint32_t region, const std::vector<uint8_t>& bytes) {
  const std::optional<FlashMemoBlockFields> memo = ParseFlashMemoBlock(bytes);
  if (!memo) {
    Line(out, "  memo block 0x%X: none", region);
    return;
  }
  Line(out,
       "  memo block 0x%X: MBI %02u.%02u.%02u, FFV %u.%u.%u.%u, built %s, tool %s %u.%u.%u.%u, "
       "updated %04u-%02u-%02u %02u:%02u:%02u, checksum %s",
       region, memo->mbiVersion[0], memo->mbiVersion[1], memo->mbiVersion[2], memo->ffvVersion[0], memo->ffvVersion[1],
       memo->ffvVersion[2], memo->ffvVersion[3], memo->buildDate.c_str(), memo->toolId.c_str(), memo->toolVersion[0],
       memo->toolVersion[1], memo->toolVersion[2], memo->toolVersion[3], memo->updated.year, memo->updated.month,
       memo->updated.day, memo->updated.hour, memo->updated.minute, memo->updated.second,
       memo->checksumGood ? "good" : "bad");
}

void VpdLine(std::string& out, uint32_t region, const std::vector<uint8_t>& vpd) {
  const int check = mbi::CheckVpdImage(vpd);
  // A blank image gets its own line; any other failed check is reported as missing tags.
  if (check == mbi::kVpdBlank) {
    Line(out, "  VPD 0x%X: blank", region);
    return;
  }
  if (check != mbi::kVpdOk) {
    Line(out, "  VPD 0x%X: no start or end tag", region);
    return;
  }
  std::string fields;
  // Each keyword is looked up with a limit of 255; keywords not found are left out of the line.
  for (const char* keyword : {"V1", "V3", "V4", "V5", "RM", "V9", "VV"}) {
    std::string value;
    if (mbi::FindVpdField(vpd, keyword, 255, value) != mbi::kVpdFieldFound) continue;
    fields += std::string(", ") + keyword + " \"" + value + "\"";
  }
  // The checksum counts as good only when verifyVpdChecksum returns 0 over the whole buffer.
  Line(out, "  VPD 0x%X: checksum %s%s", region, mbi::verifyVpdChecksum(vpd, vpd.size()) == 0 ? "good" : "bad",
       fields.c_str());
}

void BoardReport(std::string& out, Simulator& sim, std::size_t board) {
  const int ispType = sim.BoardIspType(board);
  Line(out, "board %s (ispType %d)", sim.Host().boards[board].name.c_str(), ispType);
  // An ispType with no known image status signature falls back to the Rook signature for the two
  // primary and secondary records.
  const uint32_t signature = ImageStatusSignatureFor(ispType).value_or(kRookImageStatusSignature);
  struct StatusRegion {
    uint32_t region;
    const char* kind;
    bool aux;
  };
  constexpr StatusRegion kStatusRegions[] = {
      {kRegionPrimaryImageStatus, "image status", false},
      {kRegionSecondaryImageStatus, "image status", false},
      {kRegionPrimaryAuxImageStatus, "aux image status", true},
      {kRegionSecondaryAuxImageStatus, "aux image status", true},
  };
  for (const StatusRegion& r : kStatusRegions) {
    if (const auto bytes = sim.RegionContents(board, r.region)) {
      // Aux records are always checked against the aux signature, whatever the board's ispType.
      StatusRecordLine(out, r.kind, r.region, *bytes, r.aux ? kAuxImageStatusSignature : signature, r.aux);
    }
  }
  // Each selector line appears only when the simulator returns selectors, which it does only for
  // KFxx and KGxx boards with both image status regions.
  if (const auto selected = sim.SelectedSelectors(board)) SelectorsLine(out, "boots", *selected);
  if (const auto running = sim.RunningSelectors(board)) SelectorsLine(out, "runs", *running);
  for (const uint32_t region : {kRegionFlashMemoBlock, kRegionSecondaryFlashMemoBlock, kRegionKExxFlashMemoBlock}) {
    if (const auto bytes = sim.RegionContents(board, region)) MemoLine(out, region, *bytes);
  }
  // Each of these regions that the board stores is decoded as VPD.
  for (const uint32_t region : {0x14u, 0x16u, 0xD4u, 0xD6u, 0x81u, 0x2Cu, 0x2Du}) {
    if (const auto bytes = sim.RegionContents(board, region)) VpdLine(out, region, *bytes);
  }
}

}  // namespace

// With a name, every board whose name matches exactly is reported; nothing is returned only when a
// name was given and no board matched. Without a name, a host with no boards yields an empty
// string.
std::optional<std::string> StatusReport(Simulator& sim, const std::optional<std::string>& board) {
  std::string out;
  bool found = false;
  for (std::size_t b = 0; b < sim.Host().boards.size(); ++b) {
    if (board && sim.Host().boards[b].name != *board) continue;
    found = true;
    BoardReport(out, sim, b);
  }
  if (board && !found) return std::nullopt;
  return out;
}

}  // namespace cvsdm
