/*
 * Writes one system-log line for a message a link could not queue for a handle, giving the
 * handle's number, the kind, the message name, the reason, the queues' backlog and what became of
 * the message.
 */
#include "drop_note.h"

#include <win32/system/system_log.h>
#include <win32/text/utf.h>

#include <string>

namespace msgbus {

void NoteDropped(std::uint64_t handle, std::string_view kind, const BusMessage& message, Downstream& downstream,
                 Downstream::Taken why, std::string_view then) {
  // Only kOverflow has its own wording; every other answer is reported as the deadline passing.
  const char* const when = why == Downstream::Taken::kOverflow
                               ? "within twice their bound while a callback of the handle is in a bus call"
                               : "by the deadline";
  plat::LogSystemEvent("MessageBus", "handle " + std::to_string(handle) + ": no room for a " + std::string(kind) +
                                         " of \"" + plat::Utf16ToUtf8(message.name) + "\" in its callback queues " +
                                         when + " (queued: " + downstream.Backlog() + "); " + std::string(then));
}

}  // namespace msgbus
