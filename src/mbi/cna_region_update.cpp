/*
 * Updates a converged adapter region by region from one multi-boot image, for three generations
 * that differ only in a table of steps. Each step gives a region's progress text, failure status,
 * writer, wait and entry-choice rule. RunUpdate picks the table, and CnaRegionUpdate::Run keeps a
 * strict order: load the file and the adapter's layout, read the current boot code, validate and
 * combine the image, build every region buffer, and refuse an incomplete plan before the first
 * write. Regions are then written in table order, stopping at the first failure. The Nessa flash
 * memo, the VPD steps and one final message follow.
 */
#include "mbi/cna_region_update.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <new>
#include <optional>

#include "flash/flash_memo.h"
#include "flash/option_rom_region.h"
#include "flash/vpd_region.h"
#include "formats/bios_default_area.h"
#include "formats/chip_table.h"
#include "formats/ilt.h"
#include "formats/mbi_check.h"
#include "formats/mbi_combine.h"
#include "inventory/core_devices.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_api.h"
#include "sdm/sdm_library.h"

namespace mbi {
namespace {

using inventory::AdapterEntry;

// How the entry of a region is chosen besides its number and card type.
enum class ChipRule {
  kNone,              // every entry (first generation)
  kRevisionOfAdapter, // chip revision 0 or the adapter's
  kRevisionChecked,   // and ValidateImageChipRevision accepts it
  kFirmware,          // the one entry FindRegionEntryForChip picks
};

// Selects the function Write calls for a step. The Orin writers report a write done without reset
// through a flag; the Ex3 and Ex2 writers also mark a reboot as needed.
enum class Writer { kEthernet, kFc, kEthernetOrin, kFcOrin, kEx3, kEx2 };

// One row of a generation's table. failure is the status returned when this region's write fails,
// and waitMs is the pause after a successful write. oversize is passed to BuildCnaRegionBuffer;
// only Orin's 0x74 firmware row uses kCutPadding.
struct RegionStep {
  uint16_t region;
  const char* progress;
  int failure;
  Writer writer;
  uint32_t waitMs;
  ChipRule rule;
  OversizeRule oversize = OversizeRule::kRefuse;
};

// Everything that differs by generation. With exactCount true, the plan and the writes must number
// exactly requiredRegions. With exactCount false and a non-zero count, the count is an upper
// bound, and 0 means no count. waitAfterLoopMs is slept once after the last write.
struct Generation {
  const char* name;
  CnaGeneration kind;
  std::vector<RegionStep> steps;
  std::vector<uint16_t> bootCodeRegions;  // read before anything is written
  int requiredRegions;                    // exactly (Orin), at most (Nessa), 0 no count
  bool exactCount;
  uint32_t waitAfterLoopMs;
};

constexpr uint32_t kSecond = 1000;

// Six steps written in table order. With requiredRegions 0, RefuseIncompletePlan rejects only an
// empty plan or a request other than all regions. Messages then count against the table's six
// steps.
Generation FirstGeneration() {
  return {"CNAOptionROMRegionUpdate",
          CnaGeneration::kFirst,
          {{0x2E, "Updating Adapter NIC Boot Code... ", 455, Writer::kEthernet, kSecond, ChipRule::kNone},
           {0x41, "Updating Adapter NIC MPI Config Parameters... ", 460, Writer::kEthernet, kSecond, ChipRule::kNone},
           {0x45, "Updating Adapter NIC EDC FW... ", 457, Writer::kEthernet, kSecond, ChipRule::kNone},
           {0x40, "Updating Adapter NIC MPI FW... ", 456, Writer::kEthernet, 11 * kSecond, ChipRule::kNone},
           {0x07, "Updating Adapter FCoE Boot Code... ", 458, Writer::kFc, 2 * kSecond, ChipRule::kNone},
           {0x01, "Updating Adapter FW... ", 459, Writer::kFc, kSecond, ChipRule::kNone}},
          {0x07},
          0,
          false,
          kSecond};
}

// The step order comes from InitOrinFlashUpdateSequence for the chip revision. Regions outside the
// switch get no step, because UpdateVpd writes the VPD. Exactly seven regions must be planned and
// written, so a sequence yielding another count is refused before any write.
Generation Orin(uint16_t chipRevision) {
  Generation orin{"CNAOrinRevA0ptionROMRegionUpdate", CnaGeneration::kOrin, {}, {0x07}, 7, true, 5 * kSecond};
  for (uint16_t region : InitOrinFlashUpdateSequence(chipRevision)) {
    switch (region) {
      case 0x07:
        orin.steps.push_back({region, "Updating Adapter FCoE Boot Code... ", 458, Writer::kFcOrin, 5 * kSecond, ChipRule::kNone});
        break;
      case 0x4F:
        orin.steps.push_back({region, "Updating Adapter iSCSI Boot Code... ", 501, Writer::kFcOrin, 5 * kSecond, ChipRule::kNone});
        break;
      case 0x2E:
        orin.steps.push_back({region, "Updating Adapter NIC Boot Code... ", 502, Writer::kEthernetOrin, 5 * kSecond, ChipRule::kNone});
        break;
      case 0x70:
        orin.steps.push_back({region, "Updating Adapter CRBInit... ", 503, Writer::kFcOrin, 5 * kSecond, ChipRule::kRevisionChecked});
        break;
      case 0x72:
        orin.steps.push_back({region, "Updating Adapter BootLoader... ", 504, Writer::kFcOrin, 5 * kSecond, ChipRule::kNone});
        break;
      case 0x73:
        orin.steps.push_back({region, "Updating Adapter PEGTune ... ", 500, Writer::kFcOrin, 5 * kSecond, ChipRule::kNone});
        break;
      case 0x74:
        orin.steps.push_back({region, "Updating Adapter FW... ", 459, Writer::kFcOrin, 5 * kSecond, ChipRule::kFirmware,
                              OversizeRule::kCutPadding});
        break;
      case 0x97:
        orin.steps.push_back({region, "Updating Adapter FW... ", 459, Writer::kFcOrin, 5 * kSecond, ChipRule::kFirmware});
        break;
      default:  // the VPD, written by the VPD step
        break;
    }
  }
  return orin;
}

// A fixed table of ten steps whose count limit of 10 equals the table's size, so by count only an
// empty plan is refused. Current boot code of both 0x07 and 0xA2 is read first. The FCoE firmware
// row alone uses the Ex2 writer, which also keeps it out of the lockdown message.
Generation Nessa() {
  constexpr uint32_t kWait = 5 * kSecond;
  return {"CNANessaOptionROMRegionUpdate",
          CnaGeneration::kNessa,
          {{0x07, "Updating Adapter FC Boot Code... ", 458, Writer::kEx3, kWait, ChipRule::kRevisionOfAdapter},
           {0x2E, "Updating Adapter NIC Boot Code... ", 502, Writer::kEx3, kWait, ChipRule::kRevisionOfAdapter},
           {0xA2, "Updating Adapter FCoE Boot Code... ", 458, Writer::kEx3, kWait, ChipRule::kRevisionOfAdapter},
           {0x4F, "Updating Adapter iSCSI Boot Code... ", 501, Writer::kEx3, 10 * kSecond, ChipRule::kRevisionOfAdapter},
           {0x70, "Updating Adapter CRBInit... ", 503, Writer::kEx3, kWait, ChipRule::kRevisionChecked},
           {0x72, "Updating Adapter BootLoader... ", 504, Writer::kEx3, kWait, ChipRule::kRevisionOfAdapter},
           {0x73, "Updating Adapter PEGTune ... ", 500, Writer::kEx3, kWait, ChipRule::kRevisionOfAdapter},
           {0xA4, "Updating Adapter FCoE FW... ", 459, Writer::kEx2, kWait, ChipRule::kFirmware},
           {0x01, "Updating Adapter FC FW... ", 459, Writer::kEx3, kWait, ChipRule::kFirmware},
           {0x97, "Updating Adapter NIC/CNA FW... ", 459, Writer::kEx3, kWait, ChipRule::kFirmware}},
          {0x07, 0xA2},
          10,
          false,
          10 * kSecond};
}

// Passed to BuildCnaRegionBuffer as its boot-code flag.
bool IsBootCodeRegion(uint16_t region) { return region == 0x07 || region == 0x2E || region == 0x4F || region == 0xA2; }

// A write done with reset disabled still counts as success. Write records it so that Run and
// FinalMessage ask for a reboot.
bool WriteSucceeded(uint32_t status) { return status == sdm::kStatusSuccess || status == sdm::kStatusResetDisabled; }

unsigned long InstanceOf(const AdapterEntry& entry) { return static_cast<unsigned long>(entry.instance); }

// The model as messages show it: a leading white-space character dropped,
// only letters, digits and punctuation kept (the board suffix is already in
// the entry's model).
std::string ModelDisplayName(const AdapterEntry& entry) {
  std::string_view model = entry.model;
  // Only one leading white-space character is removed; isgraph then drops any spaces inside, so "
  // AB 12" shows as "AB12". The unsigned char cast keeps bytes above 127 from reaching the ctype
  // functions as negative values.
  if (!model.empty() && std::isspace(static_cast<unsigned char>(model.front()))) model.remove_prefix(1);
  std::string name;
  for (char c : model) {
    if (std::isgraph(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

// One planned write: the region, its step and its finished buffer.
struct PlannedWrite {
  // Points into gen_.steps, which must not change while plan_ holds these pointers.
  const RegionStep* step;
  // The adapter's region size from the layout, which is passed to the writer as the write size.
  uint32_t size;
  std::vector<uint8_t> buffer;
};

// Holds one update run. entry_ and path_ are references, so the caller's objects must outlive Run.
// Run relies on members it never resets, so one object serves one run.
class CnaRegionUpdate {
 public:
  CnaRegionUpdate(const AdapterEntry& entry, const std::string& path, uint16_t forceDisableReset,
                  uint32_t requestRegion, Generation generation, uint16_t chipRevision)
      : entry_(entry),
        path_(path),
        forceDisableReset_(forceDisableReset),
        requestRegion_(requestRegion),
        gen_(std::move(generation)),
        chipRevision_(chipRevision),
        model_(ModelDisplayName(entry)) {}

  int Run() {
    // A non-zero result from Prepare means something failed before the first write. Nothing is
    // then written, and only the message Fail stored is printed.
    flashStatus_ = Prepare();
    if (flashStatus_ == 0) {
      WriteRegions();
      CompleteAndUpdateVpd();
    }
    // The single final message, set by Fail or FinalMessage, goes through ConsoleLine, so a
    // message naming a long path is not cut.
    if (!message_.empty()) klog::ConsoleLine(message_);
    klog::CoreTrace(klog::kDebug, "%s: exit (FlashUpdStat=%d, VpdUpdStat=%d)", gen_.name, flashStatus_, vpdStatus_);
    // Precedence of the result: the flash status first, then the VPD status, then the
    // reboot-needed status when any region was written with reset disabled.
    if (flashStatus_ != 0) return flashStatus_;
    if (vpdStatus_ != 0) return vpdStatus_;  // the versions in VPD are not the image's: never success
    return writtenWithoutReset_ ? kCnaWrittenRebootNeeded : 0;
  }

 private:
  // ---- Up to the first write ------------------------------------------------------

  int Prepare() {
    // Virtual ports are refused before the file is opened. The WWPN is printed as eight
    // hexadecimal bytes.
    if (entry_.portKind == sdm::node::kPortKindVirtual) {
      const auto& w = entry_.wwpn;
      return Fail(kCnaVirtualPort, klog::FormatCut(klog::kMessageMax,
                                                   "Option is not available with virtual port HBA "
                                                   "(%02X-%02X-%02X-%02X-%02X-%02X-%02X-%02X)!",
                                                   w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]));
    }
    std::vector<uint8_t> mbi;
    if (const int status = LoadFile(mbi); status != 0) return status;
    if (const int status = ReadLayout(); status != 0) return status;
    try {
      // The update buffer has the image's size and is zero-filled. Validate combines the image
      // into it.
      updateBuffer_.assign(mbi.size(), 0);
    } catch (const std::bad_alloc&) {
      return Fail(kCnaNoMemory, "Memory allocation error!");
    }
    // Current boot code is read while the adapter is still untouched, so PlanWrites can hand it to
    // PreserveBiosDefaultArea.
    if (const int status = ReadCurrentBootCode(); status != 0) return status;

    klog::ProgressPrint("Validating Flash Image File... ");
    if (const int status = Validate(mbi); status != 0) return ProgressFailed(status);
    std::vector<uint8_t>().swap(mbi);  // freed: from here on only the update buffer is read
    if (const int status = PlanWrites(); status != 0) return ProgressFailed(status);
    klog::ConsolePrint("%s", "Success");

    // Two or more ports on the board switch the wait message and the final message to their
    // per-board forms.
    multiPort_ = inventory::BoardPortCount(entry_.serialNumber) >= 2;
    const std::string updating =
        multiPort_ ? klog::FormatCut(klog::kMessageMax, "Updating Flash on HBA port(s) - %8s. Please wait...",
                                     model_.c_str())
                   : klog::FormatCut(klog::kMessageMax, "Updating Flash on HBA instance %d - %8s. Please wait...",
                                     static_cast<int>(entry_.instance), model_.c_str());
    klog::AppLog(klog::kInfo, "%s", updating.c_str());
    // The count is judged after every buffer is built, so a refusal happens with nothing written.
    return RefuseIncompletePlan();
  }

  int LoadFile(std::vector<uint8_t>& mbi) {
    std::ifstream file(path_, std::ios::binary);
    // Both checks must pass: the path must not be refused by OSSIsNotRegularFile, and the stream
    // must open.
    if (OSSIsNotRegularFile(path_) || !file) {
      return Fail(kCnaFileNotOpened, "Unable to open boot/multi-boot image file (" + path_ + ")!");
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg returns -1 on failure, which is reported as corruption.
    if (!file || size < 0) return Fail(kCnaFileCorrupted, "File " + path_ + " appears to be corrupted!");
    // An empty file gets no buffer of zero bytes.
    if (size == 0 || static_cast<uint64_t>(size) > update::kMaxRegionSize * 4ull) {
      return Fail(kCnaNoMemory, "Memory allocation error!");
    }
    try {
      mbi.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return Fail(kCnaNoMemory, "Memory allocation error!");
    }
    file.seekg(0);
    file.read(reinterpret_cast<char*>(mbi.data()), size);
    // A short read, from a file that shrank after sizing or a read error, is reported as
    // corruption.
    if (file.gcount() != size) return Fail(kCnaFileCorrupted, "File " + path_ + " appears to be corrupted!");
    return 0;
  }

  int ReadLayout() {
    uint32_t wholeSize = 0;
    sdm::Status library = 0;
    // The library status tells the two failures apart. A value of 0 is reported as a memory
    // failure. Anything else is reported as no flash support, with 38 printed by %x as 0x26 and
    // its library text.
    if (update::GetOptionRomLayout(entry_, layout_, wholeSize, &library) != 0) {
      if (library == 0) return Fail(kCnaNoMemory, "Memory allocation error!");
      return Fail(kCnaLayoutUnreadable,
                  klog::FormatCut(klog::kMessageMax, "Flash update is not supported with HBA %d (0x%x %s)!",
                                  static_cast<int>(entry_.instance), 38u, sdm::ErrorText(38).c_str()));
    }
    // An empty layout leaves no region to plan.
    if (layout_.empty()) return Fail(kCnaNoRegions, "No valid flash update region found!");
    return 0;
  }

  // Linear search where the first row with the region wins. nullopt means the adapter has no such
  // region.
  std::optional<uint32_t> LayoutSize(uint32_t region) const {
    for (const update::RegionLayoutEntry& row : layout_) {
      if (row.region == region) return row.size;
    }
    return std::nullopt;
  }

  int ReadCurrentBootCode() {
    // Each listed boot-code region present in the layout is read into slot 0 for 0x07 or slot 1
    // otherwise, and the data is trimmed to the bytes read. A region absent from the layout is
    // skipped and its slot stays unmarked.
    for (uint16_t region : gen_.bootCodeRegions) {
      const std::optional<uint32_t> size = LayoutSize(region);
      if (!size) continue;
      std::vector<uint8_t>& current = currentBootCode_[region == 0x07 ? 0 : 1];
      uint32_t read = 0;
      if (update::GetOptionROMRegionData(entry_, current, region, read) != 0) {
        // Only Nessa reads two boot-code regions, so only its message says which one failed.
        const char* function = gen_.kind != CnaGeneration::kNessa ? "" : region == 0x07 ? "FC " : "FCoE ";
        return Fail(kCnaBootCodeUnreadable,
                    klog::FormatCut(klog::kMessageMax, "Unable to read %sboot code region of adapter %d (%s)!", function,
                                    static_cast<int>(entry_.instance), model_.c_str()));
      }
      current.resize(read);
      haveBootCode_[region == 0x07 ? 0 : 1] = true;
    }
    return 0;
  }

  int Validate(std::span<const uint8_t> mbi) {
    // ValidateMbiForGeneration checks the image against the adapter's ids and chip revision and
    // counts its valid components. The reason for a refusal goes only to the trace.
    const MbiVerdict verdict =
        ValidateMbiForGeneration(mbi, gen_.kind, {entry_.deviceId, entry_.ssvid, entry_.ssdid, chipRevision_});
    if (verdict.status != 0) {
      klog::CoreTrace(klog::kDebug, "%s: %s", gen_.name, verdict.reason.c_str());
      return ValidationFailure(verdict.status);
    }
    versions_ = verdict.versions;
    cardType_ = verdict.cardType;
    std::tm now{};
    OSSGetCurrentLocalTime(now);
    const BootCodeOwner owner{entry_.ssvid, entry_.ssdid, entry_.model};
    int combined = 0;
    // The generation's combine function copies the validated components into updateBuffer_,
    // personalised with the owner's ids and model and the current local time.
    switch (gen_.kind) {
      case CnaGeneration::kFirst:
        combined = CombineImageComponentsInBuffer(updateBuffer_, mbi, verdict.validated, cardType_, owner, now);
        break;
      case CnaGeneration::kOrin:
        combined = CombineOrinImageComponentsInBuffer(updateBuffer_, mbi, verdict.validated, cardType_, owner, now);
        break;
      case CnaGeneration::kNessa:
        combined = CombineNessaImageComponentsInBuffer(updateBuffer_, mbi, verdict.validated, cardType_, owner,
                                                       chipRevision_, now);
        break;
    }
    // Every validated component must be combined. Any shortfall fails the whole update before a
    // write.
    if (combined != verdict.validated) {
      klog::CoreTrace(klog::kDebug, "%s: combined %d of %d components", gen_.name, combined, verdict.validated);
      return Fail(kCnaCombineFailed, "Failed to modify multiboot image file '" + path_ + "'!");
    }
    return 0;
  }

  // Only the message depends on the status, which is returned unchanged. Statuses 450, 452 and 505
  // to 507 get their own texts, and any other status gets the generic text.
  int ValidationFailure(int status) {
    const int instance = static_cast<int>(entry_.instance);
    const unsigned ssdid = entry_.ssdid, ssvid = entry_.ssvid;
    switch (status) {
      case 450:
        return Fail(status, klog::FormatCut(klog::kMessageMax,
                                            "File signature or layout does not match with current adapter "
                                            "(Instance=%d ssdid=0x%x ssvid=0x%x)!",
                                            instance, ssdid, ssvid));
      case 452:
        return Fail(status, klog::FormatCut(klog::kMessageMax,
                                            "Incorrect flash image file for HBA instance %lu (%s)(ssdid=0x%x ssvid=0x%x)!",
                                            InstanceOf(entry_), model_.c_str(), ssdid, ssvid));
      case 505:
        return Fail(status, "Incorrect flash image (Adapter chip revision does not match with image chip revision)!");
      case 506:
        return Fail(status, "Incompatible flash image (Unknown flash layout table version)!");
      case 507:
        return Fail(status, "Invalid flash image (Wrong flash component)!");
      default:
        return Fail(status, klog::FormatCut(klog::kMessageMax,
                                            "Incorrect flash image for HBA instance %lu (%s)(ssdid=0x%x ssvid=0x%x)!",
                                            InstanceOf(entry_), model_.c_str(), ssdid, ssvid));
    }
  }

  // The entry written to `step`'s region, if the image has one for the adapter.
  std::optional<IltRegionEntry> EntryFor(const RegionStep& step) const {
    // Every rule requires the card type to match, which CardTypeComapre reports by returning 1.
    const auto takesCardType = [&](const IltRegionEntry& e) {
      return CardTypeComapre(e.swapModeCardType, cardType_) == 1;
    };
    // Firmware steps take the one entry FindRegionEntryForChip picks. It is refused unless its
    // card type matches and its revision is 0 or the adapter's; Orin skips that revision check.
    if (step.rule == ChipRule::kFirmware) {
      std::optional<IltRegionEntry> pick = FindRegionEntryForChip(updateBuffer_, step.region, chipRevision_);
      if (pick && takesCardType(*pick) && (pick->chipRevision == 0 || pick->chipRevision == chipRevision_ ||
                                           gen_.kind == CnaGeneration::kOrin)) {
        return pick;
      }
      return std::nullopt;
    }
    // Other steps take the first entry of the region that matches the card type and passes the
    // rule. kNone accepts any revision outside Nessa. On Nessa, every other rule requires revision
    // 0 or the adapter's. kRevisionChecked requires that everywhere, plus a 0 from
    // ValidateImageChipRevision. For example, with adapter revision 2, a 0x70 entry of revision 3
    // is skipped.
    for (const IltRegionEntry& e : ReadIltRegionEntries(updateBuffer_)) {
      if (e.regionNumber != step.region || !takesCardType(e)) continue;
      const bool revisionOfAdapter = e.chipRevision == 0 || e.chipRevision == chipRevision_;
      if ((step.rule != ChipRule::kNone && gen_.kind == CnaGeneration::kNessa) ||
          (step.rule == ChipRule::kRevisionChecked)) {
        if (!revisionOfAdapter) {
          klog::CoreTrace(klog::kDebug, "%s: Skipping Region No=0x%x Offset=0x%x", gen_.name, unsigned{e.regionNumber},
                          e.offset);
          continue;
        }
      }
      if (step.rule == ChipRule::kRevisionChecked && ValidateImageChipRevision(&e, chipRevision_) != 0) {
        klog::CoreTrace(klog::kDebug, "%s: Chip version not matched (Region No=0x%x Offset=0x%x)", gen_.name,
                        unsigned{e.regionNumber}, e.offset);
        continue;
      }
      return e;  // one entry per region: a second one would be written over the first
    }
    return std::nullopt;
  }

  // Every region buffer, finished before the first write.
  int PlanWrites() {
    // Walking the table in order keeps plan_ in table order. A step whose region the adapter
    // lacks, or for which the image has no entry, is left out, and RefuseIncompletePlan then
    // judges the count.
    for (const RegionStep& step : gen_.steps) {
      const std::optional<uint32_t> size = LayoutSize(step.region);
      if (!size) {
        klog::CoreTrace(klog::kDebug, "%s: Region 0x%x is not in the adapter's layout", gen_.name,
                        unsigned{step.region});
        continue;
      }
      const std::optional<IltRegionEntry> entry = EntryFor(step);
      if (!entry) continue;
      // Slot of the region's saved boot code: 0 for 0x07, 1 for 0xA2, and -1 for every other
      // region.
      const int slot = step.region == 0x07 ? 0 : step.region == 0xA2 ? 1 : -1;
      // The first generation writes its boot code only over a boot code it could read.
      if (gen_.kind == CnaGeneration::kFirst && slot == 0 && !haveBootCode_[0]) continue;
      PlannedWrite write{&step, *size, {}};
      // BuildCnaRegionBuffer fills write.buffer for the layout's region size. The no-memory and
      // too-large statuses get their own messages, and any other status other than OK is reported
      // as a failed combine.
      const int built = BuildCnaRegionBuffer(updateBuffer_, *entry, *size, IsBootCodeRegion(step.region),
                                             step.oversize, write.buffer);
      if (built == kRegionBufferNoMemory) return Fail(kCnaNoMemory, "Memory allocation error!");
      if (built == kRegionBufferTooLarge) {
        return Fail(kCnaCombineFailed,
                    klog::FormatCut(klog::kMessageMax,
                                    "Flash image component of region 0x%x (0x%x bytes) does not fit in the adapter's "
                                    "region (0x%x bytes)!",
                                    unsigned{step.region}, entry->length, *size));
      }
      if (built != kRegionBufferOk) return Fail(kCnaCombineFailed, "Failed to modify multiboot image file '" + path_ + "'!");
      // Runs only when the boot code of this slot was read. A non-zero result from
      // PreserveBiosDefaultArea fails with the step's own failure status.
      if (slot >= 0 && haveBootCode_[slot] &&
          PreserveBiosDefaultArea(inventory::GetIspType(entry_.deviceId), currentBootCode_[slot], write.buffer) != 0) {
        const char* prefix = gen_.kind == CnaGeneration::kFirst ? "CNAOptionROMRegionUpdate: " : "";
        return Fail(step.failure,
                    klog::FormatCut(klog::kMessageMax, "%sUnable to preserve BIOS default area of HBA (Instance %d)!",
                                    prefix, static_cast<int>(entry_.instance)));
      }
      // Moved so the built buffer is not copied.
      plan_.push_back(std::move(write));
    }
    return 0;
  }

  // A CNA holds one copy of each region: a sequence that cannot complete is
  // refused before it leaves new boot code beside old firmware.
  int RefuseIncompletePlan() {
    const int planned = static_cast<int>(plan_.size());
    // Total shown in messages: the generation's count, or the table size when there is none (six
    // for the first generation).
    const int total = gen_.requiredRegions != 0 ? gen_.requiredRegions : static_cast<int>(gen_.steps.size());
    // Any request other than all regions is refused here, before any write, reporting 0 written.
    if (requestRegion_ != kRequestAllRegions) {
      return Fail(kCnaNotAllRegions, klog::FormatCut(klog::kMessageMax,
                                                     "Unable to complete flash update on HBA Instance %d. Not all "
                                                     "regions updated (%d of %d).",
                                                     static_cast<int>(entry_.instance), 0, total));
    }
    // Orin needs exactly 7 planned, Nessa refuses more than 10, and the first generation has no
    // count. Every generation refuses an empty plan. For example, an Orin image yielding 6 entries
    // gives "Only 6 of 7" and writes nothing.
    const bool incomplete = gen_.exactCount ? planned != gen_.requiredRegions
                                            : gen_.requiredRegions != 0 && planned > gen_.requiredRegions;
    if (incomplete || planned == 0) {
      return Fail(kCnaNotAllRegions,
                  klog::FormatCut(klog::kMessageMax,
                                  "Unable to complete flash update on HBA Instance %d. Only %d of %d regions can be "
                                  "updated; nothing written.",
                                  static_cast<int>(entry_.instance), planned, total));
    }
    return 0;
  }

  // ---- The writes --------------------------------------------------------------------

  uint32_t Write(const PlannedWrite& write) {
    // The buffer is a view of the planned buffer, which must stay alive until the writer returns.
    // A reset-disabled status or a set Orin flag marks the run as written without reset.
    const RegionStep& step = *write.step;
    const std::span<const uint8_t> buffer = write.buffer;
    bool notReset = false;
    uint32_t status = 0;
    switch (step.writer) {
      case Writer::kEthernet:
        status = EthernetUpdateOptionRom(entry_, buffer, step.region, write.size, forceDisableReset_, requestRegion_);
        break;
      case Writer::kFc:
        status = FCUpdateOptionRom(entry_, buffer, step.region, write.size, forceDisableReset_, requestRegion_);
        break;
      case Writer::kEthernetOrin:
        status = EthernetUpdateOrinOptionRom(entry_, buffer, step.region, write.size, forceDisableReset_,
                                             requestRegion_, &notReset);
        break;
      case Writer::kFcOrin:
        status = FCUpdateOrinOptionRom(entry_, buffer, step.region, write.size, forceDisableReset_, requestRegion_,
                                       chipRevision_, &notReset);
        break;
      case Writer::kEx3:
        status = update::AppUpdateOptionRomEx3(entry_, buffer, step.region, write.size, forceDisableReset_);
        // rebootNeeded_ is read only by FinalMessage.
        if (status == sdm::kStatusResetDisabled) rebootNeeded_ = true;
        break;
      case Writer::kEx2:
        status = update::AppUpdateOptionRomEx2(entry_, buffer, step.region, write.size, forceDisableReset_);
        if (status == sdm::kStatusResetDisabled) rebootNeeded_ = true;
        break;
    }
    if (status == sdm::kStatusResetDisabled || notReset) writtenWithoutReset_ = true;
    return status;
  }

  void WriteRegions() {
    const int total = gen_.requiredRegions != 0 ? gen_.requiredRegions : static_cast<int>(gen_.steps.size());
    for (PlannedWrite& write : plan_) {
      const RegionStep& step = *write.step;
      klog::ProgressPrint(step.progress);
      // The progress text is flushed before a write that can take long, so the region in progress
      // shows first.
      klog::FlushConsole();
      const uint32_t status = Write(write);
      // Each buffer is released right after its write, so memory shrinks as regions complete.
      std::vector<uint8_t>().swap(write.buffer);
      if (!WriteSucceeded(status)) {
        klog::ConsolePrint("%s", "Failed");
        // Lockdown refusal gets its own status only on Nessa and not for the Ex2 row. Any other
        // failure reports the step's failure status with the library's error text.
        if (gen_.kind == CnaGeneration::kNessa && status == sdm::kStatusLockdownRefused && step.writer != Writer::kEx2) {
          Fail(kCnaLockdownRefused,
               klog::FormatCut(klog::kMessageMax,
                               "Flash update failed with HBA instance %d (%s). Firmware lockdown mode enabled!",
                               static_cast<int>(entry_.instance), entry_.model.c_str()));
        } else {
          Fail(step.failure, klog::FormatCut(klog::kMessageMax,
                                             "Flash update failed on this HBA (Instance %d) with error (0x%x) (%s)!",
                                             static_cast<int>(entry_.instance), status,
                                             sdm::ErrorText(status).c_str()));
        }
        // flashStatus_ takes the status Fail just stored. The return skips the remaining regions
        // and the final sleep.
        flashStatus_ = failureStatus_;
        return;  // the regions after it are not attempted
      }
      klog::ConsolePrint("%s", "Success");
      ++written_;
      klog::CoreTrace(klog::kDebug, "%s: Region 0x%x successfully updated (%d of %d).", gen_.name,
                      unsigned{step.region}, written_, total);
      klog::FlushConsole();
      // Each region's own settle time, for example 11 seconds after the first generation's 0x40
      // step, passes before the next write.
      OSSSleep(step.waitMs);
    }
    klog::FlushConsole();
    OSSSleep(gen_.waitAfterLoopMs);
  }

  // ---- Completion, VPD and the final message ------------------------------------------

  void CompleteAndUpdateVpd() {
    // Orin and Nessa check the written count again: a flash failure or a count outside the rule
    // becomes the not-all-regions status, replacing the region's message, and VPD is left alone.
    // For example, Nessa failing at its third write reports "2 of 10".
    if (gen_.kind != CnaGeneration::kFirst) {
      const bool incomplete = flashStatus_ != 0 || (gen_.exactCount ? written_ != gen_.requiredRegions
                                                                     : written_ > gen_.requiredRegions);
      if (incomplete) {
        Fail(kCnaNotAllRegions, klog::FormatCut(klog::kMessageMax,
                                                "Unable to complete flash update on HBA Instance %d. Not all regions "
                                                "updated (%d of %d).",
                                                static_cast<int>(entry_.instance), written_, gen_.requiredRegions));
        flashStatus_ = kCnaNotAllRegions;
        return;
      }
    } else if (flashStatus_ != 0) {
      // The first generation keeps its region failure message and also skips VPD.
      return;  // the region's failure message stays the final message
    }
    if (gen_.kind == CnaGeneration::kNessa) {
      // Only Nessa stores the image's versions and build date in the flash memo, and the call's
      // result is not checked.
      const imagestatus::ImageVersions memo{
          {versions_.mbiImage.major, versions_.mbiImage.minor, versions_.mbiImage.subminor},
          versions_.ffvVersion, versions_.buildYear, versions_.buildMonth, versions_.buildDay};
      imagestatus::UpdateFlashMemoBlockRegion(entry_, &memo, forceDisableReset_);
    }
    // FinalMessage reads the vpdStatus_ that UpdateVpd sets, so it must run after it.
    UpdateVpd();
    FinalMessage();
  }

  // Copies the validated image's component versions into the VPD form; fields not set here keep
  // their defaults.
  VpdVersions VpdVersionsOf() const {
    VpdVersions v;
    v.fcEfiVersion = {versions_.fcEfi.major, versions_.fcEfi.minor};
    v.fcBiosVersion = {versions_.fcBios.major, versions_.fcBios.minor};
    v.fcFcodeVersion = {versions_.fcFCode.major, versions_.fcFCode.minor};
    v.firmwareVersion = {versions_.riscFirmware.major, versions_.riscFirmware.minor, versions_.riscFirmware.subminor};
    v.mbiVersion = {versions_.mbiImage.major, versions_.mbiImage.minor, versions_.mbiImage.subminor};
    return v;
  }

  // One VPD step: its progress text, then the work when the region is listed.
  template <typename Work>
  int VpdStep(const char* progress, uint32_t region, Work work) {
    // A region missing from the layout is not attempted and counts as kCnaVpdRegionMissing. On
    // Nessa, a blank CNA VPD prints N/A and counts as success.
    klog::ProgressPrint(progress);
    const std::optional<uint32_t> size = LayoutSize(region);
    const int status = size ? work(*size) : kCnaVpdRegionMissing;
    if (status == 0) {
      klog::ConsolePrint("%s", "Success");
    } else if (status == kVpdBlank && gen_.kind == CnaGeneration::kNessa && region == kRegionCnaVpd) {
      klog::ConsolePrint("%s", "N/A");
      return 0;
    } else {
      klog::ConsolePrint("%s", "Unsuccessful");
      // Only the first VPD failure sets vpdStatus_, so later failures leave the result unchanged.
      if (vpdStatus_ == 0) vpdStatus_ = size ? kCnaVpdFailed : kCnaVpdRegionMissing;
    }
    return status;
  }

  void UpdateVpd() {
    const VpdVersions versions = VpdVersionsOf();
    switch (gen_.kind) {
      case CnaGeneration::kFirst: {
        VpdStep("Updating Adapter FCoE VPD... ", kRegionFcVpd0, [&](uint32_t size) {
          return UpdateAndRestoreFCVpds(entry_, versions, size, forceDisableReset_);
        });
        // The first generation's NIC VPD takes the image version from the combined buffer's ILT
        // header; without a header it gets 0.0.0.
        const std::optional<IltHeader> header = ReadIltHeader(updateBuffer_);
        const std::array<uint8_t, 3> mbiVersion = header ? header->imageVersion : std::array<uint8_t, 3>{};
        VpdStep("Updating Adapter NIC VPD... ", kRegionNicVpd0, [&](uint32_t size) {
          return UpdateAndRestoreNicVpds(entry_, mbiVersion, size, forceDisableReset_);
        });
        break;
      }
      case CnaGeneration::kOrin:
        VpdStep("Updating Adapter VPD... ", kRegionCnaVpd, [&](uint32_t size) {
          return UpdateAndRestoreOrinVPD(entry_, versions, size, forceDisableReset_);
        });
        break;
      case CnaGeneration::kNessa:
        VpdStep("Updating Adapter NIC/CNA VPD... ", kRegionCnaVpd, [&](uint32_t size) {
          return UpdateAndRestoreOrinVPD(entry_, versions, size, forceDisableReset_);
        });
        klog::FlushConsole();
        // Nessa pauses five seconds after the CNA VPD and after the first FC VPD, but not after
        // the second. VpdStep results are ignored; only vpdStatus_ matters.
        OSSSleep(5 * kSecond);
        for (uint32_t region : {uint32_t{kRegionFcVpd0}, uint32_t{kRegionFcVpd1}}) {
          VpdStep("Updating Adapter FC VPD... ", region, [&](uint32_t size) {
            return UpdateAndRestoreNessaFcVPD(entry_, versions, size, region, forceDisableReset_);
          });
          if (region == kRegionFcVpd0) {
            klog::FlushConsole();
            OSSSleep(5 * kSecond);
          }
        }
        break;
    }
  }

  void FinalMessage() {
    // A VPD error outranks everything else. Otherwise a forced reset disable, a reboot flag or a
    // write without reset asks for a reboot. A multi-port board's text also asks for one, while a
    // single port gets the plain completion text.
    const bool reboot = forceDisableReset_ != 0 || rebootNeeded_ || writtenWithoutReset_;
    if (vpdStatus_ != 0) {
      message_ = multiPort_ ? "Flash update complete on this HBA with errors in version updates in VPD."
                            : klog::FormatCut(klog::kMessageMax,
                                              "Flash update complete on HBA instance %d - %s with errors in version "
                                              "updates in VPD.",
                                              static_cast<int>(entry_.instance), model_.c_str());
    } else if (reboot) {
      message_ =
          "Flash update complete. Changes have been saved to all ports of this HBA.\nYou must reboot in order for the "
          "changes to become effective.";
    } else if (multiPort_) {
      message_ =
          "Option ROM update complete. Changes have been saved to both ports of this HBA.\nYou must reboot in order "
          "for changes to take effect.";
    } else {
      message_ = "Flash update complete. Changes have been saved to all ports of this HBA.";
    }
  }

  // ---- Helpers ----------------------------------------------------------------------------

  // Replaces the final message; the status is the call's result unless a later step changes it.
  int Fail(int status, std::string message) {
    message_ = std::move(message);
    failureStatus_ = status;
    return status;
  }
  // Closes an open progress line with Failed; the step that failed has already set the message.
  int ProgressFailed(int status) {
    klog::ConsolePrint("%s", "Failed");
    return status;
  }

  const AdapterEntry& entry_;
  const std::string& path_;
  uint16_t forceDisableReset_;
  uint32_t requestRegion_;
  Generation gen_;
  uint16_t chipRevision_;
  std::string model_;

  update::RegionLayout layout_;
  std::vector<uint8_t> updateBuffer_;
  std::vector<uint8_t> currentBootCode_[2];  // 0x07, 0xA2
  bool haveBootCode_[2] = {false, false};
  ComponentVersionRecord versions_;
  // Stays -1 until Validate takes the image's card type.
  int16_t cardType_ = -1;
  // Filled by PlanWrites in table order; each buffer is emptied after its write.
  std::vector<PlannedWrite> plan_;

  std::string message_;
  // The last status passed to Fail, which WriteRegions copies into flashStatus_.
  int failureStatus_ = 0;
  int flashStatus_ = 0;
  int vpdStatus_ = 0;
  // Count of successful writes, checked against requiredRegions after the loop.
  int written_ = 0;
  bool multiPort_ = false;
  bool rebootNeeded_ = false;
  bool writtenWithoutReset_ = false;
};

int RunUpdate(const AdapterEntry* entry, const std::string& path, uint16_t forceDisableReset, uint32_t requestRegion,
              CnaGeneration kind) {
  // A null entry is reported here, before any object is built.
  if (entry == nullptr) {
    klog::ConsolePrint("Unable to find the selected HBA!");
    return kCnaNoAdapter;
  }
  // The first generation does not read the chip revision and passes 0.
  const uint16_t chipRevision = kind == CnaGeneration::kFirst ? 0 : AdapterChipRevision(*entry);
  Generation generation = kind == CnaGeneration::kFirst  ? FirstGeneration()
                          : kind == CnaGeneration::kOrin ? Orin(chipRevision)
                                                         : Nessa();
  return CnaRegionUpdate(*entry, path, forceDisableReset, requestRegion, std::move(generation), chipRevision).Run();
}

bool IsOrinFirmwareRegion(uint32_t region, uint16_t chipRevision) {
  // On kOrinChipRevision54 the firmware sits in its own region; any other revision uses
  // ORIN_FW_IMAGE.
  return region == (chipRevision == kOrinChipRevision54 ? kRegionOrinFirmwareRev54 : ORIN_FW_IMAGE);
}

// Turns the reset-disabled status into 0 after setting the caller's flag, so Orin writes done
// without reset count as success. The flag pointer may be null.
uint32_t WriteMaskingNoReset(const AdapterEntry& entry, std::span<const uint8_t> buffer, uint32_t region,
                             uint32_t size, uint16_t forceDisableReset, bool* writtenWithoutReset) {
  const uint32_t status = update::AppUpdateOptionRomEx2(entry, buffer, region, size, forceDisableReset);
  if (status != sdm::kStatusResetDisabled) return status;
  if (writtenWithoutReset != nullptr) *writtenWithoutReset = true;
  return 0;
}

}  // namespace

// Revision read little-endian from the port's chip property, or 0 when no port is found.
uint16_t AdapterChipRevision(const AdapterEntry& entry) {
  const inventory::HBADeviceRecord* port = inventory::FindHbaOf(entry);
  return port != nullptr ? sdm::Le16<sdm::chip::kChipRevision>(port->chipProperty) : 0;
}

std::vector<uint16_t> InitOrinFlashUpdateSequence(uint16_t chipRevision) {
  return ILT_InitOrinRegionsToUpdate(chipRevision);
}
std::vector<uint16_t> InitNessaPFlashUpdateSequence() { return ILT_InitNessaRegionsToUpdate(); }

// The three public entry points differ only in the generation they pass.
int CNAOptionROMRegionUpdate(const AdapterEntry* entry, const std::string& mbiPath, uint16_t forceDisableReset,
                             uint32_t requestRegion) {
  return RunUpdate(entry, mbiPath, forceDisableReset, requestRegion, CnaGeneration::kFirst);
}
int CNAOrinRevA0ptionROMRegionUpdate(const AdapterEntry* entry, const std::string& mbiPath,
                                     uint16_t forceDisableReset, uint32_t requestRegion) {
  return RunUpdate(entry, mbiPath, forceDisableReset, requestRegion, CnaGeneration::kOrin);
}
int CNANessaOptionROMRegionUpdate(const AdapterEntry* entry, const std::string& mbiPath, uint16_t forceDisableReset,
                                  uint32_t requestRegion) {
  return RunUpdate(entry, mbiPath, forceDisableReset, requestRegion, CnaGeneration::kNessa);
}

uint32_t EthernetUpdateOptionRom(const AdapterEntry& entry, std::span<const uint8_t> buffer, uint32_t region,
                                 uint32_t size, uint16_t forceDisableReset, uint32_t requestRegion) {
  // Accepts only these four regions and only an all-regions request; anything else returns 8
  // without writing.
  const bool takes = region == 0x2E || region == 0x40 || region == 0x45 || region == 0x41;
  if (requestRegion != kRequestAllRegions || !takes) return 8;
  return update::AppUpdateOptionRomEx2(entry, buffer, region, size, forceDisableReset);
}

uint32_t FCUpdateOptionRom(const AdapterEntry& entry, std::span<const uint8_t> buffer, uint32_t region, uint32_t size,
                           uint16_t forceDisableReset, uint32_t requestRegion) {
  // An all-regions request takes only 0x07 and 0x01; a single-region request takes only that
  // region. Anything else returns 8.
  const bool takes = requestRegion == kRequestAllRegions ? region == 0x07 || region == 0x01 : region == requestRegion;
  if (!takes) return 8;
  return update::AppUpdateOptionRomEx2(entry, buffer, region, size, forceDisableReset);
}

uint32_t EthernetUpdateOrinOptionRom(const AdapterEntry& entry, std::span<const uint8_t> buffer, uint32_t region,
                                     uint32_t size, uint16_t forceDisableReset, uint32_t requestRegion,
                                     bool* writtenWithoutReset) {
  const bool takes = region == 0x2E || region == 0x7A || region == 0x7B;
  if (requestRegion != kRequestAllRegions || !takes) return 8;
  return WriteMaskingNoReset(entry, buffer, region, size, forceDisableReset, writtenWithoutReset);
}

uint32_t FCUpdateOrinOptionRom(const AdapterEntry& entry, std::span<const uint8_t> buffer, uint32_t region,
                               uint32_t size, uint16_t forceDisableReset, uint32_t requestRegion,
                               uint16_t chipRevision, bool* writtenWithoutReset) {
  bool takes = region == requestRegion;
  // The same rule for Orin, with the firmware region chosen by chip revision and the CNA VPD also
  // accepted. A refused region returns 19.
  if (requestRegion == kRequestAllRegions) {
    takes = region == 0x72 || region == 0x70 || region == 0x73 || region == 0x07 || region == 0x4F ||
            region == kRegionCnaVpd || IsOrinFirmwareRegion(region, chipRevision);
  }
  if (!takes) return 19;
  return WriteMaskingNoReset(entry, buffer, region, size, forceDisableReset, writtenWithoutReset);
}

}  // namespace mbi
