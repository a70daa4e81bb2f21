// The host side of the SDK's sockets: descriptors behind socket slots and the host's socket
// addresses behind address records.
#pragma once

#include <sys/socket.h>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/net/drel_socket.h"

namespace drel {

// The descriptor of a socket handle, or -1 for a value no descriptor can have.
int DescriptorOf(Drel_Socket socket) noexcept;

// The host address family of a record family (2, 23), or -1.
int HostFamilyOf(int family) noexcept;

// The host's socket address of a record of family 2 or 23 (port and address as stored);
// false for any other record.
bool ToHostAddress(const Drel_Addr& record, sockaddr_storage& host, socklen_t& length) noexcept;

// Raises the socket's send buffer to DREL_SOCKET_SEND_BUFFER when it reads below that;
// false when it cannot be read or set.
bool EnsureSendBuffer(const Drel_Socket* slot) noexcept;

}  // namespace drel
