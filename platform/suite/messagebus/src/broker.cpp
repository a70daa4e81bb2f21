#include "broker.h"

#include "broker_record.h"
#include "bus_limits.h"
#include "framed_connection.h"
#include "local_bus.h"
#include "outbox.h"
#include "served_clients.h"

#include <win32/channels/local_channel.h>
#include <win32/kernel/waitable.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace msgbus {
namespace {

// Platform milliseconds: the broker's idle time, and how often it looks around.
constexpr ULONGLONG kIdleTime = 10000;
constexpr DWORD kLookPause = 100;
// However fast the platform clock runs, the broker looks around at most this often in
// real time: looking costs a file read, and a clock sped up 50 times made it spin.
constexpr auto kLeastLookPause = std::chrono::milliseconds(20);

bool SameUserOrRoot(const plat::PeerCredentials& peer) { return plat::SameUser(peer) || peer.uid == 0; }

// A client as the router sees it: what the router sends it is queued for it (see Outbox
// for when that waits).
class ClientPeer final : public Router::Peer {
 public:
  explicit ClientPeer(std::shared_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}

  void Deliver(std::span<const std::uint32_t> subscriptions, const std::shared_ptr<const BusMessage>& message,
               RealTime deadline) override {
    outbox_->PutDeliver(subscriptions, *message, deadline);
  }
  void Reply(std::uint64_t index, const std::shared_ptr<const BusMessage>& message, RealTime deadline) override {
    outbox_->PutReply(index, *message, deadline);
  }

 private:
  std::shared_ptr<Outbox> outbox_;
};

// Serves one client until it leaves, is shut off or sends what it should not.
void Serve(LocalBus& bus, ServedClients& served, const std::shared_ptr<FramedConnection>& connection) {
  // The server hands on a connection once it spoke: its hello is there, or about to be.
  const auto hello =
      connection->Receive(std::chrono::steady_clock::now() + std::chrono::milliseconds(limits::kHelloPatience));
  if (!hello || hello->kind != FrameKind::kHello || hello->protocol != kProtocol) return;
  // The process is the system's record of the peer, not what it says.
  const plat::PeerCredentials& peer = connection->Peer();
  const Sender sender{kStampedProcess, bus.programs().ProgramOf(peer.pid), static_cast<DWORD>(peer.pid),
                      static_cast<DWORD>(peer.uid)};
  Router& router = bus.router();
  const auto outbox = std::make_shared<Outbox>(connection);
  const std::uint64_t handle = router.Attach(std::make_shared<ClientPeer>(outbox), hello->session, sender);
  const auto client = served.Add(connection, outbox, handle);
  {
    Outbox::Batch batch;
    Frame welcome;
    welcome.kind = FrameKind::kWelcome;
    welcome.handle = handle;
    outbox->PutFrame(welcome);
    bool serving = true;
    while (serving) {
      auto frame = connection->Receive(std::nullopt, [&batch] { batch.Flush(); });
      if (!frame) break;
      client->heard = GetTickCount64();
      Frame answer;
      answer.kind = FrameKind::kAck;
      answer.sequence = frame->sequence;
      switch (frame->kind) {
        case FrameKind::kPublish:
          router.Publish(handle, std::move(frame->message));
          break;
        case FrameKind::kRequest:
          answer.status = router.Request(handle, frame->index, std::move(frame->message));
          outbox->PutFrame(answer);
          break;
        case FrameKind::kSubscribe:
          // Answered before a message can reach the new subscription.
          router.Subscribe(handle, frame->subscription, frame->text, frame->pattern, [&](DWORD status) {
            answer.status = status;
            outbox->PutFrame(answer);
          });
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
  }
  router.Detach(handle);
  served.Remove(client);
  outbox->Close();
}

// Tells a client that the broker (or its process's share of it) is full: a welcome
// without a handle. Sent without waiting: it is the first thing the client is sent. Its
// hello is taken first: a connection closed with it unread would reach the client as
// reset, before the answer.
void AnswerBusy(plat::LocalConnection& connection) {
  std::array<std::uint8_t, 64> hello{};
  static_cast<void>(connection.Receive(hello, plat::DeadlineAfter(0)));
  Frame busy;
  busy.kind = FrameKind::kWelcome;
  busy.handle = 0;
  static_cast<void>(connection.Send(EncodeFrame(busy), plat::DeadlineAfter(0)));
}

// Whether the program file this process was started from is still there (or a new one in
// its place, as an update leaves it): it is gone when its machine root was deleted, even
// when a run folder is left or made anew.
bool ProgramStillInstalled() {
  std::error_code error;
  std::string program = std::filesystem::read_symlink("/proc/self/exe", error).native();
  if (error) return true;  // cannot tell
  constexpr std::string_view kDeleted = " (deleted)";
  if (program.ends_with(kDeleted)) program.resize(program.size() - kDeleted.size());
  return std::filesystem::exists(program, error) || error;
}

// Whether the broker can still be found and should still serve: the run folder records
// this broker, its channel is still there, and its program was not deleted under it.
// Clients of a broker that ends find (or start) another.
bool StillTheBroker(const BrokerRecord& self) {
  std::error_code error;
  return ReadRecord() == self && std::filesystem::is_socket(plat::LocalChannelFolder() / ChannelNameOf(self), error) &&
         ProgramStillInstalled();
}

}  // namespace

int RunBroker() {
  const BrokerRecord self = OwnRecord();
  auto bus = std::make_unique<LocalBus>();
  SetProcessBus(bus.get());  // participants' own handles attach here
  std::atomic<std::size_t> clients{0};
  ServedClients served;
  plat::LocalServer server;
  plat::LocalServer::Options options;
  options.maxClients = limits::kClients;
  options.firstWordPatience = static_cast<DWORD>(limits::kHelloPatience.count());
  options.maxWaiting = limits::kWaiting;
  options.maxPerPeer = limits::kClientsPerProcess;
  options.maxWaitingPerPeer = limits::kWaitingPerProcess;
  options.busy = &AnswerBusy;
  // A crowd of other processes, each within its share, leaves the suite's programs served.
  options.kept = [&bus](const plat::PeerCredentials& peer) {
    return SuitePrograms::IsRegistered(bus->programs().ProgramOf(peer.pid));
  };
  options.keptClients = limits::kKeptPlaces;
  options.keptWaiting = limits::kKeptWaiting;
  const DWORD listening =
      server.Start(ChannelNameOf(self), plat::ChannelKind::kStream, &SameUserOrRoot, options,
                   [&](plat::LocalConnection& socket) {
                     ++clients;
                     const auto connection = std::make_shared<FramedConnection>(std::move(socket));
                     Serve(*bus, served, connection);
                     // The socket goes back to the server, which closes it once it no
                     // longer watches it.
                     socket = connection->TakeSocket();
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
    const auto looked = std::chrono::steady_clock::now();
    Sleep(kLookPause);
    std::this_thread::sleep_until(looked + kLeastLookPause);
    if (!StillTheBroker(self)) break;
    const ULONGLONG now = GetTickCount64();
    served.Sweep(bus->router(), now);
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
