/*
 * Creates, configures and destroys TLS connections. Drel_SSL_CreateConnection checks that the
 * layer is initialised, builds the record with its I/O buffer, checks and defaults the protocol
 * and cipher masks, and creates the TLS authentication data. The destructor cleans up the TLS and
 * proxy data before it closes the socket. The remaining entry points set or read single fields,
 * refusing or answering null for a null connection.
 */
#include <new>

#include "reputation/sdk/tls/drel_ssl_internal.h"
#include "reputation/sdk/tls/drel_ssl_record.h"
#include "reputation/sdk/tls/drel_sslcompat_state.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace {

constexpr uint32_t kProtocolLimit = 8;
constexpr uint32_t kTls10 = 4;
constexpr uint32_t kAllowedCiphers = 0x0303001F;
constexpr uint32_t kDefaultCiphers = 0x03020003;

// Refuses the masks as the layer defines them; on success they hold the values to use.
bool CheckMasks(uint32_t& protocols, uint32_t& ciphers) {
  // Protocol values of 8 and above are refused, and 0 becomes kTls10.
  if (protocols >= kProtocolLimit) {
    Drel_SSL_SetError(nullptr, "Invalid protocol specification");
    return false;
  }
  if (protocols == 0) protocols = kTls10;
  // In FIPS mode the mask must include kTls10 and is cut down to it. For example, 6 becomes 4,
  // while 3 is refused.
  if (drel::SslFipsMode() == 1) {
    if ((protocols & kTls10) == 0) {
      Drel_SSL_SetError(nullptr, "Must use TLS in FIPS compliance mode");
      return false;
    }
    protocols = kTls10;
  }
  // Every cipher bit must lie within kAllowedCiphers, and 0 takes the default.
  if ((ciphers & ~kAllowedCiphers) != 0) {
    Drel_SSL_SetError(nullptr, "Invalid cipher specification");
    return false;
  }
  if (ciphers == 0) ciphers = kDefaultCiphers;
  return true;
}

}  // namespace

Drel_SSL::~Drel_SSL() {
  // The TLS and proxy data are cleaned up with the socket while it is still open; the socket
  // itself is closed last.
  if (tls != nullptr) {
    authdata_cleanup(tls, socketOpen != 0 ? &socket : nullptr);
    Drel_SocketAuthDataDestroy(&tls);
  }
  state = DREL_SSL_DISCONNECTED;
  if (proxy != nullptr) {
    authdata_cleanup(proxy, socketOpen != 0 ? &socket : nullptr);
    Drel_SocketAuthDataDestroy(&proxy);
  }
  // The key is destroyed before its provider is released. providerAcquired is zero once the client
  // certificate owns the provider.
  if (privateKey != 0) CryptDestroyKey(privateKey);
  if (providerAcquired != 0) CryptReleaseContext(provider, 0);
  if (io != nullptr) Drel_BufferDestroy(&io);
  if (socketOpen != 0) Drel_SocketClose(&socket);
}

extern "C" {

Drel_SSL* Drel_SSL_CreateConnection(uint32_t protocols, uint32_t ciphers) noexcept {
  if (!drel::SslLayerInitialised()) {
    Drel_SSL_SetError(nullptr, "%s(): SSL not initialized", "Drel_SSL_CreateConnection");
    return nullptr;
  }
  // Held by an owning pointer until release, so each early return frees the partly built
  // connection.
  auto connection = drel::MakeNoThrow<Drel_SSL>();
  if (!connection) {
    Drel_SSL_SetError(nullptr, "%s(): Out of memory", "Drel_SSL_CreateConnection");
    return nullptr;
  }
  if (Drel_BufferCreate(&connection->io) != 1) {
    Drel_SSL_SetError(nullptr, "failed to allocate IO buffer");
    return nullptr;
  }
  // Mask errors are recorded on the thread's buffer, because no connection is handed out.
  if (!CheckMasks(protocols, ciphers)) return nullptr;
  if (Drel_SocketAuthDataCreate(&connection->tls) != 1) {
    Drel_SSL_SetError(nullptr, "%s(): Out of memory", "Drel_SSL_CreateConnection");
    return nullptr;
  }
  connection->protocols = protocols;
  connection->ciphers = ciphers;
  return connection.release();
}

int Drel_SSL_DestroyConnection(Drel_SSL** connection) noexcept {
  if (connection == nullptr || *connection == nullptr) return 0;
  // Nulling the caller's pointer makes a second destroy answer 0 instead of freeing again.
  delete *connection;
  *connection = nullptr;
  return 1;
}

int Drel_SSL_SetSocketWriteTimeout(Drel_SSL* connection, uint32_t milliseconds) noexcept {
  if (connection == nullptr) return drel::InvalidSslArgument("Drel_SSL_SetSocketWriteTimeout");
  connection->writeTimeout = milliseconds;
  return 1;
}

int Drel_SSL_ClearFlags(Drel_SSL* connection, uint32_t mask) noexcept {
  if (connection == nullptr) return drel::InvalidSslArgument("Drel_SSL_ClearFlags");
  // Only the given bits are cleared. For example, clearing DREL_SSL_VERIFY_NAME keeps the chain
  // check.
  connection->flags &= ~mask;
  return 1;
}

const char* Drel_SSL_GetPeerCommonName(const Drel_SSL* connection) noexcept {
  // Null until a handshake has finished; the text is owned by the connection.
  return connection == nullptr ? nullptr : connection->commonName.get();
}

Drel_Socket* Drel_SSL_GetSocket(Drel_SSL* connection) noexcept {
  return connection == nullptr ? nullptr : &connection->socket;
}

}  // extern "C"
