// The library's exported entry points, and nothing else: each forwards to the
// process-wide simulator of the host named by CVSDM_SIM_HOST, created by the
// first call. Calls are serialised (the program's Ctrl-C handler may close
// devices from its own thread).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "simulator.h"

#if defined(_WIN32)
// On Windows each entry point is exported from the DLL.
#define CVSDM_EXPORT __declspec(dllexport)
#else
// Elsewhere, default visibility keeps each entry point exported even when the library is compiled
// with hidden visibility.
#define CVSDM_EXPORT __attribute__((visibility("default")))
#endif

// The exported names with exactly the signatures of the shared header; a
// definition below that differs does not compile.
extern "C" {
// Turns one (name, return type, parameter list) entry into an exported prototype, e.g.
// SDCloseDevice, uint32_t, (uint32_t handle) gives CVSDM_EXPORT uint32_t SDCloseDevice (uint32_t
// handle); the definitions below do not repeat CVSDM_EXPORT and take the attribute from these
// declarations.
#define CVSDM_DECLARE(name, ret, params) CVSDM_EXPORT ret name params;
// Applies the macro to every entry of the shared list, so a missing or extra definition below
// shows up against that list rather than silently.
KELVARA_SDM_ENTRY_POINTS(CVSDM_DECLARE)
#undef CVSDM_DECLARE
}

namespace {

// A function-local static, so the mutex is constructed on first use (C++11 makes that
// initialisation thread-safe) and exists before any entry point first locks it, whatever the order
// of static initialisation.
std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}

// Called only from CVSDM_FORWARD while the lock is held, so two threads cannot both see an empty
// pointer and create two simulators. The simulator is never reset, so it lives until the process
// exits.
cvsdm::Simulator& Sim() {
  static std::unique_ptr<cvsdm::Simulator> simulator;
  if (!simulator) {
    // Read once, at the first forwarded call; changing the variable afterwards has no effect on
    // this process.
    const char* hostDir = std::getenv(cvsdm::kHostVariable);
    // An unset variable is passed on as an empty path rather than a null pointer.
    simulator = std::make_unique<cvsdm::Simulator>(hostDir != nullptr ? hostDir : "");
    // A load error is printed to stderr only once. The simulator is still returned, and every
    // later call is forwarded to it.
    if (!simulator->LoadError().empty()) {
      std::fprintf(stderr, "CVSDM simulator: %s\n", simulator->LoadError().c_str());
    }
  }
  return *simulator;
}

}  // namespace

// Supplies a whole function body. It holds the lock for the entire call, including the simulator's
// first creation, and returns the member's result with the same arguments, e.g. SDCloseDevice(h)
// becomes { lock; return Sim().SDCloseDevice(h); }. std::mutex is not recursive, so a simulator
// member must not call back into these exported functions on the same thread.
#define CVSDM_FORWARD(name, ...)                  \
  {                                               \
    std::lock_guard<std::mutex> guard(Lock());    \
    return Sim().name(__VA_ARGS__);               \
  }

