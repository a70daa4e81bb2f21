// The pipe connection's reads and writes: reads into the chunk until one is left pending,
// their bytes unmasked into the receive buffer; one masked request packet written at a time.
#include <cstring>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_packet.h"
#include "reputation/sdk/sharing/sq_csnetipc_record.h"
#include "reputation/sdk/sharing/sq_ipc_stream_mask.h"

using namespace sqsdk;

namespace csnetipc {
namespace {

constexpr char kRead[] = "sq_csnetipc_private_processpendingread";
constexpr char kSend[] = "sq_csnetipc_networkfunction_send";
// A read is only started while fewer unread bytes than this are buffered. Example: if the maximum
// packet were 1000 bytes, reading would stop once 2000 unparsed bytes wait.
constexpr std::int32_t kMostBuffered = 2 * static_cast<std::int32_t>(SQ_CSNETIPC_MAX_PACKET);

// The request packet's bytes, masked, in a new array; false (logged) on failure.
bool Encode(sq_handle* handle, std::uint32_t packetId, const unsigned char* rpl, std::int32_t length,
            std::unique_ptr<unsigned char[]>& out, std::uint32_t& outLength) {
  // The owner uninitialises the packet on every early return once init has given it a body; a null
  // body means there is nothing to undo.
  struct PacketOwner {
    sq_connsharing_ipc_ipcpacket packet{};
    ~PacketOwner() {
      if (packet.body != nullptr) sq_connsharing_ipc_ipcpacket_uninit(&packet);
    }
  } owner;
  sq_connsharing_ipc_ipcpacket& packet = owner.packet;
  if (sq_connsharing_ipc_ipcpacket_init_type(&packet, SQ_CONNSHARING_IPC_TYPE_REQUEST, 0) != 1) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kSend, "packet init failed");
    return false;
  }
  packet.packet_id = packetId;
  // The body is a request body because the packet was initialised with the REQUEST type.
  auto& body = *static_cast<sq_connsharing_ipc_body_request*>(packet.body);
  if (RPL_PacketSetData(body.rpl, rpl, length) != 1) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kSend, "cannot set rpl packet data");
    return false;
  }
  // Each request carries the handle's per-attempt timeout and attempt count to the service.
  body.timeout_us = handle->network.attemptTimeoutMicros;
  body.attempts = handle->network.attempts;
  Drel_Buffer* buffer = nullptr;
  // Each encoding step runs only if the ones before it succeeded; the temporary buffer is
  // destroyed on every path further down.
  bool encoded = Drel_BufferCreate(&buffer) == 1;
  if (encoded) encoded = sq_connsharing_ipc_rawpacket_create(&packet, buffer) == 1;
  if (!encoded) CSNETIPC_LOG(handle, SQ_LOG_ERROR, kSend, "raw packet creation failed");
  // The raw packet is the buffer's unread region: its current address and its unread length.
  const unsigned char* bytes = encoded ? buffer_current(buffer) : nullptr;
  const std::int32_t size = encoded ? Drel_BufferUnreadDataLen(buffer) : -1;
  if (encoded && bytes == nullptr) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kSend, "cannot get data address from buffer");
    encoded = false;
  }
  if (encoded && size <= 0) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kSend, "cannot determine buffer size");
    encoded = false;
  }
  if (encoded) {
    // The bytes are copied into a separate array because the buffer is destroyed below, while a
    // pending write keeps reading the array after this call returns.
    out.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    encoded = out != nullptr;
    if (encoded) {
      std::memcpy(out.get(), bytes, static_cast<std::size_t>(size));
      outLength = static_cast<std::uint32_t>(size);
      // Masking is applied in place to the copy; the service reverses it on its side of the pipe.
      if (sq_ipc_stream_mask(out.get(), outLength, SQ_IPC_STREAM_MASK_APPLY) != 1) {
        CSNETIPC_LOG(handle, SQ_LOG_ERROR, kSend, "cannot encode buffer");
        encoded = false;
      }
    }
  }
  if (buffer != nullptr) Drel_BufferDestroy(&buffer);
  // The packet is uninitialised explicitly, so a failure there fails the encode as well as being
  // logged.
  if (sq_connsharing_ipc_ipcpacket_uninit(&packet) != 1) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kSend, "packet uninit failed");
    encoded = false;
  }
  return encoded;
}

