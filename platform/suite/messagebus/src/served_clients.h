// The clients the broker serves, as it looks around: one whose queue stays full for its
// outbox's patience, and one that holds nothing in the router and says nothing for the
// idle limit, are shut off (their handles connect anew), so that neither holds a place or
// memory that others need.
#pragma once

#include "outbox.h"
#include "router.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace msgbus {

class ServedClients {
 public:
  struct Client {
    std::shared_ptr<FramedConnection> connection;
    std::shared_ptr<Outbox> outbox;
    std::uint64_t handle = 0;
    std::atomic<std::uint64_t> heard{0};  // platform milliseconds of its last frame
  };

  std::shared_ptr<Client> Add(std::shared_ptr<FramedConnection> connection, std::shared_ptr<Outbox> outbox,
                              std::uint64_t handle);
  void Remove(const std::shared_ptr<Client>& client);
  // Shuts off the clients due at platform time `now` (milliseconds).
  void Sweep(const Router& router, std::uint64_t now);

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<Client>> clients_;
};

}  // namespace msgbus
