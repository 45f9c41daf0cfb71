/*
 * Turns test calls into a host-description JSON and reads a simulated host's output back.
 * HostBuilder holds the library settings and faults and a deque of BoardBuilders, and each
 * BoardBuilder holds a deque of PortBuilders. Every builder method edits its own JSON object and
 * returns a reference for chaining. Json() assembles the nested document only when called, so
 * boards and ports can still be changed until Write(). Numeric ids are written as fixed-width hex
 * text through Hex, and the readers at the end take the host directory after a run: the journal as
 * one JSON object per line, and a region's flash file.
 */
#include "testkit/sim_host.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace testkit {
namespace {

using nlohmann::json;

// kChipFamilies is indexed by ispType, so the position in the table selects the entry, not the
// device id; several types share a family name (types 2 to 5 are all "KB").
struct ChipFamily {
  uint16_t deviceId;
  const char* family;
};

// By ispType: one device id of that type and its family's name.
constexpr std::array<ChipFamily, 28> kChipFamilies = {{
    {0xD02E, "KL"}, {0xD001, "KA"}, {0xD002, "KB"}, {0xD003, "KB"}, {0xD004, "KB"}, {0xD005, "KB"},
    {0xD008, "KJ"}, {0xD009, "KJ"}, {0xD00D, "KH"}, {0xD00E, "KH"}, {0xD00A, "KC"}, {0xD00B, "KC"},
    {0xD00F, "KD"}, {0xD010, "NE"}, {0xD02D, "NA"}, {0xD011, "NB"}, {0xD012, "NC"}, {0xD013, "NC"},
    {0xD014, "NC"}, {0xD02F, "NC"}, {0xD015, "ND"}, {0xD016, "ND"}, {0xD017, "ND"}, {0xD030, "ND"},
    {0xD01C, "KE"}, {0xD01D, "KF"}, {0xD019, "NE"}, {0xD025, "KG"},
}};

// Throws std::out_of_range for any ispType outside 0..27 instead of indexing past the table;
// DeviceIdForIspType and BoardBuilder::Ports both go through here.
const ChipFamily& FamilyOf(int ispType) {
  if (ispType < 0 || ispType >= static_cast<int>(kChipFamilies.size())) {
    throw std::out_of_range("ispType " + std::to_string(ispType));
  }
  return kChipFamilies[static_cast<std::size_t>(ispType)];
}

// Uppercase hex with a 0x prefix, zero-padded to at least `digits` digits: Hex(0xD00F, 4) gives
// "0xD00F" and Hex(7, 2) gives "0x07". Wider values are not cut, and the 16-byte buffer holds "0x"
// plus eight digits.
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// A stable number from a board name, for serial numbers.
uint32_t NameHash(const std::string& name) {
  // Each byte is XORed in and the hash is then multiplied, wrapping modulo 2^32, so the same name
  // always gives the same value on any platform.
  uint32_t hash = 2166136261u;
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  return hash;
}

}  // namespace

uint16_t DeviceIdForIspType(int ispType) { return FamilyOf(ispType).deviceId; }

