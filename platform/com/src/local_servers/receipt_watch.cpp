#include "local_servers/receipt_watch.h"

#include "local_servers/class_channel.h"

#include <win32/base/no_destructor.h>
#include <win32/kernel/waitable.h>
#include <win32/threads/thread.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>

namespace plat::com {
namespace {

// Clients watched at once: of one process, and in all.
constexpr std::size_t kWatchedPerPeer = 8;
constexpr std::size_t kWatched = 128;
// Real milliseconds between looks at the deadlines, which run on the platform clock.
constexpr int kLookPause = 50;

struct Watched {
  LocalConnection client;
  std::vector<std::uint8_t> reference;
  std::uint64_t deadline = 0;
  std::uint64_t serial = 0;
};

class ReceiptWatch {
 public:
  static ReceiptWatch& Instance() {
    // Never destroyed: its thread may run until the process ends. A forked child's copy
    // has no thread: the child gets a watch of its own.
    static NoDestructor<std::mutex> lock;
    static NoDestructor<std::vector<std::unique_ptr<ReceiptWatch>>> watches;
    std::lock_guard guard(lock.get());
    if (watches->empty() || watches->back()->owner_ != ::getpid()) watches->push_back(std::make_unique<ReceiptWatch>());
    return *watches->back();
  }

  ReceiptWatch() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), owner_(::getpid()) {}
  ReceiptWatch(const ReceiptWatch&) = delete;
  ReceiptWatch& operator=(const ReceiptWatch&) = delete;

  void Add(Watched watched) {
    std::vector<std::uint8_t> givenUp;
    {
      std::lock_guard guard(lock_);
      const pid_t peer = watched.client.Peer().pid;
      const auto same = [peer](const Watched& w) { return w.client.Peer().pid == peer; };
      if (static_cast<std::size_t>(std::count_if(watched_.begin(), watched_.end(), same)) >= kWatchedPerPeer) {
        const auto oldest = std::find_if(watched_.begin(), watched_.end(), same);
        givenUp = std::move(oldest->reference);
        watched_.erase(oldest);
      } else if (watched_.size() >= kWatched) {
        givenUp = std::move(watched_.front().reference);
        watched_.pop_front();
      }
      watched.serial = ++serial_;
      watched_.push_back(std::move(watched));
      if (!running_) running_ = StartHostThread([this] { Run(); });
    }
    const std::uint64_t one = 1;
    static_cast<void>(::write(wake_, &one, sizeof one));
    if (!givenUp.empty()) ReleaseMarshalled(givenUp);
  }

 private:
  // Until nothing is watched any more. `looked` holds the serial of the client each
  // descriptor after the first (the wake) belongs to.
  void Run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> looked;
    for (;;) {
      std::vector<std::vector<std::uint8_t>> givenUp;
      {
        std::lock_guard guard(lock_);
        // Those that sent their receipt (one byte) or closed, and those whose time is up, go.
        const std::uint64_t now = NowNanos();
        std::erase_if(watched_, [&](Watched& w) {
          const auto at = std::find(looked.begin(), looked.end(), w.serial);
          const bool ready = at != looked.end() && fds[1 + static_cast<std::size_t>(at - looked.begin())].revents != 0;
          if (!ready && w.deadline > now) return false;
          std::array<std::uint8_t, 2> receipt{};
          if ((ready ? w.client.Receive(receipt, DeadlineAfter(0)) : std::nullopt) != std::size_t{1})
            givenUp.push_back(std::move(w.reference));
          return true;
        });
        fds.assign(1, pollfd{wake_, POLLIN, 0});
        looked.clear();
        for (const Watched& w : watched_) {
          fds.push_back({w.client.Descriptor(), POLLIN, 0});
          looked.push_back(w.serial);
        }
        if (watched_.empty()) running_ = false;
      }
      for (const auto& reference : givenUp) ReleaseMarshalled(reference);
      if (looked.empty()) return;
      if (::poll(fds.data(), fds.size(), kLookPause) > 0 && fds[0].revents != 0) {
        std::uint64_t count = 0;
        static_cast<void>(::read(wake_, &count, sizeof count));
      }
    }
  }

  std::mutex lock_;
  std::deque<Watched> watched_;
  std::uint64_t serial_ = 0;
  bool running_ = false;
  const int wake_;
  const pid_t owner_;
};

}  // namespace

void WatchForReceipt(LocalConnection client, std::vector<std::uint8_t> reference, std::uint64_t deadline) {
  ReceiptWatch::Instance().Add({std::move(client), std::move(reference), deadline});
}

}  // namespace plat::com
