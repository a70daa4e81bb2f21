/*
 * Opens and closes the state's TLS connection to the feedback server. OpenConnection checks the
 * configuration and closes any previous connection. It then connects TCP straight to the server or
 * through the proxy tunnel, puts the socket under a BIO, runs the handshake, and only on success
 * hands the connection and socket to the state. Opening and closing both bump
 * connectionGeneration, so a transmission can tell whether the connection it holds is still the
 * one it opened. Handshake and CloseConnection drive non-blocking OpenSSL calls by waiting on the
 * socket in whichever direction OpenSSL asks for.
 */
#include "reputation/libfeedback/transmission/feedback_connection.h"

#include <openssl/err.h>
#include <poll.h>

#include <cstdio>

#include "reputation/libfeedback/transmission/proxy_tunnel.h"
#include "reputation/libfeedback/transmission/tls_context.h"

namespace feedback {
namespace {

// How long a close waits at most for the server to read what was sent and close its side.
constexpr std::uint64_t kCloseGraceMillis = 5000;

// Calls SSL_connect until it completes. A WANT_READ or WANT_WRITE result waits on the socket. Any
// other error prints the OpenSSL error queue to stderr and returns frc_SSL_CONNECT. A wait that
// ends on the deadline or on shut-down returns frc_TIMEOUT.
int Handshake(SSL* connection, int socket, const Deadline& deadline, Waiter& waiter) {
  for (;;) {
    // Clears the queue so SSL_get_error judges only this call.
    ERR_clear_error();
    const int result = SSL_connect(connection);
    if (result == 1) return frc_OK;
    const int error = SSL_get_error(connection, result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) {
      ERR_print_errors_fp(stderr);
      return frc_SSL_CONNECT;
    }
    if (waiter.WaitForSocket(socket, events, deadline) != Waiter::Outcome::kReady) return frc_TIMEOUT;
  }
}

}  // namespace

int OpenConnection(State& state, const Deadline& deadline, Waiter& waiter) {
  if (!state.certificatesSet) return frc_NO_CERT_SET;
  if (state.context == nullptr) return frc_SSL_SETUP;
  if (!state.serialNumber) return frc_NO_SERIAL_SET;
  if (!state.productId) return frc_NO_PROD_ID_SET;
  if (state.storeMode == StoreMode::kNone) return frc_NO_STORAGE_SET;
  // Any open connection is closed here, within the caller's deadline, even if the opening below
  // fails.
  CloseConnection(state, &waiter, deadline);
  // CloseConnection returns at once when no socket is open, so the TLS object is dropped here too.
  state.connection.reset();
  if (state.serverAddress.empty()) return frc_NETWORK_CONNECT;
  SslPtr connection = NewServerConnection(state.context.get(), state.serverName);
  if (connection == nullptr) return frc_OUT_OF_MEMORY;

  const bool viaProxy = !state.proxyAddress.empty();
  UniqueSocket socket;
  // Through a proxy, TCP goes to the proxy, and the tunnel is then asked for the server's address
  // and port.
  int result = viaProxy ? ConnectTcp(state.proxyAddress, state.proxyPort, deadline, waiter, socket)
                        : ConnectTcp(state.serverAddress, state.serverPort, deadline, waiter, socket);
  if (result == frc_OK && viaProxy)
    result = OpenTunnel(socket.get(), state.serverAddress, state.serverPort, state.proxyCredentials, deadline, waiter);
  if (result != frc_OK) return result;

  // On each early return from here, the local socket and TLS object are released with their
  // owners, so no socket stays open.
  BIO* bio = NewSocketBio(socket.get());
  if (bio == nullptr) return frc_SSL_SETUP;
  // One BIO serves both directions, and SSL_set_bio hands it to the connection.
  SSL_set_bio(connection.get(), bio, bio);
  result = Handshake(connection.get(), socket.get(), deadline, waiter);
  if (result != frc_OK) return result;
  state.connection = std::move(connection);
  state.socket = std::move(socket);
  ++state.connectionGeneration;
  return frc_OK;
}

void CloseConnection(State& state, Waiter* waiter, const Deadline& deadline) {
  if (!state.socket.valid()) return;
  const int socket = state.socket.get();
  Deadline end;
  if (waiter != nullptr) {
    // end is the earlier of now plus the grace period and the caller's deadline; a deadline 2 s
    // away gives a 2 s end. Without a waiter, SSL_shutdown is tried only once and nothing is
    // drained.
    end = AddMillis(Now(), kCloseGraceMillis);
    if (deadline && MillisUntil(*deadline) < MillisUntil(*end)) end = deadline;
  }
  if (SSL* connection = state.connection.get()) {
    for (;;) {
      ERR_clear_error();
      const int result = SSL_shutdown(connection);
      // A result of 0 or 1 means the close alert went out, so there is no more TLS work to wait
      // for.
      if (result >= 0 || waiter == nullptr) break;
      const int error = SSL_get_error(connection, result);
      const short events = error == SSL_ERROR_WANT_WRITE ? POLLOUT : error == SSL_ERROR_WANT_READ ? POLLIN : 0;
      if (events == 0 || waiter->WaitForSocket(socket, events, end) != Waiter::Outcome::kReady) break;
    }
  }
  if (waiter != nullptr) FinishSending(socket, end, *waiter);
  state.connection.reset();
  state.socket.reset();
  ++state.connectionGeneration;
  // Drops errors left by the shutdown, so the next call's error check is not misled.
  ERR_clear_error();
}

}  // namespace feedback
