// GetNameInfoW over the host's resolver.
#include "sockets/winsock_internal.h"

#include <win32/sockets/name_resolution.h>
#include <win32/text/utf.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

namespace net = plat::net;

// A flags value with any bit outside these five fails with WSAEINVAL.
constexpr INT kKnownNameInfoFlags = NI_NOFQDN | NI_NUMERICHOST | NI_NAMEREQD | NI_NUMERICSERV | NI_DGRAM;

// The address of a home record; nothing (with the error) for a short record or another
// family.
std::optional<net::SocketAddress> AddressOf(const SOCKADDR* address, int length, int& error) {
  // A null or too-short record stays at WSAEFAULT; only a family other than IPv4 or IPv6 changes
  // the error to WSAEAFNOSUPPORT.
  error = WSAEFAULT;
  if (address == nullptr || length < static_cast<int>(sizeof(ADDRESS_FAMILY))) return std::nullopt;
  net::SocketAddress out;
  if (address->sa_family == AF_INET) {
    if (length < static_cast<int>(sizeof(sockaddr_in))) return std::nullopt;
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    out.family = net::Family::IPv4;
    out.port = v4.sin_port;
    std::memcpy(out.address.data(), &v4.sin_addr, 4);
    return out;
  }
  if (address->sa_family == AF_INET6) {
    if (length < static_cast<int>(sizeof(sockaddr_in6))) return std::nullopt;
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    out.family = net::Family::IPv6;
    out.port = v6.sin6_port;
    out.flowInfo = v6.sin6_flowinfo;
    out.scopeId = v6.sin6_scope_id;
    std::memcpy(out.address.data(), &v6.sin6_addr, 16);
    return out;
  }
  error = WSAEAFNOSUPPORT;
  return std::nullopt;
}

// Copies the text with its terminator; false when the buffer cannot hold both.
bool CopyOut(const std::string& utf8, PWCHAR buffer, DWORD size) {
  // A buffer that was not given is left alone and counts as success.
  if (buffer == nullptr || size == 0) return true;
  const std::u16string text = plat::Utf8ToUtf16(utf8);
  // size counts WCHARs including the terminator, so a 9-character name needs a size of at least
  // 10.
  if (text.size() + 1 > size) return false;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return true;
}

}  // namespace

INT WSAAPI GetNameInfoW(const SOCKADDR* address, int addressLength, PWCHAR nodeBuffer, DWORD nodeBufferSize,
                        PWCHAR serviceBuffer, DWORD serviceBufferSize, INT flags) {
  // net::Fail returns the Windows Sockets code itself, so each failure here returns that code.
  if (!net::SocketsStarted()) return net::Fail(WSANOTINITIALISED);
  int error = 0;
  const auto socketAddress = AddressOf(address, addressLength, error);
  if (!socketAddress) return net::Fail(error);
  // The address is checked before the flags, so a bad address is reported even when the flags are
  // also bad.
  if ((flags & ~kKnownNameInfoFlags) != 0) return net::Fail(WSAEINVAL);
  const bool wantNode = nodeBuffer != nullptr && nodeBufferSize != 0;
  const bool wantService = serviceBuffer != nullptr && serviceBufferSize != 0;
  // Asking for neither a node nor a service fails with WSAHOST_NOT_FOUND before the resolver is
  // consulted.
  if (!wantNode && !wantService) return net::Fail(WSAHOST_NOT_FOUND);
  net::NameHints hints;
  hints.noFullyQualified = (flags & NI_NOFQDN) != 0;
  hints.numericHost = (flags & NI_NUMERICHOST) != 0;
  hints.nameRequired = (flags & NI_NAMEREQD) != 0;
  hints.numericService = (flags & NI_NUMERICSERV) != 0;
  hints.datagram = (flags & NI_DGRAM) != 0;
  // wantNode and wantService keep NameOf from resolving a part that has no buffer.
  const net::NameResult names = net::NameOf(*socketAddress, wantNode, wantService, hints);
  if (names.error != net::ResolveError::None) return net::Fail(net::WsaErrorOf(names.error));
  // The node is copied before the service is checked, so when only the service buffer is too
  // small, the node buffer already holds its text when WSAEFAULT is returned.
  if (!CopyOut(names.node, nodeBuffer, nodeBufferSize) || !CopyOut(names.service, serviceBuffer, serviceBufferSize)) {
    return net::Fail(WSAEFAULT);
  }
  return 0;
}
