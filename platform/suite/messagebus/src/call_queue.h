// The queue of one of a handle's callback threads: other threads add items, the thread
// takes them all at once. It holds a bounded number of items and bytes: a thread that
// adds to a full queue waits for room, in real time, up to its deadline (it guards against
// callbacks that stop taking, not against anything the bus times). Take's waits run on
// the platform clock, so a deadline falls due when a test's clock passes it.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace msgbus {

template <class Item>
class CallQueue {
 public:
  enum class Pushed { kQueued, kFull, kStopped };

  // Full at `mostItems` items or `mostBytes` bytes; an item of any size goes into an
  // empty queue.
  CallQueue(std::size_t mostItems, std::size_t mostBytes)
      : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), mostItems_(mostItems), mostBytes_(mostBytes) {}

  // Queues at once, full or not: for what the queue's owner adds itself (bounded by what
  // it has in hand) and for its own callback threads, which cannot wait for themselves.
  // False once the queue has stopped.
  bool Push(Item item, std::size_t bytes = 0) {
    std::unique_lock lock(lock_);
    if (stopped_) return false;
    Add(lock, std::move(item), bytes);
    return true;
  }

  // Queues once there is room; kFull when there was none by `deadline`.
  Pushed PushWithin(Item item, std::size_t bytes, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(lock_);
    const auto room = [&] { return stopped_ || items_.empty() || (items_.size() < mostItems_ && bytes_ + bytes <= mostBytes_); };
    if (!room_.wait_until(lock, deadline, room)) return Pushed::kFull;
    if (stopped_) return Pushed::kStopped;
    Add(lock, std::move(item), bytes);
    return Pushed::kQueued;
  }

  // Makes Take look at its deadline again.
  void Wake() { SetEvent(wake_.get()); }

  void Stop() {
    {
      std::lock_guard guard(lock_);
      stopped_ = true;
    }
    room_.notify_all();
    SetEvent(wake_.get());
  }

  // The items there; else waits for some until `deadline` (platform milliseconds,
  // GetTickCount64) passes or Wake is called, and then gives what is there (maybe
  // nothing). Nothing once the queue has stopped.
  std::optional<std::vector<Item>> Take(std::optional<std::uint64_t> deadline) {
    for (bool waited = false;; waited = true) {
      {
        std::lock_guard guard(lock_);
        if (stopped_) return std::nullopt;
        if (!items_.empty() || waited) {
          bytes_ = 0;
          room_.notify_all();
          return std::exchange(items_, {});
        }
      }
      DWORD wait = INFINITE;
      if (deadline) {
        const ULONGLONG now = GetTickCount64();
        if (now >= *deadline) return std::vector<Item>{};
        wait = static_cast<DWORD>(std::min<std::uint64_t>(*deadline - now, INFINITE - 1));
      }
      WaitForSingleObject(wake_.get(), wait);
    }
  }

 private:
  void Add(std::unique_lock<std::mutex>& lock, Item item, std::size_t bytes) {
    const bool wasEmpty = items_.empty();
    items_.push_back(std::move(item));
    bytes_ += bytes;
    lock.unlock();
    if (wasEmpty) SetEvent(wake_.get());
  }

  struct HandleClose {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
  };

  std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleClose> wake_;
  const std::size_t mostItems_;
  const std::size_t mostBytes_;
  std::mutex lock_;
  std::condition_variable room_;
  std::vector<Item> items_;
  std::size_t bytes_ = 0;
  bool stopped_ = false;
};

}  // namespace msgbus
