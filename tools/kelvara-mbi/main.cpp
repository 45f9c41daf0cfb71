// kelvara-mbi: shows what a multi-boot image (MBI) file holds and whether it
// fits an adapter, with the checks kelvara makes before it writes one.
//
//   kelvara-mbi FILE [--device 0xDDDD [--revision N] [--subsystem 0xVVVV:0xDDDD]] [--json]
//
// Exit status: 0 valid, 1 refused (the reason on one line of standard error),
// 2 usage.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/chip_table.h"
#include "formats/ilt.h"
#include "formats/mbi_check.h"
#include "formats/mbi_components.h"
#include "formats/pci_rom_image.h"
#include "log/log.h"

namespace {

using nlohmann::ordered_json;

constexpr int kExitValid = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
// 256u << 20 is 268,435,456 bytes, the limit behind the "larger than 256 MiB" message in
// ReadWholeFile, so a change here needs that text changed too.
constexpr std::size_t kFileMax = 256u << 20;  // far above any image the adapters' flash holds

constexpr std::string_view kUsage =
    "usage: kelvara-mbi FILE [--device 0xDDDD [--revision N] [--subsystem 0xVVVV:0xDDDD]] [--json]\n";

// Filled by ParseOptions and read by main, SubsystemIds and CheckDevice; device stays empty when
// no adapter check is asked for.
struct Options {
  std::string path;
  std::optional<uint16_t> device;
  uint16_t revision = 0;
  // Separates an explicit --revision 0 from no --revision at all, since revision alone defaults to
  // 0 either way and ParseOptions must refuse a revision given without --device.
  bool revisionGiven = false;
  std::optional<std::pair<uint16_t, uint16_t>> subsystem;  // ssvid, ssdid
  bool json = false;
};

// Length bound handed to every klog::FormatCut call in this file, so all formatted texts share one
// cap.
constexpr std::size_t kTextMax = 511;

// A number: decimal, or hexadecimal after "0x".
std::optional<uint16_t> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // from_chars must consume every remaining character, so trailing junk is refused; values parse
  // into unsigned first, so anything above 0xFFFF is refused rather than narrowed.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// Bare digits count as hexadecimal here: "D011" becomes "0xD011", 53265. So "10" means 16 for
// --device and --subsystem but 10 for --revision, which uses ParseNumber directly.
std::optional<uint16_t> ParseHex(std::string_view text) {
  if (!text.starts_with("0x") && !text.starts_with("0X")) return ParseNumber("0x" + std::string(text));
  return ParseNumber(text);
}

// Flags may come in any order and a repeated flag overwrites the earlier value. Each value-taking
// flag consumes the next argument, so "--device" as the last argument has no value and falls to
// the final else as a usage error.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--device" && hasValue) {
      options.device = ParseHex(argv[++i]);
      if (!options.device) return std::nullopt;
    } else if (arg == "--revision" && hasValue) {
      const std::optional<uint16_t> revision = ParseNumber(argv[++i]);
      if (!revision) return std::nullopt;
      options.revision = *revision;
      options.revisionGiven = true;
    } else if (arg == "--subsystem" && hasValue) {
      const std::string_view ids = argv[++i];
      const std::size_t colon = ids.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const std::optional<uint16_t> ssvid = ParseHex(ids.substr(0, colon));
      const std::optional<uint16_t> ssdid = ParseHex(ids.substr(colon + 1));
      if (!ssvid || !ssdid) return std::nullopt;
      options.subsystem = {*ssvid, *ssdid};
    } else if (!arg.starts_with("--") && options.path.empty()) {
      options.path = arg;
    } else {
      return std::nullopt;
    }
  }
  if (options.path.empty()) return std::nullopt;
  // Revision and subsystem only feed the adapter check, so giving either without --device is a
  // usage error.
  if ((options.revisionGiven || options.subsystem) && !options.device) return std::nullopt;
  return options;
}

// The whole file; nothing when it cannot be read or is implausibly large.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path, std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = "cannot open the file";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  // 1 << 16 makes 64 KiB chunks, so the size check below lets at most one chunk past kFileMax be
  // held before giving up.
  std::vector<char> chunk(1 << 16);
  // The final short read sets failbit and returns false, but gcount() is still above zero, so the
  // tail is kept; the next read returns zero bytes and ends the loop.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + in.gcount());
    // A file of exactly kFileMax bytes is accepted; one byte more is refused.
    if (bytes.size() > kFileMax) {
      reason = "the file is larger than 256 MiB";
      return std::nullopt;
    }
  }
  // Reaching end of file leaves failbit set, so only badbit marks a real read error.
  if (in.bad()) {
    reason = "cannot read the file";
    return std::nullopt;
  }
  return bytes;
}

