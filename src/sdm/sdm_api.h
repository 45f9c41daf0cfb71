// The SDM library's binary interface: entry points, status codes and record
// layouts. The program binds these entry points at run time (sdm_library.h);
// the simulated library in sim/ implements them from this same header, so the
// two cannot drift apart. Self-contained: standard headers only.
//
// All numbers inside records are little-endian. Positions marked "(ours)" are
// not fixed by anything outside this project; they are this header's choice
// and the simulator fills them at the same places.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sdm {

using Status = uint32_t;
using Handle = uint32_t;

// ---- Status codes that callers test ----------------------------------------

constexpr Status kStatusSuccess = 0;
constexpr Status kStatusNoMoreDevices = 0x2000006d;     // SDOpenDevice: no device here, stop
constexpr Status kStatusDeviceNotReady = 0x20000071;    // SDOpenDevice: retry this instance
constexpr Status kStatusWaitingForReset = 0x20000067;   // adapter resetting, retry
constexpr Status kStatusWaitingForIspReset = 0x20000075;
constexpr Status kStatusResetDisabled = 0x20000100;     // written, adapter not reset
constexpr Status kStatusLockdownRefused = 0x20000113;   // refused by firmware lockdown
constexpr Status kStatusSessionInProgress = 0x200000C0; // SDStartFlashUpdate: another session
constexpr Status kStatusActivatedRebootAdvised = 0x20000063;
constexpr Status kStatusNotSupported = 0x20000066;
constexpr Status kStatusNotSupportedByDriver = 0xFFFFFFFF;  // SDGetActiveRegions

// Further codes the simulated library answers (ours).
constexpr Status kStatusInvalidParameter = 0x20000001;
constexpr Status kStatusInvalidHandle = 0x20000003;
constexpr Status kStatusInvalidRegion = 0x20000068;     // region not in the layout
constexpr Status kStatusNoDeviceAtInstance = 0x20000072; // a gap below the last instance
constexpr Status kStatusInvalidSession = 0x200000C1;
constexpr Status kStatusHostDescriptionInvalid = 0x200000F0;

// ---- Record sizes ----------------------------------------------------------

constexpr std::size_t kChipPropertySize = 80;
constexpr std::size_t kDriverPropertySize = 256;     // (ours)
constexpr std::size_t kNodePropertySize = 320;       // (ours)
constexpr std::size_t kPortPropertySize = 128;       // (ours)
constexpr std::size_t kStatisticsSize = 256;         // (ours)
constexpr std::size_t kBeaconRecordSize = 4;         // (ours)
constexpr std::size_t kNvramImageSize = 512;
constexpr std::size_t kLockdownRecordSize = 64;
constexpr std::size_t kActiveRegionsRecordSize = 16; // (ours) five selectors first
constexpr std::size_t kFlashUpdateCapabilitiesSize = 16;  // (ours)
constexpr std::size_t kFeatureListSize = 64;         // (ours)
constexpr std::size_t kNvmeHostInfoSize = 512;
constexpr std::size_t kPortDatabaseEntrySize = 32;   // (ours)
constexpr std::size_t kDiscTargetPropertySize = 256; // (ours) beyond bytes 8..15, 192, 196
constexpr std::size_t kVpdSizeSmall = 512;
constexpr std::size_t kVpdSizeLarge = 1024;

using ChipPropertyRecord = std::array<uint8_t, kChipPropertySize>;
using DriverPropertyRecord = std::array<uint8_t, kDriverPropertySize>;
using NodePropertyRecord = std::array<uint8_t, kNodePropertySize>;
using PortPropertyRecord = std::array<uint8_t, kPortPropertySize>;
using StatisticsRecord = std::array<uint8_t, kStatisticsSize>;
using NvramImage = std::array<uint8_t, kNvramImageSize>;
using LockdownRecord = std::array<uint8_t, kLockdownRecordSize>;
using ActiveRegionsRecord = std::array<uint8_t, kActiveRegionsRecordSize>;
using FlashUpdateCapabilitiesRecord = std::array<uint8_t, kFlashUpdateCapabilitiesSize>;
using FeatureListRecord = std::array<uint8_t, kFeatureListSize>;
using NvmeHostInfoRecord = std::array<uint8_t, kNvmeHostInfoSize>;
using PortDatabaseEntry = std::array<uint8_t, kPortDatabaseEntrySize>;
using DiscTargetPropertyRecord = std::array<uint8_t, kDiscTargetPropertySize>;

