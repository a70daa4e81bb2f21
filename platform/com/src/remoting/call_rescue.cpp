#include "remoting/call_rescue.h"

#include <win32/base/no_destructor.h>
#include <win32/threads/thread.h>

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

thread_local CallRescue::Shared* tWatchedRescue = nullptr;

}  // namespace

// A connection's timer; armed while a call runs (the lock guards `armed` and `rescue`).
struct CallRescue::Shared {
  explicit Shared(std::function<void()> action)
      : rescue(std::move(action)), timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

  void SetTimer(long nanos) const {
    itimerspec when{};
    when.it_value.tv_nsec = nanos;
    ::timerfd_settime(timer.Get(), 0, &when, nullptr);
  }
  // With the lock held: the rescue of the call watched, once.
  void FireLocked() {
    if (!armed || !rescue) return;
    armed = false;
    rescue();
  }

  std::mutex lock;
  std::function<void()> rescue;  // emptied when the owner goes
  bool armed = false;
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
        {
          std::lock_guard guard(lock_);
          const auto it = watched_.find(events[i].data.u64);
          if (it != watched_.end()) shared = it->second.lock();
        }
        if (!shared) continue;
        std::uint64_t expirations = 0;
        static_cast<void>(::read(shared->timer.Get(), &expirations, sizeof expirations));
        std::lock_guard guard(shared->lock);
        shared->FireLocked();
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
    shared_->armed = false;
  }
  TheWatcher().Remove(*shared_);
}

CallRescue::Watched::Watched(CallRescue& rescue) : rescue_(rescue), outer_(nullptr) {
  Shared& shared = *rescue_.shared_;
  {
    std::lock_guard guard(shared.lock);
    shared.armed = true;
  }
  shared.SetTimer(kRescueAfterNanos);
  outer_ = tWatchedRescue;
  tWatchedRescue = &shared;
}

CallRescue::Watched::~Watched() {
  Shared& shared = *rescue_.shared_;
  tWatchedRescue = outer_;
  std::lock_guard guard(shared.lock);
  if (!shared.armed) return;  // rescued: the timer is spent or will find nothing to do
  shared.armed = false;
  shared.SetTimer(0);
}

void BeforeWaitingForReply() {
  CallRescue::Shared* const shared = tWatchedRescue;
  if (shared == nullptr) return;
  std::lock_guard guard(shared->lock);
  shared->FireLocked();
}

}  // namespace plat::com::remoting
