#include "dispatcher.h"

#include <algorithm>
#include <chrono>

namespace hvxfwctl {
bool Dispatcher::OnCallbackThread() {
  // A thread that asks is running, so it is still in the list (the list is emptied only
  // once every thread has ended).
  std::lock_guard guard(lock_);
  const std::thread::id self = std::this_thread::get_id();
  return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& thread) { return thread.get_id() == self; });
}

void Dispatcher::Start(std::vector<std::function<void()>> work) {
  std::unique_lock held(lock_);
  JoinEnded(held);
  for (auto& piece : work) {
    ++running_;
    threads_.emplace_back([this, piece = std::move(piece)] {
      piece();
      std::lock_guard guard(lock_);
      --running_;
      ended_.notify_all();
    });
  }
}

bool Dispatcher::Wait(DWORD timeoutMs) {
  std::unique_lock held(lock_);
  if (!ended_.wait_for(held, std::chrono::milliseconds(timeoutMs), [this] { return running_ == 0; })) return false;
  JoinEnded(held);
  return true;
}

void Dispatcher::WaitAll() {
  std::unique_lock held(lock_);
  ended_.wait(held, [this] { return running_ == 0; });
  JoinEnded(held);
}

void Dispatcher::JoinEnded(std::unique_lock<std::mutex>& held) {
  if (running_ != 0) return;
  // Every thread has passed its last use of the lock; joining waits only for its exit.
  std::vector<std::thread> ended;
  ended.swap(threads_);
  held.unlock();
  for (std::thread& thread : ended) thread.join();
  held.lock();
}

}  // namespace hvxfwctl
