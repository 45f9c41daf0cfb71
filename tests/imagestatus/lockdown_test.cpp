// Firmware lockdown state against the simulated library: which records mean
// "locked", and which chips, drivers and firmware have no lockdown at all.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "flash/lockdown.h"
#include "testkit/sim_session.h"

namespace {

using sim_session::SimulatedHost;

// Driver capability string the mode check needs; DriverWithoutFeature swaps it for another and
// gets 223 without any lockdown query.
constexpr const char* kLockdownCapability = "0x02000000";

// Defaults describe a port with ispType 25 whose driver offers lockdown and whose single query
// succeeds unlocked.
struct LockdownCase {
  std::string name;
  int ispType = 25;
  const char* driverCapabilities = kLockdownCapability;
  std::optional<nlohmann::json> lockdown;  // absent: the library answers "not supported"
  int expected = 0;
  uint8_t locked = 0;
  std::size_t queries = 1;  // SDGetAdapterLockdownState calls
  friend void PrintTo(const LockdownCase& c, std::ostream* os) { *os << c.name; }
};

// JSON for the simulated lockdown record. The cases show that locked needs support bit 0x2 and
// disableFlags bit 0x1 or 0x8 (0x6 alone is ignored), and that firmwareSupport 0 gives 222 like a
// missing record.
nlohmann::json Record(uint32_t support, uint32_t disableFlags, uint32_t firmwareSupport = 1, uint32_t status = 0) {
  return {{"signature", "0x4C4B444E"},
          {"support", support},
          {"disableFlags", disableFlags},
          {"firmwareSupport", firmwareSupport},
          {"status", status}};
}

class LockdownMode : public ::testing::TestWithParam<LockdownCase> {};

TEST_P(LockdownMode, FlagFromTheRecord) {
  const LockdownCase& c = GetParam();
  SimulatedHost sim;
  // One port whose device id testkit derives from the case's ispType, which is how the chip checks
  // are reached.
  auto& port = sim.Host().AddBoard("card").AddPort(0, testkit::DeviceIdForIspType(c.ispType));
  port.Set("driver", {{"capabilities", c.driverCapabilities}});
  if (c.lockdown) port.Set("lockdown", *c.lockdown);
  sim.Start();

  const auto entry = sim.Entry(0);
  // Seeded with 0xAA so a case can tell whether the call wrote it; OlderChip (ispType 24, result
  // 121) expects it untouched.
  uint8_t locked = 0xAA;
  EXPECT_EQ(imagestatus::GetAdapterLockdownMode(&entry, locked), c.expected);
  EXPECT_EQ(locked, c.locked);
  EXPECT_EQ(sim.Calls("SDGetAdapterLockdownState").size(), c.queries);
}

// A non-zero status in the record (RefusedAnswerStillRead) does not stop the flags being read and
// reported as locked.
INSTANTIATE_TEST_SUITE_P(
    Records, LockdownMode,
    ::testing::Values(
        LockdownCase{.name = "NothingDisabled", .lockdown = Record(7, 0)},
        LockdownCase{.name = "DisabledGlobally", .lockdown = Record(2, 1), .locked = 1},
        LockdownCase{.name = "DisabledForTheDriverOnly", .lockdown = Record(2, 8), .locked = 1},
        LockdownCase{.name = "OtherDisableBitsIgnored", .lockdown = Record(7, 0x6)},
        LockdownCase{.name = "FwUpdateLockdownUnsupported", .lockdown = Record(5, 9)},
        LockdownCase{.name = "RefusedAnswerStillRead", .lockdown = Record(2, 1, 1, 0x20000113), .locked = 1},
        LockdownCase{.name = "KGxxChip", .ispType = 27, .lockdown = Record(2, 1), .locked = 1},
        LockdownCase{.name = "FirmwareWithoutFeature", .lockdown = Record(2, 1, 0), .expected = 222},
        LockdownCase{.name = "LibraryWithoutAnswer", .lockdown = std::nullopt, .expected = 222},
        LockdownCase{.name = "DriverWithoutFeature", .driverCapabilities = "0x01000000",
                     .lockdown = Record(2, 1), .expected = 223, .queries = 0},
        LockdownCase{.name = "OlderChip", .ispType = 24, .lockdown = Record(2, 1), .expected = 121,
                     .locked = 0xAA, .queries = 0}),
    [](const auto& test) { return test.param.name; });

TEST(LockdownState, RecordIsReadAndItsSupportBitsTraced) {
  SimulatedHost sim;
  sim.Host().AddBoard("card").AddPort(0, testkit::DeviceIdForIspType(25))
      .Set("driver", {{"capabilities", kLockdownCapability}})
      .Set("lockdown", Record(5, 8));
  sim.Start();
  const auto entry = sim.Entry(0);
  // Filled with 0xCC so the signature and flags checked below can only come from the read.
  sdm::LockdownRecord record{};
  record.fill(0xCC);
  EXPECT_EQ(imagestatus::CoreGetAdapterLockDownState(&entry, record), 0);
  EXPECT_EQ(sdm::Le32<sdm::lockdown::kSignature>(record), 0x4C4B444Eu);
  EXPECT_EQ(sdm::Le32<sdm::lockdown::kDisableFlags>(record), 8u);
  // Support 5 has bits 0x1 and 0x4 set and not 0x2, traced as config and Mpi disable on and Fw
  // Update disable off.
  EXPECT_EQ(sim.TraceCount("Config disable on, Fw Update disable off, Mpi disable on"), 1u);
}

TEST(LockdownState, NoAdapter) {
  sdm::LockdownRecord record{};
  uint8_t locked = 0;
  // A null entry gives -1 from the raw read but 8 from the mode call.
  EXPECT_EQ(imagestatus::CoreGetAdapterLockDownState(nullptr, record), -1);
  EXPECT_EQ(imagestatus::GetAdapterLockdownMode(nullptr, locked), 8);
}

}  // namespace