// Marks the connection WRITE_FAILED (FAILED stays FAILED) and returns -1 for the send.
int SendFailed(sq_handle* handle, sq_csnetipc_connection& connection) {
  SetError(connection, SQ_CSNETIPC_STATE_WRITE_FAILED);
  return TraceExit(handle, kAreaTransport, kSend, -1);
}

}  // namespace

bool TakeIn(sq_csnetipc_connection& connection, const unsigned char* bytes, std::uint32_t length) {
  // Zero bytes leave both the buffer and dataReady unchanged.
  if (length == 0) return true;
  // Compacting moves the unread bytes to the front, so the space that Add returns is contiguous
  // after them.
  if (Drel_BufferCompact(connection.received) != 1) return false;
  void* room = Drel_BufferAdd(connection.received, static_cast<std::int32_t>(length));
  if (room == nullptr) return false;
  std::memmove(room, bytes, length);
  // The bytes are unmasked where they now sit; from here on the buffer holds only plain packet
  // bytes.
  sq_ipc_stream_mask(room, length, SQ_IPC_STREAM_MASK_REMOVE);
  // dataReady makes the next wait add the signalled parse event and lets receive try to parse.
  connection.dataReady = 1;
  return true;
}

bool CheckPendingWrite(sq_handle* handle, sq_csnetipc_connection& connection, const char* function) {
  // Returns true both when no write is pending and when it is still running; only a finished write
  // is judged below.
  if (connection.writePending == 0 || !HasOverlappedIoCompleted(&connection.writeOverlapped)) return true;
  DWORD written = 0;
  if (GetOverlappedResult(connection.pipe.get(), &connection.writeOverlapped, &written, FALSE)) {
    connection.writePending = 0;
    connection.sendBytes.reset();
    // The write is over either way, so the masked bytes are freed. It succeeds only if every byte
    // was written.
    return written == connection.sendLength;
  }
  // ERROR_IO_INCOMPLETE means the write is still running and is left pending.
  if (GetLastError() == ERROR_IO_INCOMPLETE) return true;
  connection.writePending = 0;
  connection.sendBytes.reset();
  CSNETIPC_LOG(handle, SQ_LOG_ERROR, function, "write operation failed");
  return false;
}

}  // namespace csnetipc

using namespace csnetipc;

extern "C" {

int sq_csnetipc_private_processpendingread(sq_handle* handle, sq_csnetipc_connection* connection,
                                           int start_reads) noexcept {
  if (!ValidHandle(handle)) return -1;
  if (Valid(connection) == nullptr) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kRead, "invalid connection data");
    return -1;
  }
  DWORD bytes = 0;
  // The completed read is taken in first: its bytes sit in chunk, which the next ReadFile would
  // overwrite.
  if (connection->readPending != 0 && HasOverlappedIoCompleted(&connection->readOverlapped)) {
    if (GetOverlappedResult(connection->pipe.get(), &connection->readOverlapped, &bytes, FALSE)) {
      connection->readPending = 0;
      if (!TakeIn(*connection, connection->chunk, bytes)) {
        CSNETIPC_LOG(handle, SQ_LOG_ERROR, kRead, "failed to process data");
        return -1;
      }
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
      connection->readPending = 0;
      CSNETIPC_LOG(handle, SQ_LOG_ERROR, kRead, "read operation failed");
      return -1;
    }
  }
  // start_reads 0 only takes in a finished read and starts no new one.
  if (start_reads == 0) return 1;
  // A service that writes faster than its answers are parsed waits in its pipe: reading
  // resumes once the receive side took what is buffered.
  while (connection->readPending == 0 && Drel_BufferUnreadDataLen(connection->received) < kMostBuffered) {
    if (ReadFile(connection->pipe.get(), connection->chunk, SQ_CSNETIPC_READ_CHUNK, &bytes,
                 &connection->readOverlapped)) {
      // Nothing read at once means the other end is gone.
      if (bytes == 0) {
        CSNETIPC_LOG(handle, SQ_LOG_ERROR, kRead, "read failed");
        return -1;
      }
      if (!TakeIn(*connection, connection->chunk, bytes)) {
        CSNETIPC_LOG(handle, SQ_LOG_ERROR, kRead, "failed to process data");
        return -1;
      }
      continue;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
      connection->readPending = 1;
      break;
    }
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kRead, "read failed");
    return -1;
  }
  return 1;
}

