#include "router.h"

#include <algorithm>
#include <random>

namespace msgbus {
namespace {

std::uint64_t RandomNumber() {
  static std::mutex lock;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard guard(lock);
  std::uint64_t value = 0;
  while (value == 0) value = generator();
  return value;
}

DWORD FlagsOf(const HeaderBytes& header) { return static_cast<DWORD>(HeaderField(header, kFlagsOffset, 4)); }

void ClearBusBytes(HeaderBytes& header) {
  std::fill(header.begin() + kRequestRouteOffset, header.begin() + kExtensionOffset, std::uint8_t{0});
}

}  // namespace

Router::Router() : instance_(RandomNumber()) {}

std::uint64_t Router::Attach(std::shared_ptr<Peer> peer, DWORD session, DWORD processId) {
  std::lock_guard guard(lock_);
  const std::uint64_t handle = nextHandle_++;
  clients_.emplace(handle, Client{std::move(peer), session, processId, {}, {}, {}});
  return handle;
}

void Router::Detach(std::uint64_t handle) {
  std::shared_ptr<Peer> peer;  // released without the lock
  std::lock_guard guard(lock_);
  const auto client = clients_.find(handle);
  if (client == clients_.end()) return;
  for (const auto& [subscription, name] : client->second.names) {
    auto& subscribers = byName_[name];
    std::erase_if(subscribers, [&](const Subscriber& s) { return s.handle == handle; });
    if (subscribers.empty()) byName_.erase(name);
  }
  std::erase_if(byPattern_, [&](const auto& entry) { return entry.first.handle == handle; });
  peer = std::move(client->second.peer);
  clients_.erase(client);
}

std::size_t Router::Handles() const {
  std::lock_guard guard(lock_);
  return clients_.size();
}

Router::Targets Router::TargetsLocked(const std::u16string& name) const {
  Targets targets;
  const auto add = [&](const Subscriber& subscriber) {
    auto& [peer, subscriptions] = targets[subscriber.handle];
    if (!peer) peer = clients_.at(subscriber.handle).peer;
    subscriptions.push_back(subscriber.subscription);
  };
  if (const auto named = byName_.find(name); named != byName_.end())
    for (const Subscriber& subscriber : named->second) add(subscriber);
  for (const auto& [subscriber, pattern] : byPattern_)
    if (pattern->Matches(name)) add(subscriber);
  for (auto& [handle, target] : targets) std::sort(target.second.begin(), target.second.end());
  return targets;
}

void Router::Send(const Targets& targets, const std::shared_ptr<const BusMessage>& message) {
  for (const auto& [handle, target] : targets) target.first->Deliver(target.second, message);
}

DWORD Router::Publish(std::uint64_t handle, BusMessage message) {
  Targets targets;
  std::shared_ptr<Peer> requester;
  {
    std::lock_guard guard(lock_);
    const auto sender = clients_.find(handle);
    if (sender == clients_.end()) return kInvalidHandle;
    StampHeader(message, sender->second.session);
    if ((FlagsOf(message.header) & kReplyFlag) != 0) {
      requester = TakeRouteLocked(message.header);
      if (!requester) return kSuccess;  // not this router's, answered already, or given up
    } else {
      ClearBusBytes(message.header);
      SetHeaderField(message.header, kFlagsOffset, 4, FlagsOf(message.header) & ~kRequestFlag);
      targets = TargetsLocked(message.name);
    }
  }
  const std::uint64_t index = HeaderField(message.header, kReplyIndexOffset, 8);
  auto shared = std::make_shared<const BusMessage>(std::move(message));
  if (requester)
    requester->Reply(index, shared);
  else
    Send(targets, shared);
  return kSuccess;
}

std::shared_ptr<Router::Peer> Router::TakeRouteLocked(const HeaderBytes& header) {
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
  return client->second.peer;
}

DWORD Router::Request(std::uint64_t handle, std::uint64_t index, BusMessage message) {
  Targets targets;
  {
    std::lock_guard guard(lock_);
    const auto sender = clients_.find(handle);
    if (sender == clients_.end()) return kInvalidHandle;
    Client& requester = sender->second;
    targets = TargetsLocked(message.name);
    if (targets.empty()) return kNoSubscribers;
    const std::uint64_t secret = RandomNumber();
    requester.routes[index] = secret;
    StampHeader(message, requester.session);
    HeaderBytes& header = message.header;
    ClearBusBytes(header);
    SetHeaderField(header, kFlagsOffset, 4, (FlagsOf(header) & ~kReplyFlag) | kRequestFlag);
    SetHeaderField(header, kRequestRouteOffset, 8, handle);
    SetHeaderField(header, kRequestRouteOffset + 8, 8, secret);
    SetHeaderField(header, kRequestRouteOffset + 16, 8, instance_);
    SetHeaderField(header, kRequestRouteTailOffset, 4, requester.processId);
    SetHeaderField(header, kRequestRouteTailOffset + 4, 4, requester.session);
    SetHeaderField(header, kRequestIndexOffset, 8, index);
  }
  Send(targets, std::make_shared<const BusMessage>(std::move(message)));
  return kSuccess;
}

bool Router::Subscribe(std::uint64_t handle, std::uint32_t subscription, std::u16string_view text, bool pattern) {
  std::shared_ptr<const NamePattern> compiled;
  if (pattern && !(compiled = NamePattern::Compile(text))) return false;
  std::lock_guard guard(lock_);
  const auto client = clients_.find(handle);
  if (client == clients_.end()) return false;
  Client& owner = client->second;
  UnsubscribeLocked(handle, owner, subscription);
  if (owner.names.size() + owner.patterns.size() >= kMostSubscriptions) return false;
  const Subscriber subscriber{handle, subscription};
  if (pattern) {
    owner.patterns[subscription] = compiled;
    byPattern_.emplace_back(subscriber, std::move(compiled));
  } else {
    owner.names[subscription] = std::u16string(text);
    byName_[std::u16string(text)].push_back(subscriber);
  }
  return true;
}

void Router::Unsubscribe(std::uint64_t handle, std::uint32_t subscription) {
  std::lock_guard guard(lock_);
  if (const auto client = clients_.find(handle); client != clients_.end())
    UnsubscribeLocked(handle, client->second, subscription);
}

void Router::UnsubscribeLocked(std::uint64_t handle, Client& client, std::uint32_t subscription) {
  const auto same = [&](const Subscriber& s) { return s.handle == handle && s.subscription == subscription; };
  if (const auto named = client.names.find(subscription); named != client.names.end()) {
    auto& subscribers = byName_[named->second];
    std::erase_if(subscribers, same);
    if (subscribers.empty()) byName_.erase(named->second);
    client.names.erase(named);
  }
  if (client.patterns.erase(subscription) != 0)
    std::erase_if(byPattern_, [&](const auto& entry) { return same(entry.first); });
}

void Router::Cancel(std::uint64_t handle, std::uint64_t index) {
  std::lock_guard guard(lock_);
  if (const auto client = clients_.find(handle); client != clients_.end()) client->second.routes.erase(index);
}

}  // namespace msgbus
