/*
 * Starts and stops Windows Sockets and turns a host name or address text into the dotted text of
 * its first IPv4 address through GetAddrInfoA, with a numeric-only variant that never consults a
 * resolver.
 */
#include "reputation/libfeedback/windows_sockets.h"

#include <win32/sockets/name_resolution.h>
#include <winsock2.h>

#include <cstdio>

namespace feedback {

bool StartSockets() {
  WSADATA data{};
  return WSAStartup(MAKEWORD(2, 0), &data) == 0;
}

void StopSockets() { WSACleanup(); }

namespace {

std::optional<std::string> FirstIpv4(const char* host, int flags) {
  ADDRINFOA hints{};
  hints.ai_flags = flags;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  PADDRINFOA found = nullptr;
  // A failed call or an empty result gives nothing and leaves nothing to free.
  if (GetAddrInfoA(host, nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::optional<std::string> text;
  // The loop stops at the first IPv4 entry; entries of other families, or without an address, are
  // skipped.
  for (const ADDRINFOA* entry = found; entry != nullptr && !text; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const auto& bytes = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.S_un.S_un_b;
    char numeric[16];
    std::snprintf(numeric, sizeof numeric, "%u.%u.%u.%u", bytes.s_b1, bytes.s_b2, bytes.s_b3, bytes.s_b4);
    text = numeric;
  }
  // Freed after the text is copied out, on every path that got a list.
  FreeAddrInfoA(found);
  return text;
}

}  // namespace

std::optional<std::string> ResolveIpv4(const char* host) { return FirstIpv4(host, 0); }

// AI_NUMERICHOST makes GetAddrInfoA fail on anything but an address text instead of resolving it.
std::optional<std::string> NumericIpv4(const char* text) { return FirstIpv4(text, AI_NUMERICHOST); }

}  // namespace feedback
