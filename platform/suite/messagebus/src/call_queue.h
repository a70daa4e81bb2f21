// The queue of one of a handle's callback threads: other threads add items, the thread
// takes them all at once. It holds a bounded number of items and bytes: a thread that
// adds to a full queue waits for room, in real time, up to its deadline (it guards against
// callbacks that stop taking, not against anything the bus times), unless the queue is
// held open: then it takes up to twice its bound at once and refuses what comes beyond
// (it never waits then). Take's waits run on the platform clock, so a deadline falls due when a
// test's clock passes it.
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
  // kOverflow: refused at once, the queue being held open and twice full.
  enum class Pushed { kQueued, kFull, kOverflow, kStopped };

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

  // Queues once there is room (at once while the queue is held open and not twice full);
  // kFull when there was none by `deadline`, kOverflow when held open and twice full.
  Pushed PushWithin(Item item, std::size_t bytes, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(lock_);
    const auto room = [&] { return stopped_ || heldOpen_ > 0 || Fits(bytes, 1); };
    if (!room_.wait_until(lock, deadline, room)) return Pushed::kFull;
    if (stopped_) return Pushed::kStopped;
    if (!Fits(bytes, 2)) return Pushed::kOverflow;  // held open (else it fits once)
    Add(lock, std::move(item), bytes);
    return Pushed::kQueued;
  }

  // While held open (by any number of holders at once), PushWithin queues at once up to
  // twice the bound: the taker is in a call that may itself wait for a thread that pushes.
  // A push waiting for room goes on at once.
  void HoldOpen() {
    {
      std::lock_guard guard(lock_);
      ++heldOpen_;
    }
    room_.notify_all();
  }
  void EndHoldOpen() {
    std::lock_guard guard(lock_);
    --heldOpen_;
  }

  // What is queued.
  struct Load {
    std::size_t items = 0;
    std::size_t bytes = 0;
  };
  Load Queued() {
    std::lock_guard guard(lock_);
    return {items_.size(), bytes_};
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
  // Whether an item of `bytes` fits `times` the bound (any item fits an empty queue).
  bool Fits(std::size_t bytes, std::size_t times) const {
    return items_.empty() || (items_.size() < times * mostItems_ && bytes_ + bytes <= times * mostBytes_);
  }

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
  std::size_t heldOpen_ = 0;
  bool stopped_ = false;
};

}  // namespace msgbus
