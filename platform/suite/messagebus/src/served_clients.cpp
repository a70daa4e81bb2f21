/*
 * Keeps the broker's served clients in a list under a lock. Sweep shuts off any client whose
 * outbox reports a stall, logging why, and any client that has been silent for the idle limit
 * while holding nothing in the router. Sweep works on a copy of the list, so the outbox, router
 * and connection calls run without this lock.
 */
#include "served_clients.h"

#include "bus_limits.h"

#include <win32/system/system_log.h>
#include <windows.h>

#include <algorithm>
#include <string>

namespace msgbus {

std::shared_ptr<ServedClients::Client> ServedClients::Add(std::shared_ptr<FramedConnection> connection,
                                                          std::shared_ptr<Outbox> outbox, std::uint64_t handle) {
  auto client = std::make_shared<Client>();
  client->connection = std::move(connection);
  client->outbox = std::move(outbox);
  client->handle = handle;
  // The client starts as heard now, so one that has sent nothing yet gets a full idle limit before
  // Sweep can count it idle.
  client->heard = GetTickCount64();
  std::lock_guard guard(lock_);
  clients_.push_back(client);
  return client;
}

void ServedClients::Remove(const std::shared_ptr<Client>& client) {
  std::lock_guard guard(lock_);
  std::erase(clients_, client);
}

void ServedClients::Sweep(const Router& router, std::uint64_t now) {
  std::vector<std::shared_ptr<Client>> clients;
  {
    std::lock_guard guard(lock_);
    clients = clients_;
  }
  const auto idleLimit = static_cast<std::uint64_t>(limits::kIdleLimit.count());
  for (const auto& client : clients) {
    if (const auto stalled = client->outbox->Stalled(now)) {
      plat::LogSystemEvent("MessageBus", "handle " + std::to_string(client->handle) + " of process " +
                                             std::to_string(client->connection->Peer().pid) + " shut off: " + *stalled);
      client->connection->Shutdown();
    } else if (now - std::min(now, client->heard.load()) >= idleLimit && !router.Holds(client->handle)) {
      client->connection->Shutdown();  // idle: its handle connects anew
    }
  }
}

}  // namespace msgbus
