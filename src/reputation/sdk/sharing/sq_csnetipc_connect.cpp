// Opening the pipe to the sharing service, closing it, and what the connection's state
// allows.
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/sharing/sq_csnetipc_record.h"
#include "reputation/sdk/sharing/sq_ipc_pipename.h"

using namespace sqsdk;

namespace csnetipc {
namespace {

// Names under which this file's log lines appear, so messages from the helpers read as coming from
// the public connect and cleanup entry points.
constexpr char kConnect[] = "sq_csnetipc_networkfunction_connect";
constexpr char kCleanup[] = "sq_csnetipc_private_conn_cleanup";

// Opens the published pipe; false (logged) when there is no name or nobody serves it.
bool OpenPipe(sq_handle* handle, sq_csnetipc_connection& connection) {
  const SqPipeKeyLocation& key = handle->network.pipeKey;
  // The registry location is passed to the lookup only when the handle's pipe key has a key;
  // otherwise the lookup gets nullptr for it.
  const sq_ipc_registry_location location{key.key, key.subKey.c_str(), nullptr};
  char path[SQ_IPC_PIPE_PATH_SIZE] = {};
  // Only a return of exactly 1 counts as a usable name; anything else ends the connect before any
  // handle is opened.
  if (sq_ipc_pipename_lookup(path, sizeof path, nullptr, key.key != nullptr ? &location : nullptr) != 1) {
    CSNETIPC_LOG(handle, SQ_LOG_INFO, kConnect, "cannot prepare pipe name");
    return false;
  }
  // The service may not act in the client's name; no waiting for a free instance.
  connection.pipe = sharing::OwnedHandle(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS,
                                                     nullptr));
  // On success the buffer and events are still missing; MakeParts adds them next.
  if (connection.pipe.valid()) return true;
  // The error code is read at once, before releasing the handle or logging can change it;
  // ERROR_PIPE_BUSY means every instance is taken, anything else that no server is listening.
  const DWORD error = GetLastError();
  connection.pipe.release();
  CSNETIPC_LOG(handle, SQ_LOG_INFO, kConnect,
               error == ERROR_PIPE_BUSY ? "ipc server is busy" : "ipc server is not available");
  return false;
}

// Makes the buffer and the three events; false (logged) when one cannot be made.
bool MakeParts(sq_handle* handle, sq_csnetipc_connection& connection) {
  // The buffer comes first. On failure the pointer is reset to nullptr, so cleanup's null test
  // skips destroying it. Whatever parts were made before a failure stay in the record for cleanup
  // to close.
  if (Drel_BufferCreate(&connection.received) != 1) {
    connection.received = nullptr;
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kConnect, "buffer creation failed");
    return false;
  }
  // The read and write events start unsignalled and are manual-reset; a completed overlapped
  // operation on the pipe signals them, and the wait code tests them with a zero timeout.
  connection.writeEvent = sharing::ManualResetEvent(false);
  if (!connection.writeEvent.valid()) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kConnect, "failed to create write event");
    return false;
  }
  connection.readEvent = sharing::ManualResetEvent(false);
  if (!connection.readEvent.valid()) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kConnect, "failed to create read event");
    return false;
  }
  // true makes this event signalled from the start, which is what lets the wait return at once
  // while parsed data is waiting.
  connection.parseEvent = sharing::ManualResetEvent(true);
  if (!connection.parseEvent.valid()) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kConnect, "failed to create cnd_read_packetparsing_enabled_handle event");
    return false;
  }
  // Each event is tied to its OVERLAPPED only once all three exist, so every ReadFile or WriteFile
  // on the pipe signals its own event when it completes.
  connection.writeOverlapped.hEvent = connection.writeEvent.get();
  connection.readOverlapped.hEvent = connection.readEvent.get();
  return true;
}

