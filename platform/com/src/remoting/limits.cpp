#include "remoting/limits.h"

#include "remoting/envelope.h"

#include <win32/base/no_destructor.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace plat::com::remoting {
namespace {

// Every set of limits ever set stays: a reader may still look at one set before.
struct LimitsStore {
  std::mutex lock;
  std::deque<Limits> sets{Limits{}};
  std::atomic<const Limits*> current{&sets.front()};
};
LimitsStore& Store() {
  static NoDestructor<LimitsStore> store;
  return store.get();
}

}  // namespace

const Limits& CurrentLimits() { return *Store().current.load(std::memory_order_acquire); }

void SetLimits(const Limits& limits) {
  auto& store = Store();
  std::lock_guard guard(store.lock);
  store.current.store(&store.sets.emplace_back(limits), std::memory_order_release);
}

std::size_t MaxFrameBytes() {
  const std::size_t set = CurrentLimits().maxFrameBytes;
  return set == 0 || set > kMaxFrameBytes ? kMaxFrameBytes : set;
}

}  // namespace plat::com::remoting
