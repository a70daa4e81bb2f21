// The bus's routing: the handles attached to one bus, their subscriptions by name and by
// pattern, and the routes of requests back to their requesters. The broker routes its
// clients' frames through one; in-process mode routes the handles of a process through
// one. The router keeps no deadlines: a requester that gives up cancels its route.
#pragma once

#include "bus_message.h"
#include "name_pattern.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace msgbus {

class Router {
 public:
  // The subscriptions one handle may hold at once: a client that asks for more is refused.
  static constexpr std::size_t kMostSubscriptions = 4096;

  // Where a handle's messages go. Called without the router's lock, from the thread of
  // the call that routed the message; a peer may still be called just after it was
  // detached.
  class Peer {
   public:
    virtual ~Peer() = default;
    // A message for `subscriptions` of the handle, in the order they were made.
    virtual void Deliver(std::span<const std::uint32_t> subscriptions,
                         const std::shared_ptr<const BusMessage>& message) = 0;
    // The reply to the handle's request `index`.
    virtual void Reply(std::uint64_t index, const std::shared_ptr<const BusMessage>& message) = 0;
  };

  Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // A new handle of a process in `session`; never 0.
  std::uint64_t Attach(std::shared_ptr<Peer> peer, DWORD session, DWORD processId);
  // The handle's subscriptions and routes go with it.
  void Detach(std::uint64_t handle);
  std::size_t Handles() const;

  // A message of the handle: a reply (flag bit 0) goes back along its route, if that is
  // still open, and to nobody else; any other message to its subscribers. 0.
  DWORD Publish(std::uint64_t handle, BusMessage message);
  // A request `index` of the handle to the subscribers of its name: 0, or kNoSubscribers
  // when there are none.
  DWORD Request(std::uint64_t handle, std::uint64_t index, BusMessage message);
  // False for a pattern that does not compile, an unknown handle, or a handle that holds
  // kMostSubscriptions already. A subscription id in use is replaced.
  bool Subscribe(std::uint64_t handle, std::uint32_t subscription, std::u16string_view text, bool pattern);
  void Unsubscribe(std::uint64_t handle, std::uint32_t subscription);
  // The requester gave up on its request `index`: a reply to it goes nowhere.
  void Cancel(std::uint64_t handle, std::uint64_t index);

 private:
  struct Client {
    std::shared_ptr<Peer> peer;
    DWORD session = 0;
    DWORD processId = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> routes;  // request index: its secret
    std::map<std::uint32_t, std::u16string> names;             // subscriptions by name
    std::map<std::uint32_t, std::shared_ptr<const NamePattern>> patterns;
  };
  struct Subscriber {
    std::uint64_t handle = 0;
    std::uint32_t subscription = 0;
  };
  using Targets = std::map<std::uint64_t, std::pair<std::shared_ptr<Peer>, std::vector<std::uint32_t>>>;

  Targets TargetsLocked(const std::u16string& name) const;
  // The requester a reply's route leads to, when the route is this router's and still
  // open (it closes then); null otherwise.
  std::shared_ptr<Peer> TakeRouteLocked(const HeaderBytes& header);
  static void Send(const Targets& targets, const std::shared_ptr<const BusMessage>& message);
  void UnsubscribeLocked(std::uint64_t handle, Client& client, std::uint32_t subscription);

  const std::uint64_t instance_;  // tells this router's routes from another's
  mutable std::mutex lock_;
  std::uint64_t nextHandle_ = 1;
  std::unordered_map<std::uint64_t, Client> clients_;
  std::unordered_map<std::u16string, std::vector<Subscriber>> byName_;
  std::vector<std::pair<Subscriber, std::shared_ptr<const NamePattern>>> byPattern_;
};

}  // namespace msgbus