// ---- What the file holds ---------------------------------------------------------------

std::string Version2Text(mbi::Version2 v) { return klog::FormatCut(kTextMax, "%d.%02d", v.major, v.minor); }
std::string Version3Text(mbi::Version3 v) { return klog::FormatCut(kTextMax, "%d.%02d.%02d", v.major, v.minor, v.subminor); }

const char* CodeTypeName(uint8_t codeType) {
  switch (codeType) {
    case 0: return "BIOS";
    case 1: return "FCode";
    case 2: return "PXE";
    case 3: return "EFI";
    default: return "data";
  }
}

// The Orin boot-function regions are matched as one inclusive range, functions 0 through 7.
bool IsBootCodeRegion(uint16_t region) {
  return region == mbi::BOOT_CODE_FCOE || region == mbi::NIC_BOOT_CODE_FCOE || region == mbi::ORIN_ISCSI_BOOT_CODE ||
         region == mbi::OPT_ROM_REGION_NESSA_BOOT_CODE_FCOE ||
         (region >= mbi::kRegionOrinBootFunction0 && region <= mbi::kRegionOrinBootFunction7);
}

// The versions one component carries, read by its region number.
ordered_json DescribeComponent(std::span<const uint8_t> bytes, uint16_t region) {
  ordered_json description;
  auto versioned = [&](const char* kind, const std::optional<mbi::Version3>& version) {
    description["kind"] = kind;
    description["version"] = version ? Version3Text(*version) : "unreadable";
  };
  if (IsBootCodeRegion(region)) {
    description["kind"] = "boot code";
    ordered_json images = ordered_json::array();
    for (const mbi::BootImageInfo& image : mbi::ListBootImages(bytes)) {
      images.push_back({{"codeType", CodeTypeName(image.codeType)}, {"version", Version2Text(image.revision)}});
    }
    description["images"] = images;
    // Three outcomes: no end found in the ROM image chain gives "none"; otherwise only a
    // ValidateFLTLocator result of exactly 1 counts as "good", and every other result reads "bad
    // or missing".
    description["locator"] = !update::FindRomChainEnd(bytes, 0)      ? "none (no last image)"
                             : mbi::ValidateFLTLocator(bytes) == 1 ? "good"
                                                                   : "bad or missing";
    return description;
  }
  switch (region) {
    case mbi::kRegionOrinFirmwareRev54:
    case mbi::ORIN_FW_IMAGE: {
      const auto header = mbi::ReadCnaFirmwareHeader(bytes);
      versioned("CNA firmware", header ? std::optional(header->version) : std::nullopt);
      break;
    }
    case mbi::UNCPMPRESSED_FW_FCOE:
    case mbi::OPT_ROM_REGION_NESSA_FW_IMAGE_FCOE: {
      const auto header = mbi::ReadRiscFirmwareHeader(bytes);
      // The RISC header's fields are cast to uint8_t to form the Version3 shape the other firmware
      // readers already return.
      versioned("RISC firmware", header ? std::optional(mbi::Version3{static_cast<uint8_t>(header->major),
                                                                       static_cast<uint8_t>(header->minor),
                                                                       static_cast<uint8_t>(header->subminor)})
                                        : std::nullopt);
      break;
    }
    case mbi::MPI_RISC_FW_FCOE:
    case mbi::EDC_PHY_FW_FCOE: {
      const auto header = mbi::ReadMpiFirmwareHeader(bytes);
      versioned(region == mbi::MPI_RISC_FW_FCOE ? "MPI firmware" : "EDC firmware",
                header ? std::optional(header->version) : std::nullopt);
      break;
    }
    case mbi::MPI_CONFIG_PARAMS: {
      const auto header = mbi::ReadMpiConfigHeader(bytes);
      versioned("MPI configuration", header ? std::optional(header->version) : std::nullopt);
      break;
    }
    case mbi::ORIN_CRBINIT:
    case mbi::ORIN_BOOTLOADER:
    case mbi::ORIN_PEGTUNE: {
      const auto trailer = mbi::ReadComponentTrailer(bytes);
      // One case block serves three regions; only the kind text differs, chosen by region number.
      versioned(region == mbi::ORIN_CRBINIT ? "CRBinit" : region == mbi::ORIN_BOOTLOADER ? "bootloader" : "pegtune",
                trailer ? std::optional(trailer->version) : std::nullopt);
      break;
    }
    // Leaves the description empty so the region is not listed among components.
    default: break;
  }
  return description;
}

