// Boot from SAN: the boot settings in a port's NVRAM against the targets it
// discovered, and the card-wide answer of multi-chip cards.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "testkit/sim_session.h"
#include "flash/boot_config.h"

namespace {

using sim_session::SimulatedHost;
using Variables = std::map<uint32_t, uint8_t>;

// kDiskA and kDiskB differ only in their last byte. kAbsent is never given to a target, so naming
// it as the boot port name points at a disk the port did not discover.
const std::array<uint8_t, 8> kDiskA = {0x21, 0, 0, 0, 0x5a, 0, 0, 0x0a};
const std::array<uint8_t, 8> kDiskB = {0x21, 0, 0, 0, 0x5a, 0, 0, 0x0b};
const std::array<uint8_t, 8> kAbsent = {0x21, 0, 0, 0, 0x5a, 0, 0, 0xff};

// NVRAM variable ids. With() stores a port name at eight consecutive ids from its constant, so
// kBootPortName covers 72..79 and kEfiBootPortName covers 84..91.
constexpr uint32_t kSelectableBoot = 60;
constexpr uint32_t kBootPortName = 72;
constexpr uint32_t kEfiBootPortName = 84;
constexpr uint32_t kSelectiveLogin = 92;

// Returns a copy with the eight name bytes stored at firstNameVariable onwards, overwriting
// earlier values there, so calls can be nested as in the first-generation case.
Variables With(Variables variables, uint32_t firstNameVariable, const std::array<uint8_t, 8>& name) {
  for (uint32_t i = 0; i < name.size(); ++i) variables[firstNameVariable + i] = name[i];
  return variables;
}

std::string WwnText(const std::array<uint8_t, 8>& name) { return testkit::HexText({name.begin(), name.end()}); }

// The default flags 2 and 1 describe a target the cases count as usable. The cases also use the
// pairs (0,1), (2,0) and (1,1), and none of these is usable.
nlohmann::json Target(const std::array<uint8_t, 8>& wwpn, uint32_t flags192 = 2, uint32_t flags196 = 1) {
  return {{"wwpn", WwnText(wwpn)}, {"flags192", flags192}, {"flags196", flags196}};
}

// Variable ids become decimal string keys, so {60: 1} gives {"variables": {"60": 1}}.
nlohmann::json NvramWith(const Variables& variables) {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [id, value] : variables) values[std::to_string(id)] = value;
  return {{"variables", values}};
}

// The device id is derived from ispType, so the chip generation the code under test sees comes
// from the case's ispType.
void AddPort(testkit::BoardBuilder& board, uint32_t instance, int ispType, const Variables& variables,
             const std::vector<nlohmann::json>& targets) {
  board.AddPort(instance, testkit::DeviceIdForIspType(ispType))
      .Set("nvram", NvramWith(variables))
      .Set("targets", targets);
}

struct BootCase {
  std::string name;
  bool efiHost;
  int ispType;
  Variables variables;
  std::vector<nlohmann::json> targets;
  // Used both as the return value and as the number the trace line must carry.
  int expected;
  // Lets gtest print only the case name on failure, not the struct's bytes.
  friend void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }
};

class FcBootConfig : public ::testing::TestWithParam<BootCase> {};

TEST_P(FcBootConfig, UsableBootDevicePresent) {
  const BootCase& c = GetParam();
  SimulatedHost sim;
  AddPort(sim.Host().AddBoard("card"), 0, c.ispType, c.variables, c.targets);
  sim.Start();
  EXPECT_EQ(update::GetFCBootConfigInfo(sim.Entry(0), c.efiHost), c.expected);
  // The trace line must be written exactly once per call.
  EXPECT_EQ(sim.TraceCount("GetFCBootConfigInfo: bIsBootDeviceConfigured=" + std::to_string(c.expected)), 1u);
}

// Only the listed variables are set; every other id is absent from the port's NVRAM object.
const Variables kSelectable = {{kSelectableBoot, 1}};
const Variables kSelective = {{kSelectiveLogin, 1}};

// On a non-EFI host kSelectableBoot decides. On an EFI host kSelectiveLogin decides, and
// EfiIgnoresSelectableBoot shows that selectable boot alone then gives 0. The last argument names
// each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Settings, FcBootConfig,
    ::testing::Values(
        BootCase{"SelectableBootOff", false, 25, With({}, kBootPortName, kDiskA), {Target(kDiskA)}, 0},
        BootCase{"AnyDeviceUsable", false, 25, kSelectable, {Target(kDiskA, 0, 1), Target(kDiskB)}, 1},
        BootCase{"AnyDeviceNoneAttached", false, 25, kSelectable, {}, 0},
        BootCase{"AnyDeviceNoneUsable", false, 25, kSelectable, {Target(kDiskA, 2, 0), Target(kDiskB, 1, 1)}, 0},
        BootCase{"PrimaryPresentAndUsable", false, 25, With(kSelectable, kBootPortName, kDiskB),
                 {Target(kDiskA), Target(kDiskB)}, 1},
        BootCase{"PrimaryPresentNotUsable", false, 25, With(kSelectable, kBootPortName, kDiskB),
                 {Target(kDiskA), Target(kDiskB, 2, 0)}, 0},
        BootCase{"PrimaryAbsent", false, 25, With(kSelectable, kBootPortName, kAbsent), {Target(kDiskA)}, 0},
        BootCase{"EfiSelectiveLoginDecides", true, 25, With(kSelective, kBootPortName, kDiskA), {Target(kDiskA)}, 1},
        BootCase{"EfiIgnoresSelectableBoot", true, 25, With(kSelectable, kBootPortName, kDiskA), {Target(kDiskA)}, 0},
        // First-generation chips keep the EFI boot port name apart; 72-79 is then the node name.
        BootCase{"EfiFirstGenerationPortName", true, 2,
                 With(With(kSelective, kEfiBootPortName, kDiskB), kBootPortName, kAbsent), {Target(kDiskB)}, 1}),
    [](const auto& test) { return test.param.name; });

