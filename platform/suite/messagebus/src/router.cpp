/*
 * Routes bus messages between the handles attached to one Router. Each handle's Client holds its
 * peer, its sender stamp, its name and pattern subscriptions, its open request routes and its byte
 * budget. byName_ indexes the name subscriptions, and patterns_ is a table that is replaced whole
 * on each change. Publish and Request take a snapshot under lock_, then match patterns, filter by
 * the name's rule and deliver outside the lock. A request records a route made of its index and a
 * random secret. A reply must carry the requester's handle, that secret and this router's instance
 * number, and it uses the route up.
 */
#include "router.h"

#include "bus_limits.h"

#include <win32/system/system_log.h>
#include <win32/text/utf.h>

#include <algorithm>
#include <random>

namespace msgbus {
namespace {

// Never returns 0. The mutex lets threads share the one generator.
std::uint64_t RandomNumber() {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard guard(lock);
  std::uint64_t value = 0;
  while (value == 0) value = generator();
  return value;
}

DWORD FlagsOf(const HeaderBytes& header) { return static_cast<DWORD>(HeaderField(header, kFlagsOffset, 4)); }

// The bus's bytes, 12-99; a reply keeps its index (92-99).
void ClearBusBytes(HeaderBytes& header, std::size_t end = kExtensionOffset) {
  std::fill(header.begin() + kRequestRouteOffset, header.begin() + end, std::uint8_t{0});
}

std::string Shown(std::u16string_view text) {
  constexpr std::size_t kShown = 80;
  const std::string shown = plat::Utf16ToUtf8(std::u16string(text.substr(0, kShown)));
  return text.size() > kShown ? shown + "..." : shown;
}

void NotePastBounds(std::uint64_t handle, const NamePattern& pattern, std::u16string_view name) {
  plat::LogSystemEvent("MessageBus", "handle " + std::to_string(handle) + ": its pattern \"" + Shown(pattern.Text()) +
                                         "\" passed the bounds of matching on \"" + Shown(name) +
                                         "\"; taken as not matching, as is any of its patterns that does so again");
}

// A subscription's charge is its bytes plus a fixed entry overhead. For example, a 10-unit name
// takes 20 + kEntryBytes.
std::size_t NameBytes(const std::u16string& name) { return name.size() * sizeof(char16_t) + limits::kEntryBytes; }
std::size_t PatternBytes(const NamePattern& pattern) { return pattern.Bytes() + limits::kEntryBytes; }

}  // namespace

// Each request routed here carries this random instance number, so a reply naming another Router's
// instance is refused.
Router::Router(std::chrono::milliseconds roomPatience) : instance_(RandomNumber()), roomPatience_(roomPatience) {}

std::uint64_t Router::Attach(std::shared_ptr<Peer> peer, DWORD session, const Sender& sender) {
  std::lock_guard guard(lock_);
  // Handle numbers count up and are not reused by this router.
  const std::uint64_t handle = nextHandle_++;
  Client client;
  client.peer = std::move(peer);
  client.session = session;
  client.sender = sender;
  clients_.emplace(handle, std::move(client));
  return handle;
}

void Router::Detach(std::uint64_t handle) {
  std::shared_ptr<Peer> peer;  // released without the lock
  std::lock_guard guard(lock_);
  const auto client = clients_.find(handle);
  if (client == clients_.end()) return;
  // One at a time: the entry of a name goes with the last subscription that names it.
  for (const auto& [subscription, name] : client->second.names) {
    const auto named = byName_.find(*name);
    std::erase_if(named->second, [&](const Subscriber& s) { return s.handle == handle && s.subscription == subscription; });
    if (named->second.empty()) byName_.erase(named);
  }
  // Clearing the patterns and renewing removes the handle's set from the shared pattern table. Its
  // routes go with the Client, so a late reply finds no requester.
  if (!client->second.patterns.empty()) {
    client->second.patterns.clear();
    RenewPatternsLocked(handle, client->second);
  }
  peer = std::move(client->second.peer);
  clients_.erase(client);
}

std::size_t Router::Handles() const {
  std::lock_guard guard(lock_);
  return clients_.size();
}

bool Router::Holds(std::uint64_t handle) const {
  std::lock_guard guard(lock_);
  const auto client = clients_.find(handle);
  // True while the handle has any name, pattern or open request route.
  return client != clients_.end() &&
         (!client->second.names.empty() || !client->second.patterns.empty() || !client->second.routes.empty());
}

bool Router::Take(Client& client, std::size_t bytes) {
  // Refuses any charge that would take the handle past kBytesPerHandle, and leaves its count
  // unchanged when it does.
  if (client.bytes + bytes > limits::kBytesPerHandle) return false;
  client.bytes += bytes;
  return true;
}

void Router::RenewPatternsLocked(std::uint64_t handle, const Client& client) {
  // Copy on write: readers keep the old table they took, so matching needs no lock. Each change
  // copies every other handle's set.
  auto table = std::make_shared<PatternTable>();
  table->reserve(patterns_->size() + 1);
  for (const auto& set : *patterns_)
    if (set->handle != handle) table->push_back(set);
  if (!client.patterns.empty()) {
    auto set = std::make_shared<PatternSet>();
    set->handle = handle;
    set->peer = client.peer;
    set->receiver = client.sender;
    // pastBounds is shared with the client, so its logged-once mark survives each renewal.
    set->pastBounds = client.pastBounds;
    set->patterns.assign(client.patterns.begin(), client.patterns.end());
    table->push_back(std::move(set));
  }
  patterns_ = std::move(table);
}

Router::Targets Router::NamedLocked(const std::u16string& name) const {
  Targets targets;
  if (const auto named = byName_.find(name); named != byName_.end()) {
    for (const Subscriber& subscriber : named->second) {
      // There is one target per handle, so a handle subscribed twice to the name gets one delivery
      // listing both subscriptions.
      Target& target = targets[subscriber.handle];
      if (!target.peer) {
        const Client& client = clients_.at(subscriber.handle);
        target.peer = client.peer;
        target.receiver = client.sender;
      }
      target.subscriptions.push_back(subscriber.subscription);
    }
  }
  return targets;
}

// Every pattern of every set is tried on the name, so the cost grows with the number of patterns
// on the router.
void Router::AddMatching(Targets& targets, const PatternTable& patterns, const std::u16string& name) {
  for (const auto& set : patterns) {
    for (const auto& [subscription, pattern] : set->patterns) {
      const NamePattern::Result result = pattern->Match(name);
      // The exchange on the shared flag logs only the first pattern of a handle that passes the
      // bounds.
      if (result == NamePattern::Result::kPastBounds && !set->pastBounds->exchange(true))
        NotePastBounds(set->handle, *pattern, name);
      if (result != NamePattern::Result::kMatch) continue;
      Target& target = targets[set->handle];
      if (!target.peer) {
        target.peer = set->peer;
        target.receiver = set->receiver;
      }
      target.subscriptions.push_back(subscription);
    }
  }
}

void Router::Send(Targets& targets, const std::shared_ptr<const BusMessage>& message) const {
  // One deadline serves all targets of the message, taken when sending starts.
  const RealTime deadline = RoomDeadline();
  for (auto& [handle, target] : targets) {
    // Name and pattern subscriptions are added in any order, so the list is sorted before
    // delivery.
    std::sort(target.subscriptions.begin(), target.subscriptions.end());
    target.peer->Deliver(target.subscriptions, message, deadline);
  }
}

bool Router::Admitted(Targets& targets, const NameRule* rule, const Sender& sender) {
  // Without a rule for the name, no target is removed and nothing is reported.
  if (rule == nullptr) return false;
  // The result is true only when a target was removed and the sender's program is not among the
  // rule's senders.
  const bool mayNotSend = (rule->senders & PartyOf(sender.program)) == 0;
  bool refused = false;
  std::erase_if(targets, [&](const auto& entry) {
    if (MayPass(rule, sender, entry.second.receiver)) return false;
    refused = refused || mayNotSend;
    return true;
  });
  return refused;
}

void Router::NoteRefusedLocked(std::uint64_t handle, const std::u16string& name) {
  const auto client = clients_.find(handle);
  // Logged once per handle, since refused is never cleared.
  if (client == clients_.end() || client->second.refused) return;
  client->second.refused = true;
  plat::LogSystemEvent("MessageBus", "handle " + std::to_string(handle) + " of process " +
                                         std::to_string(client->second.sender.processId) + " may not send \"" +
                                         Shown(name) + "\" to other processes: not delivered there, " +
                                         "nor anything else it may not send");
}

DWORD Router::Publish(std::uint64_t handle, BusMessage message) {
  if (message.name.size() > limits::kNameUnits) return kInvalidParameter;
  Targets targets;
  std::shared_ptr<const PatternTable> patterns;
  std::shared_ptr<Peer> requester;
  Sender from;
  {
    std::lock_guard guard(lock_);
    const auto sender = clients_.find(handle);
    if (sender == clients_.end()) return kInvalidHandle;
    from = sender->second.sender;
    StampHeader(message, sender->second.session);
    if ((FlagsOf(message.header) & kReplyFlag) != 0) {
      requester = TakeRouteLocked(message.header);
      if (!requester) return kSuccess;  // not this router's, answered already, or given up
      // The bytes are cleared only up to the reply index. The index is kept and read below to tell
      // the requester which request this answers.
      ClearBusBytes(message.header, kReplyIndexOffset);
    } else {
      ClearBusBytes(message.header);
      // A published message never carries the request flag, whatever the caller set.
      SetHeaderField(message.header, kFlagsOffset, 4, FlagsOf(message.header) & ~kRequestFlag);
      targets = NamedLocked(message.name);
      patterns = patterns_;
    }
    StampSender(message.header, from);
  }
  if (requester) {
    const std::uint64_t index = HeaderField(message.header, kReplyIndexOffset, 8);
    // A reply goes only to the requester's peer, never to subscribers.
    requester->Reply(index, std::make_shared<const BusMessage>(std::move(message)), RoomDeadline());
    return kSuccess;
  }
  // Patterns are matched on the snapshot taken under the lock, so a pattern added after it does
  // not see this message.
  AddMatching(targets, *patterns, message.name);
  if (Admitted(targets, RuleFor(message.name), from)) {
    std::lock_guard guard(lock_);
    NoteRefusedLocked(handle, message.name);
  }
  if (!targets.empty()) Send(targets, std::make_shared<const BusMessage>(std::move(message)));
  return kSuccess;
}

std::shared_ptr<Router::Peer> Router::TakeRouteLocked(const HeaderBytes& header) {
  // For example, a reply naming requester 5, secret S, this instance and index 7 is routed only
  // while handle 5 still has route 7 with secret S. The route is then erased, so a second reply is
  // dropped.
  const std::uint64_t requester = HeaderField(header, kReplyRouteOffset, 8);
  const std::uint64_t secret = HeaderField(header, kReplyRouteOffset + 8, 8);
  const std::uint64_t instance = HeaderField(header, kReplyRouteOffset + 16, 8);
  const std::uint64_t index = HeaderField(header, kReplyIndexOffset, 8);
  if (instance != instance_) return nullptr;
  const auto client = clients_.find(requester);
  if (client == clients_.end()) return nullptr;
  const auto route = client->second.routes.find(index);
  if (route == client->second.routes.end() || route->second != secret) return nullptr;
  client->second.routes.erase(route);
  client->second.bytes -= limits::kEntryBytes;
  return client->second.peer;
}

DWORD Router::Request(std::uint64_t handle, std::uint64_t index, BusMessage message) {
  if (message.name.size() > limits::kNameUnits) return kInvalidParameter;
  Targets targets;
  std::shared_ptr<const PatternTable> patterns;
  Sender from;
  {
    std::lock_guard guard(lock_);
    const auto sender = clients_.find(handle);
    if (sender == clients_.end()) return kInvalidHandle;
    from = sender->second.sender;
    targets = NamedLocked(message.name);
    patterns = patterns_;
  }
  AddMatching(targets, *patterns, message.name);
  if (Admitted(targets, RuleFor(message.name), from)) {
    std::lock_guard guard(lock_);
    NoteRefusedLocked(handle, message.name);
  }
  // No target is left after matching and the rule's filter, so nothing is routed or charged.
  if (targets.empty()) return kNoSubscribers;
  {
    std::lock_guard guard(lock_);
    // The lock was let go while matching, so the requester may have detached since.
    const auto sender = clients_.find(handle);
    if (sender == clients_.end()) return kInvalidHandle;
    Client& requester = sender->second;
    // A reused index keeps its entry and its charge but gets a new secret, so replies to the
    // earlier request with that index no longer match.
    const auto [route, added] = requester.routes.try_emplace(index, 0);
    // The limits apply only to a new route. The count is checked after insertion, so a handle
    // holds at most kRequestsPerHandle routes.
    if (added && (requester.routes.size() > limits::kRequestsPerHandle || !Take(requester, limits::kEntryBytes))) {
      requester.routes.erase(route);
      return kNoMemory;
    }
    const std::uint64_t secret = RandomNumber();
    route->second = secret;
    StampHeader(message, requester.session);
    HeaderBytes& header = message.header;
    ClearBusBytes(header);
    SetHeaderField(header, kFlagsOffset, 4, (FlagsOf(header) & ~kReplyFlag) | kRequestFlag);
    SetHeaderField(header, kRequestRouteOffset, 8, handle);
    SetHeaderField(header, kRequestRouteOffset + 8, 8, secret);
    SetHeaderField(header, kRequestRouteOffset + 16, 8, instance_);
    SetHeaderField(header, kRequestRouteTailOffset, 4, requester.sender.processId);
    SetHeaderField(header, kRequestRouteTailOffset + 4, 4, requester.session);
    SetHeaderField(header, kRequestIndexOffset, 8, index);
    StampSender(header, requester.sender);
  }
  Send(targets, std::make_shared<const BusMessage>(std::move(message)));
  return kSuccess;
}

DWORD Router::Subscribe(std::uint64_t handle, std::uint32_t subscription, std::u16string_view text, bool pattern,
                        const std::function<void(DWORD)>& answer) {
  std::shared_ptr<const NamePattern> compiled;
  // The pattern is compiled before taking the lock. For a plain name, compiled stays null, which
  // SubscribeLocked reads as a name.
  const bool compiles = text.size() <= limits::kNameUnits && (!pattern || (compiled = NamePattern::Compile(text)));
  std::lock_guard guard(lock_);
  const DWORD status = compiles ? SubscribeLocked(handle, subscription, text, std::move(compiled)) : kInvalidParameter;
  if (answer) answer(status);
  return status;
}

DWORD Router::SubscribeLocked(std::uint64_t handle, std::uint32_t subscription, std::u16string_view text,
                              std::shared_ptr<const NamePattern> compiled) {
  const bool pattern = compiled != nullptr;
  const auto client = clients_.find(handle);
  if (client == clients_.end()) return kInvalidHandle;
  Client& owner = client->second;
  // A reused subscription number drops what it had and refunds its bytes before the new one is
  // charged. On kNoMemory the number is left with nothing.
  UnsubscribeLocked(handle, owner, subscription);
  if (pattern) {
    if (owner.patterns.size() >= limits::kPatternsPerHandle || !Take(owner, PatternBytes(*compiled))) return kNoMemory;
    owner.patterns[subscription] = std::move(compiled);
    RenewPatternsLocked(handle, owner);
    return kSuccess;
  }
  std::u16string name(text);
  if (owner.names.size() >= limits::kNamesPerHandle || !Take(owner, NameBytes(name))) return kNoMemory;
  const auto named = byName_.try_emplace(std::move(name)).first;
  named->second.push_back({handle, subscription});
  // This points at byName_'s key, so the name text is stored once for all its subscribers.
  owner.names[subscription] = &named->first;
  return kSuccess;
}

void Router::Unsubscribe(std::uint64_t handle, std::uint32_t subscription) {
  std::lock_guard guard(lock_);
  if (const auto client = clients_.find(handle); client != clients_.end())
    UnsubscribeLocked(handle, client->second, subscription);
}

// An unknown subscription number changes nothing.
void Router::UnsubscribeLocked(std::uint64_t handle, Client& client, std::uint32_t subscription) {
  const auto same = [&](const Subscriber& s) { return s.handle == handle && s.subscription == subscription; };
  if (const auto named = client.names.find(subscription); named != client.names.end()) {
    client.bytes -= NameBytes(*named->second);
    const auto entry = byName_.find(*named->second);
    client.names.erase(named);
    std::erase_if(entry->second, same);
    if (entry->second.empty()) byName_.erase(entry);
  }
  if (const auto kept = client.patterns.find(subscription); kept != client.patterns.end()) {
    client.bytes -= PatternBytes(*kept->second);
    client.patterns.erase(kept);
    RenewPatternsLocked(handle, client);
  }
}

// Drops an open request route and refunds its entry. A reply that arrives later finds no route and
// is dropped by Publish.
void Router::Cancel(std::uint64_t handle, std::uint64_t index) {
  std::lock_guard guard(lock_);
  if (const auto client = clients_.find(handle); client != clients_.end())
    if (client->second.routes.erase(index) != 0) client->second.bytes -= limits::kEntryBytes;
}

}  // namespace msgbus