// The non-zero fields of the component version record.
ordered_json RecordVersions(const mbi::ComponentVersionRecord& r) {
  ordered_json versions = ordered_json::object();
  const std::pair<const char*, mbi::Version2> boot[] = {
      {"NIC PXE", r.nicPxe},     {"NIC FCode", r.nicFCode},     {"NIC EFI", r.nicEfi},
      {"iSCSI boot", r.iscsiBoot}, {"iSCSI FCode", r.iscsiFCode}, {"iSCSI EFI", r.iscsiEfi},
      {"FC BIOS", r.fcBios},     {"FC FCode", r.fcFCode},       {"FC EFI", r.fcEfi},
      {"FCoE BIOS", r.fcoeBios}, {"FCoE FCode", r.fcoeFCode},   {"FCoE EFI", r.fcoeEfi},
  };
  for (const auto& [name, version] : boot) {
    if (version != mbi::Version2{}) versions[name] = Version2Text(version);
  }
  const std::pair<const char*, mbi::Version3> firmware[] = {
      {"RISC firmware", r.riscFirmware}, {"MPI firmware", r.mpiFirmware}, {"EDC firmware", r.edcFirmware},
      {"MPI configuration", r.mpiConfig}, {"bootloader", r.bootloader},   {"CRBinit", r.crbinit},
      {"pegtune", r.pegtune},            {"CNA firmware", r.cnaFirmware}, {"MBI image", r.mbiImage},
  };
  for (const auto& [name, version] : firmware) {
    if (version != mbi::Version3{}) versions[name] = Version3Text(version);
  }
  return versions;
}

// The same json serves --json output and PrintText, and main adds "valid" and "reason" to it.
struct Report {
  ordered_json json;
  std::string refusal;  // empty when valid
};

