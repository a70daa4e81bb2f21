// The process's task threads: how many are alive, and the tasks waiting for one.
#pragma once

#include "uishim/tasks/shim_task.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace uishim {

class ShimTaskSlots {
 public:
  static ShimTaskSlots& Get();

  // A thread may start for the task (its slot taken; `task` kept), or the task waits
  // (`task` taken).
  bool TakeSlotOrWait(std::unique_ptr<ShimTask>& task);
  // A thread that could not start gives its slot back.
  void GiveBack();
  // The next waiting task for a thread that has finished one; null when none waits (the
  // thread's slot is then given back).
  std::unique_ptr<ShimTask> NextOrLeave();
  std::size_t Alive();

 private:
  std::mutex lock_;
  std::size_t alive_ = 0;
  std::deque<std::unique_ptr<ShimTask>> waiting_;
};

}  // namespace uishim
