/*
 * Turns a JSON host description into a HostSpec of boards, their flash regions, ports with the
 * byte records each port reports, and faults, throwing HostError with a dotted place such as "port
 * 3.pci" at the first bad value. LoadHost reads the description file from a directory and hands
 * its text to ParseHost, which walks library settings, boards with their ports, faults, power cut
 * and clock in that order. The small readers near the top (Number, Get, Require, Text, Flag,
 * HexBytes, Blob) give every field the same rules: an absent key yields a default, while a present
 * key must have the right type and fit its range. AssignVpdRegions runs last because it needs
 * every board and the ports already sorted by instance.
 */
#include "host_description.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace cvsdm {
namespace {

using nlohmann::json;

// Every parse error goes through here, so each message starts with the place in the description,
// e.g. "board b0.regions[1].size: must not be 0". Being [[noreturn]], callers such as Blob need no
// return after it.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw HostError(where + ": " + what);
}

// A number given as a JSON number or as a text ("0x1D6A", "42").
uint64_t Number(const json& value, const std::string& where, uint64_t max) {
  // Text goes through std::stoull with base 0, so "0x1D6A" reads as hexadecimal, "42" as decimal
  // and "010" as octal 8. Trailing characters are rejected because `used` must reach the end:
  // "42abc" stops at 2 of 5 characters and fails. The range check comes last and covers every
  // form.
  uint64_t result = 0;
  if (value.is_number_unsigned()) {
    result = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    const int64_t signedValue = value.get<int64_t>();
    if (signedValue < 0) Fail(where, "must not be negative");
    result = static_cast<uint64_t>(signedValue);
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    std::size_t used = 0;
    try {
      result = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
      Fail(where, "\"" + text + "\" is not a number");
    }
    if (used != text.size()) Fail(where, "\"" + text + "\" is not a number");
  } else {
    Fail(where, "must be a number or a text such as \"0x1D6A\"");
  }
  if (result > max) Fail(where, "is larger than " + std::to_string(max));
  return result;
}

template <typename T>
T Get(const json& object, const char* key, const std::string& where, T fallback) {
  if (!object.contains(key)) return fallback;
  // The limit comes from T, so a uint16_t field rejects 70000 instead of truncating it, and the
  // static_cast can never lose bits.
  return static_cast<T>(Number(object.at(key), where + "." + key, std::numeric_limits<T>::max()));
}

template <typename T>
T Require(const json& object, const char* key, const std::string& where) {
  if (!object.contains(key)) Fail(where, std::string("\"") + key + "\" is missing");
  // The fallback T{} is never returned here, because the key is known to be present.
  return Get<T>(object, key, where, T{});
}

// Type checks are strict: a number or boolean given where text is expected fails rather than being
// converted, and an absent key gives `fallback`, which is empty unless the caller passes one.
std::string Text(const json& object, const char* key, const std::string& where, std::string fallback = {}) {
  if (!object.contains(key)) return fallback;
  if (!object.at(key).is_string()) Fail(where + "." + key, "must be a text");
  return object.at(key).get<std::string>();
}

// Only JSON true or false is accepted; "true" as text or 1 fails.
bool Flag(const json& object, const char* key, const std::string& where, bool fallback) {
  if (!object.contains(key)) return fallback;
  if (!object.at(key).is_boolean()) Fail(where + "." + key, "must be true or false");
  return object.at(key).get<bool>();
}

// Separators ':', '-' and ' ' are dropped before the digits are paired, so "00:1D-6A" becomes the
// three bytes 00 1D 6A. An empty text yields an empty vector, which callers that need content must
// reject themselves.
std::vector<uint8_t> HexBytes(const std::string& text, const std::string& where) {
  std::string digits;
  for (char c : text) {
    if (c == ':' || c == '-' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) Fail(where, "\"" + text + "\" is not hexadecimal");
    digits += c;
  }
  if (digits.size() % 2 != 0) Fail(where, "\"" + text + "\" has an odd number of digits");
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

template <std::size_t N>
std::array<uint8_t, N> FixedHex(const json& object, const char* key, const std::string& where,
                                std::array<uint8_t, N> fallback) {
  // An absent key returns `fallback` unchanged; a present one must decode to exactly N bytes, so a
  // 7-byte WWN given for N = 8 fails rather than being padded.
  if (!object.contains(key)) return fallback;
  const std::string place = where + "." + key;
  if (!object.at(key).is_string()) Fail(place, "must be a text of hexadecimal digits");
  const auto bytes = HexBytes(object.at(key).get<std::string>(), place);
  if (bytes.size() != N) Fail(place, "must be " + std::to_string(N) + " bytes");
  std::array<uint8_t, N> result{};
  std::copy(bytes.begin(), bytes.end(), result.begin());
  return result;
}

// A list of small numbers, such as a version [8, 7, 0].
std::vector<uint8_t> ByteList(const json& value, const std::string& where, std::size_t count) {
  // The list length must match exactly, and each element goes through Number with a limit of 255,
  // so [8, 7, 0] passes while [8, 256, 0] fails at "[1]".
  if (!value.is_array() || value.size() != count) {
    Fail(where, "must be a list of " + std::to_string(count) + " numbers");
  }
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    bytes.push_back(static_cast<uint8_t>(Number(value[i], where + "[" + std::to_string(i) + "]", 255)));
  }
  return bytes;
}

