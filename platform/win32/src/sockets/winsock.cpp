/*
 * Counts the WSAStartup calls not yet matched by a WSACleanup; the name functions check that count
 * through SocketsStarted. Also maps families and resolver errors between the neutral records and
 * Windows Sockets numbers. The thread's socket error is stored as the thread's last error.
 */
#include "sockets/winsock_internal.h"

#include <win32/base/value_map.h>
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

constexpr ValueRow<Family, int> kHomeFamilies[] = {
    {Family::Unspecified, AF_UNSPEC}, {Family::IPv4, AF_INET}, {Family::IPv6, AF_INET6}};

// The reverse of HomeFamilyOf over the same rows; any number that is not in the table gives
// nothing.
std::optional<Family> FamilyOfHome(int homeFamily) {
  for (const auto& row : kHomeFamilies) {
    if (row.to == homeFamily) return row.from;
  }
  return std::nullopt;
}

int HomeFamilyOf(Family family) { return MapValue(kHomeFamilies, family, AF_UNSPEC); }

constexpr ValueRow<ResolveError, int> kWsaErrors[] = {
    {ResolveError::None, 0},          {ResolveError::NoName, WSAHOST_NOT_FOUND},
    {ResolveError::TryAgain, WSATRY_AGAIN}, {ResolveError::Family, WSAEAFNOSUPPORT},
    {ResolveError::Memory, WSA_NOT_ENOUGH_MEMORY}, {ResolveError::BadFlags, WSAEINVAL},
    {ResolveError::Service, WSATYPE_NOT_FOUND}, {ResolveError::SocketType, WSAESOCKTNOSUPPORT}};

// An error without a row, Fail included, becomes WSANO_RECOVERY.
int WsaErrorOf(ResolveError error) { return MapValue(kWsaErrors, error, WSANO_RECOVERY); }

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
  // A major version of 0 is refused without counting a start-up, so no WSACleanup is owed for it;
  // wVersion still reports 2.2.
  if (LOBYTE(versionRequested) < 1) {
    data->wVersion = kHighestVersion;
    return WSAVERNOTSUPPORTED;
  }
  // For example, asking for 1.1 (rank 257, below 514) grants 1.1, while 3.0 (rank 768) is lowered
  // to 2.2.
  data->wVersion = Rank(versionRequested) < Rank(kHighestVersion) ? versionRequested : kHighestVersion;
  ++startups;
  return 0;
}

int WSAAPI WSACleanup() {
  int count = startups.load();
  // Decrements only while the count is positive. A failed exchange reloads count, so a concurrent
  // start-up or cleanup is not lost, and a cleanup when none is in force fails with
  // WSANOTINITIALISED.
  while (count > 0 && !startups.compare_exchange_weak(count, count - 1)) {
  }
  if (count > 0) return 0;
  WSASetLastError(WSANOTINITIALISED);
  return SOCKET_ERROR;
}

int WSAAPI WSAGetLastError() { return static_cast<int>(GetLastError()); }

void WSAAPI WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }
