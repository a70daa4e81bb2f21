/*
 * Tracks raised events and their replies under one mutex. `Open` assigns fresh ids to asks that
 * lack one and marks every event with an id as open. `Answer` records each reply in order and
 * closes the event. A reply to an id that is not open is still recorded, flagged, and noted as a
 * violation, with the note telling a second reply from a reply to an unknown id.
 */
#include "event_book.h"

namespace hvxfwctl {

std::vector<ULONGLONG> EventBook::Open(std::vector<EventSpec>& events) {
  std::lock_guard guard(lock_);
  std::vector<ULONGLONG> ids;
  ids.reserve(events.size());
  for (EventSpec& event : events) {
    // Only asks get a fresh id. Any other event with id 0 keeps 0, is not opened, and reports 0 in
    // the returned list.
    if (event.eventId == 0 && event.action == FW_ACTION_ASK_POINT_PRODUCT) {
      // Skips ids in use: if a test opened id 1 explicitly, the next fresh id is 2.
      do {
        ++lastId_;
      } while (open_.contains(lastId_) || answered_.contains(lastId_));
      event.eventId = lastId_;
    }
    if (event.eventId != 0) {
      open_.insert(event.eventId);
      // Reopening an answered id forgets the earlier answer, so its next reply counts as a first
      // reply.
      answered_.erase(event.eventId);
    }
    ids.push_back(event.eventId);
  }
  return ids;
}

FWSTATUS EventBook::Answer(ULONGLONG eventId, DWORD action, DWORD reserved1, DWORD reserved2) {
  std::lock_guard guard(lock_);
  const bool open = open_.erase(eventId) > 0;
  // Every reply is recorded, refused ones too, with the last field set when the id was not open.
  replies_.push_back({eventId, action, reserved1, reserved2, !open});
  if (open) {
    answered_.insert(eventId);
    return FWSTATUS_SUCCESS;
  }
  // An id still in `answered_` was replied to before; any other id was never opened.
  violations_.push_back((answered_.contains(eventId) ? "second reply to event " : "reply to unknown event ") +
                        std::to_string(eventId));
  return FWSTATUS_INVALID_PARAMETER;
}

void EventBook::Note(std::string violation) {
  std::lock_guard guard(lock_);
  violations_.push_back(std::move(violation));
}

std::vector<Reply> EventBook::Replies() {
  std::lock_guard guard(lock_);
  return replies_;
}

std::vector<ULONGLONG> EventBook::OpenIds() {
  std::lock_guard guard(lock_);
  return {open_.begin(), open_.end()};
}

std::vector<std::string> EventBook::Violations() {
  std::lock_guard guard(lock_);
  return violations_;
}

void EventBook::Clear() {
  std::lock_guard guard(lock_);
  // Ids restart at 1 after a clear.
  lastId_ = 0;
  open_.clear();
  answered_.clear();
  replies_.clear();
  violations_.clear();
}

}  // namespace hvxfwctl