// Two lowercase digits per byte with no separator, so n bytes give 2n characters.
std::string HexText(const std::vector<uint8_t>& bytes) {
  std::string text;
  char pair[3];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

std::vector<uint8_t> BuildVpd(const std::string& identifier,
                              const std::vector<std::pair<std::string, std::string>>& fields, std::size_t size) {
  std::vector<uint8_t> vpd;
  // One tagged item: the tag, the length's low byte, its high byte, then the data.
  auto item = [&](uint8_t tag, const std::string& data) {
    vpd.push_back(tag);
    vpd.push_back(static_cast<uint8_t>(data.size()));
    vpd.push_back(static_cast<uint8_t>(data.size() >> 8));
    vpd.insert(vpd.end(), data.begin(), data.end());
  };
  item(0x82, identifier);
  // Index of the read-only section's tag. Its length bytes start as zero from the empty item below
  // and are patched once the section is complete.
  const std::size_t sectionStart = vpd.size();
  item(0x90, "");
  for (const auto& [keyword, value] : fields) {
    // Keywords must be exactly two characters and values must fit a one-byte length; anything else
    // throws std::invalid_argument.
    if (keyword.size() != 2 || value.size() > 255) throw std::invalid_argument("VPD field " + keyword);
    vpd.insert(vpd.end(), keyword.begin(), keyword.end());
    vpd.push_back(static_cast<uint8_t>(value.size()));
    vpd.insert(vpd.end(), value.begin(), value.end());
  }
  // The RV keyword with length 1 and a zero placeholder that becomes the checksum.
  vpd.insert(vpd.end(), {'R', 'V', 1, 0});
  // Counts the section after its tag and two length bytes, RV included. For identifier "Board" and
  // one field SN="X", the section starts at 8 and the vector ends at 19, so the length is 19 - 8 -
  // 3 = 8.
  const std::size_t sectionLength = vpd.size() - sectionStart - 3;
  vpd[sectionStart + 1] = static_cast<uint8_t>(sectionLength);
  vpd[sectionStart + 2] = static_cast<uint8_t>(sectionLength >> 8);
  // The placeholder counts as zero, and storing the negated sum makes all bytes through RV sum to
  // 0 modulo 256; the end tag pushed afterwards is outside the sum.
  uint8_t sum = 0;
  for (uint8_t b : vpd) sum = static_cast<uint8_t>(sum + b);
  vpd.back() = static_cast<uint8_t>(-sum);
  vpd.push_back(0x78);
  // The size check includes the end tag; shorter images are padded with zero bytes to exactly
  // `size`.
  if (vpd.size() > size) throw std::invalid_argument("VPD larger than " + std::to_string(size));
  vpd.resize(size, 0x00);
  return vpd;
}

// ---- PortBuilder ---------------------------------------------------------------

PortBuilder::PortBuilder(uint32_t instance, uint16_t deviceId)
    : json_{{"instance", instance}, {"deviceId", Hex(deviceId, 4)}} {}

// Replaces any earlier value of the key, so the last call for a key wins.
PortBuilder& PortBuilder::Set(const std::string& key, json value) {
  json_[key] = std::move(value);
  return *this;
}

PortBuilder& PortBuilder::SubsystemIds(uint16_t ssvid, uint16_t ssdid) {
  json_["ssvid"] = Hex(ssvid, 4);
  json_["ssdid"] = Hex(ssdid, 4);
  return *this;
}

// Written under a nested "nvram" object, created on first use and separate from the top-level ids
// that SubsystemIds writes.
PortBuilder& PortBuilder::NvramSubsystemIds(uint16_t ssvid, uint16_t ssdid) {
  json_["nvram"]["ssvid"] = Hex(ssvid, 4);
  json_["nvram"]["ssdid"] = Hex(ssdid, 4);
  return *this;
}

PortBuilder& PortBuilder::Pci(uint16_t bus, uint16_t device, uint16_t function) {
  return Set("pci", {{"bus", bus}, {"device", device}, {"function", function}});
}

PortBuilder& PortBuilder::Wwnn(const std::string& wwn) { return Set("wwnn", wwn); }
PortBuilder& PortBuilder::Wwpn(const std::string& wwn) { return Set("wwpn", wwn); }
PortBuilder& PortBuilder::Model(const std::string& model) { return Set("model", model); }

// PN is "PX" plus the serial's first six characters, or fewer when the serial is shorter. Because
// this goes through Vpd, it replaces any VPD set before.
PortBuilder& PortBuilder::SerialNumber(const std::string& serial) {
  return Vpd(BuildVpd("Corvane Fibre Channel Adapter", {{"PN", "PX" + serial.substr(0, 6)}, {"SN", serial}}));
}

PortBuilder& PortBuilder::Vpd(const std::vector<uint8_t>& vpd) { return Set("vpd", {{"hex", HexText(vpd)}}); }

// ---- BoardBuilder --------------------------------------------------------------

BoardBuilder::BoardBuilder(std::string name) : name_(std::move(name)), json_{{"name", name_}} {}

BoardBuilder& BoardBuilder::Set(const std::string& key, json value) {
  json_[key] = std::move(value);
  return *this;
}

// Appends after anything added earlier by Regions or RegionFromFile. A window entry carries
// "window" and no fill, a stored region carries its fill, and the offset appears only when given,
// as five hex digits.
BoardBuilder& BoardBuilder::Regions(const std::vector<RegionLayout>& regions) {
  for (const RegionLayout& region : regions) {
    json entry = {{"region", Hex(region.number, 2)}, {"size", region.size}};
    if (region.window) {
      entry["window"] = true;
    } else {
      entry["fill"] = region.fill;
    }
    if (region.offset) entry["offset"] = Hex(*region.offset, 5);
    json_["regions"].push_back(std::move(entry));
  }
  return *this;
}

BoardBuilder& BoardBuilder::RegionFromFile(uint32_t number, uint32_t size, const std::string& file) {
  json_["regions"].push_back({{"region", Hex(number, 2)}, {"size", size}, {"file", file}});
  return *this;
}

BoardBuilder& BoardBuilder::Reset(uint32_t status, uint32_t calls) {
  return Set("reset", {{"status", Hex(status, 8)}, {"calls", calls}});
}

// Serial: a letter A..T from hash % 20, then five digits from (hash / 20) % 100000; a hash of 43
// gives "D00002".
BoardBuilder& BoardBuilder::Ports(int ispType, int count, uint32_t firstInstance) {
  const ChipFamily& family = FamilyOf(ispType);
  const uint32_t hash = NameHash(name_);
  char serial[16];
  std::snprintf(serial, sizeof serial, "%c%05u", 'A' + static_cast<int>(hash % 20), (hash / 20) % 100000);
  // Family, "26", port count, "0": ispType 12 with two ports gives "KD2620".
  const std::string model = std::string(family.family) + "26" + std::to_string(count) + "0";
  for (int i = 0; i < count; ++i) {
    const uint32_t instance = firstInstance + static_cast<uint32_t>(i);
    PortBuilder& port = AddPort(instance, family.deviceId);
    // All ports share bus firstInstance + 1, device 0, with function i, so instances 0 and 1
    // become functions 0 and 1 of bus 1.
    port.Pci(static_cast<uint16_t>(firstInstance + 1), 0, static_cast<uint16_t>(i))
        .Model(model)
        .Set("libraryPort", i)
        .Set("firmwareVersion", "8.07.00")
        .Set("bootCodeVersion", "3.40")
        .Set("driver", {{"version", "9.4.2.0"}, {"type", 1}, {"capabilities", "0x02000000"}});
    if (ispType < 8) {
      // v = (b120 & 0x1F) << 16 | b122 << 8 | b121 gives the serial number's value.
      const uint32_t v = hash % 2000000;
      // v stays below 2000000 (0x1E8480), so its top byte fits the five-bit mask; v = 0x012345
      // gives {0x01, 0x45, 0x23}.
      port.Set("serialBytes", {(v >> 16) & 0x1F, v & 0xFF, (v >> 8) & 0xFF});
    } else {
      port.SerialNumber(serial);
    }
    // The thresholds add up: type 25 and above get these versions as well as the MPI and PEP ones.
    if (ispType >= 5) {
      port.Set("flashFirmwareVersion", {8, 7, 0}).Set("efiVersion", {6, 1}).Set("fcodeVersion", {4, 12, 0});
    }
    if (ispType >= 25) {
      port.Set("runningMpiVersion", {2, 1, 5}).Set("flashMpiVersion", {2, 1, 5});
      port.Set("runningPepVersion", {1, 0, 7}).Set("flashPepVersion", {1, 0, 7});
    }
  }
  return *this;
}

// ports_ is a deque, so adding at the end keeps references returned earlier valid.
PortBuilder& BoardBuilder::AddPort(uint32_t instance, uint16_t deviceId) {
  return ports_.emplace_back(instance, deviceId);
}

// Works on a copy; "ports" is always rebuilt from ports_ and overrides any "ports" given through
// Set.
json BoardBuilder::Json() const {
  json board = json_;
  board["ports"] = json::array();
  for (const PortBuilder& port : ports_) board["ports"].push_back(port.Json());
  return board;
}

// ---- HostBuilder ---------------------------------------------------------------

HostBuilder::HostBuilder(std::filesystem::path dir) : dir_(std::move(dir)) {}

HostBuilder& HostBuilder::Version(const std::string& version) {
  library_["version"] = version;
  return *this;
}

HostBuilder& HostBuilder::ErrorText(uint32_t status, const std::string& text) {
  // Keyed by the status as eight hex digits, so a second text for the same status replaces the
  // first.
  library_["errorTexts"][Hex(status, 8)] = text;
  return *this;
}

// Optional fields are written only when set, "perform" only when true, and "from" always.
HostBuilder& HostBuilder::AddFault(const Fault& fault) {
  json entry = {{"call", fault.call}, {"status", Hex(fault.status, 8)}, {"from", fault.from}};
  if (fault.instance) entry["instance"] = *fault.instance;
  if (fault.region) entry["region"] = Hex(*fault.region, 2);
  if (fault.times) entry["times"] = *fault.times;
  if (fault.perform) entry["perform"] = true;
  if (fault.holdUntil) entry["holdUntil"] = *fault.holdUntil;
  if (fault.write) entry["write"] = *fault.write;
  if (fault.corruptByte) entry["corruptByte"] = *fault.corruptByte;
  if (fault.tornAfter) entry["tornAfter"] = *fault.tornAfter;
  // A fault matched by write number alone drops its empty "call"; a corrupting or tearing fault
  // with status 0 drops "status".
  if (fault.call.empty() && fault.write) entry.erase("call");
  if ((fault.corruptByte || fault.tornAfter) && fault.status == 0) entry.erase("status");
  faults_.push_back(std::move(entry));
  return *this;
}

HostBuilder& HostBuilder::PowerCutAfterWrites(uint32_t writes) {
  powerCut_ = writes;
  return *this;
}

HostBuilder& HostBuilder::Clock(const std::string& localTime) {
  clock_ = localTime;
  return *this;
}

// boards_ is a deque, so the returned reference survives later AddBoard calls.
BoardBuilder& HostBuilder::AddBoard(const std::string& name) { return boards_.emplace_back(name); }

// Boards appear in AddBoard order and faults in the order added; powerCut and clock appear only
// when set.
json HostBuilder::Json() const {
  json host = {{"library", library_}, {"boards", json::array()}, {"faults", faults_}};
  for (const BoardBuilder& board : boards_) host["boards"].push_back(board.Json());
  if (powerCut_) host["powerCut"] = {{"afterWrites", *powerCut_}};
  if (clock_) host["clock"] = *clock_;
  return host;
}

void HostBuilder::Write() const { WriteJson(dir_, Json()); }

void HostBuilder::WriteJson(const std::filesystem::path& dir, const json& description) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / "host.json", std::ios::binary | std::ios::trunc);
  out << description.dump(2) << '\n';
  // Checked after the text is written, so a stream that failed to open or to take the text raises
  // std::runtime_error.
  if (!out) throw std::runtime_error("cannot write " + (dir / "host.json").string());
}

