// Participants of the bus: libraries that the bus hosts (the suite's alert and settings
// managers). The installer lists each under kParticipantsKey of HKLM, a value per
// participant, its data the library's Windows path. The
// broker loads them when it starts, and in-process mode when its first handle opens;
// each gets a handle of its own from the host, which closes it after BusParticipantStop
// (when the broker ends, or when the last handle of in-process mode closes).
#pragma once

#include <messagebus/message_bus.h>

namespace msgbus {

inline constexpr char16_t kParticipantsKey[] = u"SOFTWARE\\HALVEX\\TESSEL\\MessageBus\\Participants";

// "BusParticipantStart": 0 when the participant runs; otherwise it is unloaded again.
using ParticipantStartFn = DWORD (*)(const FunctionTable* table, BusHandle handle);
// "BusParticipantStop": the participant stops using its handle.
using ParticipantStopFn = void (*)();

}  // namespace msgbus
