/*
 * Answers the sdm library's entry points from the host description loaded from the host directory.
 * Each entry point builds a Call and hands its body to Run, which finds the handle's port, applies
 * load errors, faults and pending reset answers, then runs the body and writes one journal line
 * with the outcome. Region contents are cached in memory by board and region number and mirrored
 * to one file per region under the flash directory, so later processes see what earlier ones
 * stored. The update entry points store bytes through StoreWrite, which counts writes for the
 * power cut and numbered faults and may tear or corrupt them before WriteFlash spreads them over
 * the stored regions. A successful resetting write arms the board's reset answers and reboots it,
 * and flash update sessions are marked by a session file per board.
 */
#include "simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "flash_versions.h"

namespace cvsdm {
namespace {

using sdm::Status;

// SDOpenDevice refuses instances above this as an invalid parameter before it looks for a port.
constexpr uint32_t kMaxInstance = 255;
// Region whose offset and size SDGetHbaDeviceNodeProperty passes to the flash version reader; a
// board without it passes none.
constexpr uint32_t kFirmwareRegion = 0x01;
// SDGetVpd answers from the VPD region only when its first byte is this tag, or when the port
// describes no VPD of its own.
constexpr uint8_t kVpdStartTag = 0x82;

// Fallback text for one status, used by SDGetErrorString when host.json gives no text for that
// code.
struct DefaultErrorText {
  Status status;
  const char* text;
};

// Texts given in host.json take precedence over these; codes found in neither get "Unknown error
// 0x%08X".
constexpr DefaultErrorText kDefaultErrorTexts[] = {
    {sdm::kStatusSuccess, "Success"},
    {sdm::kStatusInvalidParameter, "Invalid parameter"},
    {sdm::kStatusInvalidHandle, "Invalid device handle"},
    {sdm::kStatusActivatedRebootAdvised, "Flash activated, reboot advised"},
    {sdm::kStatusNotSupported, "Not supported"},
    {sdm::kStatusWaitingForReset, "Waiting for reset"},
    {sdm::kStatusInvalidRegion, "Invalid option ROM region"},
    {sdm::kStatusNoMoreDevices, "No more devices"},
    {sdm::kStatusDeviceNotReady, "Device not ready"},
    {sdm::kStatusNoDeviceAtInstance, "No device at this instance"},
    {sdm::kStatusWaitingForIspReset, "Waiting for ISP reset"},
    {sdm::kStatusResetDisabled, "Update done, adapter reset disabled"},
    {sdm::kStatusLockdownRefused, "Firmware lockdown is enabled"},
    {sdm::kStatusSessionInProgress, "Flash update session in progress"},
    {sdm::kStatusInvalidSession, "Invalid flash update session"},
    {sdm::kStatusHostDescriptionInvalid, "Simulated host description is invalid"},
    {sdm::kStatusNotSupportedByDriver, "Not supported by the driver"},
};

uint8_t* Bytes(void* buffer) { return static_cast<uint8_t*>(buffer); }
const uint8_t* Bytes(const void* buffer) { return static_cast<const uint8_t*>(buffer); }

// Copies exactly N bytes, so the caller's buffer must hold the whole record; a null buffer answers
// invalid parameter.
template <std::size_t N>
Status CopyRecord(void* out, const std::array<uint8_t, N>& record) {
  if (out == nullptr) return sdm::kStatusInvalidParameter;
  std::memcpy(out, record.data(), N);
  return sdm::kStatusSuccess;
}

// The pattern is repeated from byte 0, then the file overwrites from the start. For example,
// pattern {0xAA, 0x55} over 5 bytes gives AA 55 AA 55 AA. A shorter file leaves the pattern in the
// tail, a longer one is cut at the region size, and an unreadable file leaves the pattern alone.
std::vector<uint8_t> InitialContents(const RegionSpec& region) {
  std::vector<uint8_t> bytes(region.size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = region.source.pattern[i % region.source.pattern.size()];
  if (region.source.file) {
    std::ifstream in(*region.source.file, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return bytes;
}

// Writes the low `width` bytes of value, most significant first, and stops at the end of out. For
// example, 0x0102 with width 2 at offset 8 sets out[8]=0x01 and out[9]=0x02.
void PutBigEndian(std::vector<uint8_t>& out, std::size_t offset, uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width && offset + i < out.size(); ++i) {
    out[offset + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

// Copies `data` to a caller's buffer of *size bytes; *size becomes the bytes copied.
Status Answer(void* buffer, uint32_t* size, const std::vector<uint8_t>& data) {
  if (buffer == nullptr || size == nullptr) return sdm::kStatusInvalidParameter;
  // A buffer smaller than the data still succeeds with a prefix. For example, a 36-byte answer
  // with *size 16 copies 16 bytes and leaves *size at 16.
  const uint32_t count = std::min<uint32_t>(*size, static_cast<uint32_t>(data.size()));
  std::memcpy(buffer, data.data(), count);
  *size = count;
  return sdm::kStatusSuccess;
}

// The clock the program reads for the time stamps it writes into flash.
void SetProcessClock(const std::string& clock) {
#if defined(_WIN32)
  _putenv_s("KELVARA_FIXED_TIME", clock.c_str());
#else
  // The last argument overwrites any value already set, so host.json's clock wins over the
  // environment the process started with.
  setenv("KELVARA_FIXED_TIME", clock.c_str(), 1);
#endif
}

}  // namespace

// One entry point invocation as it is journaled and matched against faults. args become the
// journal fields; instance and region are what a fault's `instance` and `region` compare against.
struct Simulator::Call {
  Call(const char* callName, nlohmann::json callArgs) : name(callName), args(std::move(callArgs)) {}
  const char* name;
  nlohmann::json args;
  std::optional<uint32_t> instance;
  std::optional<uint32_t> region;
};

// An empty host directory means no host: nothing is loaded, journaled or stored on disk.
Simulator::Simulator(std::filesystem::path hostDir) : hostDir_(std::move(hostDir)) {
  if (hostDir_.empty()) return;
  try {
    host_ = LoadHost(hostDir_);
    // boards_ and faultMatches_ run parallel to host_.boards and host_.faults and use the same
    // indices.
    boards_.resize(host_.boards.size());
    faultMatches_.resize(host_.faults.size());
    if (host_.clock) SetProcessClock(*host_.clock);
    // Every region gets its file on first use of the host, so its contents
    // are fixed from then on and readable by tests without the library.
    for (std::size_t b = 0; b < host_.boards.size(); ++b) {
      for (const RegionSpec& region : host_.boards[b].regions) {
        // Windows have no storage of their own. Region writes a region's file when it is missing
        // or has the wrong size.
        if (!region.window) Region(b, region);
      }
    }
  } catch (const std::exception& error) {
    // After a load error the host is emptied, and every call answered through Run returns
    // kStatusHostDescriptionInvalid.
    loadError_ = (hostDir_ / kHostDescriptionFile).string() + ": " + error.what();
    host_ = HostSpec{};
  }
}

// ---- Plumbing ----------------------------------------------------------------

template <typename Body>
Status Simulator::Run(Call& call, std::optional<uint32_t> handle, Access access, Body&& body) {
  // The checks run in a fixed order: load error, unknown handle, a fault that only answers,
  // pending reset answers, and then the body. Each outcome writes exactly one journal line, plus a
  // "held" line when a hold fault fires.
  Status status = sdm::kStatusSuccess;
  const PortSpec* port = nullptr;
  if (handle) {
    // The handle is recorded before lookup, so the journal shows it even when it is not open.
    call.args["handle"] = *handle;
    const auto open = handles_.find(*handle);
    if (open != handles_.end()) {
      call.instance = open->second.instance;
      port = &Port(open->second.instance);
    }
  }
  // Matching advances the fault counters even when the call then fails for another reason, such as
  // an unknown handle.
  const FaultSpec* fault = loadError_.empty() ? MatchFault(call) : nullptr;
  if (fault != nullptr && fault->holdUntil) {
    HoldUntil(call, hostDir_ / *fault->holdUntil);
    // After release the call is carried out as usual: the held fault neither replaces the status
    // nor changes bytes.
    fault = nullptr;
  }
  if (!loadError_.empty()) {
    status = sdm::kStatusHostDescriptionInvalid;
  } else if (handle && port == nullptr) {
    status = sdm::kStatusInvalidHandle;
  } else if (fault != nullptr && !fault->perform && !fault->ChangesStoredBytes()) {
    status = fault->status;
  } else if (access != Access::None && port != nullptr && boards_[port->board].resetRemaining > 0) {
    --boards_[port->board].resetRemaining;
    status = BoardOf(*port).resetStatus;
  } else {
    // storeFault_ lets StoreWrite apply the call's byte-changing fault during the body. It is
    // cleared afterwards so later writes are not affected.
    storeFault_ = fault != nullptr && fault->ChangesStoredBytes() ? fault : nullptr;
    status = body(port);
    storeFault_ = nullptr;
    // A performing or byte-changing fault replaces the body's status unless keepAnswer is set.
    if (fault != nullptr && !fault->keepAnswer) status = fault->status;
  }
  Journal(call, status);
  return status;
}

// Faults numbered by `write` are skipped here because StoreWrite applies them. The loop never
// breaks, so every matching fault counts the call, and the first one listed that is in its firing
// range wins. With from 2 and times 3, matches 2, 3 and 4 fire, and match 5 gives 5-2=3, which
// ends the range. A fault with an instance never matches a call that has no instance.
const FaultSpec* Simulator::MatchFault(const Call& call) {
  const FaultSpec* firing = nullptr;
  for (std::size_t i = 0; i < host_.faults.size(); ++i) {
    const FaultSpec& fault = host_.faults[i];
    if (fault.write || fault.call != call.name) continue;
    if (fault.instance && fault.instance != call.instance) continue;
    if (fault.region && fault.region != call.region) continue;
    const uint32_t match = ++faultMatches_[i];
    const bool started = match >= fault.from;
    const bool ended = fault.times && match - fault.from >= *fault.times;
    if (started && !ended && firing == nullptr) firing = &fault;
  }
  return firing;
}

// The "held" line tells a test that the call has started. The loop then polls every millisecond
// for as long as the release file is absent.
void Simulator::HoldUntil(const Call& call, const std::filesystem::path& release) {
  if (!hostDir_.empty()) {
    nlohmann::json line = {{"seq", ++sequence_}, {"call", call.name}, {"held", true}};
    if (call.instance) line["instance"] = *call.instance;
    WriteJournalLine(line);
  }
  while (!std::filesystem::exists(release)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Arguments are merged after seq, call and instance, and status is set last, so the journal line
// always ends with the status the caller gets.
void Simulator::Journal(const Call& call, Status status) {
  if (hostDir_.empty()) return;
  nlohmann::json line = {{"seq", ++sequence_}, {"call", call.name}};
  if (call.instance) line["instance"] = *call.instance;
  for (const auto& [key, value] : call.args.items()) line[key] = value;
  line["status"] = status;
  WriteJournalLine(line);
}

// The file stays open for the process; each line is flushed at once, so a
// process that dies (or a machine that loses power) still leaves every line
// written so far.
void Simulator::WriteJournalLine(const nlohmann::json& line) {
  // The file is opened lazily in append mode, so lines journaled by earlier processes on the same
  // host are kept.
  if (!journal_.is_open()) journal_.open(hostDir_ / kJournalFile, std::ios::app | std::ios::binary);
  journal_ << line.dump() << '\n';
  journal_.flush();
}

// Run calls this only for instances of open handles, and SDOpenDevice issues handles only for
// instances FindPort finds.
const PortSpec& Simulator::Port(uint32_t instance) const { return *host_.FindPort(instance); }

// While this file exists the board has a session open, even one left by another process;
// SDStartFlashUpdate refuses a new one then.
std::filesystem::path Simulator::SessionFile(std::size_t board) const {
  return hostDir_ / kFlashDirectory / host_.boards[board].name / "session.json";
}

// For example, region 0x1B is stored as "0x001B.bin" in the board's directory.
std::filesystem::path Simulator::RegionFile(std::size_t board, const RegionSpec& region) const {
  char name[32];
  std::snprintf(name, sizeof name, "0x%04X.bin", region.number);
  return hostDir_ / kFlashDirectory / host_.boards[board].name / name;
}

// A region file is used only when its size equals the region size exactly. Otherwise the initial
// contents are used and written out at once, so the file always matches the cache afterwards.
std::vector<uint8_t>& Simulator::Region(std::size_t board, const RegionSpec& region) {
  const auto key = std::make_pair(board, region.number);
  auto cached = regions_.find(key);
  if (cached != regions_.end()) return cached->second;
  const auto file = RegionFile(board, region);
  std::vector<uint8_t> bytes;
  std::error_code error;
  // A missing file sets error and is treated as fresh. A read that comes up short also fails the
  // size check at the next step.
  if (std::filesystem::file_size(file, error) == region.size && !error) {
    bytes = ReadFileBytes(file).value_or(std::vector<uint8_t>{});
  }
  const bool fresh = bytes.size() != region.size;
  if (fresh) bytes = InitialContents(region);
  auto& stored = regions_.emplace(key, std::move(bytes)).first->second;
  if (fresh) Persist(board, region);
  return stored;
}

// Unwritten flash reads as 0xFF; then each stored region copies the part it overlaps. With regions
// at 0x000 and 0x200, each 0x100 bytes, reading 0x20 bytes from 0xF0 gives 0x10 bytes from the
// first region and 0x10 bytes of 0xFF. Windows are skipped because they alias stored regions.
void Simulator::ReadFlash(std::size_t board, uint64_t offset, std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), uint8_t{0xFF});
  const uint64_t end = offset + out.size();
  for (const RegionSpec& r : host_.boards[board].regions) {
    if (r.window) continue;
    const uint64_t from = std::max<uint64_t>(offset, r.offset);
    const uint64_t to = std::min<uint64_t>(end, uint64_t{r.offset} + r.size);
    if (from >= to) continue;
    std::memcpy(out.data() + (from - offset), Region(board, r).data() + (from - r.offset), to - from);
  }
}

// Bytes that fall outside every stored region are dropped. Each region touched is rewritten to its
// file whole.
void Simulator::WriteFlash(std::size_t board, uint64_t offset, std::span<const uint8_t> bytes) {
  const uint64_t end = offset + bytes.size();
  for (const RegionSpec& r : host_.boards[board].regions) {
    if (r.window) continue;
    const uint64_t from = std::max<uint64_t>(offset, r.offset);
    const uint64_t to = std::min<uint64_t>(end, uint64_t{r.offset} + r.size);
    if (from >= to) continue;
    std::memcpy(Region(board, r).data() + (from - r.offset), bytes.data() + (from - offset), to - from);
    Persist(board, r);
  }
}

// regions_ must already hold the region, which Region and WriteFlash ensure before calling this.
void Simulator::Persist(std::size_t board, const RegionSpec& region) {
  const auto file = RegionFile(board, region);
  std::filesystem::create_directories(file.parent_path());
  const auto& bytes = regions_.at({board, region.number});
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The declared power cut: the writes before it are on disk, this one never starts.
void Simulator::BeforeFlashWrite(Call& call) {
  // The check comes before the write is counted. With powerCutAfterWrites 3, writes 1 to 3 are
  // stored and the fourth ends the process; with 0 the first write never starts.
  if (!host_.powerCutAfterWrites || flashWrites_ < *host_.powerCutAfterWrites) return;
  call.args["powerCut"] = true;
  Journal(call, sdm::kStatusSuccess);
  // Power comes back: every board boots what its records select, with no
  // flash update session open.
  for (std::size_t board = 0; board < host_.boards.size(); ++board) {
    // Removing the session files and rebooting the boards leaves the disk as the next process
    // after power returns should find it.
    if (!hostDir_.empty()) std::filesystem::remove(SessionFile(board));
    Reboot(board);
  }
  // std::_Exit runs no destructors or exit handlers, so C streams are flushed by hand. Journal
  // lines and region files are already on disk at this point.
  std::fflush(nullptr);
  std::_Exit(kPowerCutExitStatus);
}

// One flash write; a window's bytes land in the stored regions it covers.
Status Simulator::WriteRegion(Call& call, const PortSpec& port, const RegionSpec& region, const void* buffer,
                              uint32_t size) {
  // The write starts at the region's flash offset. A window region therefore lands in the stored
  // regions beneath it, and a write smaller than the region replaces only its start.
  if (buffer == nullptr || size == 0 || size > region.size) return sdm::kStatusInvalidParameter;
  // Parameter errors are checked first, so a bad buffer answers invalid parameter even while
  // lockdown is on.
  if (port.WritesLockedDown()) return sdm::kStatusLockdownRefused;
  return StoreWrite(call, port.board, region.offset, {Bytes(buffer), size});
}

void Simulator::AfterResettingWrite(const PortSpec& port) {
  // Arms the board's reset answers and makes the board run the set its records now select.
  boards_[port.board].resetRemaining = BoardOf(port).resetCalls;
  Reboot(port.board);
}

// One flash write, numbered as `powerCut` counts them; a fault may refuse it
// or store other bytes than given.
Status Simulator::StoreWrite(Call& call, std::size_t board, uint64_t offset, std::span<const uint8_t> bytes) {
  // A cut write is therefore never counted, numbered or stored.
  BeforeFlashWrite(call);
  const uint32_t number = ++flashWrites_;
  const FaultSpec* numbered = nullptr;
  // The first fault listed with this write number wins.
  for (const FaultSpec& candidate : host_.faults) {
    if (candidate.write == number) {
      numbered = &candidate;
      break;
    }
  }
  if (numbered != nullptr) call.args["write"] = number;
  // A refused write is still counted, so later numbered faults keep their place, but nothing is
  // stored.
  if (numbered != nullptr && !numbered->perform && !numbered->ChangesStoredBytes()) return numbered->status;
  // The faults of this write and of the call under way both change what is stored.
  std::vector<uint8_t> stored(bytes.begin(), bytes.end());
  // The numbered fault applies first, then the call's fault; each tears before it corrupts. For
  // example, a 16-byte write with tornAfter 8 and corruptByte 3 stores bytes 0 to 7 with byte 3
  // inverted, 0x12 becoming 0xED. A torn write leaves the flash after the stored bytes unchanged.
  for (const FaultSpec* fault : {numbered, storeFault_}) {
    if (fault == nullptr) continue;
    if (fault->tornAfter && *fault->tornAfter < stored.size()) {
      stored.resize(*fault->tornAfter);
      call.args["torn"] = stored.size();
    }
    if (fault->corruptByte && *fault->corruptByte < stored.size()) {
      stored[*fault->corruptByte] ^= 0xFF;
      call.args["corrupted"] = *fault->corruptByte;
    }
  }
  WriteFlash(board, offset, stored);
  // A numbered fault with keepAnswer, or none at all, lets the write report success.
  return numbered != nullptr && !numbered->keepAnswer ? numbered->status : sdm::kStatusSuccess;
}

// Compares all 8 WWPN bytes, so the caller's pointer must cover 8 bytes.
const TargetSpec* Simulator::FindTarget(const PortSpec& port, const uint8_t* wwpn) const {
  if (wwpn == nullptr) return nullptr;
  for (const TargetSpec& target : port.targets) {
    if (std::equal(target.wwpn.begin(), target.wwpn.end(), wwpn)) return &target;
  }
  return nullptr;
}

// ---- Devices -----------------------------------------------------------------

uint32_t Simulator::SDOpenDevice(uint32_t instance, uint32_t* handle) {
  Call call("SDOpenDevice", {});
  // No handle is passed to Run, so the invalid-handle check does not apply. Setting the instance
  // still lets faults match by it.
  call.instance = instance;
  return Run(call, std::nullopt, Access::None, [&](const PortSpec*) -> Status {
    if (handle == nullptr || instance > kMaxInstance) return sdm::kStatusInvalidParameter;
    if (host_.FindPort(instance) == nullptr) {
      // This relies on ports kept in ascending instance order. With ports 0 and 2, instance 1
      // answers no device at this instance and instance 3 answers no more devices; an empty host
      // always answers no more devices.
      const bool above = host_.ports.empty() || instance > host_.ports.back().instance;
      return above ? sdm::kStatusNoMoreDevices : sdm::kStatusNoDeviceAtInstance;
    }
    *handle = nextHandle_++;
    handles_[*handle] = OpenDevice{instance, false};
    call.args["handle"] = *handle;
    return sdm::kStatusSuccess;
  });
}

uint32_t Simulator::SDCloseDevice(uint32_t handle) {
  Call call("SDCloseDevice", {});
  return Run(call, handle, Access::None, [&](const PortSpec*) {
    // Later calls with this handle answer invalid handle from Run.
    handles_.erase(handle);
    return sdm::kStatusSuccess;
  });
}

uint32_t Simulator::SDEnableAen(uint32_t handle) {
  Call call("SDEnableAen", {});
  return Run(call, handle, Access::None, [&](const PortSpec*) {
    // Run runs the body only when the handle is open, so this never adds an entry.
    handles_[handle].aenEnabled = true;
    return sdm::kStatusSuccess;
  });
}

uint32_t Simulator::SDDisableAen(uint32_t handle) {
  Call call("SDDisableAen", {});
  return Run(call, handle, Access::None, [&](const PortSpec*) {
    handles_[handle].aenEnabled = false;
    return sdm::kStatusSuccess;
  });
}

// ---- Properties --------------------------------------------------------------

uint32_t Simulator::SDGetHbaDeviceChipProperty(uint32_t handle, void* record) {
  Call call("SDGetHbaDeviceChipProperty", {});
  // port is non-null in every body reached with a handle, because Run answers invalid handle
  // first.
  return Run(call, handle, Access::None, [&](const PortSpec* port) { return CopyRecord(record, port->chip); });
}

uint32_t Simulator::SDGetHbaDeviceDriverProperty(uint32_t handle, void* record) {
  Call call("SDGetHbaDeviceDriverProperty", {});
  return Run(call, handle, Access::None, [&](const PortSpec* port) { return CopyRecord(record, port->driver); });
}

uint32_t Simulator::SDGetHbaDeviceNodeProperty(uint32_t handle, void* record) {
  Call call("SDGetHbaDeviceNodeProperty", {});
  return Run(call, handle, Access::None, [&](const PortSpec* port) {
    // The versions of what the flash holds replace the described ones.
    const auto flash = [&](uint64_t offset, std::span<uint8_t> out) {
      // Reads running past the flash extent are refused. The subtraction form avoids an overflow
      // from offset plus size.
      if (offset > BoardOf(*port).FlashExtent() || BoardOf(*port).FlashExtent() - offset < out.size()) return false;
      ReadFlash(port->board, offset, out);
      return true;
    };
    std::optional<FirmwareRegionPlace> firmware;
    if (const RegionSpec* region = BoardOf(*port).FindRegion(kFirmwareRegion)) {
      firmware = FirmwareRegionPlace{region->offset, region->size};
    }
    sdm::NodePropertyRecord node = port->node;
    // The versions are applied to a copy, so the described node record stays as loaded.
    ApplyFlashVersions(ReadFlashVersions(flash, firmware), node);
    return CopyRecord(record, node);
  });
}

uint32_t Simulator::SDGetHbaDevicePortProperty(uint32_t handle, uint32_t portNumber, void* record) {
  Call call("SDGetHbaDevicePortProperty", {{"port", portNumber}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) {
    // Only port 0 is accepted here, while SDGetStatistics and SDGetBeaconControl take any port
    // number.
    return portNumber != 0 ? sdm::kStatusInvalidParameter : CopyRecord(record, port->port);
  });
}

uint32_t Simulator::SDGetStatistics(uint32_t handle, uint32_t portNumber, void* record) {
  Call call("SDGetStatistics", {{"port", portNumber}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) { return CopyRecord(record, port->statistics); });
}

uint32_t Simulator::SDGetBeaconControl(uint32_t handle, uint32_t portNumber, void* record) {
  Call call("SDGetBeaconControl", {{"port", portNumber}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) {
    std::array<uint8_t, sdm::kBeaconRecordSize> beacon{};
    // The beacon value is stored little-endian at offset 0; the rest of the record stays zero.
    sdm::WriteLe32(beacon, 0, port->beacon);
    return CopyRecord(record, beacon);
  });
}

uint32_t Simulator::SDGetNVRam(uint32_t handle, uint32_t reserved, uint32_t region, void* buffer, uint32_t size) {
  Call call("SDGetNVRam", {{"reserved", reserved}, {"region", region}, {"size", size}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    if (buffer == nullptr || (region != 1 && region != 2)) return sdm::kStatusInvalidParameter;
    const auto& image = region == 1 ? port->nvram1 : port->nvram2;
    // A size smaller than the image copies a prefix and still succeeds.
    std::memcpy(buffer, image.data(), std::min<std::size_t>(size, image.size()));
    return sdm::kStatusSuccess;
  });
}

uint32_t Simulator::SDGetVariableValue(uint32_t handle, const void* nvramImage, uint32_t variable) {
  // This bypasses Run, so faults, load errors and handle checks do not apply. It returns the value
  // itself and is journaled as success. An unknown variable number gives 0.
  uint32_t value = 0;
  if (nvramImage != nullptr) {
    const std::span<const uint8_t> image(Bytes(nvramImage), sdm::kNvramImageSize);
    if (variable == sdm::nvram::kVariableSubsystemVendorId) {
      value = *sdm::ReadLe16(image, sdm::nvram::kSubsystemVendorId);
    } else if (variable == sdm::nvram::kVariableSubsystemDeviceId) {
      value = *sdm::ReadLe16(image, sdm::nvram::kSubsystemDeviceId);
    } else if (variable < sdm::nvram::kByteVariableCount) {
      value = image[sdm::nvram::kByteVariables + variable];
    }
  }
  Call call("SDGetVariableValue", {{"handle", handle}, {"variable", variable}, {"value", value}});
  if (auto open = handles_.find(handle); open != handles_.end()) call.instance = open->second.instance;
  Journal(call, sdm::kStatusSuccess);
  return value;
}

uint32_t Simulator::SDGetVersion(char* buffer, uint32_t size) {
  Call call("SDGetVersion", {{"size", size}});
  return Run(call, std::nullopt, Access::None, [&](const PortSpec*) -> Status {
    if (buffer == nullptr || size == 0) return sdm::kStatusInvalidParameter;
    const std::size_t count = std::min<std::size_t>(size - 1, host_.version.size());
    std::memcpy(buffer, host_.version.data(), count);
    buffer[count] = '\0';
    return sdm::kStatusSuccess;
  });
}

const char* Simulator::SDGetErrorString(uint32_t status) {
  // This bypasses Run. Each text is built once and kept in the cache, so later calls with the same
  // code return the same pointer.
  Call call("SDGetErrorString", {{"code", status}});
  Journal(call, sdm::kStatusSuccess);
  auto cached = errorTextCache_.find(status);
  if (cached != errorTextCache_.end()) return cached->second.c_str();
  std::string text;
  if (auto given = host_.errorTexts.find(status); given != host_.errorTexts.end()) {
    text = given->second;
  } else {
    char unknown[40];
    std::snprintf(unknown, sizeof unknown, "Unknown error 0x%08X", status);
    text = unknown;
    for (const auto& known : kDefaultErrorTexts) {
      if (known.status == status) text = known.text;
    }
  }
  return errorTextCache_.emplace(status, std::move(text)).first->second.c_str();
}

// ---- Flash regions -----------------------------------------------------------

uint32_t Simulator::SDGetOptionRomLayout(uint32_t handle, uint32_t reserved, void* layout) {
  Call call("SDGetOptionRomLayout", {{"reserved", reserved}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    if (layout == nullptr) return sdm::kStatusInvalidParameter;
    const auto& regions = BoardOf(*port).regions;
    // On entry the count field holds how many entries the caller has room for; on return it holds
    // the total. With room 2 and 5 regions, 2 entries are written and count becomes 5, so the
    // caller can ask again with room for 5.
    const uint32_t room = *sdm::ReadLe32(std::span<const uint8_t>(Bytes(layout), sdm::layout::kEntries), sdm::layout::kCount);
    const uint32_t entries = std::min<uint32_t>(room, static_cast<uint32_t>(regions.size()));
    const std::span<uint8_t> out(Bytes(layout), sdm::layout::SizeFor(entries));
    sdm::WriteLe32(out, sdm::layout::kCount, static_cast<uint32_t>(regions.size()));
    for (uint32_t i = 0; i < entries; ++i) {
      sdm::WriteLe32(out, sdm::layout::kEntries + sdm::layout::kEntrySize * i, regions[i].number);
      // layoutSize is reported, which may differ from the stored size.
      sdm::WriteLe32(out, sdm::layout::kEntries + sdm::layout::kEntrySize * i + 4, regions[i].layoutSize);
    }
    call.args["count"] = regions.size();
    return sdm::kStatusSuccess;
  });
}

uint32_t Simulator::SDGetOptionRomEx(uint32_t handle, uint32_t reserved, void* buffer, uint32_t size,
                                     uint32_t region) {
  Call call("SDGetOptionRomEx", {{"reserved", reserved}, {"size", size}, {"region", region}});
  call.region = region;
  return Run(call, handle, Access::Region, [&](const PortSpec* port) -> Status {
    const RegionSpec* spec = BoardOf(*port).FindRegion(region);
    if (spec == nullptr) return sdm::kStatusInvalidRegion;
    if (buffer == nullptr || size > spec->size) return sdm::kStatusInvalidParameter;
    // Reading through ReadFlash at the region's offset makes a window show the stored regions
    // beneath it. A size smaller than the region reads its start.
    ReadFlash(port->board, spec->offset, {Bytes(buffer), size});
    return sdm::kStatusSuccess;
  });
}

uint32_t Simulator::SDUpdateOptionRomEx(uint32_t handle, uint32_t reserved, const void* buffer, uint32_t size,
                                        uint32_t region) {
  Call call("SDUpdateOptionRomEx", {{"reserved", reserved}, {"size", size}, {"region", region}});
  call.region = region;
  return Run(call, handle, Access::Region, [&](const PortSpec* port) -> Status {
    const RegionSpec* spec = BoardOf(*port).FindRegion(region);
    if (spec == nullptr) return sdm::kStatusInvalidRegion;
    const Status status = WriteRegion(call, *port, *spec, buffer, size);
    // Only a successful write arms the reset answers. A write refused or failed by a numbered
    // fault leaves none pending.
    if (status == sdm::kStatusSuccess) AfterResettingWrite(*port);
    return status;
  });
}

uint32_t Simulator::SDUpdateOptionRomEx2(uint32_t handle, uint16_t forceDisableReset, const void* buffer,
                                         uint32_t size, uint32_t region) {
  Call call("SDUpdateOptionRomEx2", {{"forceDisableReset", forceDisableReset}, {"size", size}, {"region", region}});
  call.region = region;
  return Run(call, handle, Access::Region, [&](const PortSpec* port) -> Status {
    const RegionSpec* spec = BoardOf(*port).FindRegion(region);
    if (spec == nullptr) return sdm::kStatusInvalidRegion;
    const Status status = WriteRegion(call, *port, *spec, buffer, size);
    if (status != sdm::kStatusSuccess) return status;
    // The bytes are stored, but the board neither resets nor reboots, so its running set is
    // unchanged.
    if (forceDisableReset != 0) return sdm::kStatusResetDisabled;
    AfterResettingWrite(*port);
    return sdm::kStatusSuccess;
  });
}

// The whole option ROM, written from flash offset 0 across the regions it covers.
uint32_t Simulator::SDUpdateOptionRom(uint32_t handle, uint32_t reserved, const void* buffer, uint32_t size) {
  Call call("SDUpdateOptionRom", {{"reserved", reserved}, {"size", size}});
  return Run(call, handle, Access::Region, [&](const PortSpec* port) -> Status {
    // The write runs from flash offset 0 and is bounded by the end of the last stored region.
    if (buffer == nullptr || size == 0 || size > BoardOf(*port).FlashExtent()) return sdm::kStatusInvalidParameter;
    if (port->WritesLockedDown()) return sdm::kStatusLockdownRefused;
    const Status status = StoreWrite(call, port->board, 0, {Bytes(buffer), size});
    if (status == sdm::kStatusSuccess) AfterResettingWrite(*port);
    return status;
  });
}

// Bytes of the flash address space; between regions the flash reads erased (0xFF).
uint32_t Simulator::SDGetOptionRomOffset(uint32_t handle, uint32_t reserved, void* buffer, uint32_t size,
                                         uint32_t offset) {
  Call call("SDGetOptionRomOffset", {{"reserved", reserved}, {"size", size}, {"offset", offset}});
  return Run(call, handle, Access::Region, [&](const PortSpec* port) -> Status {
    // The sum is taken in 64 bits so that an offset near 2^32 cannot wrap past the check.
    if (buffer == nullptr || uint64_t{offset} + size > BoardOf(*port).FlashExtent()) {
      return sdm::kStatusInvalidParameter;
    }
    ReadFlash(port->board, offset, {Bytes(buffer), size});
    return sdm::kStatusSuccess;
  });
}

uint32_t Simulator::SDGetVpd(uint32_t handle, uint32_t reserved, void* buffer, uint32_t* length) {
  Call call("SDGetVpd", {{"reserved", reserved}, {"length", length != nullptr ? *length : 0}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    if (port->vpdRegion) {
      // The region once it holds a VPD image (a write shows at once), else the description.
      const auto& bytes = Region(port->board, *BoardOf(*port).FindRegion(*port->vpdRegion));
      // A region without the start tag, on a port that describes its own VPD, falls through to
      // that described VPD.
      if (bytes.front() == kVpdStartTag || !port->vpd) {
        const std::size_t count = std::min<std::size_t>(bytes.size(), sdm::kVpdSizeLarge);
        return Answer(buffer, length, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)));
      }
    }
    if (!port->vpd) return sdm::kStatusNotSupported;
    return Answer(buffer, length, *port->vpd);
  });
}

// ---- Flash update sessions, activation, lockdown -----------------------------

uint32_t Simulator::SDGetFlashUpdateCapabilities(uint32_t handle, uint32_t reserved, void* record) {
  Call call("SDGetFlashUpdateCapabilities", {{"reserved", reserved}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    // Ports whose description declares no capability answer not supported.
    if (!port->flashUpdateCapability) return sdm::kStatusNotSupported;
    sdm::FlashUpdateCapabilitiesRecord capabilities{};
    sdm::PutLe32<sdm::capabilities::kCapability>(capabilities, *port->flashUpdateCapability);
    return CopyRecord(record, capabilities);
  });
}

uint32_t Simulator::SDStartFlashUpdate(uint32_t handle, uint32_t reserved, uint32_t* session) {
  Call call("SDStartFlashUpdate", {{"reserved", reserved}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    if (session == nullptr) return sdm::kStatusInvalidParameter;
    BoardState& board = boards_[port->board];
    // A session file left by another process counts as a session in progress.
    const bool leftOpen = !hostDir_.empty() && std::filesystem::exists(SessionFile(port->board));
    if (board.session || leftOpen || BoardOf(*port).sessionHeldElsewhere) return sdm::kStatusSessionInProgress;
    // Session numbers count up within the process from nextSession_.
    board.session = nextSession_++;
    *session = *board.session;
    call.args["session"] = *session;
    if (!hostDir_.empty()) {
      std::filesystem::create_directories(SessionFile(port->board).parent_path());
      std::ofstream(SessionFile(port->board), std::ios::binary | std::ios::trunc)
          << nlohmann::json{{"session", *session}}.dump() << '\n';
    }
    return sdm::kStatusSuccess;
  });
}

uint32_t Simulator::SDSendFlashUpdateFWAttributes(uint32_t handle, uint32_t reserved, uint64_t attributes,
                                                  uint32_t kind) {
  Call call("SDSendFlashUpdateFWAttributes", {{"reserved", reserved}, {"attributes", attributes}, {"kind", kind}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) {
    // Only checks that some session is open on the board; the session number is not compared.
    return boards_[port->board].session ? sdm::kStatusSuccess : sdm::kStatusInvalidSession;
  });
}

uint32_t Simulator::SDEndFlashUpdate(uint32_t handle, uint32_t reserved, uint32_t session) {
  Call call("SDEndFlashUpdate", {{"reserved", reserved}, {"session", session}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) {
    BoardState& board = boards_[port->board];
    // With no session open, any number answers invalid session.
    if (board.session != session) return sdm::kStatusInvalidSession;
    board.session.reset();
    if (!hostDir_.empty()) std::filesystem::remove(SessionFile(port->board));
    return sdm::kStatusSuccess;
  });
}

uint32_t Simulator::SDOnlineActivateFlashUpdate(uint32_t handle, uint32_t reserved) {
  Call call("SDOnlineActivateFlashUpdate", {{"reserved", reserved}});
  return Run(call, handle, Access::Reset, [&](const PortSpec* port) {
    // Each instance walks its answer list, and the last answer repeats. With answers [A, B], the
    // calls get A, B, B and so on.
    const std::size_t index = activationCalls_[port->instance]++;
    const auto& answers = port->activationAnswers;
    const Status answer = answers[std::min(index, answers.size() - 1)];
    // Only these two answers make the board boot the set its records now select.
    if (answer == sdm::kStatusSuccess || answer == sdm::kStatusActivatedRebootAdvised) Reboot(port->board);
    return answer;
  });
}

uint32_t Simulator::SDGetActiveRegions(uint32_t handle, uint32_t reserved, void* record) {
  Call call("SDGetActiveRegions", {{"reserved", reserved}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    const BoardSpec& board = BoardOf(*port);
    std::optional<std::array<uint8_t, 5>> selectors;
    // A declared status fixes the selectors and that status. Otherwise the running set comes from
    // the image status records, and a board where they cannot be read answers not supported.
    if (board.activeRegionsStatus) {
      selectors = board.activeRegions;
    } else {
      selectors = RunningSelectors(port->board);  // the set the board runs, from its records
    }
    if (!selectors) return sdm::kStatusNotSupported;
    sdm::ActiveRegionsRecord active{};
    std::copy(selectors->begin(), selectors->end(), active.begin());
    // Only a null record fails the copy.
    if (CopyRecord(record, active) != sdm::kStatusSuccess) return sdm::kStatusInvalidParameter;
    return board.activeRegionsStatus.value_or(sdm::kStatusSuccess);
  });
}

uint32_t Simulator::SDGetAdapterLockdownState(uint32_t handle, uint32_t reserved, void* record) {
  Call call("SDGetAdapterLockdownState", {{"reserved", reserved}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    if (!port->lockdown) return sdm::kStatusNotSupported;
    if (CopyRecord(record, *port->lockdown) != sdm::kStatusSuccess) return sdm::kStatusInvalidParameter;
    // The record is copied even when the declared status is not success.
    return port->lockdownStatus;
  });
}

uint32_t Simulator::SDGetHbaSupportedFeatureList(uint32_t handle, void* record) {
  Call call("SDGetHbaSupportedFeatureList", {});
  return Run(call, handle, Access::None, [&](const PortSpec* port) {
    sdm::FeatureListRecord features{};
    sdm::PutLe32<sdm::features::kFlags>(features, port->featureFlags);
    return CopyRecord(record, features);
  });
}

uint32_t Simulator::SDGetNVMeHostInfo(uint32_t handle, uint32_t reserved, void* record) {
  Call call("SDGetNVMeHostInfo", {{"reserved", reserved}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    if (!port->nvmeHostNqn) return sdm::kStatusNotSupported;
    sdm::NvmeHostInfoRecord info{};
    // The record starts zeroed, so the NQN needs no terminator of its own.
    std::memcpy(info.data() + sdm::nvme::kHostNqn, port->nvmeHostNqn->data(), port->nvmeHostNqn->size());
    return CopyRecord(record, info);
  });
}

// ---- Targets and LUNs ----------------------------------------------------------

uint32_t Simulator::SDGetPortDatabase(uint32_t handle, uint32_t reserved, void* entries, uint32_t* count) {
  Call call("SDGetPortDatabase", {{"reserved", reserved}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    if (count == nullptr) return sdm::kStatusInvalidParameter;
    const uint32_t total = static_cast<uint32_t>(port->targets.size());
    // A null entries pointer makes this a count query: nothing is copied, only the total is set.
    // With *count 2 and 5 targets, 2 entries are copied and *count becomes 5.
    const uint32_t copied = entries == nullptr ? 0 : std::min(*count, total);
    for (uint32_t i = 0; i < copied; ++i) {
      sdm::PortDatabaseEntry entry{};
      const TargetSpec& target = port->targets[i];
      std::copy(target.wwnn.begin(), target.wwnn.end(), entry.begin() + sdm::portdb::kWwnn);
      std::copy(target.wwpn.begin(), target.wwpn.end(), entry.begin() + sdm::portdb::kWwpn);
      std::copy(target.portId.begin(), target.portId.end(), entry.begin() + sdm::portdb::kPortId);
      // The target index is the target's position in the list, the same index
      // SDGetDiscTargetProperty and the ISDFo calls take.
      sdm::PutLe32<sdm::portdb::kTargetIndex>(entry, i);
      std::memcpy(Bytes(entries) + i * entry.size(), entry.data(), entry.size());
    }
    *count = total;
    return sdm::kStatusSuccess;
  });
}

uint32_t Simulator::SDGetDiscTargetProperty(uint32_t handle, uint32_t reserved, uint32_t targetIndex, void* record) {
  Call call("SDGetDiscTargetProperty", {{"reserved", reserved}, {"target", targetIndex}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    if (targetIndex >= port->targets.size()) return sdm::kStatusInvalidParameter;
    return CopyRecord(record, port->targets[targetIndex].record);
  });
}

uint32_t Simulator::ISDFoGetTargetData(uint32_t handle, uint32_t reserved, uint32_t targetIndex, void* buffer,
                                       uint32_t* size) {
  Call call("ISDFoGetTargetData", {{"reserved", reserved}, {"target", targetIndex}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    if (targetIndex >= port->targets.size()) return sdm::kStatusInvalidParameter;
    const auto& record = port->targets[targetIndex].record;
    return Answer(buffer, size, std::vector<uint8_t>(record.begin(), record.end()));
  });
}

uint32_t Simulator::ISDFoGetLunData(uint32_t handle, uint32_t reserved, uint32_t targetIndex, void* buffer,
                                    uint32_t* size) {
  Call call("ISDFoGetLunData", {{"reserved", reserved}, {"target", targetIndex}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    if (targetIndex >= port->targets.size()) return sdm::kStatusInvalidParameter;
    const auto& luns = port->targets[targetIndex].luns;
    // The layout is a 4-byte count, then 8 bytes per LUN as low and high little-endian halves. Two
    // LUNs give 20 bytes.
    std::vector<uint8_t> data(4 + 8 * luns.size());
    sdm::WriteLe32(data, 0, static_cast<uint32_t>(luns.size()));
    for (std::size_t i = 0; i < luns.size(); ++i) {
      sdm::WriteLe32(data, 4 + 8 * i, static_cast<uint32_t>(luns[i].number));
      sdm::WriteLe32(data, 8 + 8 * i, static_cast<uint32_t>(luns[i].number >> 32));
    }
    return Answer(buffer, size, data);
  });
}

uint32_t Simulator::SDSendScsiInquiryCmdFC(uint32_t handle, const uint8_t* targetWwpn, uint64_t lun, void* buffer,
                                           uint32_t* size) {
  Call call("SDSendScsiInquiryCmdFC", {{"lun", lun}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    const TargetSpec* target = FindTarget(*port, targetWwpn);
    if (target == nullptr) return sdm::kStatusInvalidParameter;
    // A 36-byte standard INQUIRY answer: text fields start as spaces, and the header bytes are
    // zeroed, which makes the device type 0.
    std::vector<uint8_t> inquiry(36, ' ');
    std::fill(inquiry.begin(), inquiry.begin() + 8, 0);
    inquiry[2] = 0x06;  // SPC-4
    inquiry[4] = 31;    // additional length
    std::copy(target->vendor.begin(), target->vendor.end(), inquiry.begin() + 8);
    std::copy(target->product.begin(), target->product.end(), inquiry.begin() + 16);
    std::copy_n("0001", 4, inquiry.begin() + 32);
    return Answer(buffer, size, inquiry);
  });
}

uint32_t Simulator::SDSendScsiReportLunsCmdFC(uint32_t handle, const uint8_t* targetWwpn, void* buffer,
                                              uint32_t* size) {
  Call call("SDSendScsiReportLunsCmdFC", {});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    const TargetSpec* target = FindTarget(*port, targetWwpn);
    if (target == nullptr) return sdm::kStatusInvalidParameter;
    std::vector<uint8_t> data(8 + 8 * target->luns.size());
    // The length field counts LUN entries only, 8 bytes each after the 8-byte header. Three LUNs
    // give length 24 and 32 bytes in all.
    PutBigEndian(data, 0, 8 * target->luns.size(), 4);
    for (std::size_t i = 0; i < target->luns.size(); ++i) {
      // Only the low 14 bits of the LUN are kept; LUN 5 gives the bytes 00 05.
      PutBigEndian(data, 8 + 8 * i, target->luns[i].number & 0x3FFF, 2);  // single-level LUN
    }
    return Answer(buffer, size, data);
  });
}

uint32_t Simulator::SDSendScsiReadCapacityCmdFC(uint32_t handle, const uint8_t* targetWwpn, uint64_t lun,
                                                void* buffer, uint32_t* size) {
  Call call("SDSendScsiReadCapacityCmdFC", {{"lun", lun}});
  return Run(call, handle, Access::None, [&](const PortSpec* port) -> Status {
    const TargetSpec* target = FindTarget(*port, targetWwpn);
    if (target == nullptr) return sdm::kStatusInvalidParameter;
    for (const auto& l : target->luns) {
      if (l.number != lun) continue;
      std::vector<uint8_t> data(32, 0);
      // The last block address is blocks minus 1, and 0 blocks answer 0. For example, 2048 blocks
      // give 2047, followed by the block size at byte 8.
      PutBigEndian(data, 0, l.blocks == 0 ? 0 : l.blocks - 1, 8);
      PutBigEndian(data, 8, l.blockSize, 4);
      return Answer(buffer, size, data);
    }
    // A LUN that the target does not list answers invalid parameter.
    return sdm::kStatusInvalidParameter;
  });
}

uint32_t Simulator::SDSendScsiPassThruFC(uint32_t handle, const uint8_t*, uint64_t lun, const void*,
                                         uint32_t cdbLength, void*, uint32_t*) {
  Call call("SDSendScsiPassThruFC", {{"lun", lun}, {"cdbLength", cdbLength}});
  // Always not supported, but the call still goes through Run, so faults and the journal apply.
  return Run(call, handle, Access::None, [&](const PortSpec*) { return sdm::kStatusNotSupported; });
}

}  // namespace cvsdm
