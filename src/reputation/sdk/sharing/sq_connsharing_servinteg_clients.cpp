// The service's side of the pipe: the transport's events, the connected clients, and the
// packets each client's byte stream carries.
#include <cstring>

#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_peek.h"
#include "reputation/sdk/sharing/sq_connsharing_limits.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg_record.h"

using namespace sqsdk;

namespace sharing {
namespace {

// Casts the transport's user pointer and accepts it only when it is non-null and its magic equals
// kServintegMagic. Any other pointer gives nullptr, which the callback turns into
// SQ_IPC_TRANSPORT_FAILED and the exported functions turn into 0.
sq_connsharing_servinteg_instancedata* RecordFrom(void* record) {
  auto* valid = static_cast<sq_connsharing_servinteg_instancedata*>(record);
  return valid != nullptr && valid->magic == kServintegMagic ? valid : nullptr;
}

// The name of each event's data record, for the trace of a mismatch.
const char* TypeName(std::uint32_t event) {
  switch (event) {
    case SQ_IPC_TRANSPORT_EVENT_CLIENT_CONNECTED: return "sq_ipc_transport_callback_datatype_client_connected";
    case SQ_IPC_TRANSPORT_EVENT_CLIENT_DISCONNECTED: return "sq_ipc_transport_callback_datatype_client_disconnected";
    case SQ_IPC_TRANSPORT_EVENT_CLIENT_DISPOSABLE: return "sq_ipc_transport_callback_datatype_client_disposable";
    case SQ_IPC_TRANSPORT_EVENT_READ: return "sq_ipc_transport_callback_datatype_read";
    case SQ_IPC_TRANSPORT_EVENT_STOPPED: return "sq_ipc_transport_callback_datatype_stopped";
    case SQ_IPC_TRANSPORT_EVENT_WRITE: return "sq_ipc_transport_callback_datatype_write";
    // An unknown event gives null, and the callback then acknowledges it with OK without reading
    // its data.
    default: return nullptr;
  }
}

// The client element of a transport client, under the record's mutex.
sq_connsharing_servinteg_client* FindClient(sq_connsharing_servinteg_instancedata& record, sq_ipc_transport_client* client) {
  // With no service running there is no client tree, so every lookup misses.
  if (!record.service) return nullptr;
  const auto found = record.service->clients.find(client);
  return found != record.service->clients.end() ? found->second.get() : nullptr;
}

// The client's stream cannot be followed any more: what it sent is dropped, and the
// client is disconnected (its instance goes to others).
void GiveUpStream(sq_connsharing_servinteg_instancedata& record, sq_connsharing_servinteg_client& element,
                  const char* why) {
  SQ_TRACE(record.handle, SQ_LOG_ERROR, kAreaTransport, "%s", why);
  // The error state is set before the disconnect request. ReadChunk then ignores any chunk the
  // transport still delivers for this client, and Watch leaves its deadline alone.
  element.state = SQ_CONNSHARING_SERVINTEG_CS_ERROR;
  Drel_BufferClean(element.received.get());
  Disconnect(record, element);
}

// Ties a packet's init and uninit to one scope, so each exit from ReadChunk's loop and from
// SendError frees what parsing or init put in the packet. Copying is deleted so uninit runs
// exactly once.
struct PacketOwner {
  sq_connsharing_ipc_ipcpacket packet;
  PacketOwner() { sq_connsharing_ipc_ipcpacket_init(&packet); }
  ~PacketOwner() { sq_connsharing_ipc_ipcpacket_uninit(&packet); }
  PacketOwner(const PacketOwner&) = delete;
  PacketOwner& operator=(const PacketOwner&) = delete;
};


// What a client's deadline at the transport stands for.
enum WatchedFor : std::uint32_t { kFirstPacket = 0, kPacket, kAnswers, kIdle };

// Traces the message as an error and returns 0, so a caller can trace and fail in a single return
// statement.
int FailWith(sq_handle* handle, const char* message) {
  SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "%s", message);
  return 0;
}

// The element and its empty receive buffer are made before the lock is taken. Under the mutex the
// element is numbered and inserted into the service's tree, keyed by the transport client. Returns
// 1 on success, and 0 when allocation, buffer creation or insertion fails; an element that was not
// inserted is freed on return.
int AddClient(sq_connsharing_servinteg_instancedata& record, sq_ipc_transport_client* client) {
  sq_handle* handle = record.handle;
  auto element = drel::MakeNoThrow<sq_connsharing_servinteg_client>();
  if (!element) return FailWith(handle, "cannot allocate memory treeelem_ipctransport_ptr");
  Drel_Buffer* buffer = nullptr;
  if (Drel_BufferCreate(&buffer) != 1) return FailWith(handle, "buffer creation failed");
  element->received.reset(buffer);
  element->client = client;
  drel::MutexGuard guard(record.mutex);
  // Ids come from a per-record counter. Answer compares them, so a completion cannot reach a newer
  // connection that the transport gives the same client pointer.
  element->clientId = record.nextClientId++;
  // The reference is taken before the move, because element is empty afterwards; the map's
  // unique_ptr keeps the object where it is.
  sq_connsharing_servinteg_client& added = *element;
  try {
    // A stopped service, a second connect for the same transport client, or an exception from the
    // map all end in the failure trace below.
    if (record.service && record.service->clients.emplace(client, std::move(element)).second) {
      // Its first packet has its time from now on.
      if (record.servinteg_instdata_ipctransport_context != nullptr)
        sq_ipc_transport_set_client_deadline(record.servinteg_instdata_ipctransport_context, client,
                                             limits::kFirstPacketMillis, 0);
      // Starting at kFirstPacket means Watch sees a change once bytes arrive or the client goes
      // idle, and only then replaces this first deadline.
      added.watched = kFirstPacket;
      return 1;
    }
  } catch (...) {
  }
  return FailWith(handle, "cannot insert element into tree");
}

// Erasing destroys the element and its buffer. Relays still in flight for this client find no
// element and are dropped in Answer. Returns 0 when there is no service or the client is not in
// the tree.
int RemoveClient(sq_connsharing_servinteg_instancedata& record, sq_ipc_transport_client* client) {
  drel::MutexGuard guard(record.mutex);
  if (!record.service || record.service->clients.erase(client) != 1)
    return FailWith(record.handle, "cannot remove element from tree");
  return 1;
}

// Appends the chunk to what the client sent before; false when the stream had to be given up.
bool AppendChunk(sq_connsharing_servinteg_instancedata& record, sq_connsharing_servinteg_client& element,
                 const sq_ipc_transport_callback_datatype_read& read) {
  // An empty chunk changes nothing and is not an error.
  if (read.length == 0) return true;
  // A null data pointer, or a length that does not fit the buffer's signed size, counts as a
  // failed add, so the stream is given up instead of being copied.
  void* room = read.bytes != nullptr && read.length <= static_cast<std::uint32_t>(INT32_MAX)
                   ? Drel_BufferAdd(element.received.get(), static_cast<std::int32_t>(read.length))
                   : nullptr;
  if (room == nullptr) {
    // A chunk left out would make every later packet of this stream start in the wrong place.
    GiveUpStream(record, element, "Drel_BufferAdd() or memcpy() failed");
    return false;
  }
  std::memcpy(room, read.bytes, read.length);
  return true;
}

// Appends one transport read to the client's buffer, then parses as many whole packets as the
// buffer holds and hands each one to sq_connsharing_servinteg_process_ipc_packet. Returns 1
// whenever the chunk was dealt with, even if the client was given up. Returns 0 when the client is
// unknown, processing or an error answer fails, or compaction fails.
int ReadChunk(sq_connsharing_servinteg_instancedata& record, const sq_ipc_transport_callback_datatype_read& read) {
  sq_handle* handle = record.handle;
  // The whole parse loop runs under the record's mutex, and
  // sq_connsharing_servinteg_process_ipc_packet takes the same mutex again from inside it.
  drel::MutexGuard guard(record.mutex);
  sq_connsharing_servinteg_client* element = FindClient(record, read.client);
  if (element == nullptr) return FailWith(handle, "cannot locate element in tree");
  if (element->state == SQ_CONNSHARING_SERVINTEG_CS_ERROR) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaTransport, "ipc client connection state is cs_error");
    return 1;
  }
  if (!AppendChunk(record, *element, read)) return 1;
  Drel_Buffer* buffer = element->received.get();
  for (;;) {
    // The announced size is checked before each parse. A header that claims more than
    // SQ_CONNSHARING_SERVINTEG_MAX_PACKET ends the stream at once instead of bytes being buffered
    // towards that size.
    if (AnnouncesMoreThan(buffer, SQ_CONNSHARING_SERVINTEG_MAX_PACKET)) {
      GiveUpStream(record, *element, "ipc client announced a packet larger than any request");
      return 1;
    }
    PacketOwner parsed;
    // The loop leaves only through a return: when no whole packet is left, when the stream is
    // given up, or on a failure.
    switch (sq_connsharing_ipc_rawpacket_parseandcreate(buffer, &parsed.packet)) {
      case SQ_CONNSHARING_IPC_PARSE_OK:
        if (sq_connsharing_servinteg_process_ipc_packet(&record, element, &parsed.packet) != 1)
          return FailWith(handle, "cannot process ipc client packet");
        break;
      case SQ_CONNSHARING_IPC_PARSE_FAILED:
      case SQ_CONNSHARING_IPC_PARSE_INCOMPLETE:
        // Watch picks the next deadline from what remains. Leftover bytes are a packet begun; an
        // empty buffer means waiting for answers or idle.
        Watch(record, *element);
        return Drel_BufferCompact(buffer) == 1 ? 1 : FailWith(handle, "drel buffer clean failed");
      case SQ_CONNSHARING_IPC_PARSE_BAD_MAGIC:
        // No packet starts here, and none can be found further on.
        GiveUpStream(record, *element, "ipc client stream does not start with a packet");
        return 1;
      case SQ_CONNSHARING_IPC_PARSE_BAD_TYPE:
        // Unknown types and versions get an error answer under packet id 0. The loop then goes on
        // with the next packet, because the framing itself was sound.
        if (!SendError(record, element->client, 0, SQ_CONNSHARING_IPC_ERROR_BAD_TYPE))
          return FailWith(handle, "cannot send ipc error packet (unsupported packet type)");
        break;
      case SQ_CONNSHARING_IPC_PARSE_BAD_CRC:
      case SQ_CONNSHARING_IPC_PARSE_MALFORMED:
        // A corrupt packet: its length cannot be trusted either, so nothing after it can.
        GiveUpStream(record, *element, "ipc client sent a corrupt packet");
        return 1;
      case SQ_CONNSHARING_IPC_PARSE_BAD_VERSION:
        if (!SendError(record, element->client, 0, SQ_CONNSHARING_IPC_ERROR_BAD_VERSION))
          return FailWith(handle, "cannot send ipc error packet (bad packet version)");
        break;
      default: return FailWith(handle, "got an invalid return code for sq_connsharing_ipc_rawpacket_parseandcreate()");
    }
  }
}

}  // namespace

