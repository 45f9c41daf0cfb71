// Which port of a board receives which update: the port's UpdateType.
#pragma once

#include "inventory/hba_list.h"

namespace inventory {

// UpdateType values that the update driver interprets.
enum UpdateType : int {
  kUpdateThisPort = 1,
  kUpdateSecondPort = 2,
  kUpdateCiscoOddPort = 3,
  kUpdateEvenPortAbove2 = 4,
  kUpdateIa64Host = 5,
  kUpdateRefused = 6,
  kUpdateFcoeEngine = 7,
  kUpdateCiscoSecondPort = 8,
  kUpdateCiscoEvenPortAbove2 = 9,
  kUpdateOddPortAbove1 = 10,
};

// 0 for the first, third, fifth port with the port's NVRAM ids, 1 for the
// second, fourth.
int GetPortIndexOEM(const HBADeviceRecord& port);

int CheckPortUpdateOption(const HBADeviceRecord& port);

int CheckAdapterFlashUpdateStatus(const HBADeviceRecord& port);

// The effective update type of a port update option, read with the all-ports
// flag; 0 means the port is refused. Types 1 and 3 update the port.
int EffectiveUpdateType(int option, int ispType, bool allPorts);
bool UpdatesThisPort(int effectiveType);

// The entry's supported field (0 without an entry); `entryKind` gets the
// entry's kind when given.
int isAdapterSupported(const HBADeviceRecord& port, uint16_t* entryKind = nullptr);

// On a board with one boot-code chip, the function-0 port shows the boot-code
// and flash firmware versions of its function-1 partner.
void ShareBootCodeVersion(HBADeviceRecord& port);

}  // namespace inventory
