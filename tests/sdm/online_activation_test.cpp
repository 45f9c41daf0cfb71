// Which SDM library versions can activate new firmware online.
#include <gtest/gtest.h>

#include <string_view>

#include "sdm/online_activation.h"
#include "sdm/sdm_library.h"

namespace {

TEST(OnlineActivationVersion, FromTheVersionFields) {
  struct Case {
    std::string_view text;
    bool supported;
  };
  const Case cases[] = {
      {"1.28.0.122", true},   // the first build with it
      {"1.28.6.122", true},
      {"1.28.0.121", false},
      {"1.28.0.1000", true},
      {"1.29", true},
      {"1.29.0.0", true},
      {"1.27.9.999", false},
      {"2", true},
      {"3.0.0.1", true},
      {"1", false},
      {"1.28", false},
      {"1.28.5", false},      // no fourth field
      {"0.99.0.200", false},
      {"", false},
      {"x.y", false},
      {"1.28.0.12x", false},
      {"1..29", false},
      {"1.29.", false},
      {" 1.29", false},
      {"-2", false},
      {"4294967296.0", false},  // beyond 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sdm::SupportsOnlineActivation(c.text), c.supported) << "'" << c.text << "'";
  }
}

TEST(OnlineActivationVersion, NoLibraryLoadedMeansNoOnlineActivation) {
  // Relies on no earlier test in this process having loaded the library; with none loaded the
  // check must answer false.
  ASSERT_FALSE(sdm::SdmIsLoaded());
  EXPECT_FALSE(sdm::SdmSupportsOnlineActivation());
}

}  // namespace
