/*
 * Counts the alive task threads and queues the tasks beyond kMaxTaskThreads, all under one mutex.
 * A finished thread takes the next waiting task and keeps its slot. So alive_ drops only when a
 * thread leaves with nothing waiting, or when it could not start.
 */
#include "uishim/tasks/task_slots.h"

#include <win32/base/no_destructor.h>

namespace uishim {

ShimTaskSlots& ShimTaskSlots::Get() {
  // Never destroyed: a task thread may still leave while the process exits.
  static plat::NoDestructor<ShimTaskSlots> slots;
  return *slots;
}

bool ShimTaskSlots::TakeSlotOrWait(std::unique_ptr<ShimTask>& task) {
  std::lock_guard guard(lock_);
  if (alive_ < CShimUnifiedThread::kMaxTaskThreads) {
    ++alive_;
    return true;
  }
  // When all slots are taken, the task moves into the queue and the caller's pointer becomes null.
  waiting_.push_back(std::move(task));
  return false;
}

void ShimTaskSlots::GiveBack() {
  std::lock_guard guard(lock_);
  --alive_;
}

std::unique_ptr<ShimTask> ShimTaskSlots::NextOrLeave() {
  std::lock_guard guard(lock_);
  if (waiting_.empty()) {
    --alive_;
    return nullptr;
  }
  // Tasks leave the queue in the order they arrived.
  auto next = std::move(waiting_.front());
  waiting_.pop_front();
  return next;
}

std::size_t ShimTaskSlots::Alive() {
  std::lock_guard guard(lock_);
  return alive_;
}

}  // namespace uishim