// The table, its entries, card lists and components; the refusal when the
// table cannot be read or a component lies beyond the file.
Report DescribeFile(const std::string& path, std::span<const uint8_t> file) {
  Report report;
  ordered_json& json = report.json;
  json["file"] = path;
  json["size"] = file.size();
  const std::optional<mbi::IltHeader> header = mbi::ReadIltHeader(file);
  if (!header) {
    report.refusal = klog::FormatCut(kTextMax, "the file (%zu bytes) is shorter than an ILT header", file.size());
    return report;
  }
  const auto& v = header->imageVersion;
  const auto& f = header->ffvVersion;
  ordered_json ilt;
  ilt["signature"] = std::string(header->signature.begin(), header->signature.end());
  ilt["tableVersion"] = header->tableVersion;
  ilt["tableLength"] = header->tableLength;
  // The count includes the timestamp entry (see the walk refusal below), so 12 reads as 11 region
  // entries; a count of 0 stays 0 instead of going below zero.
  ilt["regionEntries"] = header->regionCount == 0 ? 0 : header->regionCount - 1;
  // A bad checksum is only reported; it never sets the refusal.
  ilt["checksum"] = mbi::IltChecksumHolds(file) ? "good" : "bad";
  ilt["imageVersion"] = klog::FormatCut(kTextMax, "%02d.%02d.%02d", v[0], v[1], v[2]);
  ilt["buildDate"] = klog::FormatCut(kTextMax, "%02d/%02d/%04d", header->buildMonth, header->buildDay, header->buildYear);
  ilt["ffvVersion"] = klog::FormatCut(kTextMax, "%02d.%02d.%02d.%02d", f[0], f[1], f[2], f[3]);
  if (const std::optional<mbi::IltTimestamp> stamp = mbi::ReadIltTimestamp(file)) {
    ilt["timestamp"] = klog::FormatCut(kTextMax, "%04d-%02d-%02d %02d:%02d", stamp->year, stamp->month, stamp->day, stamp->hour,
                              stamp->minute);
  }
  json["ilt"] = ilt;

  if (!mbi::ILT_Header_CompareSignature(file)) {
    report.refusal = "the ILT signature is neither CFIM nor CILT";
  } else if (!mbi::ILT_Header_IsTableVersionMatched(file)) {
    report.refusal = klog::FormatCut(kTextMax, "ILT table version %u is not supported (at most 4)", unsigned{header->tableVersion});
  } else if (!mbi::IsIltWalkable(file)) {
    report.refusal = klog::FormatCut(kTextMax, "the region table cannot be walked (%u entries with the timestamp, table length %u, file %zu bytes)",
                            unsigned{header->regionCount}, unsigned{header->tableLength}, file.size());
  }
  // Returning here leaves out regions, cardTypeLists and components, which is why PrintText checks
  // for each key.
  if (!report.refusal.empty()) return report;

  ordered_json regions = ordered_json::array();
  ordered_json components = ordered_json::array();
  // The walk goes on past an out-of-file region, so every entry is listed and marked with
  // withinFile.
  for (const mbi::IltRegionEntry& entry : mbi::ReadIltRegionEntries(file)) {
    const std::optional<std::span<const uint8_t>> bytes = mbi::ComponentBytes(file, entry);
    regions.push_back({{"index", entry.index},
                       {"region", entry.regionNumber},
                       {"offset", entry.offset},
                       {"length", entry.length},
                       {"version", klog::FormatCut(kTextMax, "%d.%02d.%02d", entry.regionVerMajor, entry.regionVerMinor,
                                          entry.regionVerSubminor)},
                       {"cardTypes", entry.swapModeCardType},
                       {"chipRevision", entry.chipRevision},
                       {"withinFile", bytes.has_value()}});
    if (!bytes) {
      if (report.refusal.empty()) {
        report.refusal = klog::FormatCut(kTextMax, "region 0x%02X (entry %zu) lies beyond the end of the file (0x%x + 0x%x > 0x%zx)",
                                unsigned{entry.regionNumber}, entry.index, unsigned{entry.offset},
                                unsigned{entry.length}, file.size());
      }
      continue;
    }
    const ordered_json description = DescribeComponent(*bytes, entry.regionNumber);
    // Regions DescribeComponent has no reader for add nothing to the components.
    if (description.empty()) continue;
    ordered_json item{{"region", entry.regionNumber}, {"index", entry.index}};
    // The item starts with region and index so those keys print first; the description brings the
    // kind and the version or images.
    item.update(description);
    components.push_back(item);
  }
  json["regions"] = regions;

  ordered_json lists = ordered_json::array();
  // No lists at all means they could not be read, which refuses unless an earlier refusal already
  // stands.
  if (const auto cardLists = mbi::ReadCardTypeLists(file)) {
    for (const mbi::CardTypeList& list : *cardLists) {
      ordered_json entries = ordered_json::array();
      for (const mbi::CardTypeEntry& e : list.entries) {
        entries.push_back({{"vendorId", e.vendorId}, {"deviceId", e.deviceId}, {"ssvid", e.ssvid}, {"ssdid", e.ssdid}});
      }
      lists.push_back({{"cardType", list.cardType}, {"entries", entries}});
    }
  } else if (report.refusal.empty()) {
    report.refusal = "the card-type lists reach beyond the ILT";
  }
  json["cardTypeLists"] = lists;
  json["components"] = components;
  return report;
}

// ---- Against one adapter -------------------------------------------------------------

// The adapter's subsystem ids: given, or those of the first card-type entry
// that names the chip.
std::optional<std::pair<uint16_t, uint16_t>> SubsystemIds(const Options& options, std::span<const uint8_t> file) {
  if (options.subsystem) return options.subsystem;
  const auto lists = mbi::ReadCardTypeLists(file);
  if (!lists) return std::nullopt;
  for (const mbi::CardTypeList& list : *lists) {
    for (const mbi::CardTypeEntry& entry : list.entries) {
      if (entry.deviceId == *options.device) return std::pair{entry.ssvid, entry.ssdid};
    }
  }
  return std::nullopt;
}

