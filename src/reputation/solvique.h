// The engine's reputation client: rates the remote endpoint of a connection against the
// cloud reputation service, keeps the verdicts in an address cache, and knows the
// addresses and domains that are never rated. The firewall core bridge embeds one and
// reads its special lists and cached addresses when it builds its reputation rules.
//
// Verdicts are the core's actions: FW_ACTION_INVALID (0, none), FW_ACTION_ALLOW (1) and
// FW_ACTION_BLOCK_AND_RESET_CONNECTION (6). Times are seconds since 1970 on the
// platform's clock.
#pragma once

#include "shared/critical_section.h"
#include "shared/engine_logger.h"
#include "shared/ptx_thread.h"
#include "shared/scoped_handle.h"

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

// An address that is never rated. IPv4: the first and last address of a range (equal for a
// single address) and 1 for a range, 0 for a single address. IPv6: the network address, the
// network mask and the prefix length.
struct SolviqueSpecialEntry {
  FireAddress start{};
  FireAddress endOrMask{};
  DWORD flagOrPrefix = 0;
};

// One cached verdict; (address, port, inbound, protocol) is its identity.
struct SolviqueCacheEntry {
  FireAddress address{};  // the remote address
  USHORT port = 0;        // the remote port, host order
  BYTE protocol = 0;      // IP protocol number
  BYTE inbound = 0;       // 1 inbound, 0 outbound
  DWORD verdict = 0;
  LONGLONG lastAccess = 0;  // insertion or last cache hit
  LONGLONG expiration = 0;  // dropped after this time
};

class CSolvique : public CPtxThread {
 public:
  // At most this many entries are cached.
  static constexpr std::size_t kMaxCacheEntries = 10000;
  // How long verdicts 1 and 6 stay cached.
  static constexpr LONGLONG kVerdictLifetime = 86400;

  // The thread is not started. `owner` receives every log line; null logs nothing. Fills
  // the built-in special lists. Throws _com_error when a lock cannot be made.
  explicit CSolvique(ILogger* owner);
  // Empties the cache (the file stays). The owner stops the thread first.
  ~CSolvique() override;

  // The special lists: complete before the thread starts, then read without a lock.
  const std::vector<SolviqueSpecialEntry>& SpecialEntries() const { return m_specialEntries; }
  const std::vector<std::u16string>& SpecialDomains() const { return m_specialDomains; }
  // IPv4: within the range of an IPv4 entry; IPv6: equal to an IPv6 entry's network under
  // its mask; any other version: false.
  BOOL IsSpecialAddress(const FireAddress& address) const;

  // The verdict for a connection without rating it: 1 while the reputation service is not
  // started (the start is scheduled at once) and for special addresses; else, after
  // dropping the expired entries it walks past, the cached verdict (a cached 0 answered as
  // 1), whose entry moves to the front; 0 when nothing is cached.
  DWORD CheckCache(const FireAddress& address, USHORT port, BYTE inbound, BYTE protocol);

  // Appends copies of the entries, newest access first, until `list` holds `maxCount`
  // more.
  void GetCachedAddresses(std::vector<SolviqueCacheEntry>& list, std::size_t maxCount);
  // Removes every entry of the address, whatever its port, direction and protocol.
  void RemoveCacheEntries(const FireAddress& address);
  // With `deleteFile` deletes the cache file first (when there is one); then empties the
  // cache and the fault state.
  void ClearCache(BOOL deleteFile);
  std::size_t GetCacheSize();

  // The IPv6 mask of a prefix length: its leading bits set, in network byte order.
  static FireAddress BuildPrefixMask(DWORD prefixLength);
  // "ptxaddr.dat" in "Halvex\PTX" of the common application-data folder (the folder made).
  static std::u16string GetCacheFilePath();

 protected:
  void Proc() override;

  // Stores the verdict of a rating: replaces the verdict of the entry with the same
  // identity, or inserts a new entry (dropping the least recently accessed ones beyond
  // the limit) that expires a day later, or after the hold time for verdict 0; an
  // insertion is counted as a change and wakes the thread.
  void CacheVerdict(const FireAddress& address, USHORT port, BYTE inbound, BYTE protocol, DWORD verdict);
  // Whether an SDK handle exists (1) or not (0); returns the previous state.
  LONG ExchangeStarted(LONG started) { return m_started.exchange(started); }

 private:
  // Newest access first; equal times in insertion order.
  using Cache = std::multimap<LONGLONG, SolviqueCacheEntry, std::greater<LONGLONG>>;

  static bool SameIdentity(const SolviqueCacheEntry& entry, const FireAddress& address, USHORT port, BYTE inbound,
                           BYTE protocol);
  void InitSpecialAddresses();

  template <typename... Args>
  void Log(DWORD level, LPCWSTR format, const Args&... args) {
    if (m_owner != nullptr) m_owner->Log(level, format, args...);
  }

  std::vector<SolviqueSpecialEntry> m_specialEntries;
  std::vector<std::u16string> m_specialDomains;
  std::atomic<LONG> m_started{0};
  Fennrock::CScopedHandle m_timer;  // schedules the start of the reputation service
  ILogger* m_owner;
  std::atomic<LONG> m_changeCount{0};  // insertions since the cache was last saved
  Fennrock::CCriticalSection m_lastChangeLock;
  LONGLONG m_lastChange = 0;  // guarded by m_lastChangeLock
  // Guarded by the main lock (the thread's data lock):
  Cache m_cache;
  DWORD m_faultCount = 0;
  LONGLONG m_holdStart = 0;  // 0: not on hold
  DWORD m_holdTime = 3600;
};

// Seconds since 1970 on the platform's clock.
LONGLONG SolviqueNow();