template <std::size_t N>
void PutText(std::array<uint8_t, N>& record, std::size_t offset, std::size_t room, const std::string& text,
             const std::string& where) {
  // `room` counts the whole field, so at least one of its bytes stays unwritten after the text:
  // with room 9 the text may hold at most 8 characters. Only the text's own bytes are copied; the
  // rest of the field keeps its previous contents.
  if (text.size() >= room) Fail(where, "longer than " + std::to_string(room - 1) + " characters");
  std::memcpy(record.data() + offset, text.data(), text.size());
}

template <std::size_t N>
void PutBytes(std::array<uint8_t, N>& record, std::size_t offset, std::span<const uint8_t> bytes) {
  // No bounds check is made; the caller must ensure offset plus the byte count fits in the record.
  std::copy(bytes.begin(), bytes.end(), record.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path, const std::string& where) {
  auto bytes = ReadFileBytes(path);
  if (!bytes) Fail(where, "cannot read " + path.string());
  return std::move(*bytes);
}

// Raw bytes given as {"hex": "..."} or {"file": "..."} (relative to the host directory).
std::vector<uint8_t> Blob(const json& value, const std::string& where, const std::filesystem::path& hostDir) {
  // When both keys are present, "hex" wins and "file" is ignored. A "file" path is joined to
  // hostDir, so relative names resolve against the description's directory.
  if (value.is_object() && value.contains("hex")) return HexBytes(Text(value, "hex", where), where + ".hex");
  if (value.is_object() && value.contains("file")) return ReadFile(hostDir / Text(value, "file", where), where);
  Fail(where, "must be {\"hex\": ...} or {\"file\": ...}");
}

// ---- Boards ----------------------------------------------------------------

RegionSource ParseRegionSource(const json& region, const std::string& where, const std::filesystem::path& hostDir,
                               uint32_t size) {
  RegionSource source;
  // "fill" becomes a one-byte pattern; a "pattern" given as well replaces it because it is read
  // afterwards.
  if (region.contains("fill")) source.pattern = {static_cast<uint8_t>(Number(region.at("fill"), where + ".fill", 255))};
  if (region.contains("pattern")) {
    source.pattern = HexBytes(Text(region, "pattern", where), where + ".pattern");
    if (source.pattern.empty()) Fail(where + ".pattern", "must not be empty");
  }
  // Only the file's size is checked here, not its contents. It may be shorter than the region but
  // not longer.
  if (region.contains("file")) {
    source.file = hostDir / Text(region, "file", where);
    std::error_code error;
    const auto fileSize = std::filesystem::file_size(*source.file, error);
    if (error) Fail(where + ".file", "cannot read " + source.file->string());
    if (fileSize > size) Fail(where + ".file", source.file->string() + " is larger than the region");
  }
  return source;
}

BoardSpec ParseBoard(const json& board, const std::string& where, const std::filesystem::path& hostDir) {
  BoardSpec spec;
  spec.name = Text(board, "name", where);
  // The name must be non-empty, use only letters, digits, '_', '.' and '-', and not begin with
  // '.', so names such as ".." are rejected.
  if (spec.name.empty() || spec.name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                       "0123456789_.-") != std::string::npos ||
      spec.name[0] == '.') {
    Fail(where + ".name", "must be letters, digits, '_', '-' or '.', not starting with '.'");
  }
  const std::string place = "board " + spec.name;
  // nextOffset is the highest end of any stored region so far, and a stored region without an
  // "offset" is placed there. Example: sizes 0x1000 then 0x2000 with no offsets land at 0 and
  // 0x1000, and a third region given offset 0x8000, size 0x100 moves nextOffset to 0x8100.
  uint64_t nextOffset = 0;
  std::set<uint32_t> numbers;
  for (std::size_t i = 0; board.contains("regions") && i < board.at("regions").size(); ++i) {
    const json& region = board.at("regions")[i];
    const std::string regionWhere = place + ".regions[" + std::to_string(i) + "]";
    RegionSpec r;
    r.number = Require<uint32_t>(region, "region", regionWhere);
    r.size = Require<uint32_t>(region, "size", regionWhere);
    if (r.size == 0) Fail(regionWhere + ".size", "must not be 0");
    // layoutSize defaults to the region's own size when absent.
    r.layoutSize = Get<uint32_t>(region, "layoutSize", regionWhere, r.size);
    r.window = Flag(region, "window", regionWhere, false);
    // Region numbers must be unique across windows and stored regions alike, which lets FindRegion
    // return the first match.
    if (!numbers.insert(r.number).second) Fail(regionWhere, "region listed twice");
    // Windows default to offset 0 and never advance nextOffset, so they do not shift the stored
    // regions after them.
    const uint64_t offset = region.contains("offset") ? Number(region.at("offset"), regionWhere + ".offset", UINT32_MAX)
                                                      : (r.window ? 0 : nextOffset);
    // The sum is formed in 64 bits, so a region at 0xFFFFF000 with size 0x2000 is caught instead
    // of wrapping around.
    if (offset + r.size > UINT32_MAX) Fail(regionWhere, "ends beyond the 4 GiB flash address space");
    r.offset = static_cast<uint32_t>(offset);
    // A window only names a place in flash; it takes no contents and is exempt from the overlap
    // check in both directions.
    if (r.window) {
      for (const char* key : {"fill", "pattern", "file"}) {
        if (region.contains(key)) Fail(regionWhere + "." + key, "a window has no contents of its own");
      }
      spec.regions.push_back(std::move(r));
      continue;
    }
    for (const RegionSpec& other : spec.regions) {
      if (other.window) continue;
      // Ranges are half-open [offset, offset + size), so regions that merely touch, such as
      // 0..0x1000 and 0x1000..0x2000, do not overlap.
      if (r.offset < uint64_t{other.offset} + other.size && other.offset < offset + r.size) {
        Fail(regionWhere, "overlaps region " + std::to_string(other.number));
      }
    }
    nextOffset = std::max<uint64_t>(nextOffset, offset + r.size);
    r.source = ParseRegionSource(region, regionWhere, hostDir, r.size);
    spec.regions.push_back(std::move(r));
  }
  if (board.contains("reset")) {
    const json& reset = board.at("reset");
    // An absent "status" keeps BoardSpec's own default resetStatus, while "calls" falls back to 0.
    spec.resetStatus = Get<uint32_t>(reset, "status", place + ".reset", spec.resetStatus);
    spec.resetCalls = Get<uint32_t>(reset, "calls", place + ".reset", 0);
  }
  if (board.contains("activeRegions")) {
    const json& active = board.at("activeRegions");
    spec.activeRegionsStatus = Get<uint32_t>(active, "status", place + ".activeRegions", sdm::kStatusSuccess);
    if (active.contains("selectors")) {
      // Exactly five selector bytes are required, each 0..255, and they overwrite the start of
      // spec.activeRegions.
      const auto selectors = ByteList(active.at("selectors"), place + ".activeRegions.selectors", 5);
      std::copy(selectors.begin(), selectors.end(), spec.activeRegions.begin());
    }
  }
  spec.sessionHeldElsewhere = Flag(board, "sessionHeldElsewhere", place, false);
  return spec;
}

