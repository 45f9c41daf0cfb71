/*
 * Carries out user option-ROM flash updates of an adapter from a file. addUserOptionROMRequest
 * records the file and the requested region in g_ptrOptionROMRequest, and later steps read that
 * region through RequestRegion. DoStdBiosUpdate reads the whole file, walks its image chain,
 * personalises the images and writes everything with SDUpdateOptionRom. OptionROMRegionUpdate
 * first reads the adapter's region layout and the current region contents, then lays the file over
 * them, validates it with validateUpdateMultibootOptionROM and writes each planned region with
 * AppUpdateOptionRomEx. validateUpdateMultibootOptionROM can rewrite the requested region, so the
 * region is read again after it runs.
 */
#include "legacy/legacy_option_rom.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <new>

#include "formats/chip_table.h"
#include "inventory/config_path.h"
#include "inventory/subsystem_list.h"
#include "formats/text.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"
#include "flash/option_rom_region.h"
#include "formats/pci_rom_image.h"

namespace update {

// Created on first use by addUserOptionROMRequest and released by freeUserOptionROMReq; while it
// is absent, RequestRegion reports region 0.
std::unique_ptr<OptionROMRequest> g_ptrOptionROMRequest;

namespace {

using inventory::AdapterEntry;

// Stored file names are cut to this many characters.
constexpr std::size_t kFileNameMax = 255;
// With type "all", a file of exactly this size counts as a whole option ROM; with type "fw", it is
// also the smallest size accepted.
constexpr uint32_t kWholeImageSmall = 0x10000;
constexpr std::size_t kReadChunk = 0x10000;
// The chip type taken from a subsystem entry's isp text is cut to this many characters.
constexpr std::size_t kChipTypeMax = 18;

int InstanceOf(const AdapterEntry& entry) { return static_cast<int>(entry.instance); }

inventory::SubsystemIds NvramIdsOf(const AdapterEntry& entry) {
  const inventory::HBADeviceRecord* port = inventory::FindHbaOf(entry);
  // When no HBA record matches the entry, the ids are value-initialised to zero.
  return port != nullptr ? inventory::ReadNvramSubsystemIds(*port) : inventory::SubsystemIds{};
}

uint32_t RequestRegion() { return g_ptrOptionROMRequest ? g_ptrOptionROMRequest->region : 0; }

// The size of an open file from its end position.
std::optional<uint32_t> FileSizeOf(std::ifstream& file) {
  // The position is rewound to byte 0 on success, so callers can read the whole file right after
  // the size check; an end position beyond UINT32_MAX gives nothing.
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  if (!file || end < 0 || end > std::streamoff{UINT32_MAX}) return std::nullopt;
  file.seekg(0, std::ios::beg);
  return static_cast<uint32_t>(end);
}

// ---- Firmware images ---------------------------------------------------------

std::optional<uint32_t> BigEndianWord(std::span<const uint8_t> image, std::size_t index) {
  // index counts 4-byte words with the first byte most significant; bytes 12 to 15 form word 3,
  // for example. Trailing bytes that do not fill a whole word are never read.
  if (index >= image.size() / 4) return std::nullopt;
  const uint8_t* w = image.data() + index * 4;
  return (uint32_t{w[0]} << 24) | (uint32_t{w[1]} << 16) | (uint32_t{w[2]} << 8) | uint32_t{w[3]};
}

bool SegmentSumsToZero(std::span<const uint8_t> image, std::size_t first, std::size_t count) {
  uint32_t sum = 0;
  // The sum wraps modulo 2^32. Callers have already checked that all count words from first exist,
  // so every lookup yields a value.
  for (std::size_t i = first; i < first + count; ++i) sum += *BigEndianWord(image, i);
  return sum == 0;
}

constexpr std::array<std::string_view, 4> kFirmwareChips = {"D00A", "D00B", "D00F", "D011"};

// "ISP" + the family letters of the chip ("KD" for D00F) + "xxFirmware".
std::optional<std::string> FirmwareMarker(std::string_view hardwareType) {
  const std::string_view chip = hardwareType.substr(0, 4);
  // Only these four chips carry a firmware marker; any other hardware type makes validateFirmware
  // refuse the file as not for this chip.
  if (std::ranges::find(kFirmwareChips, chip) == kFirmwareChips.end()) return std::nullopt;
  // The first four characters are parsed as a hexadecimal device id and looked up in the chip
  // table to get the two family letters.
  const uint16_t deviceId = static_cast<uint16_t>(std::stoul(std::string(chip), nullptr, 16));
  const inventory::ChipTypeRow* row = inventory::FindChipType(deviceId);
  if (row == nullptr) return std::nullopt;
  return "ISP" + std::string(row->family, 2) + "xxFirmware";
}

// ---- Boot-code chains read from a file ---------------------------------------

struct FileImage {
  std::size_t offset = 0;
  RomHeaderBytes bytes;
  uint8_t CodeType() const { return bytes.data[pcir::kCodeType]; }
  bool IsLast() const { return (bytes.data[pcir::kIndicator] & pcir::kLastImage) != 0; }
  std::size_t Length() const {
    // The header's length field is counted in rom::kUnit blocks. A missing field gives 0, which
    // ends the chain walk.
    return std::size_t{sdm::ReadLe16(bytes.data, pcir::kImageLength).value_or(0)} * rom::kUnit;
  }
};

std::optional<FileImage> ReadFileImage(std::istream& file, std::size_t offset) {
  // Clears the error state left by an earlier read that reached the end, so the seek can succeed.
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
  if (!file) {
    klog::AppLog(klog::kError, "Failed to wind file to header!");
    return std::nullopt;
  }
  FileImage image;
  image.offset = offset;
  // ReadRomHeaderFromFile signals success with 1; any other value leaves the chain without this
  // image.
  if (ReadRomHeaderFromFile(file, image.bytes, static_cast<std::streamoff>(offset)) != 1) return std::nullopt;
  return image;
}

// Validate, personalise, checksum and validate again a common x86 image. With
// `staleChecksumAllowed` the first validation refuses only an image that is
// not for this adapter: the checksum is rewritten anyway.
int PersonaliseCommonBios(std::span<uint8_t> buffer, std::size_t offset, uint16_t ssdid, uint16_t ssvid,
                          std::string_view modelName, std::string_view chipType, bool staleChecksumAllowed) {
  const std::string hardwareType = HardwareTypeText(chipType);
  int status = Validate(buffer, hardwareType, offset);
  // Any other first-validation failure is returned before a single byte of the buffer changes.
  if (status != kRomOk && !(staleChecksumAllowed && status == kRomBadChecksum)) return status;
  status = UpdateImage(ssdid, ssvid, buffer, modelName, chipType, offset);
  if (status != kRomOk) return status;
  // UpdateImage has just changed bytes of the image, so the checksum must be rewritten before the
  // final validation or that validation would fail on it.
  if (ComputeChecksum(true, buffer, offset) != 1) return kRomBadChecksum;
  return Validate(buffer, hardwareType, offset);
}

using ImageValidation = int (*)(std::span<const uint8_t>, std::string_view, std::size_t);
using ImagePersonalisation = int (*)(uint16_t, uint16_t, std::span<uint8_t>, std::string_view, std::size_t);

// FCode and EFI images carry the chip's device id; the validation after the
// personalisation decides (the one before only shows what the file held).
int PersonaliseDeviceImage(std::span<uint8_t> buffer, std::size_t offset, uint16_t ssdid, uint16_t ssvid,
                           std::string_view chipType, ImageValidation validate, ImagePersonalisation personalise) {
  const std::string hardwareType = HardwareTypeText(chipType);
  // This validation result is only logged; it does not stop the personalisation.
  klog::CoreTrace(klog::kDebug, "Image at 0x%zx before personalisation: validation=%d", offset,
                  validate(buffer, hardwareType, offset));
  const int status = personalise(ssdid, ssvid, buffer, chipType, offset);
  if (status != kRomOk) return status;
  return validate(buffer, hardwareType, offset);
}

bool IsD005(std::string_view hardwareType) { return hardwareType.substr(0, 4) == "D005"; }

// One image of the chain in a whole-image file, by its code type. A standard
// x86 image is left as the maker built it; `isFirst` makes its validation
// decide the whole file.
int TreatFileImage(const FileImage& image, bool isFirst, std::span<uint8_t> buffer, uint16_t ssdid,
                   uint16_t ssvid, std::string_view modelName, std::string_view chipType, bool& decided) {
  const std::string hardwareType = HardwareTypeText(chipType);
  switch (image.CodeType()) {
    case kCodeTypeX86:
      // A common BIOS image is always personalised with its checksum required to be correct,
      // unlike the multi-boot path, which tolerates a stale one.
      if (isCommonBIOSImage(buffer, image.offset) == 1) {
        return PersonaliseCommonBios(buffer, image.offset, ssdid, ssvid, modelName, chipType, false);
      }
      // Only the first x86 image of the chain is validated when it is not a common BIOS; a later
      // one passes unchanged.
      if (!isFirst) return kRomOk;
      decided = true;
      return Validate(buffer, hardwareType, image.offset);
    case kCodeTypeFCode:
      // Only D005 chips or chips with a common FCode image get their FCode personalised; for
      // others the image is skipped and reported as OK.
      if (!IsD005(hardwareType) && !HasCommonFCodeImage(hardwareType)) {
        klog::CoreTrace(klog::kDebug, "ValidateUpdateOptionROM: Not a Common FCode Image!");
        return kRomOk;
      }
      return PersonaliseDeviceImage(buffer, image.offset, ssdid, ssvid, chipType, validateFCode, updateImageFCode);
    case kCodeTypeEfi:
      if (!IsD005(hardwareType) && !HasCommonEfiImage(hardwareType)) {
        klog::CoreTrace(klog::kDebug, "ValidateUpdateOptionROM: Not a Common EFI Image!");
        return kRomOk;
      }
      return PersonaliseDeviceImage(buffer, image.offset, ssdid, ssvid, chipType, validateEFI, UpdateImageEFI);
    default:
      return kRomOk;
  }
}

// ---- Console texts -----------------------------------------------------------

void PrintStdBiosRefusal(int status, const AdapterEntry& entry, const std::string& fileName, uint16_t ssdid,
                         uint16_t ssvid) {
  // The instance is kept as unsigned long for the %lu texts, while InstanceOf gives the int used
  // by the %d texts.
  const unsigned long instance = entry.instance;
  switch (status) {
    case 2:
      klog::ConsolePrint("Incorrect flash file for HBA %d. The selected file does not match the HBA!",
                         InstanceOf(entry));
      break;
    case 4:
      klog::ConsolePrint("%s is not an acceptable multi-bootimage file for this HBA (Instance %d), wrong size!",
                         fileName.c_str(), InstanceOf(entry));
      break;
    case kRomUnknownHardware:
      klog::ConsolePrint("Incorrect flash image for HBA instance %lu (%s)(Unknown hardware type)!", instance,
                         entry.model.c_str());
      break;
    case kRomNotForAdapter:
      klog::ConsolePrint("Incorrect flash image for HBA instance %lu (%s)(ssdid=0x%x ssvid=0x%x)!", instance,
                         entry.model.c_str(), unsigned{ssdid}, unsigned{ssvid});
      break;
    case kRomWrongDevice:
      klog::ConsolePrint("Incorrect flash file for HBA %d - %s (SSDID/SSVID mismatched)!", InstanceOf(entry),
                         entry.model.c_str());
      break;
    case kRomBadChecksum:
      klog::ConsolePrint("Incorrect flash file, invalid checksum!");
      break;
    // Every status not listed, read errors included, gets the read-error text.
    default:
      klog::ConsolePrint("Unable to access file %s (Read error) !", fileName.c_str());
      break;
  }
}

void PrintMultibootRefusal(int status, const AdapterEntry& entry, const std::string& fileName, uint16_t ssdid,
                           uint16_t ssvid) {
  const char* name = entry.model.c_str();
  switch (status) {
    case kRomWrongDevice:
      klog::ConsolePrint("Incorrect flash file for HBA %d - %s (SSDID/SSVID mismatched)!", InstanceOf(entry), name);
      break;
    case kRomBadChecksum:
    // Both firmware layout failures are shown to the user with the same text as a bad checksum.
    case kFirmwareNotValid:
    case kFirmwareBeyondImage:
      klog::ConsolePrint("Incorrect flash file, invalid checksum!");
      break;
    case kRomNotPciImage:
      klog::ConsolePrint("File %s does not have valid signature header!", fileName.c_str());
      break;
    case kRomNoRomSignature:
      klog::ConsolePrint("File %s does not have valid signature data!", fileName.c_str());
      break;
    case kFirmwareNotForChip:
    case kWrongFirmwareFileSize:
      klog::ConsolePrint("%s is not an acceptable flash FW file for this HBA (Instance %d - %s), wrong size!",
                         fileName.c_str(), InstanceOf(entry), name);
      break;
    case kWrongBootCodeFileSize:
      klog::ConsolePrint("%s is not an acceptable flash boot code file for this HBA (Instance %d - %s), wrong size!",
                         fileName.c_str(), InstanceOf(entry), name);
      break;
    case kWrongDataFileSize:
      klog::ConsolePrint("%s is not an acceptable flash data file for this HBA (Instance %d - %s), wrong size!",
                         fileName.c_str(), InstanceOf(entry), name);
      break;
    // Every status not listed, such as unknown hardware or an image not for this adapter, is
    // reported with the adapter's ids.
    default:
      klog::ConsolePrint("Incorrect flash image for HBA instance %lu (%s)(ssdid=0x%x ssvid=0x%x)!",
                         static_cast<unsigned long>(entry.instance), name, unsigned{ssdid}, unsigned{ssvid});
      break;
  }
}

const char* RegionNameOf(uint32_t region) {
  // The names are used only in trace output; any region not listed is logged as the ALL region.
  switch (region) {
    case kRegionBootCode: return "SDM_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI";
    case kRegionFirmware: return "SDM_OPT_ROM_REGION_FW";
    case kRegionBootCodeAndFirmware: return "SDM_OPT_ROM_REGION_PHBIOS_PHFCODE_PHEFI_FW";
    default: return "SDM_OPT_ROM_REGION_ALL";
  }
}

// ---- Region writes of the multi-boot update ------------------------------------

struct PlannedWrite {
  uint32_t region = 0;
  // The start of the data inside the region buffer, which holds the file laid over the adapter's
  // current contents.
  std::size_t offset = 0;  // in the region buffer
  uint32_t size = 0;
};

// Which layout entries receive which part of the buffer. A region 0x05 entry
// takes its data from where the last write took it.
std::vector<PlannedWrite> PlanRegionWrites(const RegionLayout& layout, uint32_t request, uint32_t maximum) {
  std::vector<PlannedWrite> writes;
  std::size_t position = 0;
  for (const RegionLayoutEntry& region : layout) {
    // For an all-regions request, boot code comes from offset 0 and firmware from
    // kMultibootFirmwareOffset. A layout of boot code, firmware and 0x05 therefore gives the
    // offsets 0, kMultibootFirmwareOffset and kMultibootFirmwareOffset; other regions in the
    // layout are skipped.
    if (request == kRequestAllRegions) {
      if (region.region == kRegionBootCode) {
        position = 0;
      } else if (region.region == kRegionFirmware) {
        position = kMultibootFirmwareOffset;
      } else if (region.region != kRegionBootCodeAndFirmware) {
        continue;
      }
      writes.push_back({region.region, position, region.size});
    } else if (region.region == request) {
      // A single-region request writes each matching entry from offset 0 with maximum, the size of
      // the first matching layout entry, rather than that entry's own size.
      writes.push_back({region.region, 0, maximum});
    }
  }
  return writes;
}

bool FitsIn(const PlannedWrite& write, std::size_t bufferSize) {
  // The offset is checked before the remaining room is compared, so offset + size is never
  // computed. Example: buffer 1000, offset 800, size 300 leaves 200 bytes and is refused.
  return write.offset <= bufferSize && bufferSize - write.offset >= write.size;
}

}  // namespace

// ---- Request -------------------------------------------------------------------

int addUserOptionROMRequest(std::optional<std::string_view> type, const std::string& fileName) {
  try {
    // An existing request is reused, so a second call overwrites its fields instead of starting
    // over.
    if (!g_ptrOptionROMRequest) g_ptrOptionROMRequest = std::make_unique<OptionROMRequest>();
  } catch (const std::bad_alloc&) {
    klog::ConsolePrint("Memory allocation error!");
    return kLegacyNoMemory;
  }
  OptionROMRequest& request = *g_ptrOptionROMRequest;
  // An empty file name keeps the earlier name and size; on a new request the size stays at its
  // initial value.
  if (!fileName.empty()) {
    std::ifstream file;
    // Only a regular file is opened; anything else takes the unable-to-open path.
    if (!OSSIsNotRegularFile(fileName)) file.open(fileName, std::ios::binary);
    if (!file.is_open()) {
      klog::ConsolePrint("Unable to open file %s!", fileName.c_str());
      return kLegacyFileNotOpened;
    }
    const std::optional<uint32_t> size = FileSizeOf(file);
    if (!size) {
      klog::ConsolePrint("Unable to open file %s!", fileName.c_str());
      return kLegacyFileSizeUnknown;
    }
    request.fileSize = *size;
    request.fileName = fileName.substr(0, kFileNameMax);
  }
  int status = 0;
  // A missing or unrecognised type leaves the request on the whole option ROM.
  request.region = kRegionWholeOptionRom;
  if (type && inventory::EqualIgnoringCase(*type, "all")) {
    const bool wholeImage = request.fileSize == kStdBiosImageMax || request.fileSize == kWholeImageSmall;
    // Any other size with "all" is handled region by region through the adapter's layout.
    request.region = wholeImage ? kRegionWholeOptionRom : kRequestAllRegions;
  } else if (type && inventory::EqualIgnoringCase(*type, "fw")) {
    request.region = kRegionFirmware;
    // The region is still recorded when the size is refused; the refusal reaches the caller only
    // through the returned status.
    if (request.fileSize < kWholeImageSmall) status = kLegacySizeRefused;
  } else if (type && inventory::EqualIgnoringCase(*type, "boot")) {
    request.region = kRegionBootCode;
    if (request.fileSize > kBootCodeFileSize) status = kLegacySizeRefused;
  }
  klog::CoreTrace(klog::kDebug, "addUserOptionROMRequest: OptionROM request file=%s region=0x%x fsize=%d.",
                  request.fileName.c_str(), request.region, static_cast<int>(request.fileSize));
  return status;
}

void freeUserOptionROMReq() { g_ptrOptionROMRequest.reset(); }

// ---- Firmware ------------------------------------------------------------------

int validateFirmware(std::span<const uint8_t> image, std::string_view chipType) {
  // The chip's marker text may appear anywhere in the image.
  const std::optional<std::string> marker = FirmwareMarker(HardwareTypeText(chipType));
  if (!marker) return kFirmwareNotForChip;
  if (std::search(image.begin(), image.end(), marker->begin(), marker->end()) == image.end()) return kFirmwareNotForChip;

  // Word 3 holds L1, the length in words of the first segment, which starts at word 0. Word L1 + 3
  // holds the length of the second segment, which starts at word L1.
  const std::optional<uint32_t> first = BigEndianWord(image, 3);
  if (!first) return kFirmwareBeyondImage;
  if (*first == 0) return kFirmwareNotValid;
  const std::size_t words = image.size() / 4;
  // Example: a 64-word image allows L1 up to 60, so word 63 is the highest length word that can be
  // read.
  if (*first > words - 3 - 1) return kFirmwareBeyondImage;  // word L1 + 3 must exist
  const uint32_t second = *BigEndianWord(image, std::size_t{*first} + 3);
  if (second == 0) return kFirmwareNotValid;
  // The second segment starts at word L1, so with 64 words and L1 = 20 it may span at most 44
  // words.
  if (second > words - *first) return kFirmwareBeyondImage;
  // Each segment is valid when its words add up to zero modulo 2^32.
  if (!SegmentSumsToZero(image, 0, *first) || !SegmentSumsToZero(image, *first, second)) return kFirmwareNotValid;
  return kFirmwareValid;
}

// ---- Whole-image update --------------------------------------------------------

int ValidateOptionROMFile(const std::string& fileName, std::vector<uint8_t>& buffer, uint32_t& size) {
  // buffer.size() is the capacity: a file longer than the buffer is refused before anything is
  // copied into it.
  if (OSSIsNotRegularFile(fileName)) return kLegacyFileNotOpened;
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return kLegacyFileNotOpened;
  // The size in chunks, so that a large file is never held.
  std::vector<char> chunk(kReadChunk);
  uint64_t total = 0;
  // The last, partial chunk makes read fail but still sets gcount, which the second condition
  // counts.
  while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
    total += static_cast<uint64_t>(file.gcount());
    if (total > buffer.size()) return kFileTooLarge;
  }
  // Reaching the end of the file is expected here; only a stream marked bad is a read error.
  if (file.bad()) return kFileReadError;
  // The end-of-file state must be cleared, or the seek and the second read would fail.
  file.clear();
  file.seekg(0, std::ios::beg);
  if (!file.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(total))) return kFileReadError;
  size = static_cast<uint32_t>(total);
  return 0;
}

