#include "remoting/exporter.h"

#include "remoting/envelope.h"
#include "remoting/exported_objects.h"
#include "remoting/message_link.h"
#include "remoting/object_reference.h"

#include <win32/base/no_destructor.h>
#include <win32/files/machine.h>
#include <win32/kernel/sync.h>

#include <unistd.h>

#include <memory>
#include <mutex>

namespace plat::com::remoting {
namespace {

// Connections served at once (each has a thread while it is open).
constexpr std::size_t kMaxPeers = 256;

bool DefaultPeerRule(const PeerCredentials& peer) { return SameUser(peer) || peer.uid == 0; }

void Reply(MessageLink& link, std::uint32_t callId, HRESULT status) {
  MessageHeader header;
  header.kind = MessageKind::kReply;
  header.callId = callId;
  WireWriter message = StartMessage(header);
  SealMessage(message, status);
  link.Send(message);
}

}  // namespace

struct Exporter::State {
  // Serves one connection until it ends, then gives back the references it held.
  void Serve(LocalConnection& connection);
  // Runs a call or a QueryInterface in the object's apartment; the reply goes back on
  // the connection it came on.
  void Dispatch(const std::shared_ptr<MessageLink>& link, const MessageHeader& header,
                std::span<const std::uint8_t> payload);
  void RunCall(MessageLink& link, ExportedObject& object, const MessageHeader& header,
               std::span<const std::uint8_t> payload);

  ObjectTable objects;
  std::mutex lock;
  PeerRule rule = &DefaultPeerRule;
  std::unique_ptr<LocalServer> server;
  std::string name;
  pid_t owner = 0;
};

void Exporter::State::Serve(LocalConnection& connection) {
  const auto link = std::make_shared<MessageLink>(std::move(connection));
  ConnectionRefs refs;
  std::span<const std::uint8_t> message;
  bool talking = true;
  while (talking && link->Receive(message)) {
    std::span<const std::uint8_t> payload;
    const auto header = ReadHeader(message, payload);
    if (!header) break;
    switch (header->kind) {
      case MessageKind::kHello:
        Reply(*link, header->callId, S_OK);
        break;
      case MessageKind::kCall:
      case MessageKind::kQueryInterface:
        Dispatch(link, *header, payload);
        break;
      case MessageKind::kClaim:
        objects.Claim(refs, header->objectId, header->slot == 1);
        break;
      case MessageKind::kRelease:
        objects.Release(refs, header->objectId, header->slot);
        break;
      case MessageKind::kAddMarshalRef:
        Reply(*link, header->callId, objects.AddPacketRef(header->objectId));
        break;
      case MessageKind::kReleaseMarshalData:
        objects.ReleasePacketRef(header->objectId);
        break;
      case MessageKind::kReply:
        talking = false;  // nothing a client sends
        break;
    }
  }
  link->Shutdown();
  objects.ReleaseAll(refs);
}

void Exporter::State::Dispatch(const std::shared_ptr<MessageLink>& link, const MessageHeader& header,
                               std::span<const std::uint8_t> payload) {
  auto object = objects.Find(header.objectId);
  if (!object) {
    Reply(*link, header.callId, RPC_E_DISCONNECTED);
    return;
  }
  const ObjectApartment apartment = object->apartment;
  auto request = std::make_shared<std::vector<std::uint8_t>>(payload.begin(), payload.end());
  RunInApartment(apartment, [this, link, object = std::move(object), header, request](bool run) {
    if (!run)
      Reply(*link, header.callId, RPC_E_DISCONNECTED);
    else if (header.kind == MessageKind::kQueryInterface)
      Reply(*link, header.callId, objects.AddStub(*object, header.iid));
    else
      RunCall(*link, *object, header, *request);
  });
}

void Exporter::State::RunCall(MessageLink& link, ExportedObject& object, const MessageHeader& header,
                              std::span<const std::uint8_t> payload) {
  MessageHeader answer;
  answer.kind = MessageKind::kReply;
  answer.callId = header.callId;
  WireWriter reply = StartMessage(answer);
  const std::size_t headerSize = reply.Size();
  Stub stub;
  HRESULT status = S_OK;
  if (!objects.StubFor(object, header.iid, stub)) {
    status = E_NOINTERFACE;
  } else if (header.slot < 3) {
    status = HRESULT_FROM_WIN32(RPC_S_PROCNUM_OUT_OF_RANGE);
  } else {
    WireReader in(payload);
    status = stub.table->invoke(stub.pointer, header.slot, in, reply, RuntimeMarshaller());
  }
  if (status != S_OK) reply.Data().resize(headerSize);
  SealMessage(reply, status);
  link.Send(reply);
}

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
  if (!start) return {};
  auto server = std::make_unique<LocalServer>();
  const std::string name = ProcessChannelName("com", process, *start);
  State* const state = &state_;
  const auto rule = [state](const PeerCredentials& peer) {
    std::lock_guard ruleGuard(state->lock);
    return state->rule(peer);
  };
  const auto serve = [state](LocalConnection& connection) { state->Serve(connection); };
  if (server->Start(name, ChannelKind::kStream, rule, kMaxPeers, serve) != ERROR_SUCCESS) return {};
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

HRESULT Exporter::Export(IUnknown* object, REFIID iid, bool forPacket, std::uint64_t* id) {
  if (Name().empty()) return E_OUTOFMEMORY;
  return state_.objects.Export(object, iid, forPacket, id);
}

HRESULT Exporter::Unmarshal(std::uint64_t id, REFIID iid, bool consume, void** object) {
  const auto exported = state_.objects.Find(id);
  if (!exported) return CO_E_OBJNOTCONNECTED;
  const HRESULT hr = exported->identity->QueryInterface(iid, object);
  if (SUCCEEDED(hr) && consume) state_.objects.ReleasePacketRef(id);
  return hr;
}

void Exporter::ReleasePacket(std::uint64_t id) { state_.objects.ReleasePacketRef(id); }

HRESULT Exporter::Disconnect(IUnknown* object) { return state_.objects.Disconnect(object); }

}  // namespace plat::com::remoting
