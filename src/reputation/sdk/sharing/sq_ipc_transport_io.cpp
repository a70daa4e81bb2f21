// A client's reads and writes on its pipe: started and finished by the worker, the stream
// unmasked before the owner sees it and masked before it goes out.
#include "reputation/sdk/sharing/sq_ipc_stream_mask.h"
#include "reputation/sdk/sharing/sq_ipc_transport_record.h"

namespace sharing {
namespace {

void Unmask(unsigned char* bytes, std::uint32_t length) {
  sq_ipc_stream_mask(bytes, length, SQ_IPC_STREAM_MASK_REMOVE);
}

// Reports the bytes just read (the client acquired).
void ReportRead(sq_ipc_transport_context& context, sq_ipc_transport_client& client, std::uint32_t length) {
  client.readLength = length;
  Unmask(client.readBuffer.get(), length);
  sq_ipc_transport_callback_datatype_read data{&client, client.readBuffer.get(), length};
  Report(context, SQ_IPC_TRANSPORT_EVENT_READ, SQ_IPC_TRANSPORT_OK, &data, &client);
}

void ReportWrite(sq_ipc_transport_context& context, sq_ipc_transport_client& client, const unsigned char* bytes,
                 std::uint32_t length, std::uint32_t status) {
  sq_ipc_transport_callback_datatype_write data{&client, bytes, length};
  Report(context, SQ_IPC_TRANSPORT_EVENT_WRITE, status, &data, &client);
}

bool Broken(DWORD error) { return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED; }

// Starts the next write of a client that has none in flight (the client acquired).
void StartWrite(sq_ipc_transport_context& context, sq_ipc_transport_client& client, Bytes bytes,
                std::uint32_t length) {
  sq_ipc_stream_mask(bytes.get(), length, SQ_IPC_STREAM_MASK_APPLY);
  client.writeBuffer = std::move(bytes);
  client.writeLength = length;
  DWORD written = 0;
  if (WriteFile(client.pipe.get(), client.writeBuffer.get(), length, &written, &client.writeOverlapped)) {
    Unmask(client.writeBuffer.get(), length);
    ResetEvent(client.writeEvent.get());
    const Bytes done = std::move(client.writeBuffer);
    ReportWrite(context, client, done.get(), written, SQ_IPC_TRANSPORT_OK);
    return;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    client.writePending = 1;
    client.writeSince = GetTickCount64();
    client.queuedBytes += length;
    return;
  }
  const Bytes failed = std::move(client.writeBuffer);
  if (Broken(error)) {
    PostDisconnect(context, client, SQ_IPC_TRANSPORT_REASON_BROKEN);
    return;
  }
  Unmask(failed.get(), length);
  ReportWrite(context, client, failed.get(), 0, sq_ipc_transport_map_error(error));
}

// Starts the queued writes one after the other until one is left in flight.
void StartQueuedWrites(sq_ipc_transport_context& context, sq_ipc_transport_client& client) {
  while (client.writePending == 0 && client.status < kDisconnected && !client.pendingWrites.empty()) {
    PendingWrite next = std::move(client.pendingWrites.front());
    client.pendingWrites.pop_front();
    client.queuedBytes -= next.length;
    StartWrite(context, client, std::move(next.bytes), next.length);
  }
}

}  // namespace

bool HandleRead(sq_ipc_transport_context& context, sq_ipc_transport_client& client) {
  // A disconnected client leaves the tree with the next message, which comes first.
  if (client.status >= kDisconnected) return true;
  Acquire(client);
  DWORD bytes = 0;
  bool readOn = true;
  if (client.status == kReadPending) {
    if (GetOverlappedResult(client.pipe.get(), &client.readOverlapped, &bytes, FALSE) && bytes > 0) {
      ReportRead(context, client, bytes);
      if (client.status == kReadPending) client.status = kConnected;
    } else if (GetLastError() == ERROR_IO_INCOMPLETE) {
      readOn = false;
    } else {
      PostDisconnect(context, client, SQ_IPC_TRANSPORT_REASON_BROKEN);
      readOn = false;
    }
  }
  if (readOn && client.status == kConnected) {
    if (ReadFile(client.pipe.get(), client.readBuffer.get(), SQ_IPC_TRANSPORT_BUFFER_SIZE, &bytes,
                 &client.readOverlapped)) {
      // The event stays signalled: the next wake reads again. Nothing read means the end.
      if (bytes > 0)
        ReportRead(context, client, bytes);
      else
        PostDisconnect(context, client, SQ_IPC_TRANSPORT_REASON_BROKEN);
    } else {
      const DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        client.status = kReadPending;
      } else if (Broken(error)) {
        PostDisconnect(context, client, SQ_IPC_TRANSPORT_REASON_BROKEN);
      } else {
        // A read that fails would fail again on every wake: the client is given up.
        sq_ipc_transport_callback_datatype_read data{&client, client.readBuffer.get(), 0};
        Report(context, SQ_IPC_TRANSPORT_EVENT_READ, sq_ipc_transport_map_error(error), &data, &client);
        PostDisconnect(context, client, SQ_IPC_TRANSPORT_REASON_BROKEN);
      }
    }
  }
  Release(client);
  return true;
}

bool HandleWrite(sq_ipc_transport_context& context, sq_ipc_transport_client& client) {
  Acquire(client);
  if (client.writePending == 0) {
    ResetEvent(client.writeEvent.get());
    Release(client);
    return true;
  }
  DWORD written = 0;
  if (GetOverlappedResult(client.pipe.get(), &client.writeOverlapped, &written, FALSE) && written > 0) {
    const Bytes done = std::move(client.writeBuffer);
    const std::uint32_t length = client.writeLength;
    client.writeLength = written;
    client.writePending = 0;
    client.queuedBytes -= length;
    ResetEvent(client.writeEvent.get());
    Unmask(done.get(), length);
    ReportWrite(context, client, done.get(), written, SQ_IPC_TRANSPORT_OK);
    StartQueuedWrites(context, client);
  } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
    PostDisconnect(context, client, SQ_IPC_TRANSPORT_REASON_BROKEN);
    client.writeBuffer.reset();
    client.writePending = 0;
    client.queuedBytes -= client.writeLength;
    ResetEvent(client.writeEvent.get());
  }
  Release(client);
  return true;
}

void QueueWrite(sq_ipc_transport_context& context, sq_ipc_transport_client& client, Bytes bytes,
                std::uint32_t length) {
  // A client on its way out gets nothing more.
  if (client.status == kListening || client.status >= kDisconnected || !client.pipe.valid()) return;
  Acquire(client);
  if (client.queuedBytes + length > SQ_IPC_TRANSPORT_MAX_QUEUED_WRITES) {
    // A client that does not read its answers would make the service hold them without end.
    PostDisconnect(context, client, SQ_IPC_TRANSPORT_REASON_BROKEN);
  } else if (client.writePending != 0) {
    try {
      client.pendingWrites.push_back({std::move(bytes), length});
      client.queuedBytes += length;
    } catch (...) {
      // No memory to keep it: the client's stream would have a hole, so it is given up.
      PostDisconnect(context, client, SQ_IPC_TRANSPORT_REASON_BROKEN);
    }
  } else {
    StartWrite(context, client, std::move(bytes), length);
  }
  Release(client);
}

}  // namespace sharing