int ValidateUpdateOptionROM(std::istream& file, uint16_t ssdid, uint16_t ssvid, std::span<uint8_t> buffer,
                            std::string_view modelName) {
  const std::optional<inventory::SubSystemList> list = inventory::LoadSubSystemList(inventory::AdaptersPropertiesPath());
  // Without the adapters' properties file no chip type can be found, so the hardware counts as
  // unknown.
  if (!list) return kRomUnknownHardware;
  const inventory::SubSystemEntry* board = inventory::FindSubSystemInSubSystemList(*list, ssdid, ssvid);
  if (board == nullptr) return kRomNotForAdapter;
  const std::string chipType = board->isp.substr(0, kChipTypeMax);

  if (RequestRegion() == kRegionFirmware) {
    const int status = validateFirmware(buffer, chipType);
    // Only these three firmware results are final. kFirmwareBeyondImage falls through and the file
    // is checked as a ROM image chain.
    if (status == kFirmwareNotValid || status == kFirmwareNotForChip || status == kFirmwareValid) return status;
  }
  // Headers are read from the file, but personalisation edits the buffer at the same offsets, so
  // both must hold the same bytes.
  std::optional<FileImage> image = ReadFileImage(file, 0);
  // A file with no readable header at offset 0 is reported with the firmware status
  // kFirmwareNotValid.
  if (!image) return kFirmwareNotValid;
  int status = kRomOk;
  for (int number = 0;; ++number) {
    const bool isFirst = number == 0;
    DumpRomHeader(image->bytes, number);
    bool decided = false;
    status = TreatFileImage(*image, isFirst, buffer, ssdid, ssvid, modelName, chipType, decided);
    // The walk ends on a decision, an error, the last-image flag or a zero length; otherwise the
    // next header is expected right after this image.
    if (decided || status != kRomOk || image->IsLast() || image->Length() == 0) return status;
    image = ReadFileImage(file, image->offset + image->Length());
    // When the next header cannot be read, the status so far, which is OK, stands.
    if (!image) return status;
  }
}

