// The KFxx updates when the caller lets the adapter be reset (the update-all
// driver never does): what the activation answers make of the online
// update's result and closing message, and how a write that kept the reset
// off ends either update.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "imagestatus/tolan_flash_update.h"
#include "inventory/hba_list.h"
#include "testkit/mbi.h"
#include "testkit/sim_session.h"
#include "testkit/two_set_board.h"

namespace {

using sim_session::SimulatedHost;

const std::string kUpdatedMessage =
    "Option ROM update complete. Changes have been saved to both ports of this HBA.\n"
    "You must reboot in order for changes to take effect.\n";
const std::string kRebootMessage =
    "Flash update complete. Changes have been saved to all ports of this HBA.\n"
    "You must reboot in order for the changes to become effective.\n";
const std::string kActivationFailed =
    "Flash update failed on this HBA (Instance 0) with error (0x20000001) (Invalid parameter)!\n";

enum class Flow { kOffline, kOnline };

struct ResetCase {
  std::string name;
  Flow flow;
  std::vector<uint32_t> activation;  // the library's answers
  std::optional<testkit::Fault> fault;
  int result;
  std::size_t activations;
  std::string message;  // the closing message
};

TEST(TolanUpdateWithReset, ActivationAndResetAnswersMakeTheResultAndTheClosingMessage) {
  // The second write (the boot code) is written and answered "reset kept off".
  const testkit::Fault resetKeptOff{.status = 0x20000100, .perform = true, .write = 2};
  const std::vector<ResetCase> cases = {
      {"online, activated", Flow::kOnline, {0}, std::nullopt, 0, 1, kUpdatedMessage},
      {"online, activation waits for a reset", Flow::kOnline, {0x20000100}, std::nullopt, 201, 1, kRebootMessage},
      {"online, activated, reboot advised", Flow::kOnline, {0x20000063}, std::nullopt, 523, 1, kRebootMessage},
      {"online, activation fails", Flow::kOnline, {0x20000001}, std::nullopt, 524, 1, kActivationFailed},
      {"online, a write kept the reset off", Flow::kOnline, {0}, resetKeptOff, 201, 0, kRebootMessage},
      {"offline", Flow::kOffline, {0}, std::nullopt, 0, 0, kUpdatedMessage},
      {"offline, a write kept the reset off", Flow::kOffline, {0}, resetKeptOff, 0, 0, kRebootMessage},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedHost sim;
    testkit::AddTolanBoard(sim.Host(), "kf").Set("activation", c.activation);
    if (c.fault) sim.Host().AddFault(*c.fault);
    const std::string image = (sim.Dir() / "kf.mbi").string();
    testkit::WriteFile(image, testkit::BuildMbi(testkit::TolanMbi(testkit::kTolanBoardIds, 2)));
    sim.Start();
    ASSERT_EQ(inventory::BuildHBADevices(), 0);
    const inventory::AdapterEntry& entry = inventory::GetAdapterEntryList().front();

    const int result = c.flow == Flow::kOnline ? imagestatus::TolanOnlineFlashUpdate(&entry, image, 0)
                                               : imagestatus::TolanFlashUpdate(&entry, image, 0);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sim.Calls("SDOnlineActivateFlashUpdate").size(), c.activations);
    EXPECT_EQ(sim.Calls("SDEndFlashUpdate").size(), c.flow == Flow::kOnline ? 1u : 0u);
    // Console lines go to the trace file while one is open.
    const std::string trace = sim.Trace();
    for (const std::string& message : {kUpdatedMessage, kRebootMessage, kActivationFailed}) {
      EXPECT_EQ(trace.find(message) != std::string::npos, message == c.message) << message << "\n" << trace;
    }
  }
}

TEST(TolanUpdateWithReset, NoAdapterIsAFailure) {
  EXPECT_NE(imagestatus::TolanFlashUpdate(nullptr, "kf.mbi", 0), 0);
  EXPECT_NE(imagestatus::TolanOnlineFlashUpdate(nullptr, "kf.mbi", 0), 0);
}

}  // namespace
