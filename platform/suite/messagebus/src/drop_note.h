// The machine's log line of a message that a link dropped for a handle: there was no room
// in the handle's callback queues by the message's deadline, or (while one of its
// callbacks was in a bus call) none within twice their bound.
#pragma once

#include "upstream.h"

#include <cstdint>
#include <string_view>

namespace msgbus {

// `handle` is the bus's number of the handle, `kind` what the message was for it ("delivery",
// "reply"), `why` what the handle answered, `then` what became of it.
void NoteDropped(std::uint64_t handle, std::string_view kind, const BusMessage& message, Downstream& downstream,
                 Downstream::Taken why, std::string_view then);

}  // namespace msgbus