int DoStdBiosUpdate(const AdapterEntry* entry, const std::string& fileName) {
  if (entry == nullptr) {
    klog::ConsolePrint("Unable to find the selected HBA!");
    return kLegacyFailed;
  }
  const inventory::SubsystemIds ids = NvramIdsOf(*entry);
  std::vector<uint8_t> buffer;
  try {
    // The buffer has exactly the size of the largest standard BIOS image, so a larger file is
    // refused as too large.
    buffer.assign(kStdBiosImageMax, 0);
  } catch (const std::bad_alloc&) {
    klog::ConsolePrint("Memory allocation error!");
    return kLegacyFailed;
  }
  uint32_t fileSize = 0;
  switch (ValidateOptionROMFile(fileName, buffer, fileSize)) {
    case 0: break;
    case kLegacyFileNotOpened:
      klog::ConsolePrint("Unable to open file %s!", fileName.c_str());
      return kLegacyFailed;
    case kFileReadError:
      klog::ConsolePrint("Failed to open file %s for reading!", fileName.c_str());
      return kLegacyFailed;
    case kFileTooLarge:
      klog::ConsolePrint("%s is not an acceptable multi-bootimage file for this HBA (Instance %d), wrong size!",
                         fileName.c_str(), InstanceOf(*entry));
      return kLegacyFailed;
    default:
      klog::ConsolePrint("Unable to access file %s (Read error) !", fileName.c_str());
      return kLegacyFailed;
  }
  // The file is opened again for the header walk, while image covers only the bytes actually read.
  std::ifstream file(fileName, std::ios::binary);
  const std::span<uint8_t> image(buffer.data(), fileSize);
  const int status = ValidateUpdateOptionROM(file, ids.ssdid, ids.ssvid, image, entry->model);
  klog::CoreTrace(klog::kDebug, "DoStdBiosUpdate: validateUpdateOptionROM returns %d", status);
  // kLegacyRevalidated is accepted in the same way as kRomOk.
  if (status != kRomOk && status != kLegacyRevalidated) {
    PrintStdBiosRefusal(status, *entry, fileName, ids.ssdid, ids.ssvid);
    return status;
  }
  klog::AppLog(klog::kInfo, "Updating Flash on HBA instance %d - %8s. Please wait...", InstanceOf(*entry),
               entry->model.c_str());
  // The console is flushed so the wait message appears before the long library call.
  klog::FlushConsole();
  const sdm::Status result = sdm::Api().SDUpdateOptionRom(entry->sdmHandle, 0, image.data(), fileSize);
  if (result == sdm::kStatusSuccess || result == sdm::kStatusResetDisabled) {
    klog::AppLog(klog::kInfo,
                 "Flash update complete. Changes have been saved to all ports of this HBA.\nYou must reboot in order "
                 "for the changes to become effective.");
    // A write reported as reset-disabled still completes, but returns 201 instead of 0.
    return result == sdm::kStatusSuccess ? 0 : 201;
  }
  klog::ConsolePrint("Failed to update flash on HBA %d (0x%x) (%s)!", InstanceOf(*entry), result,
                     sdm::ErrorText(result).c_str());
  return kLegacyFailed;
}