// Always writes json["check"] and returns the refusal text, empty when the image is valid for the
// device. An unknown chip or unknown subsystem ids refuse before any validation, and then the
// check has no generation field.
std::string CheckDevice(const Options& options, std::span<const uint8_t> file, ordered_json& json) {
  const uint16_t device = *options.device;
  ordered_json result{{"device", device}, {"chip", inventory::ChipNameUpper(device)}};
  const std::optional<mbi::CnaGeneration> generation = mbi::CnaGenerationOfChip(device);
  std::string refusal;
  const std::optional<std::pair<uint16_t, uint16_t>> ids = SubsystemIds(options, file);
  if (!generation) {
    refusal = klog::FormatCut(kTextMax, "device 0x%04X does not take a multi-boot image region by region (NBxx D011, NCxx D013, "
                     "NDxx/KExx D016 D031 D01C D032 do)",
                     unsigned{device});
  } else if (!ids) {
    refusal = klog::FormatCut(kTextMax, "no card-type entry names device 0x%04X; give --subsystem 0xVVVV:0xDDDD", unsigned{device});
  }
  if (!refusal.empty()) {
    result["valid"] = false;
    result["reason"] = refusal;
    json["check"] = result;
    return refusal;
  }
  const mbi::MbiAdapter adapter{device, ids->first, ids->second, options.revision};
  const mbi::MbiVerdict verdict = *mbi::ValidateMbiForAdapter(file, adapter);
  result["generation"] = mbi::CnaGenerationName(verdict.generation);
  // A first-generation chip reports revision 0 whatever --revision said; the adapter handed to
  // validation still carries options.revision.
  result["chipRevision"] = verdict.generation == mbi::CnaGeneration::kFirst ? 0 : options.revision;
  result["ssvid"] = ids->first;
  result["ssdid"] = ids->second;
  result["subsystemFrom"] = options.subsystem ? "command line" : "card-type list";
  result["status"] = verdict.status;
  result["cardType"] = verdict.cardType;
  result["expected"] = verdict.expected;
  result["validated"] = verdict.validated;
  result["versions"] = RecordVersions(verdict.versions);
  // A status of 0 is the only valid outcome; any other status becomes the refusal, with the
  // validator's reason and the status number.
  result["valid"] = verdict.status == 0;
  if (verdict.status != 0) {
    refusal = klog::FormatCut(kTextMax, "not valid for device 0x%04X: %s (status %d)", unsigned{device}, verdict.reason.c_str(),
                     verdict.status);
    result["reason"] = refusal;
  }
  json["check"] = result;
  return refusal;
}

// ---- Text output ------------------------------------------------------------------------

std::string Hex(const ordered_json& value, int digits) {
  // The width comes from digits: 0x1F with digits 4 gives "0x001F"; a wider value is not cut.
  return klog::FormatCut(kTextMax, "0x%0*X", digits, value.get<unsigned>());
}

