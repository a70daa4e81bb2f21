/*
 * Implements the TCP helpers under a transmission. Connect, send, receive and the half-close drain
 * loop on a non-blocking socket, wait through the Waiter when the socket would block, and map
 * errors to frc codes. A BIO method keeps the descriptor as its data and passes the TLS reads and
 * writes to send and recv. It sets the retry flags on would-block, so OpenSSL reports WANT_READ or
 * WANT_WRITE to its callers. The method is made once and shared, and the BIO never closes the
 * descriptor.
 */
#include "reputation/libfeedback/transmission/feedback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "reputation/libfeedback/feedback.h"

namespace feedback {
namespace {

// EINTR counts with would-block, so an interrupted call is retried after a wait instead of
// failing.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// ---- The BIO under the TLS connection ----------------------------------------------------

int Descriptor(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

// Flags are cleared on every call, so a retry flag describes only this write. On an error the -1
// from send is returned as is.
int BioWrite(BIO* bio, const char* bytes, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(Descriptor(bio), bytes, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  if (sent < 0 && WouldBlock(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

// A 0 from recv, meaning the peer closed, is returned without a retry flag, so OpenSSL sees the
// end.
int BioRead(BIO* bio, char* into, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t received = ::recv(Descriptor(bio), into, static_cast<std::size_t>(length), 0);
  if (received < 0 && WouldBlock(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(received);
}

// The BIO buffers nothing, so only a flush reports success; every other control returns 0.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// The BIO is marked initialized at once; NewSocketBio sets its descriptor afterwards.
int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  // A function-local static, built once even with concurrent callers. If BIO_meth_new fails it
  // stays null, and every NewSocketBio then returns null.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "feedback socket");
    if (made != nullptr) {
      BIO_meth_set_write(made, BioWrite);
      BIO_meth_set_read(made, BioRead);
      BIO_meth_set_ctrl(made, BioControl);
      BIO_meth_set_create(made, BioCreate);
    }
    return made;
  }();
  return method;
}

}  // namespace

int ConnectTcp(const std::string& address, std::uint16_t port, const Deadline& deadline, Waiter& waiter, UniqueSocket& socket) {
  // A deadline that has already passed fails before any socket is made.
  if (Passed(deadline)) return frc_TIMEOUT;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  // Only a numeric IPv4 address is accepted; a host name gives frc_NETWORK_CONNECT.
  if (inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return frc_NETWORK_CONNECT;
  UniqueSocket made(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!made.valid()) return frc_NETWORK_CONNECT;
  const int on = 1;
  setsockopt(made.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A non-blocking connect normally reports EINPROGRESS. Once the socket turns writable, SO_ERROR
  // holds the outcome.
  if (::connect(made.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS) return frc_NETWORK_CONNECT;
    switch (waiter.WaitForSocket(made.get(), POLLOUT, deadline)) {
      case Waiter::Outcome::kReady:
        break;
      case Waiter::Outcome::kTimedOut:
      case Waiter::Outcome::kStopped:
        return frc_TIMEOUT;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(made.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return frc_NETWORK_CONNECT;
  }
  // The caller's socket is set only on success and is left untouched on failure.
  socket = std::move(made);
  return frc_OK;
}

int SendAll(int socket, std::string_view bytes, const Deadline& deadline, Waiter& waiter) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A partial send drops what went out and tries again. A zero or would-block result waits for
    // POLLOUT.
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && !WouldBlock(errno)) return frc_NETWORK_WRITE;
    if (waiter.WaitForSocket(socket, POLLOUT, deadline) != Waiter::Outcome::kReady) return frc_TIMEOUT;
  }
  return frc_OK;
}

int ReceiveSome(int socket, char* into, std::size_t room, std::size_t& received, const Deadline& deadline, Waiter& waiter) {
  for (;;) {
    const ssize_t got = ::recv(socket, into, room, 0);
    if (got > 0) {
      received = static_cast<std::size_t>(got);
      return frc_OK;
    }
    // A 0 means the peer closed, which is reported as frc_NETWORK_CONNECT, not as a read error.
    if (got == 0) return frc_NETWORK_CONNECT;
    if (!WouldBlock(errno)) return frc_NETWORK_READ;
    if (waiter.WaitForSocket(socket, POLLIN, deadline) != Waiter::Outcome::kReady) return frc_TIMEOUT;
  }
}

void FinishSending(int socket, const Deadline& deadline, Waiter& waiter) {
  ::shutdown(socket, SHUT_WR);
  char discard[4096];
  for (;;) {
    const ssize_t received = ::recv(socket, discard, sizeof discard, 0);
    // Ends on the peer's close or on a real error. Received data is thrown away and the loop reads
    // again.
    if (received == 0 || (received < 0 && !WouldBlock(errno))) return;
    if (received < 0 && waiter.WaitForSocket(socket, POLLIN, deadline) != Waiter::Outcome::kReady) return;
  }
}

BIO* NewSocketBio(int socket) {
  BIO_METHOD* method = SocketMethod();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  // The descriptor is stored in the pointer-sized data field through intptr_t, and Descriptor
  // reads it back the same way.
  if (bio != nullptr) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
  return bio;
}

}  // namespace feedback
