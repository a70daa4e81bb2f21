// Texts of addresses, and host names and address texts resolved into address records.
// Windows Sockets is started on first use (and cleaned up at process exit when it
// started).
#pragma once

#include "shared/net/address_record.h"

#include <windows.h>

#include <string>

// Family 2: the dotted text of the first four bytes; family 23: the numeric IPv6 text
// of all sixteen (empty when the system cannot give it); any other family, or no
// address: empty.
std::u16string FormatIpAddress(const BYTE* address, USHORT family);

// "%d.%d.%d.%d" of the four bytes of an IPv4 address in host order, highest first.
std::u16string FormatIPv4HostOrder(DWORD address);

// The first IPv4 or IPv6 address of `text` into `record` (when given). Without
// `allowNames` only address texts are taken (a host name is refused at once); with it,
// names are resolved by the system (hosts file, then DNS). The thread's socket error
// is set to the resolver's result. False when nothing usable was found.
bool ResolveHostAddress(LPCWSTR text, bool allowNames, AddressRecord* record);
