#include "pipes/pipe_service.h"

#include <win32/base/no_destructor.h>
#include <win32/threads/thread.h>

#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace plat::detail {
namespace {

constexpr int kEventsAtOnce = 64;

struct PipeServices {
  std::mutex lock;
  std::shared_ptr<PipeService> current;
  // The services of the processes this one was forked from: their threads never ran
  // here and their lock may look held, so they are kept, never destroyed.
  std::vector<std::shared_ptr<PipeService>> forsaken;
};

PipeServices& AllPipeServices() {
  static NoDestructor<PipeServices> services;
  return services.get();
}

// The service of this process, for the fork handlers (which may take no other lock).
std::atomic<PipeService*> ownedService{nullptr};
// The service whose lock the forking thread holds.
PipeService* heldAcrossFork = nullptr;

}  // namespace

std::shared_ptr<PipeService> PipeService::Current() {
  PipeServices& services = AllPipeServices();
  std::lock_guard guard(services.lock);
  if (services.current && services.current->OwnedHere()) return services.current;
  if (services.current) services.forsaken.push_back(std::move(services.current));
  std::shared_ptr<PipeService> service(new PipeService);
  if (!service->Start()) return nullptr;
  services.current = service;
  ownedService.store(service.get());
  return service;
}

bool PipeService::OwnedHere() const { return owner_ == ::getpid(); }

bool PipeService::Start() {
  owner_ = ::getpid();
  epoll_ = ForkClosedFd::Open([] { return ::epoll_create1(EPOLL_CLOEXEC); });
  if (!epoll_.Valid()) return false;
  // Registered after the descriptors' own fork handler, so that it runs first before a
  // fork: the forking thread takes the service's lock, and a child never starts with a
  // completion half done (an event's state locked by the I/O thread).
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(&BeforeFork, &AfterForkInParent, nullptr); });
  return StartHostThread([this] { Run(); });
}

void PipeService::BeforeFork() {
  heldAcrossFork = ownedService.load();
  if (heldAcrossFork != nullptr && !heldAcrossFork->OwnedHere()) heldAcrossFork = nullptr;
  if (heldAcrossFork != nullptr) heldAcrossFork->lock_.lock();
}

void PipeService::AfterForkInParent() {
  if (heldAcrossFork != nullptr) heldAcrossFork->lock_.unlock();
  heldAcrossFork = nullptr;
}

std::optional<std::uint64_t> PipeService::WatchLocked(int fd, std::uint32_t events, Watched& watched) {
  const std::uint64_t key = nextKey_++;
  epoll_event event{};
  event.events = events | EPOLLET;
  event.data.u64 = key;
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &event) != 0) return std::nullopt;
  watched_.emplace(key, &watched);
  return key;
}

std::uint64_t PipeService::EnterLocked(Watched& watched) {
  const std::uint64_t key = nextKey_++;
  watched_.emplace(key, &watched);
  return key;
}

bool PipeService::ArmLocked(std::uint64_t key, int fd, std::uint32_t events, bool first) {
  epoll_event event{};
  event.events = events | EPOLLONESHOT;
  event.data.u64 = key;
  return ::epoll_ctl(epoll_.Get(), first ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) == 0;
}

void PipeService::ForgetLocked(std::uint64_t key, int fd) {
  if (watched_.erase(key) != 0 && fd >= 0) static_cast<void>(::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr));
}

void PipeService::Run() {
  epoll_event events[kEventsAtOnce];
  for (;;) {
    const int count = ::epoll_wait(epoll_.Get(), events, kEventsAtOnce, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard guard(lock_);
    // Keys are never used twice: an event of something forgotten meanwhile finds nothing.
    for (int i = 0; i < count; ++i) {
      const auto found = watched_.find(events[i].data.u64);
      if (found != watched_.end()) found->second->ReadyLocked(events[i].events);
    }
  }
}

}  // namespace plat::detail
