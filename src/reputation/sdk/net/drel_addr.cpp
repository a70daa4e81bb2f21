/*
 * Implements the address record helpers: the static_asserts pin the record to 128 bytes, with the
 * port at offset 2, the IPv4 address at 4, and the IPv6 flow info, address and scope at 4, 8 and
 * 24. Validity (a known family, and a port when asked) gates the length and text conversions, and
 * every text parse goes through Drel_IPStringToBinary.
 */
#include "reputation/sdk/net/drel_addr.h"

#include <cstddef>
#include <cstring>

static_assert(sizeof(Drel_Addr) == 128, "the address record has the size of the generic socket address storage");
static_assert(offsetof(Drel_Addr, port) == 2);
static_assert(offsetof(Drel_Addr, u.v4.address) == 4);
static_assert(offsetof(Drel_Addr, u.v6.flow_info) == 4);
static_assert(offsetof(Drel_Addr, u.v6.address) == 8);
static_assert(offsetof(Drel_Addr, u.v6.scope_id) == 24);

namespace {

bool KnownFamily(int family) { return family == DREL_AF_INET || family == DREL_AF_INET6; }

const unsigned char* AddressPart(const Drel_Addr& record) {
  return record.family == DREL_AF_INET ? record.u.v4.address : record.u.v6.address;
}

}  // namespace

extern "C" {

int Drel_AddrIsValid(const Drel_Addr* record, int port_required) noexcept {
  return record != nullptr && KnownFamily(record->family) && (port_required == 0 || record->port != 0) ? 1 : 0;
}

int Drel_AddrClear(Drel_Addr* record) noexcept {
  if (record == nullptr) return 0;
  std::memset(record, 0, sizeof *record);
  return 1;
}

int Drel_AddrLength(const Drel_Addr* record, int32_t* out_length) noexcept {
  const bool valid = Drel_AddrIsValid(record, 0) != 0;
  // A null or unknown-family record fails validity before any field is read; a valid one gives 16
  // for family 2 and 28 for family 23.
  if (out_length != nullptr) *out_length = !valid ? 0 : (record->family == DREL_AF_INET ? 16 : 28);
  return valid && out_length != nullptr ? 1 : 0;
}

int Drel_AddrFromString(int family, const char* text, Drel_Addr* out_record) noexcept {
  if (!KnownFamily(family) || text == nullptr || out_record == nullptr) return 0;
  // The record is cleared and given its family before parsing, so even a failed parse leaves the
  // port 0 and the family set.
  Drel_AddrClear(out_record);
  out_record->family = static_cast<uint16_t>(family);
  void* target = family == DREL_AF_INET ? static_cast<void*>(out_record->u.v4.address) : out_record->u.v6.address;
  return Drel_IPStringToBinary(family, text, target);
}

int Drel_AddrToString(const Drel_Addr* record, char* out_text, size_t size) noexcept {
  if (Drel_AddrIsValid(record, 0) == 0 || out_text == nullptr) return 0;
  return Drel_IPToString(record->family, AddressPart(*record), out_text, size);
}

int Drel_IsIPString(const char* text) noexcept { return Drel_IsIPv4String(text) != 0 || Drel_IsIPv6String(text) != 0; }

int Drel_IsIPv4String(const char* text) noexcept {
  // A scratch buffer sized for this family's output; only the parse result is kept.
  unsigned char ignored[4];
  return Drel_IPStringToBinary(DREL_AF_INET, text, ignored);
}

int Drel_IsIPv6String(const char* text) noexcept {
  unsigned char ignored[16];
  return Drel_IPStringToBinary(DREL_AF_INET6, text, ignored);
}

int Drel_IPv4ToMapped(unsigned char out_address[16], uint32_t address) noexcept {
  if (out_address == nullptr) return 0;
  std::memset(out_address, 0, 10);
  out_address[10] = out_address[11] = 0xFF;
  std::memcpy(out_address + 12, &address, 4);
  return 1;
}

}  // extern "C"
