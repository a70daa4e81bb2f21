// Windows Sockets as far as the product uses it: start-up and clean-up, the thread's
// socket error, and the socket address records of IPv4 and IPv6 in the home layout with
// the home family numbers (AF_INET 2, AF_INET6 23). Only the name functions
// (win32/sockets/name_resolution.h) reach the host's sockets; they translate the family numbers
// there, so records kept or sent by the product always carry 2 and 23.
#pragma once

#include <win32/base/types.h>
#include <winerror.h>

#define WSAAPI

#define AF_UNSPEC 0
#define AF_INET 2
#define AF_INET6 23
#define PF_UNSPEC AF_UNSPEC
#define PF_INET AF_INET
#define PF_INET6 AF_INET6

#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3

#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define SOCKET_ERROR (-1)
#define WSA_NOT_ENOUGH_MEMORY ERROR_NOT_ENOUGH_MEMORY
#define WSA_INVALID_PARAMETER ERROR_INVALID_PARAMETER

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

// The C library's own u_char, u_short, u_long and socklen_t are in every program here
// (u_long is 64-bit): use the home width names instead.
using ADDRESS_FAMILY = USHORT;

struct in_addr {
  union {
    struct {
      UCHAR s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    struct {
      USHORT s_w1, s_w2;
    } S_un_w;
    ULONG S_addr;
  } S_un;
};
#define s_addr S_un.S_addr
using IN_ADDR = in_addr;
using PIN_ADDR = in_addr*;

struct in6_addr {
  union {
    UCHAR Byte[16];
    USHORT Word[8];
  } u;
};
#define s6_addr u.Byte
using IN6_ADDR = in6_addr;
using PIN6_ADDR = in6_addr*;

struct sockaddr {
  ADDRESS_FAMILY sa_family;
  CHAR sa_data[14];
};
using SOCKADDR = sockaddr;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;

// Port and address in network order.
struct sockaddr_in {
  ADDRESS_FAMILY sin_family;
  USHORT sin_port;
  IN_ADDR sin_addr;
  CHAR sin_zero[8];
};
using SOCKADDR_IN = sockaddr_in;
using PSOCKADDR_IN = sockaddr_in*;

struct sockaddr_in6 {
  ADDRESS_FAMILY sin6_family;
  USHORT sin6_port;
  ULONG sin6_flowinfo;
  IN6_ADDR sin6_addr;
  ULONG sin6_scope_id;
};
using SOCKADDR_IN6 = sockaddr_in6;
using PSOCKADDR_IN6 = sockaddr_in6*;

static_assert(sizeof(sockaddr) == 16 && sizeof(sockaddr_in) == 16 && sizeof(sockaddr_in6) == 28);

// The 64-bit home layout.
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  USHORT iMaxSockets;
  USHORT iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;

// Starts the process's use of sockets; every successful call needs its WSACleanup. The
// version offered is 2.2 (a request below it gets the version asked for; below 1.0
// WSAVERNOTSUPPORTED). Returns 0 or the error (WSAEFAULT without `data`).
int WSAAPI WSAStartup(WORD versionRequested, LPWSADATA data);
// Ends one start-up; SOCKET_ERROR with WSANOTINITIALISED when none is left.
int WSAAPI WSACleanup();
// The thread's socket error is its last error, as at home.
int WSAAPI WSAGetLastError();
void WSAAPI WSASetLastError(int error);

// Ports and IPv4 addresses between host order and the network's (big-endian) order.
inline USHORT htons(USHORT value) { return static_cast<USHORT>(value << 8 | value >> 8); }
inline USHORT ntohs(USHORT value) { return htons(value); }
inline ULONG htonl(ULONG value) { return __builtin_bswap32(value); }
inline ULONG ntohl(ULONG value) { return htonl(value); }