// ---- Multi-boot update ---------------------------------------------------------

int validateUpdateMultibootOptionROM(uint16_t ssdid, uint16_t ssvid, std::span<uint8_t> buffer,
                                     std::string_view modelName, uint16_t chipDeviceId) {
  const std::string chipType = inventory::ChipNameUpper(chipDeviceId);
  const std::size_t size = buffer.size();
  uint32_t region = RequestRegion();
  // A whole-option-ROM request is handled here as a request for all regions.
  if (region == kRegionWholeOptionRom) region = kRequestAllRegions;
  if (region == kRegionBootCode) {
    // A boot-code file must have exactly kBootCodeFileSize bytes, while a firmware file may be up
    // to that size.
    if (size != kBootCodeFileSize) return kWrongBootCodeFileSize;
  } else if (region == kRegionFirmware) {
    if (size > kBootCodeFileSize) return kWrongFirmwareFileSize;
    const int status = validateFirmware(buffer, chipType);
    if (status == kFirmwareNotValid || status == kFirmwareNotForChip || status == kFirmwareValid) return status;
  } else {
    region = kRequestAllRegions;
    // Any other region is treated as all regions and needs a file of exactly kMultibootImageSize
    // bytes.
    if (size != kMultibootImageSize) return kWrongDataFileSize;
  }
  // The chosen region is written back to the request, and OptionROMRegionUpdate reads it again to
  // plan its writes.
  if (g_ptrOptionROMRequest) g_ptrOptionROMRequest->region = region;

  const std::string hardwareType = HardwareTypeText(chipType);
  int status = kRomOk;
  std::size_t offset = 0;
  for (int number = 0;; ++number) {
    // Each image must begin with the bytes 0x55 0xAA. The length check at the end of the loop
    // keeps offset below size, so the remainder never wraps.
    const bool headerFound = size - offset >= 2 && buffer[offset] == 0x55 && buffer[offset + 1] == 0xAA;
    if (!headerFound) {
      klog::AppLog(klog::kError, "Failed to recognize header signature!");
      return kRomNotPciImage;
    }
    const std::optional<RomImage> image = ReadRomImage(buffer, offset);
    if (!image) {
      klog::AppLog(klog::kError, "Failed to recognize data signature!");
      return kRomNoRomSignature;
    }
    klog::CoreTrace(klog::kDebug, "validateUpdateMultibootOptionROM: Image %d code type %d version %d.%02d", number,
                    image->codeType, image->revision >> 8, image->revision & 0xFF);
    switch (image->codeType) {
      case kCodeTypeX86:
        if (isCommonBIOSImage(buffer, offset) == 1) {
          // A stale checksum in the file is tolerated here, because PersonaliseCommonBios rewrites
          // it anyway.
          status = PersonaliseCommonBios(buffer, offset, ssdid, ssvid, modelName, chipType, true);
        }
        break;
      case kCodeTypeFCode:
        if (IsD005(hardwareType) || HasCommonFCodeImage(hardwareType)) {
          status = PersonaliseDeviceImage(buffer, offset, ssdid, ssvid, chipType, validateFCode, updateImageFCode);
          if (status != kRomOk) klog::CoreTrace(klog::kDebug, "validateUpdateMultibootOptionROM: Failed to update FCode image.");
        }
        break;
      case kCodeTypeEfi:
        if (IsD005(hardwareType) || HasCommonEfiImage(hardwareType)) {
          status = PersonaliseDeviceImage(buffer, offset, ssdid, ssvid, chipType, validateEFI, UpdateImageEFI);
          if (status != kRomOk) klog::CoreTrace(klog::kDebug, "validateUpdateMultibootOptionROM: Failed to validate EFI image!");
        }
        break;
      default:
        break;
    }
    if (status != kRomOk) return status;
    if (image->IsLast()) return status;
    // A length that reaches or passes the end of the buffer would put the next header outside it,
    // so the chain is refused instead of followed.
    if (image->Length() == 0 || image->Length() >= size - offset) {
      klog::AppLog(klog::kError, "Failed to recognize header signature!");
      return kRomNotPciImage;
    }
    offset += image->Length();
  }
}

