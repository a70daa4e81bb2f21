// Addresses of host names and address texts, and texts of socket addresses, through the
// host's resolver. Records come and go with the home family numbers (AF_INET 2,
// AF_INET6 23) and the home flag values; the translation to the host's happens inside.
// Like every socket call they need a WSAStartup first (else WSANOTINITIALISED).
#pragma once

#include <win32/sockets/sockets.h>
#include <win32/base/types.h>

#include <cstddef>

#define AI_PASSIVE 0x00000001
#define AI_CANONNAME 0x00000002
#define AI_NUMERICHOST 0x00000004
#define AI_NUMERICSERV 0x00000008
#define AI_ALL 0x00000100
#define AI_ADDRCONFIG 0x00000400
#define AI_V4MAPPED 0x00000800

#define NI_NOFQDN 0x01
#define NI_NUMERICHOST 0x02
#define NI_NAMEREQD 0x04
#define NI_NUMERICSERV 0x08
#define NI_DGRAM 0x10

#define NI_MAXHOST 1025
#define NI_MAXSERV 32

#define EAI_AGAIN WSATRY_AGAIN
#define EAI_BADFLAGS WSAEINVAL
#define EAI_FAIL WSANO_RECOVERY
#define EAI_FAMILY WSAEAFNOSUPPORT
#define EAI_MEMORY WSA_NOT_ENOUGH_MEMORY
#define EAI_NONAME WSAHOST_NOT_FOUND
#define EAI_SERVICE WSATYPE_NOT_FOUND
#define EAI_SOCKTYPE WSAESOCKTNOSUPPORT
#define EAI_NODATA EAI_NONAME

struct ADDRINFOA {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  std::size_t ai_addrlen;
  char* ai_canonname;
  sockaddr* ai_addr;
  ADDRINFOA* ai_next;
};
using PADDRINFOA = ADDRINFOA*;

struct ADDRINFOW {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  std::size_t ai_addrlen;
  PWSTR ai_canonname;
  sockaddr* ai_addr;
  ADDRINFOW* ai_next;
};
using PADDRINFOW = ADDRINFOW*;

// The addresses of a node (a host name, or an address text: dotted IPv4 in any of its
// classic forms, IPv6) and a service (a port number or a service name), as a list the
// caller frees with FreeAddrInfoA/W. Hints give a family (AF_UNSPEC, AF_INET, AF_INET6),
// a socket type, a protocol and AI_ flags; AI_NUMERICHOST refuses names without asking
// any resolver. Names are resolved by the host (its hosts file, then DNS). Entries are
// in the host's order; the canonical name (AI_CANONNAME) is on the first. Returns 0 or
// the error, which also becomes the thread's socket error: WSAHOST_NOT_FOUND (no such
// name, or a name under AI_NUMERICHOST, or neither node nor service), WSATRY_AGAIN,
// WSANO_RECOVERY, WSAEAFNOSUPPORT, WSAEINVAL (an unknown flag, no result pointer),
// WSATYPE_NOT_FOUND, WSAESOCKTNOSUPPORT, WSA_NOT_ENOUGH_MEMORY. The ANSI form reads and
// writes texts in the ANSI code page.
INT WSAAPI GetAddrInfoA(PCSTR nodeName, PCSTR serviceName, const ADDRINFOA* hints, PADDRINFOA* result);
INT WSAAPI GetAddrInfoW(PCWSTR nodeName, PCWSTR serviceName, const ADDRINFOW* hints, PADDRINFOW* result);
// Frees a list from its first entry; null and lists not made here are ignored.
void WSAAPI FreeAddrInfoA(PADDRINFOA addrInfo);
void WSAAPI FreeAddrInfoW(PADDRINFOW addrInfo);

// The host name (NI_NUMERICHOST: the address text, with a numeric scope for IPv6) and
// the service of a socket address, into buffers of the given sizes in characters (null
// with size 0 when not wanted). Returns 0 or the error, which also becomes the thread's
// socket error: WSAEFAULT (no address, a length short of its family's record, a buffer
// too small), WSAEAFNOSUPPORT (another family), WSAHOST_NOT_FOUND (nothing wanted, or
// no name under NI_NAMEREQD), WSAEINVAL (an unknown flag), WSATRY_AGAIN, WSANO_RECOVERY.
INT WSAAPI GetNameInfoW(const SOCKADDR* address, int addressLength, PWCHAR nodeBuffer, DWORD nodeBufferSize,
                        PWCHAR serviceBuffer, DWORD serviceBufferSize, INT flags);

// A protocol's description; the address-text function takes none here.
struct WSAPROTOCOL_INFOW;
using LPWSAPROTOCOL_INFOW = WSAPROTOCOL_INFOW*;

// The text of a socket address: "a.b.c.d" or the IPv6 text with "%scope" when it has a
// scope; with a port, "a.b.c.d:port" and "[text]:port". `textLength` holds the buffer's
// size in characters and receives the length with the terminator (also when the buffer
// is too small). 0, or SOCKET_ERROR with the thread's socket error: WSANOTINITIALISED,
// WSAEFAULT (no address, a length short of its family's record, no length, a buffer too
// small), WSAEINVAL (another family, or a protocol description given).
INT WSAAPI WSAAddressToStringW(LPSOCKADDR address, DWORD addressLength, LPWSAPROTOCOL_INFOW protocolInfo,
                               LPWSTR text, LPDWORD textLength);

// A host's entry in the old form: its official name, its aliases and its addresses (each
// h_length bytes, network order), both lists ending in null.
struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};

// The IPv4 addresses of a host name or a dotted address text (ANSI code page), as the
// resolver of GetAddrInfoA finds them, family AF_INET. The entry belongs to the calling
// thread and holds until its next call. Null on failure, with the thread's socket error:
// WSANOTINITIALISED, WSAHOST_NOT_FOUND (no such name, or no IPv4 address), WSATRY_AGAIN,
// WSANO_RECOVERY, WSAEFAULT (no name).
hostent* WSAAPI gethostbyname(const char* name);