// ---- Ports -----------------------------------------------------------------

std::array<uint8_t, 8> DefaultWwn(uint8_t first, uint32_t instance) {
  // The instance fills the last two bytes, high then low; ParsePort limits instances to 0..255, so
  // the high byte is 0. Example: first 0x21 and instance 3 give 21 00 00 1D 6A 00 00 03.
  return {first, 0x00, 0x00, 0x1D, 0x6A, 0x00, static_cast<uint8_t>(instance >> 8), static_cast<uint8_t>(instance)};
}

sdm::NvramImage ParseNvram(const json& nvram, const std::string& where, const std::filesystem::path& hostDir,
                           uint16_t ssvid, uint16_t ssdid) {
  // The image starts zeroed, so any bytes a shorter blob does not cover stay zero.
  sdm::NvramImage image{};
  if (nvram.contains("hex") || nvram.contains("file")) {
    const auto bytes = Blob(nvram, where, hostDir);
    if (bytes.size() > image.size()) Fail(where, "larger than 512 bytes");
    std::copy(bytes.begin(), bytes.end(), image.begin());
  }
  // These writes come after the blob, so the subsystem IDs always override whatever the blob holds
  // there; absent keys fall back to the port's ssvid and ssdid.
  sdm::WriteLe16(image, sdm::nvram::kSubsystemVendorId, Get<uint16_t>(nvram, "ssvid", where, ssvid));
  sdm::WriteLe16(image, sdm::nvram::kSubsystemDeviceId, Get<uint16_t>(nvram, "ssdid", where, ssdid));
  // With no "enodeMac" the fallback is six zero bytes, which still overwrite that part of a loaded
  // blob.
  const auto mac = FixedHex<6>(nvram, "enodeMac", where, {});
  PutBytes(image, sdm::nvram::kEnodeMac, mac);
  if (nvram.contains("variables")) {
    for (const auto& [key, value] : nvram.at("variables").items()) {
      const std::string place = where + ".variables." + key;
      // JSON object keys are texts, so Number reads the variable number from the key itself, such
      // as "0x3" or "3". The limit keeps the index within the byte-variable area.
      const auto id = Number(key, place, sdm::nvram::kByteVariableCount - 1);
      image[sdm::nvram::kByteVariables + id] = static_cast<uint8_t>(Number(value, place, 255));
    }
  }
  return image;
}

