#include "remoting/timed_checks.h"

#include <win32/base/no_destructor.h>
#include <win32/kernel/handle.h>
#include <win32/kernel/sync.h>
#include <win32/kernel/waitable.h>
#include <win32/threads/thread.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace plat::com::remoting {
namespace {

struct Entry {
  TimedChecks::Check check;
  std::uint64_t due = 0;
};

// The checks and their thread, which sleeps (a wait of the platform clock, so that a
// clock sped up or moved by hand counts) until the next one is due or a check is added.
class Checks {
 public:
  std::uint64_t Add(TimedChecks::Check check, std::uint64_t first) {
    std::lock_guard guard(lock_);
    // A forked child has the parent's checks but not its thread: it starts its own.
    if (!started_ || owner_ != ::getpid()) {
      entries_.clear();
      owner_ = ::getpid();
      if (wake_ == nullptr) wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      started_ = wake_ != nullptr && StartHostThread([this] { Run(); });
      if (!started_) return 0;
    }
    const std::uint64_t token = next_++;
    entries_.emplace(token, Entry{std::move(check), first});
    SetEvent(wake_);
    return token;
  }

  void Remove(std::uint64_t token) {
    std::lock_guard guard(lock_);  // a check runs under the lock: it has ended
    entries_.erase(token);
  }

 private:
  void Run() {
    for (;;) {
      DWORD wait = INFINITE;
      {
        std::lock_guard guard(lock_);
        const std::uint64_t now = NowNanos();
        for (auto it = entries_.begin(); it != entries_.end();) {
          Entry& entry = it->second;
          if (entry.due <= now) {
            const auto next = entry.check(now);
            if (!next) {
              it = entries_.erase(it);
              continue;
            }
            entry.due = *next;
          }
          const std::uint64_t ahead = entry.due > now ? entry.due - now : 0;
          wait = std::min<DWORD>(wait, static_cast<DWORD>(std::min<std::uint64_t>(ahead / 1'000'000 + 1, INFINITE - 1)));
          ++it;
        }
      }
      WaitForSingleObject(wake_, wait);
    }
  }

  std::mutex lock_;
  bool started_ = false;
  pid_t owner_ = 0;         // the process that started the thread
  HANDLE wake_ = nullptr;  // never closed: the thread waits on it for the process's life
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Entry> entries_;
};

Checks& TheChecks() {
  static NoDestructor<Checks> checks;
  return checks.get();
}

}  // namespace

std::uint64_t TimedChecks::Add(Check check, std::uint64_t first) { return TheChecks().Add(std::move(check), first); }

void TimedChecks::Remove(std::uint64_t token) { TheChecks().Remove(token); }

}  // namespace plat::com::remoting
