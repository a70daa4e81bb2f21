// Which raised events still wait for their reply, every reply that came, in order, and the
// point product's breaches of the core's contract.
#pragma once

#include <hvxfire/stand_in_control.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace hvxfwctl {

class EventBook {
 public:
  // Gives every ask without an id a fresh one and opens every event that has an id.
  // Returns the ids, in the order of the events.
  std::vector<ULONGLONG> Open(std::vector<EventSpec>& events);
  // Records a reply: FWSTATUS_INVALID_PARAMETER, and a violation, for an id that is not
  // open (never raised, or answered already).
  FWSTATUS Answer(ULONGLONG eventId, DWORD action, DWORD reserved1, DWORD reserved2);

  // Records a fault of the point product that is not a reply.
  void Note(std::string violation);

  std::vector<Reply> Replies();
  std::vector<ULONGLONG> OpenIds();
  std::vector<std::string> Violations();
  void Clear();

 private:
  std::mutex lock_;
  ULONGLONG lastId_ = 0;
  std::set<ULONGLONG> open_;
  std::set<ULONGLONG> answered_;
  std::vector<Reply> replies_;
  std::vector<std::string> violations_;
};

}  // namespace hvxfwctl
