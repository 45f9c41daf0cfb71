// The driver-version tests and the family filter of /b.
#include "driver/update_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(DriverVersion, WindowsServer2008InboxDriver) {
  // The cases show that commas and spaces may stand in for dots. A trailing suffix such as "5x" is
  // judged by its leading digits. Three-part and five-part versions are rejected.
  const std::pair<const char*, bool> cases[] = {
      {"9.1.4.5", true},   {"9.1.4.6", true},   {"9.1.4.56", true},  {"9.1.4.60", true},  {"91.10.40.5x", true},
      {"9,1,4 63", true},  {"9.1.4.7", false},  {"9.1.4.5x", true},  {"9.1.4.4x", false}, {"9.1.5.55", false},
      {"9.1.4", false},    {"", false},         {"8.1.4.55", false}, {"9.1.4.6.1", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(update::IsWindowsServer2008InboxDriver(text), expected) << text;
}

TEST(DriverVersion, ImprovedInboxPhase2) {
  struct Case {
    const char* text;
    bool olderPhase;
    bool expected;
  };
  const Case cases[] = {
      {"9.1.9.39", false, true}, {"9.1.9.46", true, true},   {"9.1.9.40", true, true},  {"9.1.9.40", false, false},
      {"9.1.9.46", false, true}, {"9.1.9.38", true, false},  {"9.2.0.0", false, true},  {"9.0.99.99", false, false},
      {"10.0", false, true},     {"8.9.9.99", false, false}, {"9.1.9", false, true},    {"", false, false},
      {" 9.1.9.47", false, true}, {"v9.1.9.50-x", false, true}, {"9.1.10.0", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update::isImprovedInboxPhase2DriverVersion(c.text, c.olderPhase), c.expected)
        << c.text << " " << c.olderPhase;
  }
}

TEST(FamilyFilter, AcceptedChips) {
  struct Case {
    uint32_t filter;
    std::vector<int> accepted;
  };
  // Filters 6 and 10 accept no chip, and filter 3 accepts two.
  const Case cases[] = {
      {1, {15}}, {2, {17}}, {3, {21, 24}}, {4, {11}}, {5, {12}}, {6, {}}, {7, {25}}, {8, {24}}, {9, {27}}, {10, {}},
  };
  for (const Case& c : cases) {
    // Every ispType from 0 through 27 is tried, so each chip outside the accepted list is checked
    // for rejection too.
    for (int ispType = 0; ispType <= 27; ++ispType) {
      bool expected = std::find(c.accepted.begin(), c.accepted.end(), ispType) != c.accepted.end();
      EXPECT_EQ(update::FamilyFilterAccepts(c.filter, ispType), expected) << c.filter << " " << ispType;
    }
  }
  // Filter 0 accepts every ispType in the range.
  for (int ispType = 0; ispType <= 27; ++ispType) EXPECT_TRUE(update::FamilyFilterAccepts(0, ispType));
}

}  // namespace
