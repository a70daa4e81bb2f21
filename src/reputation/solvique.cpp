/*
 * Caches firewall verdicts per address, port, direction and protocol in a map keyed by each
 * entry's last access time in Unix seconds. CheckCache drops expired entries as it scans and
 * re-keys a hit with the current time. CacheVerdict either updates an existing entry's verdict or
 * inserts a new one, trimming the map first. After inserting, it records the change time and sets
 * the wake event. Cache access holds DataLock(), while m_lastChange has its own lock.
 */
#include "reputation/solvique.h"

#include "shared/net/fire_address.h"
#include "shared/util/ptx_data_path.h"

#include <comdef.h>
#include <shlwapi.h>

#include <iterator>

namespace {

// FILETIME ticks of 1970-01-01.
constexpr ULONGLONG kUnixEpochTicks = 116444736000000000ULL;
constexpr ULONGLONG kTicksPerSecond = 10000000ULL;

}  // namespace

// Converts FILETIME's 100-nanosecond ticks to whole Unix seconds, e.g. kUnixEpochTicks plus
// 50,000,000 gives 5.
LONGLONG SolviqueNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const ULONGLONG ticks = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return static_cast<LONGLONG>((ticks - kUnixEpochTicks) / kTicksPerSecond);
}

CSolvique::CSolvique(ILogger* owner) : CSolvique(owner, SolviqueSdkCalls{}) {}

CSolvique::CSolvique(ILogger* owner, const SolviqueSdkCalls& sdk)
    : CPtxThread(u""), m_timer(CreateWaitableTimerW(nullptr, FALSE, nullptr)), m_owner(owner), m_sdk(sdk) {
  InitSpecialAddresses();
}

CSolvique::~CSolvique() { ClearCache(FALSE); }

bool CSolvique::SameIdentity(const SolviqueCacheEntry& entry, const FireAddress& address, USHORT port, BYTE inbound,
                             BYTE protocol) {
  return entry.port == port && entry.inbound == inbound && entry.protocol == protocol &&
         FireAddressEquals(&entry.address, &address);
}

DWORD CSolvique::CheckCache(const FireAddress& address, USHORT port, BYTE inbound, BYTE protocol) {
  if (m_started.load() == 0) {
    LARGE_INTEGER now{};
    SetWaitableTimer(m_timer.get(), &now, 0, nullptr, nullptr, FALSE);
    Log(3,
        u"[SqSDK] Action was allowed because Sq was not started yet. IPAddress: %s, port: %u, direction: %s, "
        u"protocol: %u.",
        FireAddressToString(&address), port, inbound != 0 ? u"inbound" : u"outbound", protocol);
    return FW_ACTION_ALLOW;
  }
  if (IsSpecialAddress(address)) return FW_ACTION_ALLOW;

  const LONGLONG now = SolviqueNow();
  Fennrock::CSectionLock guard(DataLock());
  for (auto entry = m_cache.begin(); entry != m_cache.end();) {
    if (entry->second.expiration < now) {
      entry = m_cache.erase(entry);
      continue;
    }
    if (SameIdentity(entry->second, address, port, inbound, protocol)) {
      // Extracting the node lets its key become now without copying the entry; a stored
      // FW_ACTION_INVALID is reported as allow, while FW_ACTION_INVALID returned on a miss means
      // nothing is cached.
      auto node = m_cache.extract(entry);
      node.key() = now;
      node.mapped().lastAccess = now;
      const DWORD verdict = node.mapped().verdict;
      m_cache.insert(std::move(node));
      return verdict == FW_ACTION_INVALID ? FW_ACTION_ALLOW : verdict;
    }
    ++entry;
  }
  return FW_ACTION_INVALID;
}

void CSolvique::CacheVerdict(const FireAddress& address, USHORT port, BYTE inbound, BYTE protocol, DWORD verdict) {
  const LONGLONG now = SolviqueNow();
  {
    Fennrock::CSectionLock guard(DataLock());
    for (auto& [time, entry] : m_cache) {
      // Only the verdict changes here; key, expiry, m_changeCount, m_lastChange and the wake event
      // stay as they were.
      if (SameIdentity(entry, address, port, inbound, protocol)) {
        entry.verdict = verdict;
        return;
      }
    }
    while (m_cache.size() > kMaxCacheEntries - 1) m_cache.erase(std::prev(m_cache.end()));
    // FW_ACTION_INVALID entries expire after m_holdTime, real verdicts after kVerdictLifetime.
    const LONGLONG lifetime = verdict != FW_ACTION_INVALID ? kVerdictLifetime : m_holdTime;
    m_cache.emplace(now, SolviqueCacheEntry{address, port, protocol, inbound, verdict, now, now + lifetime});
    ++m_changeCount;
  }
  {
    Fennrock::CSectionLock guard(m_lastChangeLock.Get());
    m_lastChange = now;
  }
  SetEvent(WakeEvent());
}

void CSolvique::GetCachedAddresses(std::vector<SolviqueCacheEntry>& list, std::size_t maxCount) {
  Fennrock::CSectionLock guard(DataLock());
  std::size_t taken = 0;
  // Appends without clearing `list`, at most maxCount entries in map order.
  for (auto entry = m_cache.begin(); entry != m_cache.end() && taken < maxCount; ++entry, ++taken)
    list.push_back(entry->second);
}

void CSolvique::RemoveCacheEntries(const FireAddress& address) {
  Fennrock::CSectionLock guard(DataLock());
  // Matches on address alone, whatever the port, direction or protocol.
  std::erase_if(m_cache, [&](const auto& entry) { return FireAddressEquals(&entry.second.address, &address); });
}

void CSolvique::ClearCache(BOOL deleteFile) {
  // The file is deleted before the lock is taken.
  if (deleteFile) {
    const std::u16string path = GetCacheFilePath();
    if (PathFileExistsW(path.c_str())) DeleteFileW(path.c_str());
  }
  Fennrock::CSectionLock guard(DataLock());
  m_cache.clear();
  m_faultCount = 0;
  m_holdStart = 0;
}

std::size_t CSolvique::GetCacheSize() {
  Fennrock::CSectionLock guard(DataLock());
  return m_cache.size();
}

std::u16string CSolvique::GetCacheFilePath() { return PtxDataFilePath(u"ptxaddr.dat", kPtxCommonDataFolder); }