// ---- Field positions -------------------------------------------------------

// Chip property (SDGetHbaDeviceChipProperty).
namespace chip {
constexpr std::size_t kVendorId = 0;          // u16 (ours)
constexpr std::size_t kDeviceId = 2;          // u16
constexpr std::size_t kSubsystemVendorId = 4; // u16
constexpr std::size_t kSubsystemDeviceId = 6; // u16
constexpr std::size_t kPciBus = 8;            // u16
constexpr std::size_t kPciLocation = 10;      // u16: device bits 0-3, function bits 5-7
constexpr std::size_t kChipType = 28;         // u16
constexpr std::size_t kPcieLinkCapability = 30;  // u16 (ours): speed bits 0-3, width bits 4-9
constexpr std::size_t kPcieLinkStatus = 32;      // u16 (ours): same layout
constexpr std::size_t kChipRevision = 34;        // u16 (ours)
constexpr std::size_t kLibraryPortNumber = 56;   // u32
}  // namespace chip

// Driver property (SDGetHbaDeviceDriverProperty), all (ours).
namespace driver {
constexpr std::size_t kVersionText = 0;      // 64 bytes, NUL-terminated
constexpr std::size_t kVersionTextSize = 64;
constexpr std::size_t kDriverType = 64;      // u32: 0 SCSI miniport, 1 STOR miniport, 2 other
constexpr std::size_t kCapabilityFlags = 68; // u32; bit 25 firmware lockdown
constexpr uint32_t kCapabilityLockdown = 1u << 25;
}  // namespace driver

// Node property (SDGetHbaDeviceNodeProperty).
namespace node {
constexpr std::size_t kWwnn = 0;              // 8 bytes
constexpr std::size_t kModel = 88;            // text, 32 bytes
constexpr std::size_t kModelSize = 32;
constexpr std::size_t kSerialBytes = 120;     // 3 bytes, first-generation chips
constexpr std::size_t kFirmwareVersion = 184; // text, 32 bytes
constexpr std::size_t kFirmwareVersionSize = 32;
constexpr std::size_t kBootCodeVersion = 216; // text, 32 bytes
constexpr std::size_t kBootCodeVersionSize = 32;
constexpr std::size_t kVirtualPortId = 248;   // u16
constexpr std::size_t kPortKind = 250;        // u16
constexpr std::size_t kValidFlags = 260;      // u32
constexpr std::size_t kFlashFirmwareVersion = 264;  // 3 bytes
constexpr std::size_t kEfiVersion = 268;            // 2 bytes
constexpr std::size_t kFcodeVersion = 272;          // 3 bytes
constexpr std::size_t kRunningMpiVersion = 276;     // 3 bytes
constexpr std::size_t kRunningPepVersion = 280;     // 3 bytes
constexpr std::size_t kFlashMpiVersion = 284;       // 3 bytes
constexpr std::size_t kFlashPepVersion = 288;       // 3 bytes

constexpr uint32_t kValidFlashFirmware = 1u << 0;
constexpr uint32_t kValidEfi = 1u << 1;
constexpr uint32_t kValidFcode = 1u << 2;
constexpr uint32_t kValidMpi = 1u << 5;
constexpr uint32_t kValidPep = 1u << 6;

constexpr uint16_t kPortKindPhysical = 1;
constexpr uint16_t kPortKindVirtual = 3;
constexpr uint16_t kPortKindFcoeEngine = 4;  // set by the program, never by the library
}  // namespace node

// Port property (SDGetHbaDevicePortProperty).
namespace port {
constexpr std::size_t kWwpn = 0;             // 8 bytes
constexpr std::size_t kFcPortId = 8;         // 3 bytes
constexpr std::size_t kPortState = 16;       // u16 (ours): 1 up, 2 and 3 down
constexpr std::size_t kLinkState = 18;       // u16 (ours)
constexpr std::size_t kLinkState2 = 20;      // u16 (ours): 2 = diagnostic
constexpr std::size_t kLinkState3 = 22;      // u16 (ours): bit 15 = FEC active
constexpr std::size_t kConnectionMode = 24;  // u16 (ours): 1 point to point, 2 loop
constexpr std::size_t kSpeed = 50;           // u16
constexpr std::size_t kSupportedSpeeds = 52; // u32 (ours): bit 0 1G, 1 2G, 2 10G, 3 4G, 4 8G, 5 16G, 6 32G, 7 64G
}  // namespace port

