// WSAAddressToStringW: the numeric text of an IPv4 or IPv6 socket address.
#include "sockets/winsock_internal.h"

#include <win32/sockets/name_resolution.h>
#include <win32/text/utf.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

namespace net = plat::net;

std::string Decimal(unsigned long value) { return std::to_string(value); }

std::string Dotted(const UCHAR* bytes) {
  return Decimal(bytes[0]) + "." + Decimal(bytes[1]) + "." + Decimal(bytes[2]) + "." + Decimal(bytes[3]);
}

// The IPv6 text the home system writes: groups in lower-case hexadecimal, the first
// longest run of two or more zero groups as "::", an IPv4-mapped or -compatible
// address with its last four bytes dotted.
std::string Ipv6Text(const UCHAR* bytes) {
  unsigned groups[8];
  for (int g = 0; g < 8; ++g) groups[g] = static_cast<unsigned>(bytes[2 * g] << 8 | bytes[2 * g + 1]);
  const bool zeroFive = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0;
  if (zeroFive && groups[5] == 0xFFFF) return "::ffff:" + Dotted(bytes + 12);
  if (zeroFive && groups[5] == 0 && (groups[6] != 0 || groups[7] > 1)) return "::" + Dotted(bytes + 12);
  int bestStart = -1, bestLength = 1;
  for (int g = 0; g < 8;) {
    int run = 0;
    while (g + run < 8 && groups[g + run] == 0) ++run;
    if (run > bestLength) {
      bestStart = g;
      bestLength = run;
    }
    g += run == 0 ? 1 : run;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int g = 0; g < 8; ++g) {
    if (g == bestStart) {
      text += "::";
      g += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (groups[g] >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        text += kHex[digit];
        started = true;
      }
    }
  }
  return text;
}

// The text of a home record; nothing (with the error) for a short record or another family.
std::optional<std::string> TextOf(const SOCKADDR* address, DWORD length, int& error) {
  error = WSAEFAULT;
  if (address == nullptr || length < sizeof(ADDRESS_FAMILY)) return std::nullopt;
  if (address->sa_family == AF_INET) {
    if (length < sizeof(sockaddr_in)) return std::nullopt;
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    std::string text = Dotted(reinterpret_cast<const UCHAR*>(&v4.sin_addr));
    if (v4.sin_port != 0) text += ":" + Decimal(ntohs(v4.sin_port));
    return text;
  }
  if (address->sa_family == AF_INET6) {
    if (length < sizeof(sockaddr_in6)) return std::nullopt;
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    std::string text = Ipv6Text(v6.sin6_addr.u.Byte);
    if (v6.sin6_scope_id != 0) text += "%" + Decimal(v6.sin6_scope_id);
    if (v6.sin6_port != 0) text = "[" + text + "]:" + Decimal(ntohs(v6.sin6_port));
    return text;
  }
  error = WSAEINVAL;
  return std::nullopt;
}

// Records the error as the thread's socket error.
INT Refuse(int wsaError) {
  net::Fail(wsaError);
  return SOCKET_ERROR;
}

}  // namespace

INT WSAAPI WSAAddressToStringW(LPSOCKADDR address, DWORD addressLength, LPWSAPROTOCOL_INFOW protocolInfo,
                               LPWSTR text, LPDWORD textLength) {
  if (!net::SocketsStarted()) return Refuse(WSANOTINITIALISED);
  if (protocolInfo != nullptr) return Refuse(WSAEINVAL);
  int error = 0;
  const auto utf8 = TextOf(address, addressLength, error);
  if (!utf8) return Refuse(error);
  if (textLength == nullptr) return Refuse(WSAEFAULT);
  const std::u16string wide = plat::Utf8ToUtf16(*utf8);
  const DWORD needed = static_cast<DWORD>(wide.size()) + 1;
  const DWORD room = *textLength;
  *textLength = needed;
  if (text == nullptr || room < needed) return Refuse(WSAEFAULT);
  std::memcpy(text, wide.c_str(), needed * sizeof(WCHAR));
  return 0;
}
