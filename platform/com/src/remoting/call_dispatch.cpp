// Serving one connection of another process: its requests read in order, calls run in
// their objects' apartments and answered on the same connection. A call into the
// multithreaded apartment runs on the thread that read it (see call_rescue.h).
//
// What a peer can make this process hold is bounded (limits.h): replies it does not read
// wait in its link's queue within its bytes, the threads that take over its reading and
// the calls it queues for a single-threaded apartment are counted, and what it leaves
// behind (references, pinned packets) goes when its connection ends.
#include "remoting/call_rescue.h"
#include "remoting/call_watch.h"
#include "remoting/exporter_state.h"
#include "remoting/limits.h"
#include "remoting/message_link.h"
#include "remoting/object_reference.h"
#include "remoting/served_connection.h"

#include <win32/threads/thread.h>

#include <condition_variable>
#include <optional>

namespace plat::com::remoting {

namespace {

void Reply(MessageLink& link, std::uint32_t callId, HRESULT status) {
  MessageHeader header;
  header.kind = MessageKind::kReply;
  header.callId = callId;
  WireWriter message = StartMessage(header);
  SealMessage(message, status);
  link.Send(message);
}

// A call that the thread that read it runs, counted while it runs.
class RunningCall {
 public:
  explicit RunningCall(ServedConnection& connection) : connection_(connection) {
    std::lock_guard guard(connection_.lock);
    ++connection_.running;
  }
  ~RunningCall() {
    std::lock_guard guard(connection_.lock);
    --connection_.running;
  }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;

 private:
  ServedConnection& connection_;
};

// A call's request, copied out of the link's buffer within the connection's bytes.
struct HeldRequest {
  HeldRequest(ByteBudget& budget, std::span<const std::uint8_t> payload)
      : held(budget, payload.size()), bytes(held ? std::vector<std::uint8_t>(payload.begin(), payload.end())
                                                 : std::vector<std::uint8_t>()) {}
  HeldBytes held;
  std::vector<std::uint8_t> bytes;
};

}  // namespace

void Exporter::State::Serve(LocalConnection& accepted) {
  auto share = ShareOf(accepted.Peer().pid);
  const auto connection = std::make_shared<ServedConnection>(std::move(accepted), std::move(share));
  connection->rescue.emplace([this, weak = std::weak_ptr(connection)] { Rescue(weak); });
  connection->link.SetRoomMaker(
      [this, raw = connection.get()](const ByteBudget& refusing) { return MakeRoom(*raw, refusing); });
  {
    std::lock_guard guard(sharesLock);
    served.push_back(connection);
  }
  std::unique_lock guard(connection->lock);
  // Reads; waits while another thread does (after a rescue), and reads again when the
  // part comes back here.
  while (!connection->finished) {
    if (connection->reading) {
      connection->wake.wait(guard);
      continue;
    }
    connection->reading = true;
    guard.unlock();
    ReadOn(connection);
    guard.lock();
  }
}

bool Exporter::State::TakeReader(ServedConnection& connection) {
  const Limits& limits = CurrentLimits();
  if (connection.readers >= limits.readersPerConnection) return false;
  std::size_t taken = readers.load(std::memory_order_relaxed);
  do {
    if (taken >= limits.readersPerProcess) return false;
  } while (!readers.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed));
  ++connection.readers;
  return true;
}

void Exporter::State::GiveReader(ServedConnection& connection) {
  readers.fetch_sub(1, std::memory_order_relaxed);
  std::lock_guard guard(connection.lock);
  --connection.readers;
}

void Exporter::State::Rescue(const std::weak_ptr<ServedConnection>& weak) {
  const auto connection = weak.lock();
  if (!connection) return;
  {
    std::lock_guard guard(connection->lock);
    if (connection->inlineCall == 0 || connection->finished) return;
    connection->inlineCall = 0;  // the call's thread stops reading once the call returns
    // Past the bound of readers the connection waits unread until a thread of its own is
    // free again: the call's when it returns, or its connection's thread.
    if (TakeReader(*connection)) {
      // A thread of its own: the connection may keep it for the connection's whole life,
      // which would starve the pool's bounded workers.
      if (StartHostThread([this, connection] {
            ReadOn(connection);
            GiveReader(*connection);
          }))
        return;
      readers.fetch_sub(1, std::memory_order_relaxed);
      --connection->readers;
    }
    connection->reading = false;  // for the connection's own thread, or the call's again
    connection->wake.notify_all();
  }
}