TargetSpec ParseTarget(const json& target, const std::string& where, uint32_t index) {
  TargetSpec spec;
  // Defaults differ per target by the low byte of its list position, so targets without explicit
  // names still get distinct WWNs and port IDs.
  spec.wwnn = FixedHex<8>(target, "wwnn", where, {0x20, 0x00, 0x00, 0x00, 0x5A, 0x00, 0x00, static_cast<uint8_t>(index)});
  spec.wwpn = FixedHex<8>(target, "wwpn", where, {0x21, 0x00, 0x00, 0x00, 0x5A, 0x00, 0x00, static_cast<uint8_t>(index)});
  spec.portId = FixedHex<3>(target, "portId", where, {0x01, 0x00, static_cast<uint8_t>(index)});
  spec.vendor = Text(target, "vendor", where, "CORVANE");
  spec.product = Text(target, "product", where, "DISK");
  auto& r = spec.record;
  PutBytes(r, sdm::target::kNodeName, spec.wwnn);
  PutBytes(r, sdm::target::kPortName, spec.wwpn);
  PutBytes(r, sdm::target::kPortId, spec.portId);
  // Vendor text may hold up to 8 characters and product text up to 16, given room values 9 and 17.
  PutText(r, sdm::target::kVendorId, 9, spec.vendor, where + ".vendor");
  PutText(r, sdm::target::kProductId, 17, spec.product, where + ".product");
  sdm::PutLe32<sdm::target::kFlags192>(r, Get<uint32_t>(target, "flags192", where, 0x2));
  sdm::PutLe32<sdm::target::kFlags196>(r, Get<uint32_t>(target, "flags196", where, 0x1));
  // Each LUN defaults its number to its list position and its size to 0x100000 blocks of 512
  // bytes, which is 512 MiB. The LUN count is written only after the loop, so it matches the list.
  for (std::size_t i = 0; target.contains("luns") && i < target.at("luns").size(); ++i) {
    const json& lun = target.at("luns")[i];
    const std::string place = where + ".luns[" + std::to_string(i) + "]";
    spec.luns.push_back({Get<uint64_t>(lun, "lun", place, i), Get<uint64_t>(lun, "blocks", place, 0x100000),
                         Get<uint32_t>(lun, "blockSize", place, 512)});
  }
  sdm::PutLe32<sdm::target::kLunCount>(r, static_cast<uint32_t>(spec.luns.size()));
  return spec;
}

void ParseVersions(const json& port, const std::string& where, sdm::NodePropertyRecord& node) {
  struct VersionField {
    const char* key;
    std::size_t offset;
    std::size_t count;
    uint32_t validBit;
  };
  // Each entry maps a key to its record offset, byte count and valid bit. The running versions
  // carry bit 0, so giving them never marks anything valid.
  static constexpr VersionField kFields[] = {
      {"flashFirmwareVersion", sdm::node::kFlashFirmwareVersion, 3, sdm::node::kValidFlashFirmware},
      {"efiVersion", sdm::node::kEfiVersion, 2, sdm::node::kValidEfi},
      {"fcodeVersion", sdm::node::kFcodeVersion, 3, sdm::node::kValidFcode},
      {"runningMpiVersion", sdm::node::kRunningMpiVersion, 3, 0},
      {"runningPepVersion", sdm::node::kRunningPepVersion, 3, 0},
      {"flashMpiVersion", sdm::node::kFlashMpiVersion, 3, sdm::node::kValidMpi},
      {"flashPepVersion", sdm::node::kFlashPepVersion, 3, sdm::node::kValidPep},
  };
  // valid collects the bits of the keys present: giving only "efiVersion" yields kValidEfi alone.
  uint32_t valid = 0;
  for (const VersionField& field : kFields) {
    if (!port.contains(field.key)) continue;
    const auto bytes = ByteList(port.at(field.key), where + "." + field.key, field.count);
    PutBytes(node, field.offset, bytes);
    valid |= field.validBit;
  }
  // An explicit "validFlags" replaces the computed mask entirely, so it can claim or hide versions
  // regardless of which ones were given.
  sdm::PutLe32<sdm::node::kValidFlags>(node, Get<uint32_t>(port, "validFlags", where, valid));
}

