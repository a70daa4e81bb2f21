/*
 * Wraps POSIX stream sockets behind the SDK's Drel_Socket slots and Drel_Addr records, keeping
 * failure codes as the last socket error. Functions taking a slot get a descriptor through
 * SlotDescriptor, which rejects a null slot and values outside 0 to INT_MAX with a not-a-socket
 * error. Drel_SocketCreate opens a close-on-exec stream socket, enables address reuse and raises
 * its send buffer to DREL_SOCKET_SEND_BUFFER. It closes the socket again when either step fails.
 * Init and Cleanup do nothing and return 1.
 */
#include "reputation/sdk/net/drel_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/net/drel_socket_host.h"

using drel::FailWithErrno;
using drel::SetLastSocketError;

namespace drel {

int DescriptorOf(Drel_Socket socket) noexcept {
  // Values outside 0 to INT_MAX cannot be descriptors and give -1.
  return socket < 0 || socket > INT_MAX ? -1 : static_cast<int>(socket);
}

// Only the two SDK families map to host families; any other value, including the unspecified
// family, gives -1.
int HostFamilyOf(int family) noexcept {
  switch (family) {
    case DREL_AF_INET:
      return AF_INET;
    case DREL_AF_INET6:
      return AF_INET6;
    default:
      return -1;
  }
}

bool ToHostAddress(const Drel_Addr& record, sockaddr_storage& host, socklen_t& length) noexcept {
  std::memset(&host, 0, sizeof host);
  if (record.family == DREL_AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(host);
    v4.sin_family = AF_INET;
    // The port is copied as stored, already in network order, since Drel_AddrSetPort applies
    // htons.
    v4.sin_port = record.port;
    std::memcpy(&v4.sin_addr, record.u.v4.address, sizeof record.u.v4.address);
    length = sizeof v4;
    return true;
  }
  if (record.family == DREL_AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(host);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = record.port;
    v6.sin6_flowinfo = record.u.v6.flow_info;
    std::memcpy(&v6.sin6_addr, record.u.v6.address, sizeof record.u.v6.address);
    v6.sin6_scope_id = record.u.v6.scope_id;
    length = sizeof v6;
    return true;
  }
  return false;
}

bool EnsureSendBuffer(const Drel_Socket* slot) noexcept {
  const int size = Drel_SocketGetSendBufferSize(slot);
  if (size < 0) return false;
  // The buffer is only grown: a size already at least DREL_SOCKET_SEND_BUFFER is kept without a
  // set call.
  return size >= DREL_SOCKET_SEND_BUFFER || Drel_SocketSetSendBufferSize(slot, DREL_SOCKET_SEND_BUFFER) == 0;
}

}  // namespace drel

namespace {

// The descriptor in a slot that holds a socket, else -1 with the error "not a socket".
int SlotDescriptor(const Drel_Socket* slot) {
  const int descriptor = slot == nullptr ? -1 : drel::DescriptorOf(*slot);
  if (descriptor < 0) SetLastSocketError(drel::kSocketNotASocket);
  return descriptor;
}

}  // namespace

extern "C" {

int Drel_SocketInit(void) noexcept { return 1; }

int Drel_SocketCleanup(void) noexcept { return 1; }

int Drel_SocketInvalidate(Drel_Socket* slot) noexcept {
  if (slot == nullptr) return 0;
  *slot = DREL_INVALID_SOCKET;
  return 1;
}

int Drel_SocketIsValid(const Drel_Socket* slot) noexcept { return slot != nullptr && *slot != DREL_INVALID_SOCKET; }

int Drel_SocketCloseHandle(Drel_Socket* slot) noexcept {
  // An invalid slot returns 0 without setting an error.
  if (!Drel_SocketIsValid(slot)) return 0;
  const int descriptor = SlotDescriptor(slot);
  if (descriptor < 0) return 0;
  // An interrupted close has released the descriptor all the same.
  if (close(descriptor) != 0 && errno != EINTR) return FailWithErrno(0);
  *slot = DREL_INVALID_SOCKET;
  return 1;
}

int Drel_SocketGetSendBufferSize(const Drel_Socket* slot) noexcept {
  const int descriptor = SlotDescriptor(slot);
  if (descriptor < 0) return -1;
  int size = 0;
  socklen_t length = sizeof size;
  if (getsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0) return FailWithErrno(-1);
  return size;
}

int Drel_SocketSetSendBufferSize(const Drel_Socket* slot, int bytes) noexcept {
  const int descriptor = SlotDescriptor(slot);
  if (descriptor < 0) return -1;
  if (setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) return FailWithErrno(-1);
  return 0;
}

int Drel_SocketCreate(Drel_Socket* out_slot, int family) noexcept {
  if (out_slot == nullptr) {
    SetLastSocketError(drel::kSocketFault);
    return 0;
  }
  *out_slot = DREL_INVALID_SOCKET;
  const int hostFamily = drel::HostFamilyOf(family);
  if (hostFamily < 0) {
    SetLastSocketError(drel::kSocketFamilyNotSupported);
    return 0;
  }
  const int descriptor = socket(hostFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return FailWithErrno(0);

  // The socket is held in a local until setup finishes, so the caller's slot never holds a
  // half-configured socket.
  Drel_Socket created = descriptor;
  const int reuse = 1;
  const bool reusable = setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0;
  // Records errno as the last error now, before the send-buffer and close calls can change errno.
  if (!reusable) FailWithErrno(0);
  if (reusable && drel::EnsureSendBuffer(&created)) {
    *out_slot = created;
    return 1;
  }
  // Closing could overwrite the last error; saving and restoring it keeps the setup failure's code
  // for the caller.
  const int error = drel::LastSocketError();
  Drel_SocketCloseHandle(&created);
  SetLastSocketError(error);
  return 0;
}

int Drel_AddrSetPort(Drel_Addr* record, uint16_t port) noexcept {
  // Port 0 and records of other families are refused. The port is stored in network byte order, as
  // ToHostAddress expects.
  if (record == nullptr || port == 0 || (record->family != DREL_AF_INET && record->family != DREL_AF_INET6)) return 0;
  record->port = htons(port);
  return 1;
}

int Drel_SocketLastError(void) noexcept { return drel::LastSocketError(); }

int Drel_SocketSetNonBlocking(Drel_Socket socket) noexcept {
  // The socket is taken by value, and its address serves as the slot.
  const int descriptor = SlotDescriptor(&socket);
  if (descriptor < 0) return 0;
  const int flags = fcntl(descriptor, F_GETFL);
  // The flags are read first, so O_NONBLOCK is added without clearing the others.
  if (flags == -1 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == -1) return FailWithErrno(0);
  return 1;
}

}  // extern "C"
