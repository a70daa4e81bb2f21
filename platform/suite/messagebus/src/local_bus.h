// A bus routed within one process: the broker's, and in-process mode's. It hosts the
// participants that the installer lists, each on a handle of its own.
#pragma once

#include "router.h"
#include "suite_programs.h"

#include <messagebus/participant.h>

#include <memory>
#include <vector>

namespace msgbus {

class LocalBus {
 public:
  LocalBus();
  // Stops the participants and closes their handles.
  ~LocalBus();
  LocalBus(const LocalBus&) = delete;
  LocalBus& operator=(const LocalBus&) = delete;

  Router& router() { return router_; }
  const SuitePrograms& programs() const { return programs_; }
  // This process's handles as the bus stamps them (the suite's program it runs, if any).
  const Sender& OwnSender() const { return own_; }

  // Loads and starts the listed participants (once). A participant that cannot be loaded
  // or does not start is noted in the machine's log and left out.
  void StartParticipants();

 private:
  struct Participant;

  Router router_;
  SuitePrograms programs_;
  Sender own_;
  std::vector<std::unique_ptr<Participant>> participants_;
};

// The bus of this process that handles attach to instead of a broker: the broker's own
// (set while it runs), else in-process mode's (PTX_MESSAGEBUS=in-process), which lives
// while a handle holds it: the handle keeps what this returns. Null: go to the broker.
void SetProcessBus(LocalBus* bus);
struct ProcessBusRef {
  LocalBus* bus = nullptr;
  std::shared_ptr<void> keep;
};
ProcessBusRef AcquireProcessBus();

}  // namespace msgbus