// Returns length when the packet was written or its write is pending, -2 while an earlier write is
// still pending, and -1 with the state set to WRITE_FAILED otherwise. Only one write can be in
// flight, because there is a single OVERLAPPED and a single sendBytes.
int sq_csnetipc_networkfunction_send(sq_handle* handle, uint32_t connection_id, uint32_t packet_id,
                                     const unsigned char* rpl, int32_t length,
                                     sq_csnetipc_connection* connection) noexcept {
  if (!ValidHandle(handle)) return -1;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%u, %u, %d)", connection_id, packet_id, length);
  if (Valid(connection) == nullptr) return TraceFailure(handle, kAreaTransport, __func__, "invalid connection data", -1);
  // Only ESTABLISHED may send; a connection that is in WRITE_FAILED stays refused here.
  if (connection->state != SQ_CSNETIPC_STATE_ESTABLISHED) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, __func__, "connection is in invalid state");
    return SendFailed(handle, *connection);
  }
  if (!connection->pipe.valid()) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, __func__, "connection is not established");
    return SendFailed(handle, *connection);
  }
  // A finished earlier write is settled first, so that its slot is free for this packet.
  if (!CheckPendingWrite(handle, *connection, __func__)) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, __func__, "a pending write operation failed");
    return SendFailed(handle, *connection);
  }
  if (connection->writePending != 0) {
    CSNETIPC_LOG(handle, SQ_LOG_INFO, __func__, "a write is pending");
    return TraceExit(handle, kAreaTransport, __func__, -2);
  }
  if (rpl == nullptr || length <= 0) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, __func__, "cannot set rpl packet data");
    return SendFailed(handle, *connection);
  }
  std::unique_ptr<unsigned char[]> bytes;
  std::uint32_t size = 0;
  if (!Encode(handle, packet_id, rpl, length, bytes, size)) return SendFailed(handle, *connection);
  DWORD written = 0;
  // The array moves into the record before WriteFile, because a pending write reads it after this
  // function returns.
  connection->sendBytes = std::move(bytes);
  connection->sendLength = size;
  if (WriteFile(connection->pipe.get(), connection->sendBytes.get(), size, &written, &connection->writeOverlapped)) {
    connection->sendBytes.reset();
    // A write that completes at once but short counts as a failed send.
    if (written != size) {
      CSNETIPC_LOG(handle, SQ_LOG_ERROR, __func__, "packet send failed");
      return SendFailed(handle, *connection);
    }
    return TraceExit(handle, kAreaTransport, __func__, length);
  }
  if (GetLastError() == ERROR_IO_PENDING) {
    // The array stays in sendBytes until CheckPendingWrite or cleanup sees the write finish.
    connection->writePending = 1;
    return TraceExit(handle, kAreaTransport, __func__, length);
  }
  connection->sendBytes.reset();
  CSNETIPC_LOG(handle, SQ_LOG_ERROR, __func__, "packet send failed");
  return SendFailed(handle, *connection);
}

}  // extern "C"
