// The wait of whoever starts a thread until the thread runs. A thread still starting may
// hold locks of the process (the address sanitizer's allocator takes one for the thread's
// first allocations), and a fork that follows at once would hand them to the child held,
// where nobody releases them and every thread it starts waits for ever: a starter that
// may fork next waits for its thread's word first. Header-only, so that the test programs'
// main uses it too.
#pragma once

#include <chrono>
#include <future>

namespace plat {

class ThreadStartWait {
 public:
  // Real time the starter waits at most; past it, it goes on (the thread still runs once
  // the system gets to it).
  static constexpr std::chrono::seconds kPatience{10};

  ThreadStartWait() : running_(signal_.get_future()) {}

  // The word the new thread sends (set_value) first thing; taken once, before the start.
  std::promise<void> TakeSignal() { return std::move(signal_); }
  // Returns once the thread has said it runs, or after kPatience.
  void Await() const { static_cast<void>(running_.wait_for(kPatience)); }

 private:
  std::promise<void> signal_;
  std::future<void> running_;
};

}  // namespace plat
