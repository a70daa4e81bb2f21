/*
 * Maps host errno values and resolver results to the socket library's error numbers and back,
 * using linear scans over two constant tables. It also keeps each thread's last socket error.
 * Resolver results of EAI_SYSTEM are mapped through the errno table instead. FailWithErrno maps
 * the current errno and records it in one step, for callers that have just seen a system call
 * fail.
 */
#include "reputation/sdk/net/drel_socket_errors.h"

#include <netdb.h>

#include <cerrno>

namespace drel {
namespace {

struct ErrorPair {
  int errnum;
  int code;
};

// First match wins in both directions, so an errno listed twice maps to its first code and a
// code listed twice to its first errno.
constexpr ErrorPair kErrors[] = {
    {EINTR, kSocketInterrupted},
    {EBADF, 10009},
    {EACCES, 10013},
    {EFAULT, kSocketFault},
    {EINVAL, kSocketInvalidArgument},
    {EMFILE, 10024},
    {EWOULDBLOCK, kSocketWouldBlock},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, kSocketNotASocket},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, kSocketFamilyNotSupported},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, kSocketTimedOut},
    {ECONNREFUSED, kSocketRefused},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
    // A write to a connection the peer has reset or closed: the home library reports the
    // reset connection.
    {EPIPE, 10054},
    {ENOMEM, kSocketNotEnoughMemory},
};

struct ResolverPair {
  int eai;
  int code;
};

// Two resolver codes share 11001, so this table is used in one direction only; the reverse goes
// through the switch below.
constexpr ResolverPair kResolverErrors[] = {
    {EAI_NONAME, kSocketHostNotFound},
    {EAI_AGAIN, kSocketTryAgain},
    {EAI_FAIL, kSocketNoRecovery},
    {EAI_NODATA, kSocketHostNotFound},
    {EAI_ADDRFAMILY, kSocketNoData},
    {EAI_MEMORY, kSocketNotEnoughMemory},
    {EAI_FAMILY, kSocketFamilyNotSupported},
    {EAI_SOCKTYPE, 10044},
    {EAI_SERVICE, 10109},
    {EAI_BADFLAGS, kSocketInvalidArgument},
    {EAI_OVERFLOW, kSocketFault},
};

// Each thread has its own copy, starting at 0.
thread_local int lastSocketError = 0;

}  // namespace

int SocketErrorOfErrno(int errnum) noexcept {
  for (const auto& e : kErrors)
    if (e.errnum == errnum) return e.code;
  return kSocketSystemCallFailure;
}

int ErrnoOfSocketError(int code) noexcept {
  // Because of the first-match rule, 10054 maps back to ECONNRESET, never to EPIPE.
  for (const auto& e : kErrors)
    if (e.code == code) return e.errnum;
  return 0;
}

int SocketErrorOfResolver(int eaiCode) noexcept {
  if (eaiCode == 0) return 0;
  // errno is read at this call, so it must come straight after the failing resolver call.
  if (eaiCode == EAI_SYSTEM) return SocketErrorOfErrno(errno);
  for (const auto& e : kResolverErrors)
    if (e.eai == eaiCode) return e.code;
  // Any resolver code missing from the table becomes 11003.
  return kSocketNoRecovery;
}

int ResolverCodeOfSocketError(int code) noexcept {
  // Only the four resolver numbers map back. A round trip can change the code: EAI_NODATA gives
  // 11001, which gives back EAI_NONAME.
  switch (code) {
    case kSocketHostNotFound:
      return EAI_NONAME;
    case kSocketTryAgain:
      return EAI_AGAIN;
    case kSocketNoRecovery:
      return EAI_FAIL;
    case kSocketNoData:
      return EAI_NODATA;
    default:
      return 0;
  }
}

void SetLastSocketError(int code) noexcept { lastSocketError = code; }

int LastSocketError() noexcept { return lastSocketError; }

int FailWithErrno(int result) noexcept {
  // Example: errno ETIMEDOUT records 10060 and returns result unchanged.
  SetLastSocketError(SocketErrorOfErrno(errno));
  return result;
}

}  // namespace drel
