// The DNS client's cache table, as "dnsapi.dll" exports it: a list of the names the machine
// has resolved, with their record types. Callers find the table's function by name in the
// loaded module (it is not in the system's headers); the machine's table is
// $PTX_ROOT/platform/dnscache, one name and its record type (a number) per line.
#pragma once

#include <win32/base/types.h>

#define DNS_TYPE_A 0x0001
#define DNS_TYPE_AAAA 0x001c

struct DNS_CACHE_ENTRY {
  DNS_CACHE_ENTRY* pNext;
  PWSTR pszName;
  unsigned short wType;
  unsigned short wDataLength;
  unsigned long dwFlags;
};
using PDNS_CACHE_ENTRY = DNS_CACHE_ENTRY*;

enum DNS_FREE_TYPE { DnsFreeFlat = 0, DnsFreeRecordList = 1, DnsFreeParsedMessageFields = 2 };

// The cache table: each entry and each name a block of its own that the caller frees with
// DnsFree(..., DnsFreeFlat). FALSE, with a null list, when the table is empty or missing.
using DnsGetCacheDataTableFunction = BOOL (*)(PDNS_CACHE_ENTRY* entries);
BOOL DnsGetCacheDataTable(PDNS_CACHE_ENTRY* entries);
// Frees one block the DNS client gave (DnsFreeFlat); null is ignored.
void DnsFree(PVOID data, DNS_FREE_TYPE type);
