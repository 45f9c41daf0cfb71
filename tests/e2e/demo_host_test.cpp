// The README's main job on the demo host: the first run applies the board
// configuration files, updates the legacy and CNA boards, the KFxx boards
// (one online, one offline) and the KGxx boards online, a second run finds
// nothing left to do; /fdt patches the KExx board once.
#include <string>
#include <utility>

#include "harness.h"
#include "testkit/sim_host.h"

namespace {

using e2e::Build;
using e2e::Outcome;

class DemoHost : public ::testing::TestWithParam<Build> {};

TEST_P(DemoHost, MainJobUpdatesTheLegacyBoardsOnce) {
  const auto dir = e2e::FreshTestDirectory();
  Outcome written = e2e::RunProgram(e2e::BinaryDirectory(Build::Linux) / "cvsdm-sim", {"demo", dir.string()}, dir);
  ASSERT_EQ(written.exitStatus, 0) << written.err;
  const e2e::Invocation run{{}, dir, {{"CVSDM_SIM_HOST", dir.string()}}};

  Outcome first = e2e::Run(GetParam(), run);
  EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("Info: Flash update complete. Changes have been saved to all ports of this HBA.\n"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("Option ROM update complete. Changes have been saved to both ports of this HBA.\n"),
            std::string::npos);
  EXPECT_NE(first.out.find("Info: Updates completed successfully (11 out of 11).\n"), std::string::npos);
  for (const char* cna : {"18 -   NB2612", "19 -   NC2612", "20 -   ND2612"}) {
    EXPECT_NE(first.out.find(std::string("Info: Updating Flash on HBA instance ") + cna + ". Please wait...\n"),
              std::string::npos)
        << cna;
  }
  EXPECT_NE(first.out.find("Updating Adapter NIC/CNA FW... Success\n"), std::string::npos);
  // The KGxx boards, one from a bare image and one from a PLDM package, are written online.
  for (const char* banner : {"Updating Flash on HBA instance 14 -   KG2630. Please wait...\n",
                             "Updating Flash on HBA instance 15 -   KG2632. Please wait...\n"}) {
    EXPECT_NE(first.out.find(banner), std::string::npos) << banner;
  }
  // KF2640 reports online update capability 2 and takes the secured online
  // update; KF2642 reports 1 and takes the offline one, without a session.
  const auto journal = testkit::ReadJournal(dir);
  EXPECT_EQ(testkit::JournalCalls(journal, "SDStartFlashUpdate", 5).size(), 1u);
  EXPECT_TRUE(testkit::JournalCalls(journal, "SDStartFlashUpdate", 16).empty());
  for (const char* banner : {"Updating Flash on HBA port(s) -   KF2640. Please wait...\n",
                             "Updating Flash on HBA port(s) -   KF2642. Please wait...\n",
                             "Updating Flash on HBA port(s) -   KG2620. Please wait...\n"}) {
    EXPECT_NE(first.out.find(banner), std::string::npos) << banner;
  }
  // Each two-set board boots the set just written at its next reboot and runs
  // the old one until then: the set it did not run (online), or set 1 (offline).
  const std::pair<const char*, const char*> bootedSets[] = {
      {"kf2640", "set 2"}, {"kf2642", "set 1"}, {"kg2620", "set 2"}, {"kg2630", "set 2"}, {"kg2632", "set 2"}};
  for (const auto& [board, set] : bootedSets) {
    const Outcome status = e2e::RunTool(GetParam(), "cvsdm-sim", {"status", dir.string(), board}, dir);
    EXPECT_NE(status.out.find(std::string("  boots: ") + set + " "), std::string::npos) << status.out;
    EXPECT_EQ(status.out.find(std::string("  runs: ") + set + " "), std::string::npos) << status.out;
  }
  // Board configuration files go first and never change the summary.
  EXPECT_EQ(first.out.find("Updating PEP Board Config of HBA instance 5 - KF2640...\n"
                           "Successful, please reboot for the change to take effect.\n"),
            0u)
      << first.out;
  EXPECT_NE(first.out.find("Updating FC board config of HBA instance 9 (KG2620)...\n"), std::string::npos);
  EXPECT_NE(first.out.find("Updating firmware preload table of HBA instance 1 - KD2620...\n"), std::string::npos);

  Outcome second = e2e::Run(GetParam(), run);
  EXPECT_EQ(second.exitStatus, 1) << second.out;
  EXPECT_NE(second.out.find("Info: No updates required.\n"), std::string::npos) << second.out;
  for (const char* current : {"HBA 5 - KF2640", "HBA 16 - KF2642", "HBA 9 - KG2620", "HBA 15 - KG2632"}) {
    EXPECT_NE(second.out.find(std::string("Info: ") + current + " does not need to be upgraded.\n"), std::string::npos)
        << current;
  }
  EXPECT_EQ(second.out.find("Updating"), std::string::npos) << second.out;

  Outcome fdt = e2e::Run(GetParam(), {{"/fdt", "ALL"}, dir, run.env});
  EXPECT_EQ(fdt.exitStatus, 201) << fdt.out << fdt.err;
  EXPECT_EQ(fdt.out, "HBA 21 (KE2620):  Updating FDT erase code and patching checksum...\nSuccess (Reboot required).\n");

  Outcome pbc = e2e::Run(GetParam(), {{"/pbc"}, dir, run.env});
  EXPECT_NE(pbc.out.find("HBA 5 (KF2640): PEP board cfg version=1.1.0.0\n"), std::string::npos) << pbc.out;

  Outcome info = e2e::Run(GetParam(), {{"/i"}, dir, run.env});
  EXPECT_EQ(info.exitStatus, 0);
  EXPECT_NE(info.out.find("HBA Model                      : KD2622\n"), std::string::npos);
  EXPECT_NE(info.out.find("BIOS Version                   : 3.40\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Builds, DemoHost, ::testing::ValuesIn(e2e::Builds()), e2e::BuildName);

}  // namespace