void Watch(sq_connsharing_servinteg_instancedata& record, sq_connsharing_servinteg_client& element) {
  sq_ipc_transport_context* transport = record.servinteg_instdata_ipctransport_context;
  if (transport == nullptr || element.state == SQ_CONNSHARING_SERVINTEG_CS_ERROR) return;
  // Worked example: 10 unread bytes give kPacket; 0 unread with 2 requests in flight give
  // kAnswers; 0 unread with 0 in flight give kIdle.
  const WatchedFor now = Drel_BufferUnreadDataLen(element.received.get()) > 0 ? kPacket
                         : element.inFlight > 0                               ? kAnswers
                                                                              : kIdle;
  // A packet begun keeps the time it began with.
  if (now == element.watched) return;
  element.watched = now;
  switch (now) {
    case kPacket: sq_ipc_transport_set_client_deadline(transport, element.client, limits::kPacketMillis, 0); break;
    case kIdle: sq_ipc_transport_set_client_deadline(transport, element.client, limits::kIdleMillis, 1); break;
    // kAnswers lands here with a zero time. Of the three cases, only kIdle passes 1 as the last
    // argument.
    default: sq_ipc_transport_set_client_deadline(transport, element.client, 0, 0); break;
  }
}

// The element stays in the tree here; RemoveClient erases it when the transport reports the
// disconnected event.
void Disconnect(sq_connsharing_servinteg_instancedata& record, sq_connsharing_servinteg_client& element) {
  if (record.servinteg_instdata_ipctransport_context != nullptr)
    sq_ipc_transport_disconnect_client(record.servinteg_instdata_ipctransport_context, element.client);
}