void ParseLockdown(const json& lockdown, const std::string& where, PortSpec& spec) {
  // The record starts zeroed, so bytes outside the four written fields stay 0.
  sdm::LockdownRecord record{};
  sdm::PutLe32<sdm::lockdown::kSignature>(record, Get<uint32_t>(lockdown, "signature", where, 0x4C4B444E));
  sdm::PutLe32<sdm::lockdown::kDisableFlags>(record, Get<uint32_t>(lockdown, "disableFlags", where, 0));
  sdm::PutLe32<sdm::lockdown::kSupport>(record, Get<uint32_t>(lockdown, "support", where, 0x7));
  sdm::PutLe32<sdm::lockdown::kFirmwareSupport>(record, Get<uint32_t>(lockdown, "firmwareSupport", where, 1));
  spec.lockdown = record;
  // lockdownStatus is stored apart from the record and defaults to success.
  spec.lockdownStatus = Get<uint32_t>(lockdown, "status", where, sdm::kStatusSuccess);
}

PortSpec ParsePort(const json& port, const std::string& boardWhere, std::size_t boardIndex,
                   const std::filesystem::path& hostDir) {
  PortSpec spec;
  spec.board = boardIndex;
  spec.instance = Require<uint32_t>(port, "instance", boardWhere);
  // Instances above 255 are refused because DefaultWwn and the default port places assume they fit
  // one byte.
  if (spec.instance > 255) Fail(boardWhere, "instance " + std::to_string(spec.instance) + " is above 255");
  const std::string where = "port " + std::to_string(spec.instance);

  auto& chip = spec.chip;
  // ssvid and ssdid are read once because they feed both the chip record and, as defaults, both
  // NVRAM images.
  const auto ssvid = Get<uint16_t>(port, "ssvid", where, 0x1D6A);
  const auto ssdid = Get<uint16_t>(port, "ssdid", where, 0);
  sdm::PutLe16<sdm::chip::kVendorId>(chip, Get<uint16_t>(port, "vendorId", where, 0x1D6A));
  sdm::PutLe16<sdm::chip::kDeviceId>(chip, Require<uint16_t>(port, "deviceId", where));
  sdm::PutLe16<sdm::chip::kSubsystemVendorId>(chip, ssvid);
  sdm::PutLe16<sdm::chip::kSubsystemDeviceId>(chip, ssdid);
  // An absent "pci" or "pcie" becomes an empty object, so every Get below falls back to its
  // default.
  const json pci = port.value("pci", json::object());
  const auto device = Get<uint16_t>(pci, "device", where + ".pci", 0);
  const auto function = Get<uint16_t>(pci, "function", where + ".pci", 0);
  if (device > 15 || function > 7) Fail(where + ".pci", "device must be 0..15 and function 0..7");
  sdm::PutLe16<sdm::chip::kPciBus>(chip, Get<uint16_t>(pci, "bus", where + ".pci", 0));
  // Device takes bits 0-3 and function bits 5-7, so device 3 with function 2 packs to 3 | (2 << 5)
  // = 0x43. The range check above keeps the two from overlapping.
  sdm::PutLe16<sdm::chip::kPciLocation>(chip, static_cast<uint16_t>(device | (function << 5)));
  sdm::PutLe16<sdm::chip::kChipType>(chip, Get<uint16_t>(port, "chipType", where, 0));
  sdm::PutLe16<sdm::chip::kChipRevision>(chip, Get<uint16_t>(port, "chipRevision", where, 0));
  const json pcie = port.value("pcie", json::object());
  sdm::PutLe16<sdm::chip::kPcieLinkCapability>(chip, Get<uint16_t>(pcie, "linkCapability", where + ".pcie", 0));
  sdm::PutLe16<sdm::chip::kPcieLinkStatus>(chip, Get<uint16_t>(pcie, "linkStatus", where + ".pcie", 0));
  sdm::PutLe32<sdm::chip::kLibraryPortNumber>(chip, Get<uint32_t>(port, "libraryPort", where, 0));

  const json driver = port.value("driver", json::object());
  PutText(spec.driver, sdm::driver::kVersionText, sdm::driver::kVersionTextSize,
          Text(driver, "version", where + ".driver", "9.4.2.0"), where + ".driver.version");
  sdm::PutLe32<sdm::driver::kDriverType>(spec.driver, Get<uint32_t>(driver, "type", where + ".driver", 1));
  sdm::PutLe32<sdm::driver::kCapabilityFlags>(spec.driver,
                                              Get<uint32_t>(driver, "capabilities", where + ".driver", 0));

  auto& node = spec.node;
  PutBytes(node, sdm::node::kWwnn, FixedHex<8>(port, "wwnn", where, DefaultWwn(0x20, spec.instance)));
  // Text with no fallback gives an empty string, so an absent model writes no bytes and leaves the
  // field as it was.
  PutText(node, sdm::node::kModel, sdm::node::kModelSize, Text(port, "model", where), where + ".model");
  if (port.contains("serialBytes")) PutBytes(node, sdm::node::kSerialBytes, ByteList(port.at("serialBytes"), where + ".serialBytes", 3));
  PutText(node, sdm::node::kFirmwareVersion, sdm::node::kFirmwareVersionSize, Text(port, "firmwareVersion", where),
          where + ".firmwareVersion");
  PutText(node, sdm::node::kBootCodeVersion, sdm::node::kBootCodeVersionSize, Text(port, "bootCodeVersion", where),
          where + ".bootCodeVersion");
  sdm::PutLe16<sdm::node::kVirtualPortId>(node, Get<uint16_t>(port, "virtualPortId", where, 0));
  sdm::PutLe16<sdm::node::kPortKind>(node, Get<uint16_t>(port, "portKind", where, sdm::node::kPortKindPhysical));
  // ParseVersions runs after the other node fields and also writes the node's valid-flags word.
  ParseVersions(port, where, node);

  auto& p = spec.port;
  PutBytes(p, sdm::port::kWwpn, FixedHex<8>(port, "wwpn", where, DefaultWwn(0x21, spec.instance)));
  PutBytes(p, sdm::port::kFcPortId, FixedHex<3>(port, "fcPortId", where, {}));
  sdm::PutLe16<sdm::port::kPortState>(p, Get<uint16_t>(port, "portState", where, 1));
  sdm::PutLe16<sdm::port::kLinkState>(p, Get<uint16_t>(port, "linkState", where, 0));
  sdm::PutLe16<sdm::port::kLinkState2>(p, Get<uint16_t>(port, "linkState2", where, 0));
  sdm::PutLe16<sdm::port::kLinkState3>(p, Get<uint16_t>(port, "linkState3", where, 0));
  sdm::PutLe16<sdm::port::kConnectionMode>(p, Get<uint16_t>(port, "connectionMode", where, 1));
  sdm::PutLe16<sdm::port::kSpeed>(p, Get<uint16_t>(port, "speed", where, 8));
  sdm::PutLe32<sdm::port::kSupportedSpeeds>(p, Get<uint32_t>(port, "supportedSpeeds", where, 0));

  spec.beacon = Get<uint32_t>(port, "beacon", where, 0);
  const json nvram1 = port.value("nvram", json::object());
  spec.nvram1 = ParseNvram(nvram1, where + ".nvram", hostDir, ssvid, ssdid);
  // Without "nvram2" the second image is a copy of the first, including any blob, MAC and
  // variables.
  spec.nvram2 = port.contains("nvram2") ? ParseNvram(port.at("nvram2"), where + ".nvram2", hostDir, ssvid, ssdid)
                                        : spec.nvram1;
  // An explicit vpdRegion is kept as given and is only checked later, in AssignVpdRegions.
  if (port.contains("vpdRegion")) spec.vpdRegion = Get<uint32_t>(port, "vpdRegion", where, 0);
  if (port.contains("vpd")) {
    spec.vpd = Blob(port.at("vpd"), where + ".vpd", hostDir);
    if (spec.vpd->size() > sdm::kVpdSizeLarge) Fail(where + ".vpd", "larger than 1024 bytes");
  }
  if (port.contains("lockdown")) ParseLockdown(port.at("lockdown"), where + ".lockdown", spec);
  if (port.contains("flashUpdateCapabilities")) {
    spec.flashUpdateCapability = Get<uint32_t>(port, "flashUpdateCapabilities", where, 0);
  }
  if (port.contains("nvmeHostNqn")) spec.nvmeHostNqn = Text(port, "nvmeHostNqn", where);
  // The host NQN must fit the space after kHostNqn in the NVMe host-information block with at
  // least one byte to spare.
  if (spec.nvmeHostNqn && spec.nvmeHostNqn->size() >= sdm::kNvmeHostInfoSize - sdm::nvme::kHostNqn) {
    Fail(where + ".nvmeHostNqn", "too long");
  }
  spec.featureFlags = Get<uint32_t>(port, "features", where, 0);
  if (port.contains("activation")) {
    const json& answers = port.at("activation");
    if (!answers.is_array() || answers.empty()) Fail(where + ".activation", "must be a non-empty list of statuses");
    // A given list replaces any default answers rather than adding to them; an empty list is
    // refused.
    spec.activationAnswers.clear();
    for (std::size_t i = 0; i < answers.size(); ++i) {
      spec.activationAnswers.push_back(
          static_cast<sdm::Status>(Number(answers[i], where + ".activation[" + std::to_string(i) + "]", UINT32_MAX)));
    }
  }
  // Each target gets its list position as the index that shapes its default identifiers.
  for (std::size_t i = 0; port.contains("targets") && i < port.at("targets").size(); ++i) {
    spec.targets.push_back(
        ParseTarget(port.at("targets")[i], where + ".targets[" + std::to_string(i) + "]", static_cast<uint32_t>(i)));
  }
  return spec;
}

