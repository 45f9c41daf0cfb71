// A simulated KGxx board as the two-set update tests need it: every component
// region of both sets (set 1 holding an older image), both FC board config
// copies (copy 1 in force), both memo blocks, image status records with set 1
// active and the aux status records.
//
//   testkit::PortBuilder& port = testkit::AddRookBoard(host, "kg", testkit::kRookBoardIds);
//   port.Set("activation", {0});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/mbi.h"
#include "testkit/sim_host.h"

namespace testkit {

inline constexpr MbiAdapterIds kRookBoardIds{0xD025, 0x1D6A, 0x0270};

// One pair of component regions and the size the board reports for both.
struct TwoSetRegionPair {
  uint32_t set1;
  uint32_t set2;
  uint32_t size;
};
// The KGxx component regions of both sets, in the order the update writes them.
const std::vector<TwoSetRegionPair>& RookComponentRegions();

// Where the board's one port sits among the host's, how it is named, and
// which FC board config copy is in force (the other copy is then erased).
struct RookBoardOptions {
  uint32_t instance = 0;
  std::string model = "KG2620";
  std::string serial = "KG0001";
  uint8_t boardConfigInForce = 1;
  std::vector<uint8_t> boardConfig = {};  // default: the older image's block
  // Image status regions 0x95 and 0x96 (default: set 1 active, generation 4;
  // set 2 inactive, generation 3). The set the records select holds the older
  // image; the other set is erased.
  std::vector<uint8_t> primaryStatus = {};
  std::vector<uint8_t> secondaryStatus = {};
  uint8_t runningSet = 1;
  int ports = 1;  // of one chip, instances from `instance`, one serial number
};
// Adds the board with its ports (capability 2) and returns the first port for
// more settings.
PortBuilder& AddRookBoard(HostBuilder& host, const std::string& name, const MbiAdapterIds& ids = kRookBoardIds,
                          const RookBoardOptions& options = {});

// ---- KFxx --------------------------------------------------------------------

inline constexpr MbiAdapterIds kTolanBoardIds{0xD01D, 0x1D6A, 0x0240};

// The KFxx component regions with a copy in each set, in the order the
// updates write them; and those with one copy that both sets share.
const std::vector<TwoSetRegionPair>& TolanComponentRegions();
const std::vector<TwoSetRegionPair>& TolanSharedRegions();

// A KFxx board: both sets' component regions (the set the records select
// holding the older image, the other erased), the shared MPI and PEP
// firmware of the older image, FC VPD 0 and 1, the memo block and image
// status records (default: set 1 active, generation 4; set 2 inactive,
// generation 3).
struct TolanBoardOptions {
  uint32_t instance = 0;
  std::string model = "KF2640";
  std::string serial = "KF0001";
  std::vector<uint8_t> primaryStatus = {};
  std::vector<uint8_t> secondaryStatus = {};
  uint8_t runningSet = 1;
  bool vpd = true;
  int ports = 1;  // of one chip, instances from `instance`, one serial number
};
// Adds the board with its ports (capability 2) and returns the first port.
PortBuilder& AddTolanBoard(HostBuilder& host, const std::string& name, const MbiAdapterIds& ids = kTolanBoardIds,
                           const TolanBoardOptions& options = {});

}  // namespace testkit
