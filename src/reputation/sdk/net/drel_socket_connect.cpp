/*
 * Implements the connect and close paths of the socket layer on top of the lower-level socket
 * calls. It waits for a non-blocking connect to finish and closes a socket in order, discarding
 * data that still arrives. A timed connect chains create, switch to non-blocking, connect, wait
 * and close. On the failure paths, each cleanup puts back the last socket error of the step that
 * failed.
 */
#include <sys/socket.h>

#include "reputation/sdk/net/drel_socket.h"
#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/net/drel_socket_host.h"

namespace {

// Each wait while discarding lasts up to this long; a wait that sees nothing readable ends the
// loop.
constexpr int kDrainWaitMillis = 100;
constexpr int kDrainChunk = 80;

// Closes the socket in the slot keeping the last error of what failed before.
template <class Close>
void CloseKeepingError(Drel_Socket* slot, Close close) {
  // The closing calls can record their own errors, so the error saved here is restored afterwards.
  const int error = drel::LastSocketError();
  close(slot);
  drel::SetLastSocketError(error);
}

}  // namespace

extern "C" {

int Drel_SocketWaitConnected(Drel_Socket socket, int timeout_ms) noexcept {
  // The pending error is read even when this wait gives no result, so a refused connect reports
  // 10061 rather than the time-out.
  const int waited = Drel_SocketSelect(socket, 0, 1, timeout_ms);
  int pending = 0;
  socklen_t length = sizeof pending;
  if (getsockopt(drel::DescriptorOf(socket), SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return drel::FailWithErrno(0);
  if (waited == DREL_SOCKET_WAIT_WRITABLE && pending == 0) return 1;
  // No pending error and no writable result (time ran out, or the wait failed) is reported as
  // 10060.
  drel::SetLastSocketError(pending != 0 ? drel::SocketErrorOfErrno(pending) : drel::kSocketTimedOut);
  return 0;
}

int Drel_SocketClose(Drel_Socket* slot) noexcept {
  if (!Drel_SocketIsValid(slot)) return 0;
  shutdown(drel::DescriptorOf(*slot), SHUT_RDWR);
  char discarded[kDrainChunk];
  // The loop also stops when a receive gives 0 (the peer closed) or -1.
  while (Drel_SocketSelect(*slot, 1, 0, kDrainWaitMillis) == DREL_SOCKET_WAIT_READABLE) {
    if (Drel_SocketRecv(*slot, discarded, sizeof discarded) <= 0) break;
  }
  return Drel_SocketCloseHandle(slot);
}

int Drel_SocketConnectTimeout(Drel_Socket* out_slot, const Drel_Addr* record, int timeout_ms,
                              int* out_attempt_flag) noexcept {
  if (out_slot == nullptr || !Drel_AddrIsValid(record, 1)) return 0;
  *out_slot = DREL_INVALID_SOCKET;
  const auto flag = [out_attempt_flag](int value) {
    if (out_attempt_flag != nullptr) *out_attempt_flag = value;
  };
  // The flag stays 0 only on the non-blocking failure below.
  flag(0);

  Drel_Socket socket = DREL_INVALID_SOCKET;
  if (!Drel_SocketCreate(&socket, record->family)) {
    flag(1);
    return 0;
  }
  if (!Drel_SocketSetNonBlocking(socket)) {
    // No connect was started, so a plain close is enough here.
    CloseKeepingError(&socket, Drel_SocketCloseHandle);
    return 0;
  }
  // The connect is waited on only when it reported would-block; any other connect error fails at
  // once.
  if (Drel_SocketConnect(socket, record) ||
      (Drel_SocketLastError() == drel::kSocketWouldBlock && Drel_SocketWaitConnected(socket, timeout_ms))) {
    *out_slot = socket;
    return 1;
  }
  flag(1);
  CloseKeepingError(&socket, Drel_SocketClose);
  return 0;
}

}  // extern "C"