// NVRAM image (SDGetNVRam regions 1 and 2) and its variables (SDGetVariableValue).
namespace nvram {
constexpr uint32_t kVariableSubsystemVendorId = 127;
constexpr uint32_t kVariableSubsystemDeviceId = 128;
constexpr std::size_t kEnodeMac = 64;               // 6 bytes
constexpr std::size_t kSubsystemVendorId = 0x1F8;   // u16 (ours), variable 127
constexpr std::size_t kSubsystemDeviceId = 0x1FA;   // u16 (ours), variable 128
// Every other variable id v below 127 is one byte at kByteVariables + v (ours).
constexpr std::size_t kByteVariables = 0x100;
constexpr uint32_t kByteVariableCount = 127;
}  // namespace nvram

// Region layout record (SDGetOptionRomLayout): u32 reserved, u32 count, then
// count pairs of u32 region number and u32 region size.
namespace layout {
constexpr std::size_t kCount = 4;
constexpr std::size_t kEntries = 8;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t SizeFor(uint32_t entries) { return kEntries + kEntrySize * entries; }
}  // namespace layout

// Lockdown state record (SDGetAdapterLockdownState).
namespace lockdown {
constexpr std::size_t kSignature = 0;       // u32
constexpr std::size_t kDisableFlags = 8;    // u32: bit 0 global, bit 3 driver
constexpr std::size_t kSupport = 16;        // u32: bit 0 config, bit 1 fw update, bit 2 MPI
constexpr std::size_t kFirmwareSupport = 20;  // u32: 0 = no lockdown feature
}  // namespace lockdown

// Active regions record (SDGetActiveRegions): five selectors (1 set 1, 2 set 2).
namespace active {
constexpr std::size_t kGlobal = 0;
constexpr std::size_t kBoardConfig = 1;
constexpr std::size_t kVpdNvram = 2;
constexpr std::size_t kNpivConfig01 = 3;
constexpr std::size_t kNpivConfig23 = 4;
}  // namespace active

// Flash update capabilities record (SDGetFlashUpdateCapabilities), (ours).
namespace capabilities {
constexpr std::size_t kCapability = 0;  // u32: 2, 4 or 8 allow the secured online update
}  // namespace capabilities

// Supported feature list (SDGetHbaSupportedFeatureList), (ours).
namespace features {
constexpr std::size_t kFlags = 0;  // u32
constexpr uint32_t kPersistentTargetData = 1u << 0;
}  // namespace features

// NVMe host data (SDGetNVMeHostInfo).
namespace nvme {
constexpr std::size_t kHostNqn = 16;  // text to the end of the record
}  // namespace nvme

// Port database entry (SDGetPortDatabase), (ours).
namespace portdb {
constexpr std::size_t kWwnn = 0;    // 8 bytes
constexpr std::size_t kWwpn = 8;    // 8 bytes
constexpr std::size_t kPortId = 16; // 3 bytes
constexpr std::size_t kTargetIndex = 20;  // u32: index for SDGetDiscTargetProperty
}  // namespace portdb

// Discovered target record (SDGetDiscTargetProperty).
namespace target {
constexpr std::size_t kNodeName = 0;   // 8 bytes (ours)
constexpr std::size_t kPortName = 8;   // 8 bytes
constexpr std::size_t kPortId = 16;    // 3 bytes (ours)
constexpr std::size_t kVendorId = 32;  // 8 characters (ours), SCSI inquiry vendor
constexpr std::size_t kProductId = 40; // 16 characters (ours), SCSI inquiry product
constexpr std::size_t kLunCount = 56;  // u32 (ours)
constexpr std::size_t kFlags192 = 192; // u32: bit 1 tested
constexpr std::size_t kFlags196 = 196; // u32: bit 0 tested
}  // namespace target

// LUN data (ISDFoGetLunData), (ours): u32 count, then one u64 LUN number each.
// The SCSI calls answer the standard SCSI data (inquiry, report LUNs, read
// capacity (16)), big-endian as SCSI defines it.

// ---- Byte helpers ----------------------------------------------------------
// Fixed positions inside fixed-size records are checked at compile time;
// positions that come from outside go through the span forms, which answer
// nothing when the field does not fit.

