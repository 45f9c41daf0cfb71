// Host information, gathered once before start-up, and its display block.
#pragma once

#include <string>

#include "oss/oss.h"

namespace inventory {

struct HostInformation {
  std::string hostName = "<unknown>";
  std::string osType;
  std::string osVersion;
  std::string sdmVersion;
};

const HostInformation& CurrentHostInformation();
HostInformation& MutableHostInformation();  // tests describe other hosts

// Gathers the host facts, fixes the configuration path, reads the preference
// file and creates the process mutex with `createMutex`. Returns -1 when the
// mutex cannot be created, else 0.
int GatherHostInformation(const char* programPath, int (*createMutex)() = OSSInitCriticalSection);

// The EFI-host flag: the OS type names IA64.
bool IsIA64Host();
void RecordIA64Host();

// First part of /l.
void PrintHostInformationBlock();

}  // namespace inventory