// The trace text carries instance 4, so the message reports the entry's instance number.
TEST(FcBootConfig, NoAttachedDeviceIsTraced) {
  SimulatedHost sim;
  AddPort(sim.Host().AddBoard("card"), 4, 25, kSelectable, {});
  sim.Start();
  EXPECT_EQ(update::GetFCBootConfigInfo(sim.Entry(4), false), 0);
  EXPECT_EQ(sim.TraceCount("GetFCBootConfigInfo: HBA instance 4 is configured to boot from any device but no device "
                           "currently attached."),
            1u);
}

// Instance 9 matches no started port. Both that entry and a null pointer give kBootInfoNoAdapter,
// and GetFCBootConfigInfo answers 0 for the unknown entry.
TEST(FcBootConfig, EntryWithoutOpenedDeviceIsNoAdapter) {
  SimulatedHost sim;
  AddPort(sim.Host().AddBoard("card"), 0, 25, kSelectable, {Target(kDiskA)});
  sim.Start();
  inventory::AdapterEntry stranger;
  stranger.instance = 9;
  update::BootParams params;
  EXPECT_EQ(update::GetBootDeviceInfo(&stranger, params, false), update::kBootInfoNoAdapter);
  EXPECT_EQ(update::GetBootDeviceInfo(nullptr, params, false), update::kBootInfoNoAdapter);
  EXPECT_EQ(update::GetFCBootConfigInfo(stranger, false), 0);
}

// ---- Card-wide answer ----------------------------------------------------------

class BootFromSan : public ::testing::Test {
 protected:
  // Ports of one card (serial "CARD1") at instances 0.., the last one set to
  // boot from a present disk; instance 10 is another card, also set to boot.
  void StartCard(int ispType, int ports) {
    auto& card = sim_.Host().AddBoard("card");
    for (int i = 0; i < ports; ++i) {
      // Only the last port gets boot variables; the others have an empty NVRAM, so selectable boot
      // is off on them.
      const bool boots = i == ports - 1;
      AddPort(card, static_cast<uint32_t>(i), ispType, boots ? kSelectable : Variables{}, {Target(kDiskA)});
    }
    // A port on a second board that also boots. A card-wide answer must not pick it up, because
    // its serial differs.
    AddPort(sim_.Host().AddBoard("other"), 10, ispType, kSelectable, {Target(kDiskA)});
    sim_.Start();
    // All card ports share the serial "CARD1", and the card-wide tests group ports by this serial.
    for (int i = 0; i < ports; ++i) entries_.push_back(sim_.Entry(static_cast<uint32_t>(i), "CARD1"));
    entries_.push_back(sim_.Entry(10, "CARD2"));
  }

  SimulatedHost sim_;
  inventory::AdapterEntryList entries_;
};

// For ispTypes 0, 12 and 14 the answer is 0 even for the booting instance 10. For 17, 21 and 26 it
// is 1 even for instance 77, which matches no port.
TEST_F(BootFromSan, OlderChipsNeverAndSomeChipsAlways) {
  StartCard(25, 1);
  for (int ispType : {0, 12, 14}) {
    auto entry = entries_.back();
    entry.deviceId = testkit::DeviceIdForIspType(ispType);
    EXPECT_EQ(update::IsConfigureToBootFromSAN(entry, entries_), 0) << ispType;
  }
  for (int ispType : {17, 21, 26}) {
    auto entry = entries_.front();
    entry.deviceId = testkit::DeviceIdForIspType(ispType);
    entry.instance = 77;  // not even an opened device: nothing is looked at
    EXPECT_EQ(update::IsConfigureToBootFromSAN(entry, entries_), 1) << ispType;
  }
}

// With two ports, each port answers for itself: port 0 has no boot settings, and port 1 has them.
TEST_F(BootFromSan, TwoPortCardAnswersForThePortItself) {
  StartCard(25, 2);
  auto port = entries_.begin();
  EXPECT_EQ(update::IsConfigureToBootFromSAN(*port, entries_), 0);
  EXPECT_EQ(update::IsConfigureToBootFromSAN(*std::next(port), entries_), 1);
}

// With four ports, asking about port 0 gives 1 because port 3 of the same card boots. The trace
// names HBA 3 exactly once.
TEST_F(BootFromSan, FourPortCardAnswersForTheWholeCard) {
  StartCard(24, 4);
  EXPECT_EQ(update::IsConfigureToBootFromSAN(entries_.front(), entries_), 1);
  EXPECT_EQ(sim_.TraceCount("IsConfigureToBootFromSAN: HBA 3 "), 1u);
}

// Port 3 is marked portKind 3, and the second card's serial becomes "card1". Neither counts, so
// port 1 gets 0 even though both of those ports boot.
TEST_F(BootFromSan, VirtualPortsAndOtherCardsDoNotCount) {
  StartCard(24, 4);
  entries_.pop_front();  // three ports of the card stay listed
  entries_.back().serialNumber = "card1";  // another card: serial numbers match exactly
  for (auto& entry : entries_) {
    if (entry.instance == 3) entry.portKind = 3;  // the only booting port of the card is virtual
  }
  EXPECT_EQ(update::IsConfigureToBootFromSAN(entries_.front(), entries_), 0);
}

}  // namespace
