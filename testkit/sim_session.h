// A simulated host for unit tests of code that calls the SDM library: the
// test describes the host, Start() loads the simulated library through the
// program's own loader and opens its ports; the destructor closes and unloads
// everything, so each test meets a fresh library. Waits are virtual and the
// trace goes to a file in the host directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "inventory/core_devices.h"
#include "inventory/hba_list.h"
#include "log/log.h"
#include "oss/oss.h"
#include "sdm/sdm_library.h"
#include "testkit/sim_host.h"

namespace sim_session {

inline void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

class SimulatedHost {
 public:
  SimulatedHost() : dir_(FreshDir()), host_(dir_) {}
  ~SimulatedHost() {
    inventory::CoreCloseAllDevices();
    sdm::SdmUnloadLibrary();
    klog::ResetOutputState();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  SimulatedHost(const SimulatedHost&) = delete;
  SimulatedHost& operator=(const SimulatedHost&) = delete;

  testkit::HostBuilder& Host() { return host_; }
  const std::filesystem::path& Dir() const { return dir_; }

  // Writes the host description, loads the library (it sits beside the test
  // program) and opens the ports into the core device list.
  void Start() {
    host_.Write();
    static const bool mutexCreated = OSSInitCriticalSection() == 0;
    ASSERT_TRUE(mutexCreated);
    SetEnvironment("KELVARA_VIRTUAL_SLEEP", "1");
    SetEnvironment("CVSDM_SIM_HOST", dir_.string());
    const auto programDir = OSSRunningProgramDirectory();
    ASSERT_TRUE(programDir.has_value());
    SetEnvironment(sdm::kLibraryPathVariable, *programDir + sdm::DefaultLibraryName());
    ASSERT_EQ(sdm::SdmLoadLibrary(), 0);
    klog::ResetOutputState();
    ASSERT_TRUE(klog::OpenTraceFile((dir_ / "trace.log").string().c_str()));
    ASSERT_EQ(inventory::CoreOSSInitializeDevices(), 0);
    testkit::ClearJournal(dir_);
  }

  std::vector<nlohmann::json> Journal() const { return testkit::ReadJournal(dir_); }
  std::vector<nlohmann::json> Calls(const std::string& call) const {
    return testkit::JournalCalls(Journal(), call);
  }

  // The trace file so far.
  std::string Trace() const {
    std::fflush(nullptr);
    std::ifstream in(dir_ / "trace.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::size_t TraceCount(const std::string& text) const {
    const std::string trace = Trace();
    std::size_t count = 0;
    for (auto at = trace.find(text); at != std::string::npos; at = trace.find(text, at + text.size())) ++count;
    return count;
  }

  // An adapter entry for an opened instance, as start-up makes one.
  inventory::AdapterEntry Entry(uint32_t instance, const std::string& serialNumber = "SIM0001") const {
    const auto& devices = inventory::CoreDevices();
    const auto device = std::ranges::find(devices, instance, &inventory::HBADeviceRecord::instance);
    EXPECT_NE(device, devices.end()) << "instance " << instance << " was not opened";
    inventory::AdapterEntry entry;
    entry.instance = instance;
    entry.serialNumber = serialNumber;
    if (device == devices.end()) return entry;
    entry.sdmHandle = device->sdmHandle;
    entry.deviceId = device->DeviceId();
    entry.portKind = device->PortKind();
    entry.wwnn = device->WWNN();
    entry.wwpn = device->WWPN();
    return entry;
  }

 private:
  static std::filesystem::path FreshDir() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    std::random_device random;
    auto dir = std::filesystem::temp_directory_path() / "kelvara_sim_session" / (name + "-" + std::to_string(random()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
  }

  std::filesystem::path dir_;
  testkit::HostBuilder host_;
};

}  // namespace sim_session
