#include "broker.h"

#include "broker_record.h"
#include "framed_connection.h"
#include "local_bus.h"

#include <win32/kernel/waitable.h>
#include <windows.h>

#include <atomic>

namespace msgbus {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMostClients = 256;
// How long a client has to say hello.
constexpr auto kHelloPatience = 5s;
// Platform milliseconds: the broker's idle time, and how often it looks around.
constexpr ULONGLONG kIdleTime = 10000;
constexpr DWORD kLookPause = 100;

bool SameUserOrRoot(const plat::PeerCredentials& peer) { return plat::SameUser(peer) || peer.uid == 0; }

// The connections a serving thread has posted frames to: it flushes them before it
// waits for its own client again, so that what one read brought goes out in few sends.
// Null on other threads (the participants'), which send at once.
thread_local std::vector<std::shared_ptr<FramedConnection>>* tPosted = nullptr;

// Sends a frame to a client, through the serving thread's batch when there is one; a
// client that does not take it is shut off.
void SendTo(const std::shared_ptr<FramedConnection>& connection, const Frame& frame) {
  if (tPosted == nullptr) {
    connection->Send(frame);
  } else if (connection->Post(frame)) {
    tPosted->push_back(connection);
  }
}

void FlushPosted() {
  for (const auto& connection : *tPosted) connection->Flush();
  tPosted->clear();
}

// A client as the router sees it: what the router sends it goes out as frames (whose
// sends have a patience of their own: the deadline for room is a handle's in the process).
class ClientPeer final : public Router::Peer {
 public:
  explicit ClientPeer(std::shared_ptr<FramedConnection> connection) : connection_(std::move(connection)) {}

  void Deliver(std::span<const std::uint32_t> subscriptions, const std::shared_ptr<const BusMessage>& message,
               RealTime) override {
    Frame frame;
    frame.kind = FrameKind::kDeliver;
    frame.subscriptions.assign(subscriptions.begin(), subscriptions.end());
    frame.message = *message;
    SendTo(connection_, frame);
  }

  void Reply(std::uint64_t index, const std::shared_ptr<const BusMessage>& message, RealTime) override {
    Frame frame;
    frame.kind = FrameKind::kReply;
    frame.index = index;
    frame.message = *message;
    SendTo(connection_, frame);
  }

 private:
  std::shared_ptr<FramedConnection> connection_;
};

// Serves one client until it leaves, is shut off or sends what it should not.
void Serve(Router& router, FramedConnection& connection);

// The socket goes back to the server, which closes it once it no longer watches it.
void ServeClient(Router& router, plat::LocalConnection& socket) {
  const auto connection = std::make_shared<FramedConnection>(std::move(socket));
  Serve(router, *connection);
  socket = connection->TakeSocket();
}

void Serve(Router& router, FramedConnection& connection) {
  const auto hello = connection.Receive(std::chrono::steady_clock::now() + kHelloPatience);
  if (!hello || hello->kind != FrameKind::kHello || hello->protocol != kProtocol) return;
  // The process is the system's record of the peer, not what it says.
  const std::uint64_t handle =
      router.Attach(std::make_shared<ClientPeer>(connection.shared_from_this()), hello->session,
                    static_cast<DWORD>(connection.Peer().pid));
  Frame welcome;
  welcome.kind = FrameKind::kWelcome;
  welcome.handle = handle;
  bool serving = connection.Send(welcome);
  std::vector<std::shared_ptr<FramedConnection>> posted;
  tPosted = &posted;
  const auto self = connection.shared_from_this();
  while (serving) {
    auto frame = connection.Receive(std::nullopt, &FlushPosted);
    if (!frame) break;
    Frame answer;
    answer.kind = FrameKind::kAck;
    answer.sequence = frame->sequence;
    switch (frame->kind) {
      case FrameKind::kPublish:
        router.Publish(handle, std::move(frame->message));
        break;
      case FrameKind::kRequest:
        answer.status = router.Request(handle, frame->index, std::move(frame->message));
        SendTo(self, answer);
        break;
      case FrameKind::kSubscribe:
        answer.status = router.Subscribe(handle, frame->subscription, frame->text, frame->pattern) ? kSuccess
                                                                                                   : kInvalidParameter;
        SendTo(self, answer);
        break;
      case FrameKind::kUnsubscribe:
        router.Unsubscribe(handle, frame->subscription);
        break;
      case FrameKind::kCancel:
        router.Cancel(handle, frame->index);
        break;
      default:
        serving = false;  // not what a client sends
        break;
    }
  }
  FlushPosted();
  tPosted = nullptr;
  router.Detach(handle);
}

// Whether the run folder is still there and still records this broker.
bool StillTheBroker(const BrokerRecord& self) { return ReadRecord() == self; }

}  // namespace

int RunBroker() {
  const BrokerRecord self = OwnRecord();
  auto bus = std::make_unique<LocalBus>();
  SetProcessBus(bus.get());  // participants' own handles attach here
  std::atomic<std::size_t> clients{0};
  plat::LocalServer server;
  const DWORD listening =
      server.Start(ChannelNameOf(self), plat::ChannelKind::kStream, &SameUserOrRoot, kMostClients,
                   [&](plat::LocalConnection& connection) {
                     ++clients;
                     ServeClient(bus->router(), connection);
                     --clients;
                   });
  // The participants are there before a client can find the broker.
  if (listening == ERROR_SUCCESS) bus->StartParticipants();
  if (listening != ERROR_SUCCESS || !WriteRecord(self)) {
    server.Stop();
    bus.reset();
    SetProcessBus(nullptr);
    return 1;
  }
  ULONGLONG idleSince = GetTickCount64();
  for (;;) {
    Sleep(kLookPause);
    if (!StillTheBroker(self)) break;
    const ULONGLONG now = GetTickCount64();
    if (clients.load() != 0)
      idleSince = now;
    else if (now - idleSince >= kIdleTime)
      break;
  }
  // Clients look for another broker from now on; those still here are shut off.
  RemoveRecord(self);
  server.Stop();
  bus.reset();
  SetProcessBus(nullptr);
  return 0;
}

}  // namespace msgbus
