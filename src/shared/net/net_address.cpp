/*
 * Formats addresses as text and resolves address text or host names into AddressRecord values. The
 * free functions and the CPTXUtil members each start Windows Sockets through their own
 * function-local static before sharing FormatStarted and ResolveStarted. A static is built once,
 * on the first call, and destroyed at process exit.
 */
#include "shared/net/net_address.h"

#include "shared/net/winsock_init.h"
#include "shared/util/format_string.h"
#include "shared/util/ptx_util.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// The start-ups of the shared functions and of CPTXUtil's, each matched at process exit
// only when it succeeded.
void StartWinSock() { static const CPTXWinSockInit sockets; }
// A separate static, so CPTXUtil's calls hold their own start-up, independent of the free
// functions'.
void StartWinSockForPTXUtil() { static const CPTXWinSockInit sockets; }

// Used as the unique_ptr deleter, so the resolver's list is freed on every return path.
struct AddrInfoFreer {
  void operator()(ADDRINFOA* list) const { FreeAddrInfoA(list); }
};

std::u16string FormatIPv6(const BYTE* address) {
  sockaddr_in6 socketAddress{};
  socketAddress.sin6_family = AF_INET6;
  std::memcpy(socketAddress.sin6_addr.s6_addr, address, 16);
  // Zero-initialised port and scope leave only the address for GetNameInfoW to turn into text; a
  // failure gives an empty string.
  WCHAR text[NI_MAXHOST] = {};
  if (GetNameInfoW(reinterpret_cast<const SOCKADDR*>(&socketAddress), sizeof socketAddress, text, NI_MAXHOST,
                   nullptr, 0, NI_NUMERICHOST) != 0)
    return {};
  return text;
}

std::u16string FormatStarted(const BYTE* address, USHORT family) {
  if (address == nullptr) return {};
  if (family == AF_INET) {
    char16_t text[16];
    std::size_t n = 0;
    for (int part = 0; part < 4; ++part) {
      if (part > 0) text[n++] = u'.';
      const unsigned value = address[part];
      if (value >= 100) text[n++] = static_cast<char16_t>(u'0' + value / 100);
      // The tens digit is written whenever the value is at least 10, so 105 becomes "105", not
      // "15".
      if (value >= 10) text[n++] = static_cast<char16_t>(u'0' + value / 10 % 10);
      text[n++] = static_cast<char16_t>(u'0' + value % 10);
    }
    return std::u16string(text, n);
  }
  if (family == AF_INET6) return FormatIPv6(address);
  return {};
}

// The record of an entry that holds an IPv4 or an IPv6 socket address.
bool RecordOf(const ADDRINFOA& entry, AddressRecord& record) {
  // The socket address must match the entry's family and be long enough before it is copied.
  if (entry.ai_addr == nullptr || entry.ai_addr->sa_family != entry.ai_family) return false;
  if (entry.ai_family == AF_INET && entry.ai_addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in v4;
    std::memcpy(&v4, entry.ai_addr, sizeof v4);
    record.family = AF_INET;
    // The four bytes are repeated to fill all 16, as AddressRecord describes.
    for (int copy = 0; copy < 4; ++copy) std::memcpy(record.address + 4 * copy, &v4.sin_addr, 4);
    return true;
  }
  if (entry.ai_family == AF_INET6 && entry.ai_addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 v6;
    std::memcpy(&v6, entry.ai_addr, sizeof v6);
    record.family = AF_INET6;
    std::memcpy(record.address, v6.sin6_addr.s6_addr, 16);
    return true;
  }
  return false;
}

bool ResolveStarted(LPCWSTR text, bool allowNames, AddressRecord* record) {
  const std::string ansi = text != nullptr ? plat::WideToMultiByte(text, CP_ACP) : std::string();
  ADDRINFOA hints{};
  // The hints leave the family at zero, so both IPv4 and IPv6 answers come back; AI_NUMERICHOST
  // refuses names without a lookup.
  hints.ai_flags = allowNames ? 0 : AI_NUMERICHOST;
  ADDRINFOA* raw = nullptr;
  const INT result = GetAddrInfoA(text != nullptr ? ansi.c_str() : nullptr, nullptr, &hints, &raw);
  // The resolver's result becomes the thread's socket error, including 0 on success.
  WSASetLastError(result);
  const std::unique_ptr<ADDRINFOA, AddrInfoFreer> list(raw);
  if (result != 0 || !list) return false;
  // The first IPv4 or IPv6 entry wins; other families are skipped, and a null `record` just tests
  // whether one exists.
  for (const ADDRINFOA* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    AddressRecord found;
    if (!RecordOf(*entry, found)) continue;
    if (record != nullptr) *record = found;
    return true;
  }
  return false;
}

}  // namespace

std::u16string FormatIpAddress(const BYTE* address, USHORT family) {
  StartWinSock();
  return FormatStarted(address, family);
}

std::u16string FormatIPv4HostOrder(DWORD address) {
  return Fennrock::FormatString(u"%d.%d.%d.%d", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                                (address >> 8) & 0xFF, address & 0xFF);
}

bool ResolveHostAddress(LPCWSTR text, bool allowNames, AddressRecord* record) {
  StartWinSock();
  return ResolveStarted(text, allowNames, record);
}

std::u16string CPTXUtil::FormatIpAddress(const BYTE* address, USHORT family) {
  StartWinSockForPTXUtil();
  return FormatStarted(address, family);
}

std::u16string CPTXUtil::FormatSockAddr(const AddressRecord& record) {
  // Only the low 16 bits of the family are used, so family 23 formats as IPv6 and 2 formats the
  // first four bytes.
  return CPTXUtil::FormatIpAddress(record.address, static_cast<USHORT>(record.family & 0xFFFF));
}

bool CPTXUtil::ResolveHostAddress(LPCWSTR text, bool allowNames, AddressRecord* record) {
  StartWinSockForPTXUtil();
  return ResolveStarted(text, allowNames, record);
}