bool SendPacket(sq_connsharing_servinteg_instancedata& record, sq_ipc_transport_client* client,
                const sq_connsharing_ipc_ipcpacket& packet) {
  Drel_Buffer* created = nullptr;
  if (!record.service || Drel_BufferCreate(&created) != 1) return false;
  // The encoded buffer is destroyed on every return, including a failed encode.
  const OwnedBuffer encoded(created);
  if (sq_connsharing_ipc_rawpacket_create(&packet, created) != 1) return false;
  // The sink gets the encoded bytes from the buffer's current position, with the buffer's unread
  // length.
  const std::uint32_t result = record.service->sink(record.service->sinkContext, client, buffer_current(created),
                                                    static_cast<std::uint32_t>(Drel_BufferUnreadDataLen(created)));
  // A client on its way out (or a transport that stops) needs no answer any more.
  return result == SQ_IPC_TRANSPORT_OK || result == SQ_IPC_TRANSPORT_DISCONNECTED ||
         result == SQ_IPC_TRANSPORT_WRONG_STATE;
}

bool SendError(sq_connsharing_servinteg_instancedata& record, sq_ipc_transport_client* client, std::uint32_t packetId,
               std::uint16_t code) {
  PacketOwner error;
  // The cast below relies on init_type having set up an error body; PacketOwner uninitializes it
  // on every return.
  if (sq_connsharing_ipc_ipcpacket_init_type(&error.packet, SQ_CONNSHARING_IPC_TYPE_ERROR, 0) != 1) return false;
  error.packet.packet_id = packetId;
  static_cast<sq_connsharing_ipc_body_error*>(error.packet.body)->code = code;
  return SendPacket(record, client, error.packet);
}

}  // namespace sharing

