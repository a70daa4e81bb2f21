// What the Windows Sockets calls share: whether the process has started sockets, and
// the home numbers of the resolver's families and errors.
#pragma once

#include "sockets/host_resolver.h"

#include <optional>

namespace plat::net {

// Whether a WSAStartup is in force (not yet matched by its WSACleanup).
bool SocketsStarted();

// AF_UNSPEC, AF_INET, AF_INET6; nothing for any other number.
std::optional<Family> FamilyOfHome(int homeFamily);
int HomeFamilyOf(Family family);

// The Windows Sockets code of a resolver error (0 for none).
int WsaErrorOf(ResolveError error);

// Records the error as the thread's socket error and returns it.
int Fail(int wsaError);

}  // namespace plat::net
