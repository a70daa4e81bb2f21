// dnsapi: the DNS client's cache table over the machine's table, and the free call of what
// it hands out.
#include <win32/kernel/lasterror.h>
#include <win32/kernel/local_memory.h>
#include <win32/modules/module.h>
#include <win32/system/dns_cache.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <cstring>
#include <fstream>

#include "files/machine_table.h"
#include "modules/system_modules.h"
#include "system/dns_cache_table.h"

namespace {

// The table is capped at 1 MiB; bytes past that are not read.
constexpr std::size_t kMaxTableBytes = 1u << 20;  // a larger table is read that far

void FreeList(PDNS_CACHE_ENTRY list) {
  while (list != nullptr) {
    // The next pointer is read before the entry that holds it is freed; each name is freed before
    // its entry.
    const PDNS_CACHE_ENTRY next = list->pNext;
    LocalFree(list->pszName);
    LocalFree(list);
    list = next;
  }
}

}  // namespace

BOOL DnsGetCacheDataTable(PDNS_CACHE_ENTRY* entries) {
  if (entries == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *entries = nullptr;
  // Each parsed line becomes one LocalAlloc'd entry. LPTR zero-fills the entry, so its pNext
  // starts null.
  const auto lines = plat::detail::ParseDnsCacheText(plat::detail::ReadMachineTable("dnscache", kMaxTableBytes));
  PDNS_CACHE_ENTRY head = nullptr;
  // tail always points at the pNext field to fill next, first head and then the last entry's
  // pNext, so entries keep the table's order without walking the list.
  PDNS_CACHE_ENTRY* tail = &head;
  for (const auto& line : lines) {
    const std::u16string name = plat::Utf8ToUtf16(line.name);
    auto* entry = static_cast<PDNS_CACHE_ENTRY>(LocalAlloc(LPTR, sizeof(DNS_CACHE_ENTRY)));
    auto* copy = static_cast<PWSTR>(LocalAlloc(LPTR, (name.size() + 1) * sizeof(WCHAR)));
    // A failed allocation frees everything built so far, so the caller gets nothing and *entries
    // stays null.
    if (entry == nullptr || copy == nullptr) {
      LocalFree(entry);
      LocalFree(copy);
      FreeList(head);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    entry->pszName = copy;
    entry->wType = line.type;
    *tail = entry;
    tail = &entry->pNext;
  }
  *entries = head;
  // An empty table returns FALSE with *entries null.
  return head != nullptr ? TRUE : FALSE;
}

// The free type is ignored; the pointer goes to LocalFree as it is.
void DnsFree(PVOID data, DNS_FREE_TYPE) { LocalFree(data); }

namespace plat::detail {

// Makes both functions findable by name under dnsapi.dll's system path.
void RegisterDnsapi() {
  RegisterSystemModule(u"C:\\Windows\\System32\\dnsapi.dll",
                       {
                           {"DnsGetCacheDataTable", reinterpret_cast<void*>(&DnsGetCacheDataTable)},
                           {"DnsFree", reinterpret_cast<void*>(&DnsFree)},
                       });
}

}  // namespace plat::detail
