/*
 * Encrypts caller bytes into one TLS record and sends it over the connection's socket.
 * Drel_SSL_Write first finishes a pending handshake and accepts only the connected state. It then
 * encrypts at most cbMaximumMessage bytes in place in the connection's write buffer, laid out as
 * header, data and trailer. SendRecord sends the record and retries sends that would block. The
 * result is the count of caller bytes taken, 0 while the handshake still runs, -1 on a closing
 * connection, and -2 with an error message otherwise.
 */
#include <algorithm>
#include <cstring>

#include "reputation/sdk/base/drel_error_text.h"
#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/tls/drel_ssl_internal.h"

namespace {

constexpr int kSendWaitMillis = 50;

// Sends the record with at most (write time-out / 50) + 1 attempts, waiting up to 50 ms for
// room after an attempt that would block.
bool SendRecord(Drel_SSL* connection, const unsigned char* bytes, int length) {
  // For example, a write time-out of 200 ms gives 200 / 50 + 1 = 5 attempts, and a time-out of 0
  // still gives one.
  const uint32_t attempts = connection->writeTimeout / kSendWaitMillis + 1;
  for (uint32_t attempt = 1; attempt <= attempts && length > 0; ++attempt) {
    const int sent = Drel_SocketSend(connection->socket, bytes, length);
    if (sent > 0) {
      bytes += sent;
      length -= sent;
      continue;
    }
    // A zero send, any error other than would-block, or a would-block on the last attempt stops
    // the loop with bytes left, which reports failure.
    if (sent == 0 || Drel_SocketLastError() != drel::kSocketWouldBlock || attempt == attempts) break;
    Drel_SocketSelect(connection->socket, 0, 1, kSendWaitMillis);
  }
  if (length == 0) return true;
  Drel_SSL_SetError(connection, "Error sending data to server (3): %s",
                    drel::StatusText(static_cast<uint32_t>(Drel_SocketLastError())).text);
  return false;
}

}  // namespace

extern "C" int Drel_SSL_Write(Drel_SSL* connection, const void* bytes, int length) noexcept {
  if (connection == nullptr || bytes == nullptr || length <= 0) {
    Drel_SSL_SetError(connection, "%s(): Invalid argument", "Drel_SSL_Write");
    return -2;
  }
  if (connection->state == DREL_SSL_CONNECTING) {
    const int completed = drel::CompleteConnection(connection);
    if (completed < 0) return -2;
    if (completed == 0) return 0;
  }
  switch (connection->state) {
    case DREL_SSL_CONNECTED:
      break;
    case DREL_SSL_CLOSING:
      return -1;
    case DREL_SSL_ERROR:
      Drel_SSL_SetError(connection, "Write attempted on connection in error state");
      return -2;
    default:
      Drel_SSL_SetError(connection, "attempting to write when not connected");
      return -2;
  }
  CtxtHandle* context = authdata_get_context(connection->tls);
  if (context == nullptr) {
    Drel_SSL_SetError(connection, "authdata_get_context() failed in Drel_SSL_Write()");
    return -2;
  }
  const SecPkgContext_StreamSizes& sizes = connection->sizes;
  // Only one record's worth is taken. With length 20000 and a maximum message of 16384, 16384
  // bytes are encrypted and returned, and the caller sends the rest in a later call.
  const auto taken = static_cast<ULONG>(std::min<uint32_t>(static_cast<uint32_t>(length), sizes.cbMaximumMessage));
  unsigned char* record = connection->writeBuffer.get();
  // The write buffer must hold the header, up to cbMaximumMessage data bytes and the trailer,
  // since all three are written into it here.
  std::memcpy(record + sizes.cbHeader, bytes, taken);
  SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record},
                          {taken, SECBUFFER_DATA, record + sizes.cbHeader},
                          {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes.cbHeader + taken},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status = EncryptMessage(context, 0, &message, 0);
  if (status != SEC_E_OK) {
    Drel_SSL_SetError(connection, "Error returned by EncryptMessage(): %s",
                      drel::StatusText(static_cast<uint32_t>(status)).text);
    return -2;
  }
  // The record length uses the buffer sizes as EncryptMessage left them, not the stream sizes.
  const int total = static_cast<int>(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
  return SendRecord(connection, record, total) ? static_cast<int>(taken) : -2;
}
