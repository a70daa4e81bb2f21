#include "remoting/client_channel.h"

#include "remoting/apartment_calls.h"
#include "remoting/message_link.h"

#include <win32/base/no_destructor.h>
#include <win32/kernel/waitable.h>
#include <win32/threads/thread.h>
#include <winerror.h>

#include <atomic>
#include <charconv>
#include <map>
#include <mutex>

namespace plat::com::remoting {
namespace {

const HRESULT kServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
// Platform milliseconds a connection may wait in a full listener queue.
constexpr DWORD kConnectPatience = 5000;

// A request waiting for its reply, on the requesting thread's stack. Its fields change
// under its waiter's lock.
struct PendingReply {
  ReplyWaiter* waiter = nullptr;
  bool done = false;
  HRESULT status = S_OK;
  std::vector<std::uint8_t>* reply = nullptr;
};

void Complete(PendingReply& pending, HRESULT status, std::span<const std::uint8_t> payload) {
  std::lock_guard guard(pending.waiter->lock);
  pending.status = status;
  if (pending.reply != nullptr && status == S_OK) pending.reply->assign(payload.begin(), payload.end());
  pending.done = true;
  pending.waiter->wake.notify_all();
}

// The process id in an exporter's name ("com-<pid>-<start>").
std::optional<pid_t> ProcessOfName(const std::string& name) {
  const auto first = name.find('-');
  const auto second = name.find('-', first + 1);
  if (first == std::string::npos || second == std::string::npos) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data() + first + 1, name.data() + second, pid);
  if (error != std::errc() || end != name.data() + second) return std::nullopt;
  return pid;
}

struct ChannelTable {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<ClientChannel>> open;
};
ChannelTable& Channels() {
  static NoDestructor<ChannelTable> table;
  return table.get();
}

}  // namespace

struct ClientChannel::State {
  State(std::string exporter, LocalConnection connection) : name(std::move(exporter)), link(std::move(connection)) {}

  // Reads replies until the connection ends, then fails every request still waiting.
  void ReadReplies();

  const std::string name;
  MessageLink link;
  std::atomic<std::uint32_t> nextCallId{1};
  std::mutex lock;
  std::map<std::uint32_t, PendingReply*> pending;
  bool dead = false;
};

void ClientChannel::State::ReadReplies() {
  std::span<const std::uint8_t> message;
  while (link.Receive(message)) {
    std::span<const std::uint8_t> payload;
    const auto header = ReadHeader(message, payload);
    if (!header || header->kind != MessageKind::kReply) break;  // not an exporter we can talk to
    PendingReply* waiting = nullptr;
    {
      std::lock_guard guard(lock);
      if (const auto it = pending.find(header->callId); it != pending.end()) {
        waiting = it->second;
        pending.erase(it);
      }
    }
    if (waiting != nullptr) Complete(*waiting, header->status, payload);
  }
  link.Shutdown();
  std::map<std::uint32_t, PendingReply*> failed;
  {
    std::lock_guard guard(lock);
    dead = true;
    failed.swap(pending);
  }
  for (const auto& [id, waiting] : failed) Complete(*waiting, kServerUnavailable, {});
}

ClientChannel::ClientChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}

ClientChannel::~ClientChannel() { state_->link.Shutdown(); }

const std::string& ClientChannel::Name() const { return state_->name; }

HRESULT ClientChannel::Open(const std::string& name, std::shared_ptr<ClientChannel>& channel) {
  auto& table = Channels();
  {
    std::lock_guard guard(table.lock);
    if (const auto it = table.open.find(name); it != table.open.end()) {
      channel = it->second.lock();
      if (channel) {
        std::lock_guard stateGuard(channel->state_->lock);
        if (!channel->state_->dead) return S_OK;
      }
    }
  }
  const auto process = ProcessOfName(name);
  auto connection = LocalConnection::Connect(name, ChannelKind::kStream, DeadlineAfter(kConnectPatience));
  // The listener must be the process the name says, not whoever took a stale name.
  if (!process || !connection || connection->Peer().pid != *process) return kServerUnavailable;
  auto state = std::make_shared<State>(name, std::move(*connection));
  if (!StartHostThread([state] { state->ReadReplies(); })) return kServerUnavailable;
  std::shared_ptr<ClientChannel> made(new ClientChannel(state));
  MessageHeader hello;
  hello.kind = MessageKind::kHello;
  if (made->Request(hello, {}, nullptr) != S_OK) return kServerUnavailable;
  std::lock_guard guard(table.lock);
  auto& entry = table.open[name];
  if (auto other = entry.lock()) {
    std::lock_guard stateGuard(other->state_->lock);
    if (!other->state_->dead) {
      channel = std::move(other);
      return S_OK;
    }
  }
  entry = made;
  channel = std::move(made);
  return S_OK;
}

HRESULT ClientChannel::Request(MessageHeader header, std::span<const std::uint8_t> payload,
                               std::vector<std::uint8_t>* reply) {
  ReplyWaiter& waiter = CurrentReplyWaiter();
  PendingReply pending;
  pending.waiter = &waiter;
  pending.reply = reply;
  header.callId = state_->nextCallId.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard guard(state_->lock);
    if (state_->dead) return kServerUnavailable;
    state_->pending.emplace(header.callId, &pending);
  }
  WireWriter message = StartMessage(header);
  message.Raw(payload);
  SealMessage(message);
  // A connection that takes nothing more is ended: its reader then fails what waits.
  if (!state_->link.Send(message)) state_->link.Shutdown();
  std::unique_lock lock(waiter.lock);
  WaitForReply(lock, [&] { return pending.done; });
  return pending.status;
}

bool ClientChannel::Notify(const MessageHeader& header) {
  WireWriter message = StartMessage(header);
  SealMessage(message);
  return state_->link.Send(message);
}

}  // namespace plat::com::remoting
