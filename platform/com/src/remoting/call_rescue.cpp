#include "remoting/call_rescue.h"

#include <win32/base/no_destructor.h>
#include <win32/threads/thread.h>

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>

namespace plat::com::remoting {
namespace {

// How long a call runs before its connection is read on by another thread.
constexpr long kRescueAfterNanos = 2'000'000;

// One host descriptor, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

thread_local CallRescue::Watched* tWatched = nullptr;

std::int64_t MonotonicNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

// A connection's timer; armed while a call runs (the lock guards `armed`, `deadline` and
// `rescue`). Each call watched has a generation of its own: only that call's end, wait or
// expiry acts on the watch, not a call that ran before it or beside it after a rescue.
struct CallRescue::Shared {
  explicit Shared(std::function<void()> action)
      : rescue(std::move(action)), timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

  // With the lock held: expires at `at` (monotonic nanoseconds), or never when 0.
  void SetTimerLocked(std::int64_t at) const {
    itimerspec when{};
    when.it_value.tv_sec = at / 1'000'000'000;
    when.it_value.tv_nsec = at % 1'000'000'000;
    ::timerfd_settime(timer.Get(), TFD_TIMER_ABSTIME, &when, nullptr);
  }
  // With the lock held: the rescue of the call of `generation`, once.
  void FireLocked(std::uint64_t generation) {
    if (armed == 0 || armed != generation || !rescue) return;
    armed = 0;
    rescue();
  }
  // With the lock held: the timer went off; a stale expiry (of a call that ended) waits
  // for the deadline of the call watched now.
  void ExpiredLocked() {
    if (armed == 0) return;
    if (MonotonicNanos() < deadline) {
      SetTimerLocked(deadline);
      return;
    }
    FireLocked(armed);
  }

  std::mutex lock;
  std::function<void()> rescue;  // emptied when the owner goes
  std::uint64_t generations = 0;
  std::uint64_t armed = 0;  // the generation of the call watched now, 0 when none
  std::int64_t deadline = 0;
  const Descriptor timer;
  std::uint64_t id = 0;
};

namespace {

// The thread that waits for every connection's timer.
class Watcher {
 public:
  Watcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

  void Add(const std::shared_ptr<CallRescue::Shared>& shared) {
    std::lock_guard guard(lock_);
    if (!started_) started_ = StartHostThread([this] { Watch(); });
    shared->id = nextId_++;
    watched_.emplace(shared->id, shared);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = shared->id;
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, shared->timer.Get(), &event);
  }
  void Remove(const CallRescue::Shared& shared) {
    std::lock_guard guard(lock_);
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, shared.timer.Get(), nullptr);
    watched_.erase(shared.id);
  }

 private:
  void Watch() {
    epoll_event events[16];
    for (;;) {
      const int ready = ::epoll_wait(epoll_.Get(), events, 16, -1);
      if (ready < 0 && errno != EINTR) return;
      for (int i = 0; i < ready; ++i) {
        std::shared_ptr<CallRescue::Shared> shared;
        const std::uint64_t id = events[i].data.u64;  // the event is packed: no reference into it
        {
          std::lock_guard guard(lock_);
          const auto it = watched_.find(id);
          if (it != watched_.end()) shared = it->second.lock();
        }
        if (!shared) continue;
        std::uint64_t expirations = 0;
        static_cast<void>(::read(shared->timer.Get(), &expirations, sizeof expirations));
        std::lock_guard guard(shared->lock);
        shared->ExpiredLocked();
      }
    }
  }

  const Descriptor epoll_;
  std::mutex lock_;
  bool started_ = false;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::weak_ptr<CallRescue::Shared>> watched_;
};

Watcher& TheWatcher() {
  static NoDestructor<Watcher> watcher;
  return watcher.get();
}

}  // namespace

CallRescue::CallRescue(std::function<void()> rescue) : shared_(std::make_shared<Shared>(std::move(rescue))) {
  TheWatcher().Add(shared_);
}

CallRescue::~CallRescue() {
  {
    std::lock_guard guard(shared_->lock);
    shared_->rescue = nullptr;
    shared_->armed = 0;
  }
  TheWatcher().Remove(*shared_);
}

CallRescue::Watched::Watched(CallRescue& rescue) : shared_(*rescue.shared_), outer_(tWatched) {
  {
    std::lock_guard guard(shared_.lock);
    generation_ = ++shared_.generations;
    shared_.armed = generation_;
    shared_.deadline = MonotonicNanos() + kRescueAfterNanos;
    shared_.SetTimerLocked(shared_.deadline);
  }
  tWatched = this;
}

CallRescue::Watched::~Watched() {
  tWatched = outer_;
  std::lock_guard guard(shared_.lock);
  if (shared_.armed != generation_) return;  // rescued, or another call's watch
  shared_.armed = 0;
  shared_.SetTimerLocked(0);
}

void CallRescue::Watched::BeforeWaiting() {
  std::lock_guard guard(shared_.lock);
  shared_.FireLocked(generation_);
}

void BeforeWaitingForReply() {
  if (tWatched != nullptr) tWatched->BeforeWaiting();
}

}  // namespace plat::com::remoting
