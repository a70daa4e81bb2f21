// Serving one connection of another process: its requests read in order, calls run in
// their objects' apartments and answered on the same connection. A call into the
// multithreaded apartment runs on the thread that read it (see call_rescue.h).
#include "remoting/call_rescue.h"
#include "remoting/exporter_state.h"
#include "remoting/message_link.h"
#include "remoting/object_reference.h"

#include <win32/threads/thread.h>

#include <condition_variable>
#include <optional>

namespace plat::com::remoting {

struct ServedConnection {
  explicit ServedConnection(LocalConnection connection) : link(std::move(connection)) {}

  MessageLink link;
  ConnectionRefs refs;  // touched only by the thread that reads
  std::optional<CallRescue> rescue;
  std::mutex lock;
  std::condition_variable wake;
  bool reading = false;          // a thread reads, or runs the call it read
  std::uint64_t calls = 0;       // calls run by the thread that read them
  std::uint64_t inlineCall = 0;  // the one running now, 0 when none or rescued
  bool finished = false;
};

namespace {

void Reply(MessageLink& link, std::uint32_t callId, HRESULT status) {
  MessageHeader header;
  header.kind = MessageKind::kReply;
  header.callId = callId;
  WireWriter message = StartMessage(header);
  SealMessage(message, status);
  link.Send(message);
}

}  // namespace

void Exporter::State::Serve(LocalConnection& accepted) {
  const auto connection = std::make_shared<ServedConnection>(std::move(accepted));
  connection->rescue.emplace([this, weak = std::weak_ptr(connection)] { Rescue(weak); });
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

void Exporter::State::Rescue(const std::weak_ptr<ServedConnection>& weak) {
  const auto connection = weak.lock();
  if (!connection) return;
  {
    std::lock_guard guard(connection->lock);
    if (connection->inlineCall == 0 || connection->finished) return;
    connection->inlineCall = 0;  // the call's thread stops reading once the call returns
  }
  // A thread of its own: the connection may keep it for the connection's whole life, which
  // would starve the pool's bounded workers.
  if (StartHostThread([this, connection] { ReadOn(connection); })) return;
  std::lock_guard guard(connection->lock);
  connection->reading = false;  // for the connection's own thread, or the call's again
  connection->wake.notify_all();
}

void Exporter::State::ReadOn(const std::shared_ptr<ServedConnection>& connection) {
  MessageLink& link = connection->link;
  std::span<const std::uint8_t> message;
  while (link.Receive(message)) {
    std::span<const std::uint8_t> payload;
    const auto header = ReadHeader(message, payload);
    if (!header) break;
    switch (header->kind) {
      case MessageKind::kHello:
        Reply(link, header->callId, S_OK);
        continue;
      case MessageKind::kClaim:
        if (ExportKey key{header->objectId}; ReadSecrets(payload, key.secret, key.packet))
          objects.Claim(connection->refs, key, header->slot == 1);
        continue;
      case MessageKind::kRelease:
        objects.Release(connection->refs, header->objectId, header->slot);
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
        End(*connection);  // nothing a client sends
        return;
    }
    // Only the objects the connection was given a reference to are served to it.
    auto object = objects.FindHeld(connection->refs, header->objectId);
    if (!object) {
      Reply(link, header->callId, RPC_E_DISCONNECTED);
      continue;
    }
    std::vector<std::uint8_t> request(payload.begin(), payload.end());
    if (object->apartment.sta) {
      const ObjectApartment apartment = object->apartment;
      RunInApartment(apartment, [this, connection, object = std::move(object), header = *header,
                                 request = std::move(request)](bool run) {
        if (run)
          Answer(connection->link, *object, header, request);
        else
          Reply(connection->link, header.callId, RPC_E_DISCONNECTED);
      });
      continue;
    }
    std::uint64_t call = 0;
    {
      std::lock_guard guard(connection->lock);
      call = ++connection->calls;
      connection->inlineCall = call;
    }
    {
      const CallRescue::Watched watched(*connection->rescue);
      Answer(link, *object, *header, request);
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

void Exporter::State::AddPacketRef(ServedConnection& connection, const MessageHeader& request) {
  std::uint64_t packet = 0;
  const HRESULT status = objects.AddPacketRef(connection.refs, request.objectId, &packet);
  MessageHeader answer;
  answer.kind = MessageKind::kReply;
  answer.callId = request.callId;
  WireWriter reply = StartMessage(answer);
  if (status == S_OK) reply.U64(packet);
  SealMessage(reply, status);
  connection.link.Send(reply);
}

void Exporter::State::End(ServedConnection& connection) {
  connection.link.Shutdown();
  objects.ReleaseAll(connection.refs);
  std::lock_guard guard(connection.lock);
  connection.finished = true;
  connection.reading = false;
  connection.wake.notify_all();
}

void Exporter::State::Answer(MessageLink& link, ExportedObject& object, const MessageHeader& header,
                             std::span<const std::uint8_t> payload) {
  if (header.kind == MessageKind::kQueryInterface)
    Reply(link, header.callId, objects.AddStub(object, header.iid));
  else
    RunCall(link, object, header, payload);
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


}  // namespace plat::com::remoting
