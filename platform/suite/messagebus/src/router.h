// The bus's routing: the handles attached to one bus, their subscriptions by name and by
// pattern, and the routes of requests back to their requesters. The broker routes its
// clients' frames through one; in-process mode routes the handles of a process through
// one. The router keeps no deadlines: a requester that gives up cancels its route.
//
// What a handle makes the router hold is bounded (bus_limits.h): its subscriptions by
// name and by pattern, its open routes, their texts' length and the bytes of all of it;
// all of it goes when the handle is detached. Patterns are matched without the router's
// lock, on the table of patterns as it was when the message came, so that a pattern that
// is slow to match holds up only the message at hand; a match that passes the bounds of
// matching counts as no match (noted once for each handle).
//
// Each message goes out stamped with its sender as the handle was attached (sender.h),
// and only where the bus's policy lets it (bus_policy.h); a reply goes back along its
// route, whatever its name.
#pragma once

#include "bus_message.h"
#include "bus_policy.h"
#include "name_pattern.h"
#include "sender.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
  // How long routing one message may wait, in all, for room at the handles it goes to
  // (as long as the broker waits for a client that does not read).
  static constexpr std::chrono::seconds kRoomPatience{5};

  // Where a handle's messages go. Called without the router's lock, from the thread of
  // the call that routed the message; a peer may still be called just after it was
  // detached.
  class Peer {
   public:
    virtual ~Peer() = default;
    // A message for `subscriptions` of the handle, in the order they were made. A peer
    // that waits for room waits no longer than `deadline`, which the message's other
    // peers share.
    virtual void Deliver(std::span<const std::uint32_t> subscriptions,
                         const std::shared_ptr<const BusMessage>& message, RealTime deadline) = 0;
    // The reply to the handle's request `index`.
    virtual void Reply(std::uint64_t index, const std::shared_ptr<const BusMessage>& message,
                       RealTime deadline) = 0;
  };

  // Routing waits up to `roomPatience` for room at the handles a message goes to.
  explicit Router(std::chrono::milliseconds roomPatience = kRoomPatience);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // A new handle of `sender` in `session`; never 0.
  std::uint64_t Attach(std::shared_ptr<Peer> peer, DWORD session, const Sender& sender);
  // The handle's subscriptions and routes go with it.
  void Detach(std::uint64_t handle);
  std::size_t Handles() const;
  // Whether the handle holds anything here: a subscription, or a request's open route.
  bool Holds(std::uint64_t handle) const;

  // A message of the handle: a reply (flag bit 0) goes back along its route, if that is
  // still open, and to nobody else; any other message to its subscribers that the policy
  // lets it reach (a message the handle may not send is noted once for the handle). 0;
  // kInvalidParameter for a name longer than a name may be.
  DWORD Publish(std::uint64_t handle, BusMessage message);
  // A request `index` of the handle to the subscribers of its name: 0, or kNoSubscribers
  // when there are none that the policy lets it reach; kNoMemory when the handle has as many routes open as it may, or
  // its bytes would pass its share; kInvalidParameter for a name too long.
  DWORD Request(std::uint64_t handle, std::uint64_t index, BusMessage message);
  // 0; kInvalidParameter for a pattern that does not compile or a text too long;
  // kNoMemory when the handle holds as many subscriptions of the kind as it may, or its
  // bytes would pass its share; kInvalidHandle for an unknown handle. A subscription id
  // in use is replaced. `answer` is called with the result (with the router's lock held:
  // it must not wait) before any message can reach the new subscription.
  DWORD Subscribe(std::uint64_t handle, std::uint32_t subscription, std::u16string_view text, bool pattern,
                  const std::function<void(DWORD)>& answer = nullptr);
  void Unsubscribe(std::uint64_t handle, std::uint32_t subscription);
  // The requester gave up on its request `index`: a reply to it goes nowhere.
  void Cancel(std::uint64_t handle, std::uint64_t index);

 private:
  struct Client {
    std::shared_ptr<Peer> peer;
    DWORD session = 0;
    Sender sender;
    std::unordered_map<std::uint64_t, std::uint64_t> routes;  // request index: its secret
    // Subscriptions by name: the name is the key of its entry in byName_.
    std::map<std::uint32_t, const std::u16string*> names;
    std::map<std::uint32_t, std::shared_ptr<const NamePattern>> patterns;
    std::size_t bytes = 0;  // what all of it takes
    // Whether a pattern of the handle passed its bounds (noted in the machine's log once).
    std::shared_ptr<std::atomic<bool>> pastBounds = std::make_shared<std::atomic<bool>>(false);
    // Whether it sent what it may not (noted once).
    bool refused = false;
  };
  struct Subscriber {
    std::uint64_t handle = 0;
    std::uint32_t subscription = 0;
  };
  // One handle's patterns as a message in flight sees them.
  struct PatternSet {
    std::uint64_t handle = 0;
    std::shared_ptr<Peer> peer;
    Sender receiver;
    std::shared_ptr<std::atomic<bool>> pastBounds;  // the handle's
    std::vector<std::pair<std::uint32_t, std::shared_ptr<const NamePattern>>> patterns;
  };
  using PatternTable = std::vector<std::shared_ptr<const PatternSet>>;
  struct Target {
    std::shared_ptr<Peer> peer;
    Sender receiver;
    std::vector<std::uint32_t> subscriptions;
  };
  using Targets = std::map<std::uint64_t, Target>;

  // The subscribers of `name` by name (with the lock held), then by pattern (without it,
  // on `patterns`).
  Targets NamedLocked(const std::u16string& name) const;
  static void AddMatching(Targets& targets, const PatternTable& patterns, const std::u16string& name);
  // Leaves the targets that `rule` lets a message of `sender` reach; whether any was left
  // out for a rule on the sender.
  static bool Admitted(Targets& targets, const NameRule* rule, const Sender& sender);
  // Notes once for the handle that it sent what it may not.
  void NoteRefusedLocked(std::uint64_t handle, const std::u16string& name);
  // The requester a reply's route leads to, when the route is this router's and still
  // open (it closes then); null otherwise.
  std::shared_ptr<Peer> TakeRouteLocked(const HeaderBytes& header);
  // To each target, with one deadline for all of them.
  void Send(Targets& targets, const std::shared_ptr<const BusMessage>& message) const;
  RealTime RoomDeadline() const { return std::chrono::steady_clock::now() + roomPatience_; }
  void UnsubscribeLocked(std::uint64_t handle, Client& client, std::uint32_t subscription);
  // Subscribe's work: by pattern when `compiled`, else by name.
  DWORD SubscribeLocked(std::uint64_t handle, std::uint32_t subscription, std::u16string_view text,
                        std::shared_ptr<const NamePattern> compiled);
  // A new pattern table in place of the old one, with the handle's patterns as they are.
  void RenewPatternsLocked(std::uint64_t handle, const Client& client);
  static bool Take(Client& client, std::size_t bytes);

  const std::uint64_t instance_;  // tells this router's routes from another's
  const std::chrono::milliseconds roomPatience_;
  mutable std::mutex lock_;
  std::uint64_t nextHandle_ = 1;
  std::unordered_map<std::uint64_t, Client> clients_;
  std::unordered_map<std::u16string, std::vector<Subscriber>> byName_;
  // Replaced whole when a pattern comes or goes (the sets of other handles shared): a
  // message in flight keeps the one it found.
  std::shared_ptr<const PatternTable> patterns_ = std::make_shared<const PatternTable>();
};

}  // namespace msgbus
