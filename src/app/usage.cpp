/*
 * Prints the usage text through AppLog at plain level, four header lines and then every piece of
 * kUsageBody in order, and prints the version banner through ConsolePrint with fixed version
 * numbers and the build date and time from OSSGetBuildTime.
 */
#include "app/usage.h"

#include "log/log.h"
#include "oss/oss.h"

namespace app {
namespace {

// Appears in both the NAME and the SYNOPSIS lines.
constexpr const char* kProgramName = "kelvara";
// Shared by the usage header and the first line of the version banner.
constexpr const char* kProductName = "Corvane Flash (Firmware Component) Update Utility";

// Each piece is one level-0 message; the carriage returns are part of the text.
constexpr const char* kUsageBody[] = {
    "\r\nOPTIONS:\r\n\n",
    "    Default: Invoked with no parameter\r\n",
    "    Force to write a known firmware version to all HBAs that are currently\r",
    "    down revision.\r\n",
    " /f Write:\r\n",
    "    Force to write a known firmware version to all HBAs (No revision check).\r\n",
    " /e Rewrite:\r\n",
    "    Force to rewrite the firmware to all HBAs that are at revision. Only\r",
    "    HBAs that are down revision will be upgraded. HBAs that are up\r",
    "    revision will be left alone.\r\n",
    " /g Downgrade:\r\n",
    "    Force to downgrade the firmware of HBAs that are up revision to\r",
    "    a current known revision. HBAs that are down revision are upgraded\r",
    "    and HBAs that are at revision will be left alone.\r\n",
    " /l Host Information:\r\n",
    "    Display Host information.\r\n",
    " /i HBA Information:\r\n",
    "    Display general information of all HBAs.\r\n",
    " /q Multiboot Image Version Info:\r\n",
    "    Display Multiboot Image version.\r\n",
    " /v Version infomation:\r\n",
    "    Display application version.\r\n",
    " /s Silent Mode:\r\n",
    "    Suppress all outputs.\r\n",
    " /b <hba instance> | <hba WWPN> <MBI file> [<hba family type>]\r\n",
    "    <hba instance>: Adapter port instance number.\r\n",
    "    <hba WWPN>: Adapter port world wide port name.\r\n",
    "    <MBI file>: Multiboot image file.\t\n",
    "    [hba family type]: Optional\r\n",
    "         If specified, update only adapters that match the hba\r\n",
    "         family model as below.\r\n",
    "               /KCxx: Update KCxx FC adapter model type.\r\n",
    "               /KDxx: Update KDxx FC adapter model type.\r\n",
    "               /NBxx: Update NBxx CNA adapter model type.\r\n",
    "               /NCxx: Update NCxx CNA adapter model type.\r\n",
    "               /NDxx: Update KExx/NDxx FC/CNA adapter model type.\r\n",
    "               /KFxx: Update KFxx FC adapter model type.\r\n",
    "               /KGxx: Update KGxx FC adapter model type.\r\n",
};

}  // namespace

// The NAME and SYNOPSIS headers are fixed here; the options text comes from kUsageBody.
void PrintUsage() {
  klog::AppLog(klog::kPlain, "%s\n", "NAME");
  klog::AppLog(klog::kPlain, "%s - %s\n", kProgramName, kProductName);
  klog::AppLog(klog::kPlain, "%s\n", "SYNOPSIS");
  klog::AppLog(klog::kPlain, "%s %s\n", kProgramName, "[OPTION]");
  // No newline is added, so each piece's own line ending decides where the next piece starts.
  for (const char* piece : kUsageBody) klog::AppLog(klog::kPlain, "%s", piece);
}

// The banner goes through ConsolePrint rather than AppLog, unlike the usage text.
void PrintVersionBanner() {
  // The numbers are fixed here: the second line reads v2.3.0 Build 1.
  klog::ConsolePrint("%s\nv%d.%d.%d Build %d", kProductName, 2, 3, 0, 1);
  klog::ConsolePrint("Build Type: Release");
  // The build date and time come from OSSGetBuildTime as two strings.
  OSSBuildTime built = OSSGetBuildTime();
  klog::ConsolePrint("Build Date: %s %s", built.date.c_str(), built.time.c_str());
}

}  // namespace app
