#include "remoting/client_channel.h"

#include "remoting/apartment_calls.h"
#include "remoting/call_rescue.h"
#include "remoting/call_watch.h"
#include "remoting/limits.h"
#include "remoting/message_link.h"
#include "remoting/timed_checks.h"

#include <win32/base/no_destructor.h>
#include <win32/kernel/waitable.h>
#include <win32/threads/thread.h>
#include <winerror.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>

#include <poll.h>

namespace plat::com::remoting {
namespace {

const HRESULT kServerUnavailable = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
const HRESULT kServerBusy = HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY);
// Platform milliseconds a connection may wait in a full listener queue.
constexpr DWORD kConnectPatience = 5000;

// A request waiting for its reply, on the requesting thread's stack. Its fields change
// under the channel's lock, or, for a caller in a single-threaded apartment, under its
// apartment's waiter's lock.
struct PendingReply {
  ReplyWaiter* apartment = nullptr;
  std::condition_variable* wake = nullptr;  // of a caller in no single-threaded apartment
  bool done = false;
  HRESULT status = S_OK;
  std::vector<std::uint8_t>* reply = nullptr;
  // A watched call (call_watch.h): its patience and when it was last heard of (sent, or
  // taken), in platform nanoseconds; under the channel's lock.
  std::uint64_t patience = 0;
  std::uint64_t heard = 0;
};

void Fill(PendingReply& pending, HRESULT status, std::span<const std::uint8_t> payload) {
  pending.status = status;
  if (pending.reply != nullptr && status == S_OK) pending.reply->assign(payload.begin(), payload.end());
  pending.done = true;
}

// The process id in an exporter's name ("com-<pid>-<start>"); nothing for the name of
// any other channel.
std::optional<pid_t> ProcessOfName(const std::string& name) {
  if (!name.starts_with("com-")) return std::nullopt;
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
  // Channels kept open while this process lives: exporters hold packet references for
  // them (see KeepOpen).
  std::vector<std::shared_ptr<ClientChannel>> kept;
};
ChannelTable& Channels() {
  static NoDestructor<ChannelTable> table;
  return table.get();
}

// What this process's connections to exporters may hold together.
ByteBudget& ConnectionsBudget() {
  static NoDestructor<ByteBudget> budget(CurrentLimits().processBytes);
  return budget.get();
}

}  // namespace

// Replies are read by one thread at a time: a caller that waits takes the part of the
// reader itself (its reply then wakes nobody else), and the channel's own thread reads
// while only callers in single-threaded apartments wait, which must keep serving their
// apartments instead.
struct ClientChannel::State {
  State(std::string exporter, LocalConnection connection)
      : name(std::move(exporter)), link(std::move(connection), ConnectionsBudget()) {}

  // Greets the exporter before anyone else uses the connection: S_OK once it answered
  // within the patience; RPC_S_SERVER_TOO_BUSY when it has no place for this process now.
  HRESULT Greet();
  // Whether the exporter has ended the connection (a cached one, not read while idle).
  bool Hung() const;

  // The channel's thread: reads while callers that cannot read wait.
  void ServeApartmentCallers();
  // Reads one message (the caller holds the reader's part) and hands a reply to its
  // request; when the connection ended, fails every request.
  void ReadOne();
  void FailAll();
  // The watch of the call `callId` at `now`: when to look again, or nothing once it has
  // been answered or was not heard of within its patience (then it fails with
  // RPC_E_TIMEOUT and the connection is dropped).
  std::optional<std::uint64_t> Watch(std::uint32_t callId, std::uint64_t now);
  // Hands the answer `status` to a request taken out of `pending`, with the lock held
  // (the guard's), which a caller in a single-threaded apartment is answered without.
  void Answer(std::unique_lock<std::mutex>& guard, PendingReply& waiting, HRESULT status,
              std::span<const std::uint8_t> payload);
  // With the lock held: the reader's part is free again.
  void ReleaseReader();

  const std::string name;
  MessageLink link;
  std::atomic<std::uint32_t> nextCallId{1};
  std::mutex lock;
  std::condition_variable readerWanted;  // the channel's thread
  std::map<std::uint32_t, PendingReply*> pending;
  std::size_t apartmentCallers = 0;  // pending requests of single-threaded apartments
  bool reading = false;
  bool dead = false;
  bool closing = false;
};

void ClientChannel::State::ServeApartmentCallers() {
  std::unique_lock guard(lock);
  for (;;) {
    readerWanted.wait(guard, [&] { return closing || dead || (apartmentCallers > 0 && !reading); });
    if (closing || dead) return;
    reading = true;
    guard.unlock();
    ReadOne();
    guard.lock();
    ReleaseReader();
  }
}