// Cancels an operation in flight (whichever thread started it) and waits for its end, so
// that nothing writes into the record once it is freed.
void EndOperation(sq_handle* handle, HANDLE pipe, OVERLAPPED& overlapped, std::uint32_t& pending) {
  // Zero means no operation of this kind is in flight. The flag is cleared before cancelling, so a
  // second call does nothing.
  if (pending == 0) return;
  pending = 0;
  // ERROR_NOT_FOUND: it ended meanwhile, and its result is there.
  if (!CancelIoEx(pipe, &overlapped) && GetLastError() != ERROR_NOT_FOUND) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kCleanup, "cannot cancel pipe operation: %u",
                 static_cast<unsigned>(GetLastError()));
    return;
  }
  DWORD bytes = 0;
  // Waiting with TRUE blocks until the cancelled or finished operation is over, so the system no
  // longer fills chunk or reads sendBytes after the record is deleted.
  GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
}

// With no valid pipe nothing can be in flight. The read is ended first, then the write.
void EndInFlight(sq_handle* handle, sq_csnetipc_connection& connection) {
  if (!connection.pipe.valid()) return;
  EndOperation(handle, connection.pipe.get(), connection.readOverlapped, connection.readPending);
  EndOperation(handle, connection.pipe.get(), connection.writeOverlapped, connection.writePending);
}

// A failed close is only logged; cleanup goes on to the next part.
void Close(sq_handle* handle, sharing::OwnedHandle& owned, const char* failure) {
  if (!owned.close()) CSNETIPC_LOG(handle, SQ_LOG_ERROR, kCleanup, "%s", failure);
}

}  // namespace

// WRITE_FAILED never replaces FAILED, and any other value gives FAILED. Example: ESTABLISHED plus
// a write failure gives WRITE_FAILED, which still allows reads; a later receive failure gives
// FAILED; a write failure after that leaves FAILED.
void SetError(sq_csnetipc_connection& connection, std::int32_t state) {
  if (state == SQ_CSNETIPC_STATE_WRITE_FAILED) {
    if (connection.state != SQ_CSNETIPC_STATE_FAILED) connection.state = SQ_CSNETIPC_STATE_WRITE_FAILED;
    return;
  }
  connection.state = SQ_CSNETIPC_STATE_FAILED;
}

}  // namespace csnetipc

using namespace csnetipc;

extern "C" {

int sq_csnetipc_networkfunction_connect(sq_handle* handle, uint32_t connection_id,
                                        sq_csnetipc_connection** out_connection) noexcept {
  if (!ValidHandle(handle)) return -1;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%u, %p)", connection_id, static_cast<void*>(out_connection));
  if (out_connection == nullptr) return TraceExit(handle, kAreaTransport, __func__, -1);
  // MakeNoThrow yields null when memory runs out, so nothing else has been opened yet.
  auto created = drel::MakeNoThrow<sq_csnetipc_connection>();
  if (!created) return TraceFailure(handle, kAreaTransport, __func__, "out of memory", -1);
  // The magic is set before any step can fail, so Valid accepts the half-built record when cleanup
  // is called on it.
  created->magic = kMagic;
  // The record is now owned through the raw pointer; from here on only cleanup frees it.
  sq_csnetipc_connection* connection = created.release();
  bool opened = OpenPipe(handle, *connection) && MakeParts(handle, *connection);
  if (opened) {
    // The state is ESTABLISHED before the first read, because the first read is part of
    // connecting.
    connection->state = SQ_CSNETIPC_STATE_ESTABLISHED;
    // start_reads 1 issues reads until one is left pending, so the connection always enters the
    // wait with a read outstanding or with data already buffered.
    opened = sq_csnetipc_private_processpendingread(handle, connection, 1) == 1;
    if (!opened)
      CSNETIPC_LOG(handle, SQ_LOG_ERROR, __func__, "sq_csnetipc_private_processpendingread() failed");
  }
  if (!opened) {
    // On any failure cleanup ends the read, closes the handles and deletes the record;
    // *out_connection is left untouched and the caller gets -1.
    sq_csnetipc_private_conn_cleanup(handle, connection_id, connection);
    return TraceExit(handle, kAreaTransport, __func__, -1);
  }
  *out_connection = connection;
  return TraceExit(handle, kAreaTransport, __func__, 1);
}

