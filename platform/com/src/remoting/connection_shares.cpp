// What the exporter's connections may hold, shared out: each peer process's connections
// hold no more than its share of bytes (a frame past it waits unread for room), and when
// the connections together hold all they may, the one that holds the most is dropped to
// make room, never the one that asks. A connection that holds nothing goes after the
// idle limit.
#include "remoting/exporter_state.h"
#include "remoting/limits.h"
#include "remoting/served_connection.h"

#include <win32/kernel/waitable.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace plat::com::remoting {

Exporter::State::State() {
  budget.OnGiven([this] {
    {
      std::lock_guard guard(sharesLock);
      ++given;
    }
    roomGiven.notify_all();
  });
}

std::shared_ptr<ByteBudget> Exporter::State::ShareOf(pid_t peer) {
  std::lock_guard guard(sharesLock);
  std::erase_if(shares, [](const auto& share) { return share.second.expired(); });
  auto& entry = shares[peer];
  if (auto share = entry.lock()) return share;
  auto share = std::make_shared<ByteBudget>(CurrentLimits().peerBytes, &budget);
  entry = share;
  return share;
}

bool Exporter::State::MakeRoom(const ServedConnection& connection, const ByteBudget& refusing) {
  std::uint64_t seen = 0;
  // Held without the lock: the last owner of a connection that ended may be here, and its
  // going gives bytes back, which takes the lock.
  std::vector<std::shared_ptr<ServedConnection>> all;
  {
    std::lock_guard guard(sharesLock);
    seen = given;
    std::erase_if(served, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : served)
      if (auto other = weak.lock()) all.push_back(std::move(other));
  }
  if (&refusing == &budget) {
    const auto most = std::max_element(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a->link.Budget().Held() < b->link.Budget().Held();
    });
    if (most == all.end() || most->get() == &connection) return false;
    (*most)->link.Drop("it held the most bytes (" + std::to_string((*most)->link.Budget().Held()) +
                       ") when the connections of this process held all they may");
  }
  all.clear();
  // Its bytes come back as its connection ends; a process's own as its other connections'
  // frames are taken.
  std::unique_lock guard(sharesLock);
  return roomGiven.wait_for(guard, std::chrono::milliseconds(CurrentLimits().framePatience),
                            [&] { return given != seen; });
}

std::optional<std::uint64_t> Exporter::State::IdleDeadline(ServedConnection& connection) {
  {
    std::lock_guard guard(connection.lock);
    if (connection.running != 0 || connection.readers != 0 || connection.apartmentCalls != 0) return std::nullopt;
  }
  if (objects.Holds(connection.hold)) return std::nullopt;
  return PeerDeadlineAfter(CurrentLimits().idleLimit);
}

}  // namespace plat::com::remoting
