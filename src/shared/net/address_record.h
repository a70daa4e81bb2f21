// The product's address record, as the settings keep it and the engine passes it on.
#pragma once

#include <windows.h>

// The family keeps the home numbers (2 IPv4, 23 IPv6); only its low 16 bits count when
// the record is formatted. The bytes are in network order: all 16 for IPv6, the first
// four for IPv4 (written four times over by the resolver, so all 16 are filled).
struct AddressRecord {
  DWORD family = 0;
  BYTE address[16] = {};
};