// ---- Reading back --------------------------------------------------------------

std::vector<json> ReadJournal(const std::filesystem::path& hostDir) {
  std::vector<json> lines;
  // A missing journal gives a failed stream, the loop never runs and the result is empty; a
  // malformed line makes json::parse throw.
  std::ifstream in(hostDir / "journal.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(json::parse(line));
  }
  return lines;
}

std::vector<json> JournalCalls(const std::vector<json>& journal, const std::string& call,
                               std::optional<uint32_t> instance) {
  std::vector<json> calls;
  for (const json& line : journal) {
    // Lines without "call" compare as empty and match only an empty call name.
    if (line.value("call", "") != call) continue;
    // With an instance given, lines lacking "instance" are excluded.
    if (instance && (!line.contains("instance") || line["instance"].get<uint32_t>() != *instance)) continue;
    calls.push_back(line);
  }
  return calls;
}

// Emptied in place, not removed: a loaded simulator keeps the file open and
// appends to it.
void ClearJournal(const std::filesystem::path& hostDir) {
  std::error_code absent;
  // The error_code overload keeps a missing journal from throwing.
  std::filesystem::resize_file(hostDir / "journal.jsonl", 0, absent);
}

std::vector<uint8_t> ReadRegion(const std::filesystem::path& hostDir, const std::string& board, uint32_t region) {
  char name[32];
  // Region 0xBA reads flash/<board>/0x00BA.bin; numbers above 0xFFFF get more digits.
  std::snprintf(name, sizeof name, "0x%04X.bin", region);
  std::ifstream in(hostDir / "flash" / board / name, std::ios::binary | std::ios::ate);
  if (!in) return {};
  // Opened at the end so tellg gives the size; tellg returns -1 on failure, hence the clamp to 0.
  std::vector<uint8_t> bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

}  // namespace testkit