FaultSpec ParseFault(const json& fault, const std::string& where) {
  FaultSpec spec;
  if (fault.contains("write")) {
    spec.write = Get<uint32_t>(fault, "write", where, 0);
    // Write numbers count from 1; 0 is refused.
    if (*spec.write == 0) Fail(where + ".write", "counts from 1");
  }
  if (fault.contains("corruptByte")) spec.corruptByte = Get<uint32_t>(fault, "corruptByte", where, 0);
  if (fault.contains("tornAfter")) spec.tornAfter = Get<uint32_t>(fault, "tornAfter", where, 0);
  // A fault without "write" must name a call, and since Text gives "" when "call" is absent, such
  // a fault always fails the entry-point check. A fault that does give "write" may still narrow
  // itself to one call.
  if (!spec.write || fault.contains("call")) {
    spec.call = Text(fault, "call", where);
    if (!IsEntryPointName(spec.call)) Fail(where + ".call", "\"" + spec.call + "\" is not an entry point");
  }
  // Exactly one answer mode is chosen: "holdUntil" first; otherwise, when
  // spec.ChangesStoredBytes() holds and no status is given, the call's own answer is kept;
  // otherwise "status" is required.
  if (fault.contains("holdUntil")) {
    spec.holdUntil = Text(fault, "holdUntil", where);
  } else if (spec.ChangesStoredBytes() && !fault.contains("status")) {
    spec.keepAnswer = true;
  } else {
    spec.status = Require<uint32_t>(fault, "status", where);
  }
  if (fault.contains("instance")) spec.instance = Get<uint32_t>(fault, "instance", where, 0);
  if (fault.contains("region")) spec.region = Get<uint32_t>(fault, "region", where, 0);
  // "from" defaults to 1 and may not be 0, matching the 1-based count used by "write".
  spec.from = Get<uint32_t>(fault, "from", where, 1);
  if (spec.from == 0) Fail(where + ".from", "counts from 1");
  if (fault.contains("times")) spec.times = Get<uint32_t>(fault, "times", where, 0);
  spec.perform = Flag(fault, "perform", where, false);
  return spec;
}

