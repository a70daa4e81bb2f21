/*
 * Decides whether a delivered message is taken by reading the bus stamp in its header. A refusal
 * is logged at most once for each sending process, through one process-wide set that every caller
 * shares.
 */
#include "messagebus/client/message_sender.h"

#include "shared/logging/logging.h"

#include <mutex>
#include <set>

namespace Tavin {
namespace {

// Processes noted; forgotten all at once past this many, so that a crowd of senders
// cannot grow the set without end.
constexpr std::size_t kMostNotedSenders = 1024;

void NoteRefusal(const Message& message, const char16_t* unit, const char16_t* function, const char16_t* whose) {
  static std::mutex lock;
  // Keyed by process id alone: a process refused once is not logged again under another unit or
  // function until the set is cleared.
  static std::set<DWORD> noted;
  const BusStamp stamp = message.header()->busStamp();
  {
    std::lock_guard guard(lock);
    if (noted.size() >= kMostNotedSenders) noted.clear();
    if (!noted.insert(stamp.processId).second) return;
  }
  // The log call runs after the lock is released.
  ETW_LOG(4, unit, function,
          u"Refused message '%s' of process %u (user %u, sender kind %u, program %u): only %s are taken; further "
          u"ones of that process are refused unnoted.",
          message.name().c_str(), stamp.processId, stamp.userId, stamp.kind, stamp.program, whose);
}

}  // namespace

bool IsFromParticipant(const Message& message, WORD participant) {
  const BusStamp stamp = message.header()->busStamp();
  // Taken are a stamp of kind 2 with the wanted program, or one of kind 1 naming this process's
  // id; any other kind, 0 included, is refused.
  const bool thisProcess = stamp.kind == BusStamp::kProcess && stamp.processId == GetCurrentProcessId();
  return (stamp.kind == BusStamp::kHost && stamp.program == participant) || thisProcess;
}

bool TakenFrom(const Message& message, WORD participant, const char16_t* unit, const char16_t* function,
               const char16_t* whose) {
  if (IsFromParticipant(message, participant)) return true;
  NoteRefusal(message, unit, function, whose);
  return false;
}

}  // namespace Tavin