template <std::size_t Offset, std::size_t N>
constexpr uint16_t Le16(const std::array<uint8_t, N>& r) {
  static_assert(Offset + 2 <= N, "field outside the record");
  return static_cast<uint16_t>(r[Offset] | (r[Offset + 1] << 8));
}
template <std::size_t Offset, std::size_t N>
constexpr uint32_t Le32(const std::array<uint8_t, N>& r) {
  static_assert(Offset + 4 <= N, "field outside the record");
  return static_cast<uint32_t>(r[Offset]) | (static_cast<uint32_t>(r[Offset + 1]) << 8) |
         (static_cast<uint32_t>(r[Offset + 2]) << 16) | (static_cast<uint32_t>(r[Offset + 3]) << 24);
}
template <std::size_t Offset, std::size_t N>
constexpr void PutLe16(std::array<uint8_t, N>& r, uint16_t v) {
  static_assert(Offset + 2 <= N, "field outside the record");
  r[Offset] = static_cast<uint8_t>(v);
  r[Offset + 1] = static_cast<uint8_t>(v >> 8);
}
template <std::size_t Offset, std::size_t N>
constexpr void PutLe32(std::array<uint8_t, N>& r, uint32_t v) {
  static_assert(Offset + 4 <= N, "field outside the record");
  for (std::size_t i = 0; i < 4; ++i) r[Offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Bytes [Offset, Offset + Count) of a record.
template <std::size_t Offset, std::size_t Count, std::size_t N>
constexpr std::span<const uint8_t, Count> Field(const std::array<uint8_t, N>& r) {
  static_assert(Offset + Count <= N, "field outside the record");
  return std::span<const uint8_t, Count>(r.data() + Offset, Count);
}
template <std::size_t Offset, std::size_t Count, std::size_t N>
constexpr std::span<uint8_t, Count> MutableField(std::array<uint8_t, N>& r) {
  static_assert(Offset + Count <= N, "field outside the record");
  return std::span<uint8_t, Count>(r.data() + Offset, Count);
}

inline std::optional<uint16_t> ReadLe16(std::span<const uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline std::optional<uint32_t> ReadLe32(std::span<const uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  return v;
}
inline bool WriteLe16(std::span<uint8_t> bytes, std::size_t offset, uint16_t v) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return false;
  bytes[offset] = static_cast<uint8_t>(v);
  bytes[offset + 1] = static_cast<uint8_t>(v >> 8);
  return true;
}
inline bool WriteLe32(std::span<uint8_t> bytes, std::size_t offset, uint32_t v) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  return true;
}

}  // namespace sdm