// A port with described VPD reads it from its board's VPD region when the
// board has one: the CNA VPD 0x81, else the FC VPD regions 0x14, 0x16, 0xD4,
// 0xD6 taken by the board's ports in order.
void AssignVpdRegions(HostSpec& host) {
  constexpr uint32_t kCnaVpd = 0x81;
  constexpr uint32_t kFcVpds[] = {0x14, 0x16, 0xD4, 0xD6};
  // Ports are visited in instance order, since ParseHost sorts them first, and portsSeen gives
  // each port its position among its board's ports. Every port advances its board's count,
  // including ports without VPD.
  std::vector<std::size_t> portsSeen(host.boards.size(), 0);
  for (PortSpec& port : host.ports) {
    const BoardSpec& board = host.boards[port.board];
    const std::size_t index = portsSeen[port.board]++;
    if (!port.vpdRegion && port.vpd) {
      // A board with region 0x81 gives it to every port with VPD. Otherwise the FC regions the
      // board has are handed out by position: with only 0x14 and 0xD4 present, the board's first
      // port gets 0x14, the second 0xD4, and a third none.
      if (board.FindRegion(kCnaVpd) != nullptr) {
        port.vpdRegion = kCnaVpd;
      } else {
        std::vector<uint32_t> present;
        for (uint32_t number : kFcVpds) {
          if (board.FindRegion(number) != nullptr) present.push_back(number);
        }
        if (index < present.size()) port.vpdRegion = present[index];
      }
    }
    // Ports with no region, whether given or assigned, are skipped; the rest must point to a
    // stored region, not a window.
    if (!port.vpdRegion) continue;
    const RegionSpec* region = board.FindRegion(*port.vpdRegion);
    if (region == nullptr || region->window) {
      Fail("port " + std::to_string(port.instance) + ".vpdRegion", "the board has no stored region of that number");
    }
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path) {
  // Opening at the end lets tellg report the file's size before the whole file is read in one
  // call. Failing to open, a negative size or a short read all give nullopt.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

bool PortSpec::WritesLockedDown() const {
  if (!lockdown) return false;
  const uint32_t support = sdm::Le32<sdm::lockdown::kSupport>(*lockdown);
  const uint32_t disabled = sdm::Le32<sdm::lockdown::kDisableFlags>(*lockdown);
  // Both conditions must hold: bit 0x2 set in the support word, and at least one of bits 0x1 and
  // 0x8 set in the disable flags. Without a lockdown record it is false.
  return (support & 0x2) != 0 && (disabled & 0x9) != 0;
}

const RegionSpec* BoardSpec::FindRegion(uint32_t number) const {
  // This is a linear search that returns the first match, windows included; ParseBoard keeps
  // numbers unique.
  for (const RegionSpec& region : regions) {
    if (region.number == number) return &region;
  }
  return nullptr;
}

uint64_t BoardSpec::FlashExtent() const {
  uint64_t extent = 0;
  for (const RegionSpec& region : regions) {
    // Only stored regions count, so the extent is the highest end among them, or 0 when a board
    // has none.
    if (!region.window) extent = std::max<uint64_t>(extent, uint64_t{region.offset} + region.size);
  }
  return extent;
}

const PortSpec* HostSpec::FindPort(uint32_t instance) const {
  for (const PortSpec& port : ports) {
    if (port.instance == instance) return &port;
  }
  return nullptr;
}

bool IsEntryPointName(const std::string& name) {
  // The X-macro turns every entry point's name into a string literal. The set is built once, at
  // the first call.
  static const std::set<std::string> kNames = {
#define CVSDM_NAME(name, ret, params) #name,
      KELVARA_SDM_ENTRY_POINTS(CVSDM_NAME)
#undef CVSDM_NAME
  };
  return kNames.count(name) != 0;
}

HostSpec ParseHost(const std::string& jsonText, const std::filesystem::path& hostDir) {
  json root;
  // Syntax errors become HostError here. The later try turns type errors from the JSON library
  // during extraction, such as calling value() on a non-object, into HostError too.
  try {
    root = json::parse(jsonText);
  } catch (const json::exception& error) {
    throw HostError(std::string("not valid JSON: ") + error.what());
  }
  if (!root.is_object()) throw HostError("the description must be a JSON object");
  HostSpec host;
  try {
    const json library = root.value("library", json::object());
    // An absent version keeps HostSpec's default.
    host.version = Text(library, "version", "library", host.version);
    if (library.contains("errorTexts")) {
      // The error-text keys are texts holding status numbers, read with Number, so "0x10" and "16"
      // name the same status.
      for (const auto& [code, text] : library.at("errorTexts").items()) {
        if (!text.is_string()) Fail("library.errorTexts." + code, "must be a text");
        host.errorTexts[static_cast<sdm::Status>(Number(code, "library.errorTexts." + code, UINT32_MAX))] =
            text.get<std::string>();
      }
    }
    std::set<uint32_t> instances;
    const json boards = root.value("boards", json::array());
    std::set<std::string> names;
    for (std::size_t b = 0; b < boards.size(); ++b) {
      const std::string where = "boards[" + std::to_string(b) + "]";
      host.boards.push_back(ParseBoard(boards[b], where, hostDir));
      // The board is appended before its name is checked; a duplicate still ends the parse with an
      // error, so nothing partial is returned.
      if (!names.insert(host.boards.back().name).second) Fail(where, "board name used twice");
      const json ports = boards[b].value("ports", json::array());
      for (std::size_t p = 0; p < ports.size(); ++p) {
        host.ports.push_back(ParsePort(ports[p], "board " + host.boards.back().name + ".ports[" + std::to_string(p) + "]",
                                       b, hostDir));
        // Instances must be unique across all boards, not just within one.
        if (!instances.insert(host.ports.back().instance).second) {
          Fail("port " + std::to_string(host.ports.back().instance), "instance used twice");
        }
      }
    }
    // The sort is by instance, and each port keeps its own board index, so the link to its board
    // survives the reordering.
    std::sort(host.ports.begin(), host.ports.end(),
              [](const PortSpec& a, const PortSpec& b) { return a.instance < b.instance; });
    const json faults = root.value("faults", json::array());
    for (std::size_t i = 0; i < faults.size(); ++i) {
      host.faults.push_back(ParseFault(faults[i], "faults[" + std::to_string(i) + "]"));
    }
    if (root.contains("powerCut")) {
      // A "powerCut" object must carry "afterWrites".
      host.powerCutAfterWrites = Require<uint32_t>(root.at("powerCut"), "afterWrites", "powerCut");
    }
    if (root.contains("clock")) {
      host.clock = Text(root, "clock", "host");
      int fields[6] = {};
      // Only the shape is checked, six integer fields in order. Ranges are not checked, so a month
      // of 13 would pass.
      if (std::sscanf(host.clock->c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &fields[0], &fields[1], &fields[2], &fields[3],
                      &fields[4], &fields[5]) != 6) {
        Fail("clock", "must be a local time such as \"2026-03-01T12:34:56\"");
      }
    }
    // This runs last because it needs every board and the ports in sorted order.
    AssignVpdRegions(host);
  } catch (const json::exception& error) {
    throw HostError(std::string("unexpected value: ") + error.what());
  }
  return host;
}

HostSpec LoadHost(const std::filesystem::path& hostDir) {
  const auto path = hostDir / kHostDescriptionFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A missing description file is not an error: the host then uses every default of HostSpec. A
    // file that exists but cannot be opened is an error.
    if (!std::filesystem::exists(path)) return HostSpec{};
    throw HostError("cannot read " + path.string());
  }
  std::ostringstream text;
  // The whole file is read into memory before parsing, and hostDir is passed on so file references
  // resolve relative to it.
  text << in.rdbuf();
  return ParseHost(text.str(), hostDir);
}

}  // namespace cvsdm
