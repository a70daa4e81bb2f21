// One connection an exporter serves: its link, what it holds of the exported objects, and
// the calls it has running.
#pragma once

#include "remoting/byte_budget.h"
#include "remoting/call_rescue.h"
#include "remoting/exported_objects.h"
#include "remoting/message_link.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace plat::com::remoting {

struct ServedConnection {
  // `share`: the bytes of all the connections of the peer's process (the link's budget
  // is part of it).
  ServedConnection(LocalConnection connection, std::shared_ptr<ByteBudget> share)
      : share(std::move(share)), link(std::move(connection), *this->share) {}

  const std::shared_ptr<ByteBudget> share;  // outlives the link, whose bytes it holds
  MessageLink link;
  ConnectionHold hold;  // under the table's lock
  std::optional<CallRescue> rescue;
  std::mutex lock;
  std::condition_variable wake;
  bool reading = false;          // a thread reads, or runs the call it read
  std::uint64_t calls = 0;       // calls run by the thread that read them
  std::uint64_t inlineCall = 0;  // the one running now, 0 when none or rescued
  std::size_t running = 0;       // calls run by the threads that read them, running now
  std::size_t readers = 0;       // threads started to read on that have not ended
  std::size_t apartmentCalls = 0;  // queued for a single-threaded apartment, or running there
  bool finished = false;
};

}  // namespace plat::com::remoting