using namespace sharing;

extern "C" {

// The transport's single callback. It checks the user record and the event's data tag, forwards
// connect, disconnect and read to the exported functions, and destroys disposable clients. Stopped
// and write events pass the check and are acknowledged with OK.
uint32_t sq_connsharing_servinteg_ipc_transport_callback(sq_ipc_transport_context* context, uint32_t event,
                                                         uint32_t value, sq_ipc_transport_callback_data* data,
                                                         void* user) noexcept {
  (void)value;
  sq_connsharing_servinteg_instancedata* record = RecordFrom(user);
  if (record == nullptr) return SQ_IPC_TRANSPORT_FAILED;
  sq_handle* handle = record->handle;
  const char* name = TypeName(event);
  if (name == nullptr) return SQ_IPC_TRANSPORT_OK;
  // The data's type tag must equal the event, so each cast below matches the record the transport
  // filled in.
  if (data == nullptr || data->type != event || data->data == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "callback data type validation failed for typeid%s", name);
    return SQ_IPC_TRANSPORT_FAILED;
  }
  // Each forwarding failure is traced under the name of the call and reported back to the
  // transport as SQ_IPC_TRANSPORT_FAILED.
  const auto failed = [handle](const char* call) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaTransport, "call to %s failed", call);
    return SQ_IPC_TRANSPORT_FAILED;
  };
  switch (event) {
    case SQ_IPC_TRANSPORT_EVENT_CLIENT_CONNECTED: {
      auto* connected = static_cast<sq_ipc_transport_callback_datatype_client_connected*>(data->data);
      if (sq_connsharing_servinteg_connect(record, connected->client) != 1)
        return failed("sq_connsharing_servinteg_connect()");
      break;
    }
    case SQ_IPC_TRANSPORT_EVENT_CLIENT_DISCONNECTED: {
      auto* disconnected = static_cast<sq_ipc_transport_callback_datatype_client_disconnected*>(data->data);
      if (sq_connsharing_servinteg_disconnect(record, disconnected->client) != 1)
        return failed("sq_connsharing_servinteg_disconnect()");
      break;
    }
    case SQ_IPC_TRANSPORT_EVENT_CLIENT_DISPOSABLE: {
      auto* disposable = static_cast<sq_ipc_transport_callback_datatype_client_disposable*>(data->data);
      if (sq_ipc_transport_destroy_client(context, disposable->client) != 1)
        return failed("sq_ipc_transport_destroy_client()");
      break;
    }
    case SQ_IPC_TRANSPORT_EVENT_READ:
      if (sq_connsharing_servinteg_read(record, static_cast<sq_ipc_transport_callback_datatype_read*>(data->data)) != 1)
        return failed("servinteg_read()");
      break;
    default: break;
  }
  return SQ_IPC_TRANSPORT_OK;
}

int sq_connsharing_servinteg_connect(sq_connsharing_servinteg_instancedata* record,
                                     sq_ipc_transport_client* client) noexcept {
  // Checked again because the function is exported and may be called directly, not only from the
  // callback.
  record = RecordFrom(record);
  if (record == nullptr || client == nullptr) return 0;
  SQ_TRACE_ENTER(record->handle, kAreaTransport, "args(%p)", static_cast<void*>(client));
  return TraceExit(record->handle, kAreaTransport, __func__, AddClient(*record, client));
}

int sq_connsharing_servinteg_disconnect(sq_connsharing_servinteg_instancedata* record,
                                        sq_ipc_transport_client* client) noexcept {
  // Like connect: check, trace entry, and trace exit around RemoveClient.
  record = RecordFrom(record);
  if (record == nullptr || client == nullptr) return 0;
  SQ_TRACE_ENTER(record->handle, kAreaTransport, "args(%p)", static_cast<void*>(client));
  return TraceExit(record->handle, kAreaTransport, __func__, RemoveClient(*record, client));
}

int sq_connsharing_servinteg_read(sq_connsharing_servinteg_instancedata* record,
                                  const sq_ipc_transport_callback_datatype_read* read) noexcept {
  // Like connect: check, trace entry, and trace exit around ReadChunk.
  record = RecordFrom(record);
  if (record == nullptr || read == nullptr) return 0;
  SQ_TRACE_ENTER(record->handle, kAreaTransport, "args(%p)", static_cast<const void*>(read));
  return TraceExit(record->handle, kAreaTransport, __func__, ReadChunk(*record, *read));
}

}  // extern "C"
