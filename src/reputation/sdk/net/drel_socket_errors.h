// The socket library's error numbers as callers and traces know them (10004 interrupted,
// 10035 would block, 10060 timed out, 10061 refused, 11001 host not found ...), mapped from
// and to the host's errno and resolver codes, and the thread's last socket error.
#pragma once

namespace drel {

inline constexpr int kSocketNotEnoughMemory = 8;
inline constexpr int kSocketInterrupted = 10004;
inline constexpr int kSocketFault = 10014;
inline constexpr int kSocketInvalidArgument = 10022;
inline constexpr int kSocketWouldBlock = 10035;
inline constexpr int kSocketNotASocket = 10038;
inline constexpr int kSocketFamilyNotSupported = 10047;
inline constexpr int kSocketTimedOut = 10060;
inline constexpr int kSocketRefused = 10061;
inline constexpr int kSocketSystemCallFailure = 10107;
inline constexpr int kSocketHostNotFound = 11001;
inline constexpr int kSocketTryAgain = 11002;
inline constexpr int kSocketNoRecovery = 11003;
inline constexpr int kSocketNoData = 11004;

// The socket error number of an errno value; 10107 (a system call failed) for one that
// has no counterpart.
int SocketErrorOfErrno(int errnum) noexcept;
// The errno value of a socket error number, or 0 when it has none.
int ErrnoOfSocketError(int code) noexcept;
// The socket error number of a getaddrinfo/getnameinfo result (0 stays 0).
int SocketErrorOfResolver(int eaiCode) noexcept;
// The getaddrinfo/getnameinfo code of a resolver error number (11001 to 11004), or 0.
int ResolverCodeOfSocketError(int code) noexcept;

// The calling thread's last socket error, as every failing socket call leaves it.
void SetLastSocketError(int code) noexcept;
int LastSocketError() noexcept;
// Records the socket error of the current errno and returns `result`.
int FailWithErrno(int result) noexcept;

}  // namespace drel
