/*
 * Reads decrypted application data from a connection. Drel_SSL_Read first drives an unfinished
 * handshake, then a Reader fills the caller's buffer. Bytes cached from an earlier read come
 * first; after that, records are received into the I/O buffer and decrypted one at a time until
 * the buffer is full or no more data arrives. Plain text that does not fit is cached on the
 * connection, and ciphertext behind a decrypted record stays in the I/O buffer. The result is the
 * byte count, 0 when nothing is ready, -1 once the peer closed with nothing read, and -2 on
 * failure.
 */
#include <algorithm>
#include <cstring>

#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/tls/drel_ssl_internal.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace {

// The TLS record type of an alert, compared with the first byte of the buffered record.
constexpr unsigned char kAlertRecord = 21;

// Outcomes of one step of the read loop.
enum class Step { kGoOn, kStop, kFail };

struct Reader {
  Drel_SSL* connection;
  unsigned char* out;
  int size;
  int read = 0;

  int room() const { return size - read; }

  // Every caller limits length to room(), so out is never written past size.
  void Take(const unsigned char* bytes, std::size_t length) {
    std::memcpy(out + read, bytes, length);
    read += static_cast<int>(length);
  }

  // Serves the decrypted bytes kept from before.
  void ServeCache() {
    if (connection->cacheRemaining == 0) return;
    // For example, 300 cached bytes and 100 of room serve 100 and leave 200 for the next read.
    const std::size_t n = std::min<std::size_t>(connection->cacheRemaining, static_cast<std::size_t>(room()));
    Take(connection->cache.get() + connection->cacheRead, n);
    connection->cacheRead += n;
    connection->cacheRemaining -= n;
    // An emptied cache is freed and its offset reset, so the next Keep starts fresh.
    if (connection->cacheRemaining == 0) {
      connection->cache.reset();
      connection->cacheRead = 0;
    }
  }

  // Keeps what does not fit for the next read.
  bool Keep(const unsigned char* bytes, std::size_t length) {
    // Runs only with the cache empty, because a cache still left after ServeCache means room is
    // zero and no record is decrypted.
    auto kept = drel::MakeBytesNoThrow(length);
    if (!kept) return false;
    std::memcpy(kept.get(), bytes, length);
    connection->cache = std::move(kept);
    connection->cacheRead = 0;
    connection->cacheRemaining = length;
    return true;
  }

  // Receives more encrypted bytes into the I/O buffer.
  Step Receive() {
    // Receives into the connection's fixed area, then appends to the I/O buffer, which holds
    // ciphertext across calls.
    const int received = Drel_SocketRecv(connection->socket, connection->receiveArea, drel::kSslReceiveSize);
    if (received < 0) {
      const int error = Drel_SocketLastError();
      // A socket error fails the read only when nothing was read yet. After some bytes, or when
      // the socket would block, the read stops and returns what it has.
      if (read == 0 && error != drel::kSocketWouldBlock) {
        Drel_SSL_SetError(connection, "Error reading data from server: %s",
                          drel::StatusText(static_cast<uint32_t>(error)).text);
        return Step::kFail;
      }
      return Step::kStop;
    }
    if (received == 0) {
      // The peer closed the socket. Bytes already taken are returned first, and the disconnect
      // shows on the next read.
      if (read == 0) connection->state = DREL_SSL_DISCONNECTED;
      return Step::kStop;
    }
    if (Drel_BufferAddData(connection->io, connection->receiveArea, received) != 1) {
      Drel_SSL_SetError(connection, "Drel_BufferAddData() failed in Drel_SSL_Read()");
      return Step::kFail;
    }
    return Step::kGoOn;
  }