// Reads only keys DescribeFile, CheckDevice and main set, and checks each optional section with
// contains, since an early refusal leaves them out.
void PrintText(const ordered_json& json) {
  std::printf("File: %s (%zu bytes)\n", json["file"].get<std::string>().c_str(), json["size"].get<std::size_t>());
  // A file too short for an ILT header prints only the File line, with no Result line; main still
  // writes the refusal to standard error.
  if (!json.contains("ilt")) return;
  const ordered_json& ilt = json["ilt"];
  std::printf("ILT: signature %s, table version %u, table length %u, %u region entries, checksum %s\n",
              ilt["signature"].get<std::string>().c_str(), ilt["tableVersion"].get<unsigned>(),
              ilt["tableLength"].get<unsigned>(), ilt["regionEntries"].get<unsigned>(),
              ilt["checksum"].get<std::string>().c_str());
  std::printf("Image version: %s\n", ilt["imageVersion"].get<std::string>().c_str());
  std::printf("Build date: %s, FFV version %s\n", ilt["buildDate"].get<std::string>().c_str(),
              ilt["ffvVersion"].get<std::string>().c_str());
  if (ilt.contains("timestamp")) std::printf("Timestamp: %s\n", ilt["timestamp"].get<std::string>().c_str());
  if (json.contains("regions")) {
    std::printf("Regions:\n  Region  Offset      Length      Version     Card types  Chip revision\n");
    for (const ordered_json& r : json["regions"]) {
      std::printf("  0x%02X    %-10s  %-10s  %-10s  %-10s  %s%s\n", r["region"].get<unsigned>(),
                  Hex(r["offset"], 8).c_str(), Hex(r["length"], 8).c_str(), r["version"].get<std::string>().c_str(),
                  Hex(r["cardTypes"], 4).c_str(), Hex(r["chipRevision"], 4).c_str(),
                  r["withinFile"].get<bool>() ? "" : "  beyond the end of the file");
    }
  }
  if (json.contains("cardTypeLists")) {
    std::printf("Card-type lists:\n");
    for (const ordered_json& list : json["cardTypeLists"]) {
      // A list prints on one line, e.g. "  0x0002: 1234/5678/9ABC/DEF0", one
      // vendor/device/ssvid/ssdid group per entry.
      std::string line = "  " + Hex(list["cardType"], 4) + ":";
      for (const ordered_json& e : list["entries"]) {
        line += klog::FormatCut(kTextMax, " %04X/%04X/%04X/%04X", e["vendorId"].get<unsigned>(), e["deviceId"].get<unsigned>(),
                       e["ssvid"].get<unsigned>(), e["ssdid"].get<unsigned>());
      }
      std::printf("%s\n", line.c_str());
    }
  }
  if (json.contains("components")) {
    std::printf("Components:\n");
    for (const ordered_json& c : json["components"]) {
      std::string line = klog::FormatCut(kTextMax, "  0x%02X  %s", c["region"].get<unsigned>(), c["kind"].get<std::string>().c_str());
      // Only boot-code components carry images and a locator; every other component carries a
      // single version.
      if (c.contains("images")) {
        for (const ordered_json& image : c["images"]) {
          line += " " + image["codeType"].get<std::string>() + " " + image["version"].get<std::string>();
        }
        line += " (locator " + c["locator"].get<std::string>() + ")";
      } else {
        line += " " + c["version"].get<std::string>();
      }
      std::printf("%s\n", line.c_str());
    }
  }
  if (json.contains("check")) {
    const ordered_json& check = json["check"];
    std::printf("Device 0x%04X (%s)", check["device"].get<unsigned>(), check["chip"].get<std::string>().c_str());
    // Generation is present only when the check reached validation; an early refusal prints just
    // the device and chip.
    if (check.contains("generation")) {
      std::printf(", %s, chip revision 0x%02X, subsystem %04X:%04X (%s)\n",
                  check["generation"].get<std::string>().c_str(), check["chipRevision"].get<unsigned>(),
                  check["ssvid"].get<unsigned>(), check["ssdid"].get<unsigned>(),
                  check["subsystemFrom"].get<std::string>().c_str());
      std::printf("Card type %d: %d components, %d validated\n", check["cardType"].get<int>(),
                  check["expected"].get<int>(), check["validated"].get<int>());
      // Versions print in the order RecordVersions inserted them, as ordered_json keeps that
      // order.
      for (const auto& [name, version] : check["versions"].items()) {
        std::printf("  %s %s\n", name.c_str(), version.get<std::string>().c_str());
      }
    } else {
      std::printf("\n");
    }
  }
  std::printf("Result: %s\n", json["valid"].get<bool>() ? "valid" : "refused");
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  std::string reason;
  const std::optional<std::vector<uint8_t>> file = ReadWholeFile(options->path, reason);
  if (!file) {
    std::cerr << "kelvara-mbi: " << options->path << ": " << reason << '\n';
    return kExitRefused;
  }
  // The file is always described first. The device check runs even when the file was refused, but
  // the file's refusal is then the one reported.
  Report report = DescribeFile(options->path, *file);
  if (options->device) {
    const std::string refusal = CheckDevice(*options, *file, report.json);
    if (report.refusal.empty()) report.refusal = refusal;
  }
  // PrintText reads "valid" for its Result line, so it must be set before printing.
  report.json["valid"] = report.refusal.empty();
  if (!report.refusal.empty()) report.json["reason"] = report.refusal;
  if (options->json) {
    std::cout << report.json.dump(2) << '\n';
  } else {
    PrintText(report.json);
  }
  // JSON goes through std::cout and text through printf, so both are flushed, putting the whole
  // report out before the refusal line on standard error.
  std::cout.flush();
  std::fflush(stdout);
  // The refusal is repeated on one line of standard error whichever output mode was used, and
  // exits with status 1.
  if (!report.refusal.empty()) {
    std::cerr << "kelvara-mbi: " << options->path << ": " << report.refusal << '\n';
    return kExitRefused;
  }
  return kExitValid;
}