int OptionROMRegionUpdate(const AdapterEntry* entry, const std::string& fileName) {
  if (entry == nullptr) {
    klog::ConsolePrint("Unable to find the selected HBA!");
    return kLegacyNoAdapter;
  }
  const inventory::SubsystemIds ids = NvramIdsOf(*entry);
  const char* name = entry->model.c_str();

  std::ifstream file;
  if (!OSSIsNotRegularFile(fileName)) file.open(fileName, std::ios::binary);
  if (!file.is_open()) {
    klog::ConsolePrint("Unable to open file %s!", fileName.c_str());
    return kLegacyFileNotOpened;
  }
  const std::optional<uint32_t> fileSize = FileSizeOf(file);
  if (!fileSize) {
    klog::ConsolePrint("File %s appears to be corrupted!", fileName.c_str());
    return kFileCorrupted;
  }

  RegionLayout layout;
  uint32_t wholeSize = 0;
  sdm::Status layoutStatus = 0;
  // layoutStatus carries the library status, which is shown with its text when no layout can be
  // had.
  if (GetOptionRomLayout(*entry, layout, wholeSize, &layoutStatus) != kRegionOk) {
    klog::ConsolePrint("Flash update is not supported with HBA %d (0x%x %s)!", InstanceOf(*entry), layoutStatus,
                       sdm::ErrorText(layoutStatus).c_str());
    return kNoLayout;
  }
  // An empty layout is only reported; the size check below then refuses the file because maximum
  // is 0.
  if (layout.empty()) klog::ConsolePrint("No valid flash update region found!");

  uint32_t request = RequestRegion();
  const auto found = std::ranges::find(layout, request, &RegionLayoutEntry::region);
  const uint32_t maximum = found != layout.end() ? found->size : 0;
  // maximum comes from the first layout entry whose region equals the request; when there is none,
  // the file is refused as the wrong size.
  if (maximum == 0 || *fileSize > maximum) {
    PrintMultibootRefusal(kWrongDataFileSize, *entry, fileName, ids.ssdid, ids.ssvid);
    return kWrongDataFileSize;
  }

  // Read only now that the size is known to fit the adapter.
  std::vector<uint8_t> image;
  std::vector<uint8_t> regionBuffer;
  try {
    image.resize(*fileSize);
    regionBuffer.assign(maximum, 0);
  } catch (const std::bad_alloc&) {
    klog::ConsolePrint("Memory allocation error!");
    return kLegacyNoMemory;
  }
  // FileSizeOf left the position at byte 0, so the whole file is read in one call.
  if (!file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()))) {
    klog::ConsolePrint("File %s appears to be corrupted!", fileName.c_str());
    return kFileCorrupted;
  }
  // The part of the region the file does not cover keeps the adapter's
  // contents, so those must be read first.
  const int readStatus = getHBAOptionROMInfos(*entry, regionBuffer, request);
  // The adapter's current contents are needed here, so a failed read stops the update before
  // anything is validated or written.
  if (readStatus != kRegionOk) {
    klog::ConsolePrint("Unable to read flash region 0x%x of HBA instance %d (%s)!", request, InstanceOf(*entry), name);
    return kRegionUnavailable;
  }

  // The file bytes in image are validated and personalised here, before they are laid over the
  // region buffer.
  const int status = validateUpdateMultibootOptionROM(ids.ssdid, ids.ssvid, image, entry->model, entry->deviceId);
  if (status != kRomOk && status != kFirmwareValid) {
    PrintMultibootRefusal(status, *entry, fileName, ids.ssdid, ids.ssvid);
    return status;
  }
  // Validation can turn a whole-ROM or other request into the all-regions request, so the planned
  // writes must use the updated value.
  request = RequestRegion();

  const std::vector<PlannedWrite> writes = PlanRegionWrites(layout, request, maximum);
  // The file fills the start of the region buffer and the rest keeps the adapter's bytes; this
  // fits because the file size was checked against maximum.
  std::ranges::copy(image, regionBuffer.begin());
  // Every write is checked before the first one starts, so a plan that does not fit leaves the
  // adapter unchanged.
  for (const PlannedWrite& write : writes) {
    if (!FitsIn(write, regionBuffer.size())) {
      PrintMultibootRefusal(kWrongDataFileSize, *entry, fileName, ids.ssdid, ids.ssvid);
      return kWrongDataFileSize;
    }
  }

  const int ispType = inventory::GetIspType(entry->deviceId);
  const auto& entries = inventory::GetAdapterEntryList();
  const auto onCard = std::ranges::count_if(
      entries, [&](const AdapterEntry& other) { return inventory::SameBoard(other.serialNumber, entry->serialNumber); });
  // The port(s) text is used when ISP type is 8 or above and at least two adapter entries share
  // the board serial.
  if (ispType >= 8 && onCard >= 2) {
    klog::AppLog(klog::kInfo, "Updating Flash on HBA port(s) - %8s. Please wait...", name);
  } else {
    klog::AppLog(klog::kInfo, "Updating Flash on HBA instance %d - %8s. Please wait...", InstanceOf(*entry), name);
  }

  bool written = false;
  sdm::Status result = sdm::kStatusSuccess;
  // Writes run in layout order and stop at the first failure; a reset-disabled answer lets the
  // next region be written.
  for (const PlannedWrite& write : writes) {
    // A board that resets after one region's write answers "resetting" to the next: waited out.
    result = AppUpdateOptionRomEx(*entry, std::span<const uint8_t>(regionBuffer).subspan(write.offset), write.region,
                                  write.size);
    written = true;
    if (result != sdm::kStatusSuccess && result != sdm::kStatusResetDisabled) {
      klog::CoreTrace(klog::kDebug, "OptionROMRegionUpdate: Unable to set %s (0x%x - %s).\n",
                      RegionNameOf(write.region), result, sdm::ErrorText(result).c_str());
      break;
    }
  }
  static constexpr const char* kComplete =
      "Option ROM update complete. Changes have been saved to both ports of this HBA.\nYou must reboot in order for "
      "changes to take effect.";
  // The outcome depends on the last write's result, since any earlier failure has already ended
  // the loop.
  if (written && result == sdm::kStatusSuccess) {
    klog::ConsolePrint("%s", kComplete);
    klog::AppLog(klog::kInfo, "%s", kComplete);
    return 0;
  }
  // As with the standard BIOS update, a reset-disabled outcome is reported as complete but returns
  // 201.
  if (written && result == sdm::kStatusResetDisabled) {
    klog::ConsolePrint("%s", kComplete);
    return 201;
  }
  // With an empty plan nothing is written, and the failure is reported with error 0.
  if (!written) result = 0;
  klog::ConsolePrint("Flash update failed on this HBA (Instance %d) with error (0x%x) (%s)!", InstanceOf(*entry),
                     result, sdm::ErrorText(result).c_str());
  return kRegionWriteFailed;
}

}  // namespace update
