// Online activation after a KGxx update the caller lets reset the adapter:
// what each activation answer makes of the result, the waits between the
// waiting answers, and the limit on them; and which library versions offer
// online activation at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/online_session.h"
#include "imagestatus/rook_online_update.h"
#include "inventory/hba_list.h"
#include "sdm/online_activation.h"
#include "testkit/mbi.h"
#include "testkit/pci_rom.h"
#include "testkit/sim_session.h"
#include "testkit/two_set_board.h"

namespace {

using sim_session::SimulatedHost;

struct ActivationCase {
  std::vector<uint32_t> answers;
  int result;
  std::size_t activations;
};

TEST(OnlineActivation, AnswersMakeTheResultAndWaitingAnswersAreRetried) {
  const ActivationCase cases[] = {
      {{0}, 0, 1},
      {{0x20000100}, 201, 1},
      {{0x20000063}, 523, 1},
      {{0x20000075, 0x20000067, 0}, 0, 3},
      {{0x20000001}, 524, 1},
      {{0x20000067}, 524, 30},  // still waiting after 30 answers
  };
  for (const ActivationCase& c : cases) {
    SCOPED_TRACE(c.answers.front());
    SimulatedHost sim;
    testkit::AddRookBoard(sim.Host(), "kg").Set("activation", c.answers);
    const std::string image = (sim.Dir() / "kg.mbi").string();
    testkit::WriteFile(image, testkit::BuildMbi(testkit::RookMbi(testkit::kRookBoardIds, 2)));
    sim.Start();
    ASSERT_EQ(inventory::BuildHBADevices(), 0);
    const inventory::AdapterEntry& entry = inventory::GetAdapterEntryList().front();
    EXPECT_EQ(imagestatus::RookOnlineFlashUpdate(&entry, image, 0), c.result);
    EXPECT_EQ(sim.Calls("SDOnlineActivateFlashUpdate").size(), c.activations);
    EXPECT_EQ(sim.TraceCount("OSSSleep: 20000 ms"), c.activations - 1);
    EXPECT_EQ(sim.Calls("SDEndFlashUpdate").size(), 1u);
  }
}

// The simulated library's default version qualifies; an older build does not.
TEST(OnlineActivation, LibraryVersionDecidesWhetherItIsOffered) {
  const struct {
    const char* version;
    bool supported;
  } cases[] = {{nullptr, true}, {"1.28.6.121", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version == nullptr ? "default" : c.version);
    SimulatedHost sim;
    if (c.version != nullptr) sim.Host().Version(c.version);
    sim.Start();
    EXPECT_EQ(sdm::SdmSupportsOnlineActivation(), c.supported);
  }
}

TEST(OnlineActivation, NoAdapterIsAFailure) {
  EXPECT_NE(imagestatus::RookOnlineFlashUpdate(nullptr, "kg.mbi", 0), 0);
}

}  // namespace