// ---- Entry points ----------------------------------------------------------
// X(name, return type, parameter list). Buffers are the caller's. The second
// argument of most calls is always passed as 0 ("reserved" below).
#define KELVARA_SDM_ENTRY_POINTS(X)                                                              \
  X(SDOpenDevice, uint32_t, (uint32_t instance, uint32_t* handle))                              \
  X(SDCloseDevice, uint32_t, (uint32_t handle))                                                  \
  X(SDEnableAen, uint32_t, (uint32_t handle))                                                    \
  X(SDDisableAen, uint32_t, (uint32_t handle))                                                   \
  X(SDGetHbaDeviceChipProperty, uint32_t, (uint32_t handle, void* record))                       \
  X(SDGetHbaDeviceDriverProperty, uint32_t, (uint32_t handle, void* record))                     \
  X(SDGetHbaDeviceNodeProperty, uint32_t, (uint32_t handle, void* record))                       \
  X(SDGetHbaDevicePortProperty, uint32_t, (uint32_t handle, uint32_t port, void* record))        \
  X(SDGetStatistics, uint32_t, (uint32_t handle, uint32_t port, void* record))                   \
  X(SDGetBeaconControl, uint32_t, (uint32_t handle, uint32_t port, void* record))                \
  X(SDGetNVRam, uint32_t,                                                                        \
    (uint32_t handle, uint32_t reserved, uint32_t region, void* buffer, uint32_t size))          \
  X(SDGetVariableValue, uint32_t, (uint32_t handle, const void* nvramImage, uint32_t variable))  \
  X(SDGetVersion, uint32_t, (char* buffer, uint32_t size))                                       \
  X(SDGetOptionRomLayout, uint32_t, (uint32_t handle, uint32_t reserved, void* layout))          \
  X(SDGetOptionRomEx, uint32_t,                                                                  \
    (uint32_t handle, uint32_t reserved, void* buffer, uint32_t size, uint32_t region))          \
  X(SDUpdateOptionRomEx, uint32_t,                                                               \
    (uint32_t handle, uint32_t reserved, const void* buffer, uint32_t size, uint32_t region))    \
  X(SDUpdateOptionRomEx2, uint32_t,                                                              \
    (uint32_t handle, uint16_t forceDisableReset, const void* buffer, uint32_t size,             \
     uint32_t region))                                                                           \
  X(SDUpdateOptionRom, uint32_t,                                                                 \
    (uint32_t handle, uint32_t reserved, const void* buffer, uint32_t size))                     \
  X(SDGetOptionRomOffset, uint32_t,                                                              \
    (uint32_t handle, uint32_t reserved, void* buffer, uint32_t size, uint32_t offset))          \
  X(SDGetVpd, uint32_t, (uint32_t handle, uint32_t reserved, void* buffer, uint32_t* length))    \
  X(SDGetFlashUpdateCapabilities, uint32_t, (uint32_t handle, uint32_t reserved, void* record))  \
  X(SDStartFlashUpdate, uint32_t, (uint32_t handle, uint32_t reserved, uint32_t* session))       \
  X(SDSendFlashUpdateFWAttributes, uint32_t,                                                     \
    (uint32_t handle, uint32_t reserved, uint64_t attributes, uint32_t kind))                    \
  X(SDEndFlashUpdate, uint32_t, (uint32_t handle, uint32_t reserved, uint32_t session))          \
  X(SDOnlineActivateFlashUpdate, uint32_t, (uint32_t handle, uint32_t reserved))                 \
  X(SDGetActiveRegions, uint32_t, (uint32_t handle, uint32_t reserved, void* record))            \
  X(SDGetAdapterLockdownState, uint32_t, (uint32_t handle, uint32_t reserved, void* record))     \
  X(SDGetHbaSupportedFeatureList, uint32_t, (uint32_t handle, void* record))                     \
  X(SDGetNVMeHostInfo, uint32_t, (uint32_t handle, uint32_t reserved, void* record))             \
  X(SDGetPortDatabase, uint32_t,                                                                 \
    (uint32_t handle, uint32_t reserved, void* entries, uint32_t* count))                        \
  X(SDGetDiscTargetProperty, uint32_t,                                                           \
    (uint32_t handle, uint32_t reserved, uint32_t targetIndex, void* record))                    \
  X(ISDFoGetTargetData, uint32_t,                                                                \
    (uint32_t handle, uint32_t reserved, uint32_t targetIndex, void* buffer, uint32_t* size))    \
  X(ISDFoGetLunData, uint32_t,                                                                   \
    (uint32_t handle, uint32_t reserved, uint32_t targetIndex, void* buffer, uint32_t* size))    \
  X(SDSendScsiInquiryCmdFC, uint32_t,                                                            \
    (uint32_t handle, const uint8_t* targetWwpn, uint64_t lun, void* buffer, uint32_t* size))    \
  X(SDSendScsiReportLunsCmdFC, uint32_t,                                                         \
    (uint32_t handle, const uint8_t* targetWwpn, void* buffer, uint32_t* size))                  \
  X(SDSendScsiReadCapacityCmdFC, uint32_t,                                                       \
    (uint32_t handle, const uint8_t* targetWwpn, uint64_t lun, void* buffer, uint32_t* size))    \
  X(SDSendScsiPassThruFC, uint32_t,                                                              \
    (uint32_t handle, const uint8_t* targetWwpn, uint64_t lun, const void* cdb,                  \
     uint32_t cdbLength, void* buffer, uint32_t* size))                                          \
  X(SDGetErrorString, const char*, (uint32_t status))

namespace sdm {
#define KELVARA_SDM_FUNCTION_TYPE(name, ret, params) using name##Fn = ret(*) params;
KELVARA_SDM_ENTRY_POINTS(KELVARA_SDM_FUNCTION_TYPE)
#undef KELVARA_SDM_FUNCTION_TYPE

#define KELVARA_SDM_COUNT_ONE(name, ret, params) +1
constexpr std::size_t kEntryPointCount = 0 KELVARA_SDM_ENTRY_POINTS(KELVARA_SDM_COUNT_ONE);
#undef KELVARA_SDM_COUNT_ONE
}  // namespace sdm