int sq_csnetipc_networkfunction_close(sq_handle* handle, uint32_t connection_id,
                                      sq_csnetipc_connection* connection) noexcept {
  if (!ValidHandle(handle)) return -1;
  SQ_TRACE_ENTER(handle, kAreaTransport, "args(%u, %p)", connection_id, static_cast<void*>(connection));
  // Returns cleanup's result: 1, or -1 for a bad handle or record.
  return TraceExit(handle, kAreaTransport, __func__, sq_csnetipc_private_conn_cleanup(handle, connection_id, connection));
}

// Order matters: in-flight operations end before their events close, and the pipe closes last,
// after the buffer the reads fill is destroyed.
int sq_csnetipc_private_conn_cleanup(sq_handle* handle, uint32_t connection_id,
                                     sq_csnetipc_connection* connection) noexcept {
  (void)connection_id;
  if (!ValidHandle(handle)) return -1;
  if (Valid(connection) == nullptr) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kCleanup, "invalid connection data");
    return -1;
  }
  // The record is deleted when owned leaves scope, after the magic is changed below; the caller's
  // pointer must not be used afterwards.
  std::unique_ptr<sq_csnetipc_connection> owned(connection);
  EndInFlight(handle, *owned);
  Close(handle, owned->readEvent, "cannot close read event handle");
  Close(handle, owned->writeEvent, "cannot close write event handle");
  Close(handle, owned->parseEvent, "cannot close cnd_read_packetparsing_enabled_handle event handle");
  // received is nullptr when buffer creation failed during connect, and then there is nothing to
  // destroy.
  if (owned->received != nullptr && Drel_BufferDestroy(&owned->received) != 1)
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kCleanup, "cannot destroy buffer");
  Close(handle, owned->pipe, "cannot close pipe handle");
  owned->magic = ~kMagic;
  return 1;
}

int sq_csnetipc_connection_can_read_operationalstate(sq_handle* handle, uint32_t connection_id,
                                                     sq_csnetipc_connection* connection, int log) noexcept {
  (void)connection_id;
  if (!ValidHandle(handle)) return -1;
  static constexpr char kName[] = "sq_csnetipc_connection_can_read_operationalstate";
  if (Valid(connection) == nullptr) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, kName, "invalid connection data");
    return -1;
  }
  // Reading is allowed in ESTABLISHED and also in WRITE_FAILED, so answers to earlier requests can
  // still arrive after a write fails. NEW and FAILED refuse. log 0 lets callers that log their own
  // failure keep quiet here.
  if (connection->state != SQ_CSNETIPC_STATE_ESTABLISHED && connection->state != SQ_CSNETIPC_STATE_WRITE_FAILED) {
    if (log != 0) CSNETIPC_LOG(handle, SQ_LOG_ERROR, kName, "connection is in invalid state");
    return -1;
  }
  if (!connection->pipe.valid()) {
    if (log != 0) CSNETIPC_LOG(handle, SQ_LOG_ERROR, kName, "connection is not established");
    return -1;
  }
  return 1;
}

int sq_csnetipc_connection_get_state(sq_handle* handle, sq_csnetipc_connection* connection,
                                     int32_t* out_state) noexcept {
  // Unlike the other entry points, this one reports failure as 0 and success as 1.
  if (!ValidHandle(handle)) return 0;
  if (Valid(connection) == nullptr || out_state == nullptr) {
    CSNETIPC_LOG(handle, SQ_LOG_ERROR, "sq_csnetipc_connection_get_state", "invalid connection data");
    return 0;
  }
  *out_state = connection->state;
  return 1;
}

}  // extern "C"
