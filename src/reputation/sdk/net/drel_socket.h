/* Stream sockets with fixed options, interruptions retried. A socket lives in a slot owned by
   the caller; DREL_INVALID_SOCKET (all bits set) means the slot holds none. Failures leave
   their error number for Drel_SocketLastError. 1 for success, 0 for failure unless stated. */
#ifndef PTX_REPUTATION_SDK_DREL_SOCKET_H
#define PTX_REPUTATION_SDK_DREL_SOCKET_H

#include <stdint.h>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef int64_t Drel_Socket;
#define DREL_INVALID_SOCKET ((Drel_Socket)-1)

/* The send buffer every created socket has at least. */
#define DREL_SOCKET_SEND_BUFFER 65536

/* Wait results of Drel_SocketSelect. */
#define DREL_SOCKET_WAIT_NONE 0
#define DREL_SOCKET_WAIT_READABLE 1
#define DREL_SOCKET_WAIT_WRITABLE 2

/* Start-up and clean-up of the socket library: nothing to do here; both 1. */
int Drel_SocketInit(void) DREL_NOTHROW;
int Drel_SocketCleanup(void) DREL_NOTHROW;

int Drel_SocketInvalidate(Drel_Socket *slot) DREL_NOTHROW;
int Drel_SocketIsValid(const Drel_Socket *slot) DREL_NOTHROW;
/* Closes at once (no shutdown) and empties the slot; 0 when there is no socket or the close
   fails. */
int Drel_SocketCloseHandle(Drel_Socket *slot) DREL_NOTHROW;
/* SO_SNDBUF as the system reports it; -1 when it cannot be read. */
int Drel_SocketGetSendBufferSize(const Drel_Socket *slot) DREL_NOTHROW;
/* 0 when set, -1 on failure. */
int Drel_SocketSetSendBufferSize(const Drel_Socket *slot, int bytes) DREL_NOTHROW;
/* A new stream socket of family 2 or 23 in the slot (emptied first), with SO_REUSEADDR and a
   send buffer of at least DREL_SOCKET_SEND_BUFFER bytes. */
int Drel_SocketCreate(Drel_Socket *out_slot, int family) DREL_NOTHROW;
/* Stores the port (given in host order) in network order; 0 when the family is not 2 or 23 or
   the port is 0. */
int Drel_AddrSetPort(Drel_Addr *record, uint16_t port) DREL_NOTHROW;
/* The calling thread's last socket error: 10004 interrupted, 10035 would block, 10050 network
   down, 10060 timed out, 10061 refused, 11001 host not found, ... */
int Drel_SocketLastError(void) DREL_NOTHROW;
int Drel_SocketSetNonBlocking(Drel_Socket socket) DREL_NOTHROW;
/* One send (interruptions retried, no signal for a closed peer): the bytes sent or -1. */
int Drel_SocketSend(Drel_Socket socket, const void *data, int length) DREL_NOTHROW;
/* One receive (interruptions retried): the bytes received, 0 when the peer closed, -1. */
int Drel_SocketRecv(Drel_Socket socket, void *buffer, int size) DREL_NOTHROW;
/* Connects to a record of family 2 or 23 with a port. 1 only when the connection completed at
   once; a non-blocking socket that has to wait gives 0 with the last error 10035. */
int Drel_SocketConnect(Drel_Socket socket, const Drel_Addr *record) DREL_NOTHROW;
/* Waits within timeout_ms for the connect under way on a non-blocking socket: 1 when it
   completed without error; 0 with the last error saying why (10060 when the time ran out). */
int Drel_SocketWaitConnected(Drel_Socket socket, int timeout_ms) DREL_NOTHROW;
/* Waits for the socket within timeout_ms (-1: no limit): DREL_SOCKET_WAIT_READABLE when
   reading is wanted and possible, else DREL_SOCKET_WAIT_WRITABLE when writing is; 0 after the
   time-out, on failure and when the socket has an exceptional condition (urgent data, a
   pending error), even when it is also readable. */
int Drel_SocketSelect(Drel_Socket socket, int want_read, int want_write, int timeout_ms) DREL_NOTHROW;
/* Orderly close: shuts both directions down, discards what still arrives within 100 ms waits,
   closes and empties the slot. 1 when the socket was closed. */
int Drel_SocketClose(Drel_Socket *slot) DREL_NOTHROW;
/* Creates a socket of the record's family, connects it within timeout_ms and stores it,
   connected and non-blocking, in the slot (emptied first). On failure the attempt flag (when
   given) says whether the next address is worth trying: 1 when the socket could not be made
   or the connection failed or timed out, 0 when the socket could not be switched to
   non-blocking. A null slot or an unusable record (family not 2 or 23, port 0) gives 0 at
   once, no socket made and the flag untouched. */
int Drel_SocketConnectTimeout(Drel_Socket *out_slot, const Drel_Addr *record, int timeout_ms,
                              int *out_attempt_flag) DREL_NOTHROW;

DREL_END_DECLS

#endif
