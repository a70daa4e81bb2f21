#include "remoting/exporter.h"

#include "local_servers/registered_programs.h"
#include "remoting/exporter_state.h"
#include "remoting/limits.h"

#include <win32/base/no_destructor.h>
#include <win32/files/machine.h>
#include <win32/kernel/sync.h>
#include <win32/kernel/waitable.h>

#include <unistd.h>

#include <algorithm>
#include <array>

#include <memory>
#include <mutex>

namespace plat::com::remoting {

bool DefaultPeerRule(const PeerCredentials& peer) { return SameUser(peer) || peer.uid == 0; }

namespace {

// Tells a connection that found no place (every one taken, or its process's share) that
// the exporter is busy: RPC_S_SERVER_TOO_BUSY in answer to its hello, sent without
// waiting. The hello is taken first (a connection closed with it unread would reach the
// peer as reset, before the answer).
void AnswerBusy(LocalConnection& connection) {
  std::array<std::uint8_t, kFramePrefixBytes + kMessageHeaderBytes + 64> hello{};
  const auto got = connection.Receive(hello, DeadlineAfter(0));
  if (!got || *got < kFramePrefixBytes || *got > hello.size()) return;
  const std::size_t length =
      std::min<std::size_t>(FrameLength(std::span<const std::uint8_t, kFramePrefixBytes>(hello.data(), kFramePrefixBytes)),
                            *got - kFramePrefixBytes);
  std::span<const std::uint8_t> payload;
  const auto header = ReadHeader(std::span<const std::uint8_t>(hello).subspan(kFramePrefixBytes, length), payload);
  if (!header || header->kind != MessageKind::kHello) return;
  MessageHeader answer;
  answer.kind = MessageKind::kReply;
  answer.callId = header->callId;
  WireWriter reply = StartMessage(answer);
  SealMessage(reply, HRESULT_FROM_WIN32(RPC_S_SERVER_TOO_BUSY));
  static_cast<void>(connection.Send(reply.Data(), DeadlineAfter(0)));
}

}  // namespace

Exporter& Exporter::Instance() {
  static Exporter* const exporter = [] {
    static NoDestructor<Exporter::State> state;
    static Exporter made(state.get());  // never destroyed before the state: see the header
    // The channel lives in the machine root's folder: a new root gets a new listener.
    OnMachineRootChanged([] { made.Stop(); });
    return &made;
  }();
  return *exporter;
}

Exporter::Exporter(State& state) : state_(state) {}

std::string Exporter::Name() {
  std::lock_guard guard(state_.lock);
  // A forked child has its own process and so its own exporter.
  if (state_.server && state_.owner == ::getpid()) return state_.name;
  const DWORD process = GetCurrentProcessId();
  const auto start = ProcessStartTime(process);
  if (!start) {
    state_.startError = ERROR_INVALID_PARAMETER;
    return {};
  }
  auto server = std::make_unique<LocalServer>();
  const std::string name = ProcessChannelName("com", process, *start);
  State* const state = &state_;
  const auto rule = [state](const PeerCredentials& peer) {
    std::lock_guard ruleGuard(state->lock);
    return state->rule(peer);
  };
  const auto serve = [state](LocalConnection& connection) { state->Serve(connection); };
  // Each connection served has a thread while it is open; one that has not greeted yet
  // has none. The machine root's registered programs keep places of their own, which a
  // crowd of other processes cannot take.
  const Limits& limits = CurrentLimits();
  LocalServer::Options options;
  options.maxClients = limits.maxPeers;
  options.firstWordPatience = limits.helloPatience;
  options.maxWaiting = limits.maxGreeting;
  options.maxPerPeer = limits.maxPeersPerProcess;
  options.maxWaitingPerPeer = limits.maxGreetingPerProcess;
  options.busy = &AnswerBusy;
  options.kept = [](const PeerCredentials& peer) { return RunsRegisteredProgram(peer.pid); };
  options.keptClients = limits.keptPeers;
  options.keptWaiting = limits.keptGreeting;
  state_.budget.SetCap(limits.processBytes);
  state_.startError = server->Start(name, ChannelKind::kStream, rule, options, serve);
  if (state_.startError != ERROR_SUCCESS) return {};
  state_.server = std::move(server);
  state_.name = name;
  state_.owner = ::getpid();
  return name;
}

void Exporter::Stop() {
  std::unique_ptr<LocalServer> server;
  {
    std::lock_guard guard(state_.lock);
    server = std::move(state_.server);
    state_.name.clear();
  }
  server.reset();  // waits for the connections' threads, which take the lock
}

std::string Exporter::NameIfStarted() {
  std::lock_guard guard(state_.lock);
  return state_.server && state_.owner == ::getpid() ? state_.name : std::string();
}

void Exporter::SetPeerRule(PeerRule rule) {
  std::lock_guard guard(state_.lock);
  state_.rule = rule ? std::move(rule) : PeerRule(&DefaultPeerRule);
}

HRESULT Exporter::Export(IUnknown* object, REFIID iid, bool forPacket, ExportKey& key, ConnectionHold* pinFor) {
  if (Name().empty()) {
    // Why the channel could not be taken (a folder of another user: access denied).
    std::lock_guard guard(state_.lock);
    return HRESULT_FROM_WIN32(state_.startError);
  }
  return state_.objects.Export(object, iid, forPacket, key, pinFor);
}

HRESULT Exporter::Unmarshal(const ExportKey& key, REFIID iid, bool consume, void** object) {
  const auto exported = state_.objects.Find(key);
  if (!exported) return CO_E_OBJNOTCONNECTED;
  const HRESULT hr = exported->identity->QueryInterface(iid, object);
  // A packet unmarshalled once is used up, whether or not the object answers `iid`.
  if (consume) state_.objects.ReleasePacketRef(key);
  return hr;
}

void Exporter::ReleasePacket(const ExportKey& key) { state_.objects.ReleasePacketRef(key); }

HRESULT Exporter::Disconnect(IUnknown* object) { return state_.objects.Disconnect(object); }

}  // namespace plat::com::remoting