  // Decrypts the first record of the I/O buffer and hands its plain text out.
  Step Decrypt() {
    CtxtHandle* context = authdata_get_context(connection->tls);
    if (context == nullptr) {
      Drel_SSL_SetError(connection, "authdata_get_context() failed in Drel_SSL_Read()");
      return Step::kFail;
    }
    unsigned char* bytes = buffer_current(connection->io);
    const int32_t unread = Drel_BufferUnreadDataLen(connection->io);
    if (bytes == nullptr || unread < 0) {
      Drel_SSL_SetError(connection, "buffer_current() failed in Drel_SSL_Read()");
      return Step::kFail;
    }
    // Taken before decrypting, because DecryptMessage works in place on these bytes.
    const unsigned char recordType = unread > 0 ? bytes[0] : 0;
    SecBuffer* buffers = connection->decryptBuffers;
    // Buffer 0 offers all unread ciphertext, and the other three start empty for the system to
    // fill with the record's parts and any extra bytes.
    buffers[0] = {static_cast<ULONG>(unread), SECBUFFER_DATA, bytes};
    for (int i = 1; i < 4; ++i) buffers[i] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(context, &message, 0, nullptr);
    connection->lastStatus = status;
    // Not a whole record yet. lastStatus makes Run receive more bytes before decrypting again.
    if (status == SEC_E_INCOMPLETE_MESSAGE) return Step::kGoOn;
    // Renegotiation is refused: a server that asks for it fails the connection.
    if (status == SEC_E_INCOMPLETE_CREDENTIALS) {
      // The server's alert after the handshake: it wants a client certificate.
      Drel_SSL_SetError(connection, "Server requires a client certificate: %s",
                        drel::StatusText(static_cast<uint32_t>(status)).text);
      return Step::kFail;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED) {
      Drel_SSL_SetError(connection, "Error returned by DecryptMessage(): %s",
                        drel::StatusText(static_cast<uint32_t>(status)).text);
      return Step::kFail;
    }
    const SecBuffer* data = nullptr;
    const SecBuffer* extra = nullptr;
    for (int i = 1; i < 4; ++i) {
      if (buffers[i].BufferType == SECBUFFER_DATA) data = &buffers[i];
      if (buffers[i].BufferType == SECBUFFER_EXTRA) extra = &buffers[i];
    }
    const std::size_t plain = data != nullptr ? data->cbBuffer : 0;
    // A context-expired status, or an alert record without plain text, means the peer is closing,
    // and Run then stops receiving.
    if (status == SEC_I_CONTEXT_EXPIRED || (plain == 0 && recordType == kAlertRecord))
      connection->state = DREL_SSL_CLOSING;
    if (plain > 0) {
      const std::size_t now = std::min<std::size_t>(plain, static_cast<std::size_t>(room()));
      const auto* text = static_cast<const unsigned char*>(data->pvBuffer);
      Take(text, now);
      // Plain text beyond the caller's room is cached. For example, 250 plain bytes with 50 of
      // room take 50 and keep 200.
      if (now < plain && !Keep(text + now, plain - now)) {
        Drel_SSL_SetError(connection, "Drel_BufferAddData() failed in Drel_SSL_Read()");
        return Step::kFail;
      }
    }
    return KeepExtra(extra);
  }

  // The I/O buffer keeps only the bytes behind the record.
  Step KeepExtra(const SecBuffer* extra) {
    // With no extra bytes, the record took the whole buffer, so the buffer is emptied.
    if (extra == nullptr || extra->cbBuffer == 0) {
      if (Drel_BufferClean(connection->io) != 1) {
        Drel_SSL_SetError(connection, "Drel_BufferClean() failed in Drel_SSL_Read()");
        return Step::kFail;
      }
      return Step::kGoOn;
    }
    const int32_t unread = Drel_BufferUnreadDataLen(connection->io);
    // The extra bytes must lie within the unread data. For example, 500 unread with 120 extra
    // skips 380 and keeps 120.
    if (unread < static_cast<int32_t>(extra->cbBuffer)) {
      Drel_SSL_SetError(connection, "Drel_BufferUnreadDataLen() failed in Drel_SSL_Read()");
      return Step::kFail;
    }
    // The extra bytes are the buffer's last ones: skipping the record keeps exactly them.
    Drel_BufferSkip(connection->io, unread - static_cast<int32_t>(extra->cbBuffer));
    if (Drel_BufferCompact(connection->io) != 1) {
      Drel_SSL_SetError(connection, "Drel_BufferClean() failed in Drel_SSL_Read()");
      return Step::kFail;
    }
    return Step::kGoOn;
  }

  // Each round receives only when the I/O buffer is empty or the last record was incomplete;
  // otherwise the next buffered record is decrypted.
  int Run() {
    ServeCache();
    while (room() > 0) {
      if (Drel_BufferUnreadDataLen(connection->io) == 0 || connection->lastStatus == SEC_E_INCOMPLETE_MESSAGE) {
        // In the closing state no more bytes are received and the loop ends.
        if (connection->state == DREL_SSL_CLOSING) break;
        const Step received = Receive();
        if (received == Step::kFail) return -2;
        if (received == Step::kStop) break;
      }
      const Step decrypted = Decrypt();
      if (decrypted == Step::kFail) return -2;
    }
    // Answers -1 only when nothing was read, so the last bytes before a close are still delivered.
    if (read == 0 && (connection->state == DREL_SSL_CLOSING || connection->state == DREL_SSL_DISCONNECTED)) return -1;
    return read;
  }
};

}  // namespace

extern "C" int Drel_SSL_Read(Drel_SSL* connection, void* buffer, int size) noexcept {
  // With a non-null connection, an invalid argument still moves it into the error state.
  if (connection == nullptr || buffer == nullptr || size <= 0) {
    Drel_SSL_SetError(connection, "%s(): Invalid argument", "Drel_SSL_Read");
    return -2;
  }
  // An unfinished handshake is driven first. An answer of 0 means it still needs data, so nothing
  // can be read yet.
  if (connection->state == DREL_SSL_CONNECTING) {
    const int completed = drel::CompleteConnection(connection);
    if (completed < 0) return -2;
    if (completed == 0) return 0;
  }
  // Reading goes on while closing, so cached and already buffered plain text can still be
  // delivered.
  if (connection->state == DREL_SSL_CONNECTED || connection->state == DREL_SSL_CLOSING)
    return Reader{connection, static_cast<unsigned char*>(buffer), size}.Run();
  Drel_SSL_SetError(connection, connection->state == DREL_SSL_ERROR ? "Read attempted on connection in error state"
                                                                    : "attempting to read when not connected");
  return -2;
}
