/*
 * Looks up the host name of an IPv4 or IPv6 address text. The text is first converted to binary
 * with the SDK's own parsers, and the name then comes from the current DNS client's LookupName.
 * The lookup's error number becomes the last socket error. Only the host-not-found error is
 * reported as "no name"; any other nonzero error is a failure.
 */
#include <cstdint>

#include "reputation/sdk/net/drel_dns_client.h"
#include "reputation/sdk/net/drel_resolve.h"
#include "reputation/sdk/net/drel_socket_errors.h"

namespace {

// Asks the address's name and leaves the lookup's error number as the last socket error.
int LookUp(int family, const unsigned char* address, char* name, size_t size) {
  const int error = drel::CurrentDnsClient().LookupName(family, address, name, size);
  drel::SetLastSocketError(error);
  if (error == 0) return DREL_REVERSE_FOUND;
  return error == drel::kSocketHostNotFound ? DREL_REVERSE_NO_NAME : DREL_REVERSE_FAILED;
}

}  // namespace

extern "C" {

int Drel_ResolveReverseIPv4(const char* address, char* name, size_t size) noexcept {
  uint32_t binary = 0;
  // Bad arguments or text return before any lookup and leave the last socket error unchanged.
  if (address == nullptr || name == nullptr || size == 0 || Drel_IPv4StringToBinary(address, &binary) == 0)
    return DREL_REVERSE_FAILED;
  // The binary address is already in network byte order, as LookupName copies it into the socket
  // address.
  return LookUp(DREL_AF_INET, reinterpret_cast<const unsigned char*>(&binary), name, size);
}

int Drel_ResolveReverseIPv6(const char* address, char* name, size_t size) noexcept {
  unsigned char binary[16] = {};
  if (address == nullptr || name == nullptr || size == 0 || Drel_IPStringToBinary(DREL_AF_INET6, address, binary) == 0)
    return DREL_REVERSE_FAILED;
  return LookUp(DREL_AF_INET6, binary, name, size);
}

}  // extern "C"