void ClientChannel::State::ReleaseReader() {
  reading = false;
  // One caller that can read takes the part on; else the channel's thread, when needed.
  for (const auto& [id, waiting] : pending) {
    if (waiting->wake == nullptr) continue;
    waiting->wake->notify_one();
    return;
  }
  if (apartmentCallers > 0) readerWanted.notify_one();
}

HRESULT ClientChannel::State::Greet() {
  MessageHeader hello;
  hello.kind = MessageKind::kHello;
  hello.callId = nextCallId.fetch_add(1, std::memory_order_relaxed);
  WireWriter message = StartMessage(hello);
  SealMessage(message);
  if (!link.Send(message)) return kServerUnavailable;
  std::span<const std::uint8_t> received;
  std::span<const std::uint8_t> payload;
  if (link.Receive(received, PeerDeadlineAfter(CurrentLimits().helloPatience)) != MessageLink::Received::kMessage)
    return kServerUnavailable;
  const auto header = ReadHeader(received, payload);
  if (!header || header->kind != MessageKind::kReply || header->callId != hello.callId) return kServerUnavailable;
  if (header->status == kServerBusy) return kServerBusy;
  return header->status == S_OK ? S_OK : kServerUnavailable;
}

bool ClientChannel::State::Hung() const {
  pollfd watched{link.Descriptor(), POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ClientChannel::State::ReadOne() {
  std::span<const std::uint8_t> message;
  std::span<const std::uint8_t> payload;
  std::optional<MessageHeader> header;
  const auto received = link.Receive(message);
  if (received != MessageLink::Received::kEnded) header = ReadHeader(message, payload);
  if (header && header->kind == MessageKind::kTaken) {  // a watched call runs
    std::lock_guard guard(lock);
    if (const auto it = pending.find(header->callId); it != pending.end()) it->second->heard = NowNanos();
    return;
  }
  if (!header || header->kind != MessageKind::kReply) {  // ended, or not an exporter we can talk to
    FailAll();
    return;
  }
  // A reply too long to take fails its call; the connection goes on.
  const HRESULT status = received == MessageLink::Received::kTooLarge ? kOverLimits : header->status;
  std::unique_lock guard(lock);
  const auto it = pending.find(header->callId);
  if (it == pending.end()) return;
  PendingReply& waiting = *it->second;
  pending.erase(it);
  Answer(guard, waiting, status, payload);
}

void ClientChannel::State::Answer(std::unique_lock<std::mutex>& guard, PendingReply& waiting, HRESULT status,
                                  std::span<const std::uint8_t> payload) {
  if (waiting.apartment == nullptr) {
    Fill(waiting, status, payload);
    waiting.wake->notify_one();
    return;
  }
  --apartmentCallers;
  guard.unlock();
  std::lock_guard apartmentGuard(waiting.apartment->lock);
  Fill(waiting, status, payload);
  waiting.apartment->wake.notify_all();
}

std::optional<std::uint64_t> ClientChannel::State::Watch(std::uint32_t callId, std::uint64_t now) {
  std::unique_lock guard(lock);
  const auto it = pending.find(callId);
  if (it == pending.end()) return std::nullopt;
  PendingReply& waiting = *it->second;
  const std::uint64_t patience = waiting.patience;
  if (now < waiting.heard + patience) return waiting.heard + patience;
  pending.erase(it);
  Answer(guard, waiting, RPC_E_TIMEOUT, {});
  if (guard.owns_lock()) guard.unlock();
  // A peer that does not take its calls is dropped as one that ended: its other calls
  // fail now instead of waiting as long.
  link.Drop("it did not take a call within " + std::to_string(patience / 1'000'000) + " ms");
  FailAll();
  return std::nullopt;
}

void ClientChannel::State::FailAll() {
  link.Shutdown();
  std::vector<PendingReply*> apartments;
  {
    std::lock_guard guard(lock);
    dead = true;
    for (const auto& [id, waiting] : pending) {
      if (waiting->apartment != nullptr) {
        apartments.push_back(waiting);
        continue;
      }
      Fill(*waiting, kServerUnavailable, {});
      waiting->wake->notify_one();
    }
    pending.clear();
    apartmentCallers = 0;
    readerWanted.notify_all();
  }
  for (PendingReply* waiting : apartments) {
    std::lock_guard guard(waiting->apartment->lock);
    Fill(*waiting, kServerUnavailable, {});
    waiting->apartment->wake.notify_all();
  }
}

ClientChannel::ClientChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}

ClientChannel::~ClientChannel() {
  {
    std::lock_guard guard(state_->lock);
    state_->closing = true;
    state_->readerWanted.notify_all();
  }
  state_->link.Shutdown();
}

const std::string& ClientChannel::Name() const { return state_->name; }

HRESULT ClientChannel::Open(const std::string& name, std::shared_ptr<ClientChannel>& channel) {
  auto& table = Channels();
  {
    std::lock_guard guard(table.lock);
    if (const auto it = table.open.find(name); it != table.open.end()) {
      channel = it->second.lock();
      // One the exporter ended meanwhile (idle, it held nothing) is connected anew.
      if (channel && channel->state_->Hung()) channel->state_->FailAll();
      if (channel) {
        std::lock_guard stateGuard(channel->state_->lock);
        if (!channel->state_->dead) return S_OK;
      }
    }
  }
  // Only exporters are connected to, and the listener must be the process the name says,
  // not whoever took a stale name.
  const auto process = ProcessOfName(name);
  if (!process) return kServerUnavailable;
  auto connection = LocalConnection::Connect(name, ChannelKind::kStream, PeerDeadlineAfter(kConnectPatience));
  if (!connection || connection->Peer().pid != *process) return kServerUnavailable;
  ConnectionsBudget().SetCap(CurrentLimits().processBytes);
  auto state = std::make_shared<State>(name, std::move(*connection));
  if (const HRESULT greeted = state->Greet(); greeted != S_OK) return greeted;
  if (!StartHostThread([state] { state->ServeApartmentCallers(); })) return kServerUnavailable;
  std::shared_ptr<ClientChannel> made(new ClientChannel(state));
  std::lock_guard guard(table.lock);
  std::erase_if(table.open, [](const auto& open) { return open.second.expired(); });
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
                               std::vector<std::uint8_t>* reply, bool* sent) {
  State& state = *state_;
  // A request no frame can carry fails alone; the connection goes on.
  if (kMessageHeaderBytes + payload.size() > MaxFrameBytes()) {
    if (sent != nullptr) *sent = false;
    return kOverLimits;
  }
  std::condition_variable wake;
  PendingReply pending;
  pending.apartment = SingleThreadedWaiter();
  if (pending.apartment == nullptr) pending.wake = &wake;
  pending.reply = reply;
  header.callId = state.nextCallId.fetch_add(1, std::memory_order_relaxed);
  if (header.kind == MessageKind::kCall || header.kind == MessageKind::kQueryInterface) {
    const DWORD patience = CurrentCallPatience();
    header.status = static_cast<HRESULT>(patience);
    pending.patience = std::uint64_t{patience} * 1'000'000;
    pending.heard = NowNanos();
  }
  {
    std::lock_guard guard(state.lock);
    if (state.dead) {
      if (sent != nullptr) *sent = false;
      return kServerUnavailable;
    }
    state.pending.emplace(header.callId, &pending);
    if (pending.apartment != nullptr && ++state.apartmentCallers == 1 && !state.reading)
      state.readerWanted.notify_one();
  }
  if (pending.patience != 0) {
    const std::uint32_t callId = header.callId;
    TimedChecks::Add(
        [weak = std::weak_ptr<State>(state_), callId](std::uint64_t now) -> std::optional<std::uint64_t> {
          const auto watched = weak.lock();
          return watched ? watched->Watch(callId, now) : std::nullopt;
        },
        pending.heard + pending.patience);
  }
  WireWriter message = StartMessage(header);
  message.Raw(payload);
  SealMessage(message);
  // A connection that takes nothing more is ended, and what waits on it fails now (a
  // forked child has no reader thread that would). A message not wholly sent cannot be
  // read at the other end.
  if (!state.link.Send(message)) {
    if (sent != nullptr) *sent = false;
    state.FailAll();
  }
  BeforeWaitingForReply();
  if (pending.apartment != nullptr) {
    std::unique_lock guard(pending.apartment->lock);
    PumpUntil(guard, [&] { return pending.done; });
    return pending.status;
  }
  std::unique_lock guard(state.lock);
  while (!pending.done) {
    if (state.reading) {
      wake.wait(guard);
      continue;
    }
    // Reads until its own reply is there, then hands the part on.
    state.reading = true;
    do {
      guard.unlock();
      state.ReadOne();
      guard.lock();
    } while (!pending.done);
    state.ReleaseReader();
  }
  return pending.status;
}

void ClientChannel::KeepOpen(const std::shared_ptr<ClientChannel>& channel) {
  auto& table = Channels();
  std::lock_guard guard(table.lock);
  std::erase_if(table.kept, [](const std::shared_ptr<ClientChannel>& kept) {
    std::lock_guard stateGuard(kept->state_->lock);
    return kept->state_->dead;
  });
  if (std::find(table.kept.begin(), table.kept.end(), channel) == table.kept.end()) table.kept.push_back(channel);
}

bool ClientChannel::Notify(const MessageHeader& header, std::span<const std::uint8_t> payload) {
  WireWriter message = StartMessage(header);
  message.Raw(payload);
  SealMessage(message);
  return state_->link.Send(message);
}

}  // namespace plat::com::remoting