extern "C" {

// Each definition repeats its declared parameter list exactly and forwards every argument, in
// order, to the simulator member of the same name. A device close from the Ctrl-C handler's thread
// waits on the same lock as any call in progress.
uint32_t SDOpenDevice(uint32_t instance, uint32_t* handle) CVSDM_FORWARD(SDOpenDevice, instance, handle)
uint32_t SDCloseDevice(uint32_t handle) CVSDM_FORWARD(SDCloseDevice, handle)
uint32_t SDEnableAen(uint32_t handle) CVSDM_FORWARD(SDEnableAen, handle)
uint32_t SDDisableAen(uint32_t handle) CVSDM_FORWARD(SDDisableAen, handle)
uint32_t SDGetHbaDeviceChipProperty(uint32_t handle, void* record)
    CVSDM_FORWARD(SDGetHbaDeviceChipProperty, handle, record)
uint32_t SDGetHbaDeviceDriverProperty(uint32_t handle, void* record)
    CVSDM_FORWARD(SDGetHbaDeviceDriverProperty, handle, record)
uint32_t SDGetHbaDeviceNodeProperty(uint32_t handle, void* record)
    CVSDM_FORWARD(SDGetHbaDeviceNodeProperty, handle, record)
uint32_t SDGetHbaDevicePortProperty(uint32_t handle, uint32_t port, void* record)
    CVSDM_FORWARD(SDGetHbaDevicePortProperty, handle, port, record)
uint32_t SDGetStatistics(uint32_t handle, uint32_t port, void* record)
    CVSDM_FORWARD(SDGetStatistics, handle, port, record)
uint32_t SDGetBeaconControl(uint32_t handle, uint32_t port, void* record)
    CVSDM_FORWARD(SDGetBeaconControl, handle, port, record)
uint32_t SDGetNVRam(uint32_t handle, uint32_t reserved, uint32_t region, void* buffer, uint32_t size)
    CVSDM_FORWARD(SDGetNVRam, handle, reserved, region, buffer, size)
uint32_t SDGetVariableValue(uint32_t handle, const void* nvramImage, uint32_t variable)
    CVSDM_FORWARD(SDGetVariableValue, handle, nvramImage, variable)
uint32_t SDGetVersion(char* buffer, uint32_t size) CVSDM_FORWARD(SDGetVersion, buffer, size)
uint32_t SDGetOptionRomLayout(uint32_t handle, uint32_t reserved, void* layout)
    CVSDM_FORWARD(SDGetOptionRomLayout, handle, reserved, layout)
uint32_t SDGetOptionRomEx(uint32_t handle, uint32_t reserved, void* buffer, uint32_t size, uint32_t region)
    CVSDM_FORWARD(SDGetOptionRomEx, handle, reserved, buffer, size, region)
uint32_t SDUpdateOptionRomEx(uint32_t handle, uint32_t reserved, const void* buffer, uint32_t size,
                             uint32_t region) CVSDM_FORWARD(SDUpdateOptionRomEx, handle, reserved, buffer, size, region)
uint32_t SDUpdateOptionRomEx2(uint32_t handle, uint16_t forceDisableReset, const void* buffer, uint32_t size,
                              uint32_t region)
    CVSDM_FORWARD(SDUpdateOptionRomEx2, handle, forceDisableReset, buffer, size, region)
uint32_t SDUpdateOptionRom(uint32_t handle, uint32_t reserved, const void* buffer, uint32_t size)
    CVSDM_FORWARD(SDUpdateOptionRom, handle, reserved, buffer, size)
uint32_t SDGetOptionRomOffset(uint32_t handle, uint32_t reserved, void* buffer, uint32_t size, uint32_t offset)
    CVSDM_FORWARD(SDGetOptionRomOffset, handle, reserved, buffer, size, offset)
uint32_t SDGetVpd(uint32_t handle, uint32_t reserved, void* buffer, uint32_t* length)
    CVSDM_FORWARD(SDGetVpd, handle, reserved, buffer, length)
uint32_t SDGetFlashUpdateCapabilities(uint32_t handle, uint32_t reserved, void* record)
    CVSDM_FORWARD(SDGetFlashUpdateCapabilities, handle, reserved, record)
uint32_t SDStartFlashUpdate(uint32_t handle, uint32_t reserved, uint32_t* session)
    CVSDM_FORWARD(SDStartFlashUpdate, handle, reserved, session)
uint32_t SDSendFlashUpdateFWAttributes(uint32_t handle, uint32_t reserved, uint64_t attributes, uint32_t kind)
    CVSDM_FORWARD(SDSendFlashUpdateFWAttributes, handle, reserved, attributes, kind)
uint32_t SDEndFlashUpdate(uint32_t handle, uint32_t reserved, uint32_t session)
    CVSDM_FORWARD(SDEndFlashUpdate, handle, reserved, session)
uint32_t SDOnlineActivateFlashUpdate(uint32_t handle, uint32_t reserved)
    CVSDM_FORWARD(SDOnlineActivateFlashUpdate, handle, reserved)
uint32_t SDGetActiveRegions(uint32_t handle, uint32_t reserved, void* record)
    CVSDM_FORWARD(SDGetActiveRegions, handle, reserved, record)
uint32_t SDGetAdapterLockdownState(uint32_t handle, uint32_t reserved, void* record)
    CVSDM_FORWARD(SDGetAdapterLockdownState, handle, reserved, record)
uint32_t SDGetHbaSupportedFeatureList(uint32_t handle, void* record)
    CVSDM_FORWARD(SDGetHbaSupportedFeatureList, handle, record)
uint32_t SDGetNVMeHostInfo(uint32_t handle, uint32_t reserved, void* record)
    CVSDM_FORWARD(SDGetNVMeHostInfo, handle, reserved, record)
uint32_t SDGetPortDatabase(uint32_t handle, uint32_t reserved, void* entries, uint32_t* count)
    CVSDM_FORWARD(SDGetPortDatabase, handle, reserved, entries, count)
uint32_t SDGetDiscTargetProperty(uint32_t handle, uint32_t reserved, uint32_t targetIndex, void* record)
    CVSDM_FORWARD(SDGetDiscTargetProperty, handle, reserved, targetIndex, record)
uint32_t ISDFoGetTargetData(uint32_t handle, uint32_t reserved, uint32_t targetIndex, void* buffer, uint32_t* size)
    CVSDM_FORWARD(ISDFoGetTargetData, handle, reserved, targetIndex, buffer, size)
uint32_t ISDFoGetLunData(uint32_t handle, uint32_t reserved, uint32_t targetIndex, void* buffer, uint32_t* size)
    CVSDM_FORWARD(ISDFoGetLunData, handle, reserved, targetIndex, buffer, size)
uint32_t SDSendScsiInquiryCmdFC(uint32_t handle, const uint8_t* targetWwpn, uint64_t lun, void* buffer,
                                uint32_t* size) CVSDM_FORWARD(SDSendScsiInquiryCmdFC, handle, targetWwpn, lun, buffer, size)
uint32_t SDSendScsiReportLunsCmdFC(uint32_t handle, const uint8_t* targetWwpn, void* buffer, uint32_t* size)
    CVSDM_FORWARD(SDSendScsiReportLunsCmdFC, handle, targetWwpn, buffer, size)
uint32_t SDSendScsiReadCapacityCmdFC(uint32_t handle, const uint8_t* targetWwpn, uint64_t lun, void* buffer,
                                     uint32_t* size)
    CVSDM_FORWARD(SDSendScsiReadCapacityCmdFC, handle, targetWwpn, lun, buffer, size)
uint32_t SDSendScsiPassThruFC(uint32_t handle, const uint8_t* targetWwpn, uint64_t lun, const void* cdb,
                              uint32_t cdbLength, void* buffer, uint32_t* size)
    CVSDM_FORWARD(SDSendScsiPassThruFC, handle, targetWwpn, lun, cdb, cdbLength, buffer, size)
const char* SDGetErrorString(uint32_t status) CVSDM_FORWARD(SDGetErrorString, status)

}  // extern "C"
