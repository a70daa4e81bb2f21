/*
 * Opens a connection's transport and readies it for the handshake. It either connects a socket to
 * the first reachable address in a list or adopts a socket the caller already has. Both paths
 * first set up the TLS authentication data, which requires the disconnected state. They then store
 * the host name used by the handshake and the name check, and leave the connection connecting for
 * CompleteConnection to drive.
 */
#include <cstring>

#include "reputation/sdk/tls/drel_ssl_record.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace {

constexpr std::size_t kServerAddressTextSize = 64;

// Sets up the TLS authentication data for a handshake with the time-out; only while
// disconnected.
bool SetUpTls(Drel_SSL* connection, uint32_t timeout_ms) {
  // An earlier failure blocks a new setup without overwriting its text.
  if (connection->state == DREL_SSL_ERROR) return false;
  if (connection->state != DREL_SSL_DISCONNECTED) {
    Drel_SSL_SetError(connection, "%s(): current connection state is not disconnected (%d)", "_ssl_setup_connection",
                      connection->state);
    return false;
  }
  PCCERT_CONTEXT client = connection->clientCertificate.get();
  // The client certificate is offered only when one was loaded; otherwise no certificate pointer
  // is passed.
  return authdata_setup_schannel(connection, connection->tls, timeout_ms, connection->protocols, connection->ciphers,
                                 0, nullptr, kDrelTlsRequestFlags, client != nullptr ? &client : nullptr) == 1;
}

bool KeepHostName(Drel_SSL* connection, const char* host) {
  const std::size_t length = std::strlen(host);
  auto copy = drel::MakeBytesNoThrow(length + 1);
  if (!copy) {
    Drel_SSL_SetError(connection, "%s(): Out of memory allocating hostname", "Drel_SSL_Connect");
    return false;
  }
  std::memcpy(copy.get(), host, length + 1);
  connection->hostName.reset(reinterpret_cast<char*>(copy.release()));
  return true;
}

void CloseSocket(Drel_SSL* connection) {
  if (connection->socketOpen != 0) Drel_SocketClose(&connection->socket);
  connection->socketOpen = 0;
}

}  // namespace

extern "C" {

int Drel_SSL_Connect(Drel_SSL* connection, const Drel_Addr* records, uint16_t count, const char* host,
                     uint32_t timeout_ms) noexcept {
  if (connection == nullptr || records == nullptr || count == 0 || connection->socketOpen != 0) return 0;
  if (!SetUpTls(connection, timeout_ms)) return 0;
  char text[kServerAddressTextSize] = {};
  // Tries the addresses in order. text keeps the string of the last address tried, which serves as
  // the host name when none is given.
  for (uint16_t i = 0; i < count; ++i) {
    if (!Drel_AddrIsValid(&records[i], 0)) continue;
    if (Drel_AddrToString(&records[i], text, sizeof text) != 1) {
      CloseSocket(connection);
      return 0;
    }
    int tryNext = 0;
    if (Drel_SocketConnectTimeout(&connection->socket, &records[i], static_cast<int>(timeout_ms), &tryNext) == 1) {
      connection->socketOpen = 1;
      break;
    }
    // The socket call reported that trying another address is pointless, so the connect fails
    // here.
    if (tryNext == 0) return 0;
  }
  if (connection->socketOpen == 0) return 0;
  if (!KeepHostName(connection, host != nullptr ? host : text)) {
    CloseSocket(connection);
    return 0;
  }
  connection->state = DREL_SSL_CONNECTING;
  return 1;
}

int Drel_SSL_UseSocket(Drel_SSL* connection, Drel_Socket socket, const char* host,
                       Drel_SocketAuthData* proxy) noexcept {
  if (connection == nullptr || host == nullptr || !Drel_SocketIsValid(&socket)) return 0;
  connection->proxy = proxy;
  // An adopted socket behind a proxy uses the proxy's time-out for the handshake; otherwise the
  // default applies.
  if (!SetUpTls(connection, proxy != nullptr ? authdata_get_timeout(proxy) : kDrelDefaultHandshakeTimeout)) return 0;
  connection->socket = socket;
  // Marked open so the destructor closes the adopted socket.
  connection->socketOpen = 1;
  if (!KeepHostName(connection, host)) return 0;
  connection->state = DREL_SSL_CONNECTING;
  return 1;
}

}  // extern "C"