void Exporter::State::ReadOn(const std::shared_ptr<ServedConnection>& connection) {
  MessageLink& link = connection->link;
  std::span<const std::uint8_t> message;
  for (MessageLink::Received received;
       (received = link.Receive(message, IdleDeadline(*connection))) != MessageLink::Received::kEnded;) {
    std::span<const std::uint8_t> payload;
    const auto header = ReadHeader(message, payload);
    if (!header) break;
    if (received == MessageLink::Received::kTooLarge) {
      // Skipped unread: a request fails alone, the connection goes on.
      if (IsRequest(header->kind)) Reply(link, header->callId, kOverLimits);
      continue;
    }
    switch (header->kind) {
      case MessageKind::kHello:
        Reply(link, header->callId, S_OK);
        continue;
      case MessageKind::kClaim:
        if (ExportKey key{header->objectId}; ReadSecrets(payload, key.secret, key.packet))
          objects.Claim(connection->hold, key, header->slot == 1);
        continue;
      case MessageKind::kRelease:
        objects.Release(connection->hold, header->objectId, header->slot);
        continue;
      case MessageKind::kAddMarshalRef:
        AddPacketRef(*connection, *header);
        continue;
      case MessageKind::kReleaseMarshalData:
        if (ExportKey key{header->objectId}; ReadSecrets(payload, key.secret, key.packet))
          objects.ReleasePacketRef(key);
        continue;
      case MessageKind::kCall:
      case MessageKind::kQueryInterface:
        break;
      case MessageKind::kReply:
      case MessageKind::kTaken:
        End(*connection);  // nothing a client sends
        return;
    }
    // Only the objects the connection was given a reference to are served to it.
    auto object = objects.FindHeld(connection->hold, header->objectId);
    if (!object) {
      Reply(link, header->callId, RPC_E_DISCONNECTED);
      continue;
    }
    if (object->apartment.sta) {
      Dispatch(connection, std::move(object), *header, payload);
      continue;
    }
    const HeldRequest request(link.Budget(), payload);
    if (!request.held) {
      Reply(link, header->callId, kOverLimits);
      continue;
    }
    std::uint64_t call = 0;
    {
      std::lock_guard guard(connection->lock);
      call = ++connection->calls;
      connection->inlineCall = call;
    }
    {
      const RunningCall running(*connection);
      const CallRescue::Watched watched(*connection->rescue);
      Answer(*connection, *object, *header, request.bytes);
    }
    std::lock_guard guard(connection->lock);
    if (connection->inlineCall == call) {
      connection->inlineCall = 0;
    } else if (!connection->reading && !connection->finished) {
      connection->reading = true;  // the rescue found no thread to read on
    } else {
      return;  // another thread reads now
    }
  }
  End(*connection);
}

void Exporter::State::Dispatch(const std::shared_ptr<ServedConnection>& connection,
                               std::shared_ptr<ExportedObject> object, const MessageHeader& header,
                               std::span<const std::uint8_t> payload) {
  {
    std::lock_guard guard(connection->lock);
    if (connection->apartmentCalls >= CurrentLimits().apartmentQueue) {
      Reply(connection->link, header.callId, RPC_E_SERVERCALL_RETRYLATER);
      return;
    }
    ++connection->apartmentCalls;
  }
  auto request = std::make_shared<HeldRequest>(connection->link.Budget(), payload);
  if (!request->held) {
    Reply(connection->link, header.callId, kOverLimits);
    std::lock_guard guard(connection->lock);
    --connection->apartmentCalls;
    return;
  }
  const ObjectApartment apartment = object->apartment;
  RunInApartment(apartment, [this, connection, object = std::move(object), header, request](bool run) {
    // The reply goes out through the link's writer: the apartment never waits on the peer.
    if (run)
      Answer(*connection, *object, header, request->bytes);
    else
      Reply(connection->link, header.callId, RPC_E_DISCONNECTED);
    std::lock_guard guard(connection->lock);
    --connection->apartmentCalls;
  });
}

void Exporter::State::AddPacketRef(ServedConnection& connection, const MessageHeader& request) {
  std::uint64_t packet = 0;
  const HRESULT status = objects.AddPacketRef(connection.hold, request.objectId, &packet);
  MessageHeader answer;
  answer.kind = MessageKind::kReply;
  answer.callId = request.callId;
  WireWriter reply = StartMessage(answer);
  if (status == S_OK) reply.U64(packet);
  SealMessage(reply, status);
  connection.link.Send(reply);
}

// Every connection ends here before Serve returns: nothing stays held for it, however
// long its queued calls keep it.
void Exporter::State::End(ServedConnection& connection) {
  connection.link.Shutdown();
  objects.ReleaseAll(connection.hold);
  std::lock_guard guard(connection.lock);
  connection.finished = true;
  connection.reading = false;
  connection.wake.notify_all();
}

void Exporter::State::Answer(ServedConnection& connection, ExportedObject& object, const MessageHeader& header,
                             std::span<const std::uint8_t> payload) {
  const TakenCall taken(connection.link, header);  // a caller with a patience hears that it runs
  if (header.kind == MessageKind::kQueryInterface)
    Reply(connection.link, header.callId, objects.AddStub(object, header.iid));
  else
    RunCall(connection, object, header, payload);
}

void Exporter::State::RunCall(ServedConnection& connection, ExportedObject& object, const MessageHeader& header,
                              std::span<const std::uint8_t> payload) {
  MessageHeader answer;
  answer.kind = MessageKind::kReply;
  answer.callId = header.callId;
  WireWriter reply = StartMessage(answer);
  const std::size_t headerSize = reply.Size();
  // References in the reply are pinned for the connection until its peer claims them.
  ReferenceMarshaller marshaller(&connection.hold);
  Stub stub;
  HRESULT status = S_OK;
  if (!objects.StubFor(object, header.iid, stub)) {
    status = E_NOINTERFACE;
  } else if (header.slot < 3) {
    status = HRESULT_FROM_WIN32(RPC_S_PROCNUM_OUT_OF_RANGE);
  } else {
    WireReader in(payload);
    status = stub.table->invoke(stub.pointer, header.slot, in, reply, marshaller);
  }
  // A reply no frame can carry fails the call: what it held is given back.
  if (status == S_OK && reply.Size() - kFramePrefixBytes > MaxFrameBytes()) status = kOverLimits;
  if (status != S_OK) {
    marshaller.Abandon(reply, headerSize);
    reply.Data().resize(headerSize);
  }
  SealMessage(reply, status);
  connection.link.Send(reply);
}

}  // namespace plat::com::remoting
