// Who sends on a handle, as the bus knows it from the handle's connection (never from
// what the handle says): what the bus stamps on each message it delivers, and what its
// policy asks about the sender and the receivers.
#pragma once

#include "bus_message.h"

namespace msgbus {

struct Sender {
  WORD kind = kStampedProcess;
  WORD program = kNoProgram;  // the registered program, or the participant
  DWORD processId = 0;
  DWORD userId = 0;

  bool operator==(const Sender&) const = default;
};

// This process, another program than the suite's.
Sender ThisProcess();

// The stamp of `sender` in the header, in place of whatever was there.
inline void StampSender(HeaderBytes& header, const Sender& sender) {
  SetHeaderField(header, kStampKindOffset, 2, sender.kind);
  SetHeaderField(header, kStampProgramOffset, 2, sender.program);
  SetHeaderField(header, kStampProcessOffset, 4, sender.processId);
  SetHeaderField(header, kStampUserOffset, 4, sender.userId);
  SetHeaderField(header, kStampUserOffset + 4, 4, 0);
}

}  // namespace msgbus
