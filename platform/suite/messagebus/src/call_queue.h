// The queue of one of a handle's callback threads: other threads add items, the thread
// takes them all at once. Its waits run on the platform clock, so a deadline falls due
// when a test's clock passes it.
#pragma once

#include <windows.h>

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
  CallQueue() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

  // False once the queue has stopped.
  bool Push(Item item) {
    bool wasEmpty = false;
    {
      std::lock_guard guard(lock_);
      if (stopped_) return false;
      wasEmpty = items_.empty();
      items_.push_back(std::move(item));
    }
    if (wasEmpty) SetEvent(wake_.get());
    return true;
  }

  // Makes Take look at its deadline again.
  void Wake() { SetEvent(wake_.get()); }

  void Stop() {
    {
      std::lock_guard guard(lock_);
      stopped_ = true;
    }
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
        if (!items_.empty() || waited) return std::exchange(items_, {});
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
  struct HandleClose {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
  };

  std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleClose> wake_;
  std::mutex lock_;
  std::vector<Item> items_;
  bool stopped_ = false;
};

}  // namespace msgbus
