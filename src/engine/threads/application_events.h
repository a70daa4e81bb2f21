// CPtxApplicationEvents: the "Application Events" thread's queue of programs that wait for
// the engine's decision. Each queued event holds a reference of the queue's.
#pragma once

#include "engine/threads/worker_shell.h"
#include "firecore/fire_core.h"

#include <windows.h>

#include <deque>

class CPtxApplicationEvents : public CPtxQueueThread {
 public:
  CPtxApplicationEvents() : CPtxQueueThread(u"Application Events") {}

  // Queues the event with a reference of its own and wakes the thread; false (nothing
  // queued) while the thread is not running.
  BOOL AddEvent(CHvxAppEvent* appEvent);
  // The events queued so far, in order.
  std::deque<CHvxAppEventPtr> QueuedEvents();

 private:
  std::deque<CHvxAppEventPtr> m_queue;  // guarded by the data lock
};
