#include "sockets/winsock_internal.h"

#include <win32/kernel/lasterror.h>
#include <win32/sockets/sockets.h>

#include <atomic>
#include <cstring>

namespace {

constexpr WORD kHighestVersion = MAKEWORD(2, 2);

// The start-ups in force; constant-initialised, so it outlives every static destructor.
constinit std::atomic<int> startups{0};

// Major in the low byte, minor in the high byte: compares as major, then minor.
int Rank(WORD version) { return LOBYTE(version) * 256 + HIBYTE(version); }

}  // namespace

namespace plat::net {

bool SocketsStarted() { return startups.load() > 0; }

std::optional<Family> FamilyOfHome(int homeFamily) {
  switch (homeFamily) {
    case AF_UNSPEC:
      return Family::Unspecified;
    case AF_INET:
      return Family::IPv4;
    case AF_INET6:
      return Family::IPv6;
    default:
      return std::nullopt;
  }
}

int HomeFamilyOf(Family family) {
  switch (family) {
    case Family::IPv4:
      return AF_INET;
    case Family::IPv6:
      return AF_INET6;
    default:
      return AF_UNSPEC;
  }
}

int WsaErrorOf(ResolveError error) {
  switch (error) {
    case ResolveError::None:
      return 0;
    case ResolveError::NoName:
      return WSAHOST_NOT_FOUND;
    case ResolveError::TryAgain:
      return WSATRY_AGAIN;
    case ResolveError::Family:
      return WSAEAFNOSUPPORT;
    case ResolveError::Memory:
      return WSA_NOT_ENOUGH_MEMORY;
    case ResolveError::BadFlags:
      return WSAEINVAL;
    case ResolveError::Service:
      return WSATYPE_NOT_FOUND;
    case ResolveError::SocketType:
      return WSAESOCKTNOSUPPORT;
    case ResolveError::Fail:
      break;
  }
  return WSANO_RECOVERY;
}

int Fail(int wsaError) {
  WSASetLastError(wsaError);
  return wsaError;
}

}  // namespace plat::net

int WSAAPI WSAStartup(WORD versionRequested, LPWSADATA data) {
  if (data == nullptr) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  data->wHighVersion = kHighestVersion;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  if (LOBYTE(versionRequested) < 1) {
    data->wVersion = kHighestVersion;
    return WSAVERNOTSUPPORTED;
  }
  data->wVersion = Rank(versionRequested) < Rank(kHighestVersion) ? versionRequested : kHighestVersion;
  ++startups;
  return 0;
}

int WSAAPI WSACleanup() {
  int count = startups.load();
  while (count > 0 && !startups.compare_exchange_weak(count, count - 1)) {
  }
  if (count > 0) return 0;
  WSASetLastError(WSANOTINITIALISED);
  return SOCKET_ERROR;
}

int WSAAPI WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WSAAPI WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }
