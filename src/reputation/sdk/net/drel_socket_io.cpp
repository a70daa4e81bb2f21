#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "reputation/sdk/net/drel_socket.h"
#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/net/drel_socket_host.h"

using drel::FailWithErrno;
using drel::SetLastSocketError;

namespace {

// The descriptor of a socket handle, else -1 with the error "not a socket".
int Descriptor(Drel_Socket socket) {
  const int descriptor = drel::DescriptorOf(socket);
  if (descriptor < 0) SetLastSocketError(drel::kSocketNotASocket);
  return descriptor;
}

// A blocking connect cut short by a signal goes on in the background: wait for its end as the
// connect itself would have, and take its outcome.
int FinishInterruptedConnect(int descriptor) {
  pollfd wait{descriptor, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&wait, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return FailWithErrno(0);
  int pending = 0;
  socklen_t length = sizeof pending;
  if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return FailWithErrno(0);
  if (pending == 0) return 1;
  SetLastSocketError(drel::SocketErrorOfErrno(pending));
  return 0;
}

// One send or receive of `length` bytes, repeated while a signal interrupts it: the bytes
// moved, or -1 with the last error.
template <class Call>
int Transfer(Drel_Socket socket, const void* bytes, int length, Call call) {
  const int descriptor = Descriptor(socket);
  if (descriptor < 0) return -1;
  if (length < 0 || (bytes == nullptr && length > 0)) {
    SetLastSocketError(drel::kSocketFault);
    return -1;
  }
  ssize_t moved;
  do {
    moved = call(descriptor);
  } while (moved < 0 && errno == EINTR);
  return moved < 0 ? FailWithErrno(-1) : static_cast<int>(moved);
}

}  // namespace

extern "C" {

int Drel_SocketSend(Drel_Socket socket, const void* data, int length) noexcept {
  return Transfer(socket, data, length,
                  [&](int descriptor) { return send(descriptor, data, static_cast<size_t>(length), MSG_NOSIGNAL); });
}

int Drel_SocketRecv(Drel_Socket socket, void* buffer, int size) noexcept {
  return Transfer(socket, buffer, size,
                  [&](int descriptor) { return recv(descriptor, buffer, static_cast<size_t>(size), 0); });
}

int Drel_SocketConnect(Drel_Socket socket, const Drel_Addr* record) noexcept {
  const int descriptor = Descriptor(socket);
  if (descriptor < 0) return 0;
  sockaddr_storage address;
  socklen_t length = 0;
  if (!Drel_AddrIsValid(record, 1) || !drel::ToHostAddress(*record, address, length)) {
    SetLastSocketError(drel::kSocketInvalidArgument);
    return 0;
  }
  if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), length) == 0) return 1;
  if (errno == EINTR) return FinishInterruptedConnect(descriptor);
  // A non-blocking connect under way is reported as the home library reports it.
  if (errno == EINPROGRESS) {
    SetLastSocketError(drel::kSocketWouldBlock);
    return 0;
  }
  return FailWithErrno(0);
}

int Drel_SocketSelect(Drel_Socket socket, int want_read, int want_write, int timeout_ms) noexcept {
  const int descriptor = Descriptor(socket);
  if (descriptor < 0) return DREL_SOCKET_WAIT_NONE;
  pollfd wait{descriptor, static_cast<short>(POLLPRI | (want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0)), 0};
  const int timeout = timeout_ms < 0 ? -1 : timeout_ms;
  int ready;
  do {
    ready = poll(&wait, 1, timeout);  // an interrupted wait starts again with the full time-out
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return FailWithErrno(DREL_SOCKET_WAIT_NONE);
  if (ready == 0) return DREL_SOCKET_WAIT_NONE;
  if ((wait.revents & POLLNVAL) != 0) {
    SetLastSocketError(drel::kSocketNotASocket);
    return DREL_SOCKET_WAIT_NONE;
  }
  // Urgent data and a pending error (a failed connect) are the exceptional conditions.
  if ((wait.revents & (POLLPRI | POLLERR)) != 0) return DREL_SOCKET_WAIT_NONE;
  if (want_read && (wait.revents & (POLLIN | POLLHUP)) != 0) return DREL_SOCKET_WAIT_READABLE;
  if (want_write && (wait.revents & POLLOUT) != 0) return DREL_SOCKET_WAIT_WRITABLE;
  return DREL_SOCKET_WAIT_NONE;
}

}  // extern "C"
