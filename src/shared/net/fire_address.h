// The firewall core's address record (FireAddress: 16 address bytes, then the version 4
// or 6) and its socket form: conversions, comparisons and the text of an address, shared by
// the core bridge and the reputation client.
#pragma once

#include "shared/net/address_record.h"

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <initializer_list>
#include <string>

// The socket form: family 2 (IPv4) or 23 (IPv6), then 16 address bytes; an IPv4 address
// fills all four 32-bit words, and readers take the first.
using FireSockAddr = AddressRecord;

inline constexpr DWORD kFireAddressV4 = 4;
inline constexpr DWORD kFireAddressV6 = 6;

// A record of `version` whose leading address bytes are `bytes` (at most 16), the rest zero.
FireAddress MakeFireAddress(DWORD version, std::initializer_list<BYTE> bytes);

// False for a missing argument or a version other than 4 and 6.
bool FireAddressToSockAddr(const FireAddress* address, FireSockAddr* out);
// False for a missing argument or a family other than 2 and 23. An IPv4 record keeps only
// its first four bytes; the others are zero.
bool SockAddrToFireAddress(const FireSockAddr* sockAddr, FireAddress* out);

// Both version 4 with equal first four bytes, or both version 6 with equal 16 bytes;
// false for mixed versions, other versions or a missing argument.
bool FireAddressEquals(const FireAddress* a, const FireAddress* b);
// The same rule between a socket form and a record.
bool FireAddressEqualsSockAddr(const FireSockAddr* sockAddr, const FireAddress* address);

// True for a missing record, a version-4 record whose first four bytes are zero and a
// version-6 record whose 16 bytes are zero; any other version counts as present.
bool FireAddressIsZero(const FireAddress* address);

// A non-zero version-4 address within 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16; false
// for every other address, version 6 included.
bool FireAddressIsPrivate(const FireAddress* address);

// IPv4: four decimal bytes joined by "."; IPv6: eight groups of four lower-case
// hexadecimal digits joined by ":", none left out; empty for other versions or none.
std::u16string FireAddressToString(const FireAddress* address);
