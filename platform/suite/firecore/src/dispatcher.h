// The stand-in's own threads, on which it calls the point product back.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hvxfwctl {

class Dispatcher {
 public:
  // Runs each piece of work on a thread of its own, all at once, and returns at once.
  void Start(std::vector<std::function<void()>> work);
  // Waits until all work started so far has ended; false after `timeoutMs`.
  bool Wait(DWORD timeoutMs);
  // Waits, without a limit, for all work started so far.
  void WaitAll();
  // Whether the calling thread is one of the dispatcher's.
  bool OnCallbackThread();

 private:
  // Joins the threads whose work has ended; under the lock.
  void JoinEnded(std::unique_lock<std::mutex>& held);

  std::mutex lock_;
  std::condition_variable ended_;
  unsigned running_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace hvxfwctl
