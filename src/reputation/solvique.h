// The engine's reputation client: rates the remote endpoint of a connection against the
// cloud reputation service, keeps the verdicts in an address cache, and knows the
// addresses and domains that are never rated. The firewall core bridge embeds one and
// reads its special lists and cached addresses when it builds its reputation rules.
//
// Verdicts are the core's actions: FW_ACTION_INVALID (0, none), FW_ACTION_ALLOW (1) and
// FW_ACTION_BLOCK_AND_RESET_CONNECTION (6). Times are seconds since 1970 on the
// platform's clock.
#pragma once

#include "shared/base/critical_section.h"
#include "shared/logging/engine_logger.h"
#include "shared/util/ptx_thread.h"
#include "shared/base/scoped_handle.h"

#include "reputation/solvique_sdk_calls.h"

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <shared_mutex>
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

// What the full check reads of a program's connection question: the engine fills it from
// its application event and stores the verdict back into the event.
struct SolviqueConnection {
  ULONGLONG processId = 0;
  std::u16string path;  // the program image
  DWORD inbound = 0;    // non-zero: inbound
  BYTE md5[16] = {};    // of the program image
  BYTE protocol = 0;    // IP protocol number
  FireAddress remoteAddress{};
  FireAddress localAddress{};
  USHORT remotePort = 0;  // host order
  USHORT localPort = 0;
  std::u16string remoteDomain;  // only logged
};

// Bits of the full check's flags.
inline constexpr DWORD kSolviqueNoFaultCount = 0x1;  // a failed rating is not a fault
inline constexpr DWORD kSolviqueAddField63 = 0x2;    // four zero bytes
inline constexpr DWORD kSolviqueAddFileSha1 = 0x4;   // the program file's SHA-1, not for process 4

class CSolvique : public CPtxThread {
 public:
  // At most this many entries are cached.
  static constexpr std::size_t kMaxCacheEntries = 10000;
  // How long verdicts 1 and 6 stay cached.
  static constexpr LONGLONG kVerdictLifetime = 86400;
  // The first start of the reputation service, after the thread starts (100 ns units).
  static constexpr LONGLONG kStartDelay = -1800000000LL;
  // The cache is saved once no insertion happened for this long.
  static constexpr DWORD kSaveDelayMs = 30000;
  // The cloud service's tunnel host, asked when the configuration names none.
  static constexpr char kDefaultLookupHost[] = "rep.cloud.solvique.com";
  // The per-attempt time-out reaches the reputation service in microseconds as a 32-bit
  // unsigned number: longer ones are cut to this many seconds.
  static constexpr DWORD kMaxTimeoutSeconds = 4294;

  // The thread is not started. `owner` receives every log line; null logs nothing. Fills
  // the built-in special lists. Throws _com_error when a lock cannot be made.
  explicit CSolvique(ILogger* owner);
  // Empties the cache (the file stays). The owner stops the thread first.
  ~CSolvique() override;

  // ---- configuration (the engine, before the thread starts; see each for when it applies)
  // Null texts are empty. Texts, time-out and verbose apply at the next start of the
  // reputation service; max faults and hold time at the next rating. No credential is
  // built in: without a client certificate and key none is sent, without a CA
  // certificate the system's trust anchors decide.
  void SetConfig(LPCSTR deviceId, LPCSTR lookupHost, LPCSTR serial, LPCSTR clientCertificate,
                 LPCSTR clientPrivateKey, LPCSTR caCertificate, DWORD timeoutSeconds, DWORD maxFaults,
                 DWORD holdSeconds, BOOL verbose);
  void SetThreshold(int threshold);
  int GetThreshold();
  // Changes the running service's trace level (17 verbose, else 3); nothing before it
  // started.
  void SetLogLevel(BOOL verbose);

  // ---- the reputation service (only the client's own thread starts and stops it)
  // Starts it unless it runs: process start, handle, log function and level, proxy,
  // cloud server and credentials, connection settings. A failed configuration of the
  // cloud server leaves it started but on hold. True while a handle exists.
  BOOL StartSdk();
  // Empties the cache, waits for the ratings in flight, destroys the handle.
  void StopSdk();
  // StartSdk, then the first read of the cache file.
  BOOL StartAndLoad();
  // The service's log function: lines of the client registered at start, at a product
  // level for the service's level.
  static void SdkLog(uint32_t level, uint32_t area, const char* message);
  // The HTTP proxy of the suite's updater for `lookupHost`, from its WinHTTP settings.
  static BOOL GetProxyInfo(LPCSTR lookupHost, std::u16string& proxyHost, USHORT& proxyPort);

  // ---- connection verdicts
  // The cache's verdict, else a rating through the service (on hold: 0 without one),
  // cached. `flags` are kSolvique* bits.
  DWORD CheckConnection(const SolviqueConnection& connection, DWORD flags);
  // The hold check and one rating: 0 (failed or on hold), 1 or 6.
  DWORD RateConnection(const SolviqueConnection& connection, DWORD flags);

  // ---- files
  // Writes the cache (entries not yet expired, newest first) when it changed since the
  // last save; an empty cache removes the file. S_OK or the failure's HRESULT.
  HRESULT Save();
  // Reads the cache file once per object.
  void InitCache();
  BOOL IsCacheLoaded();
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) without a file, else Read's result.
  HRESULT LoadCacheFile();
  // Adds the file's entries that are not expired to the cache, at most the cache's
  // limit and one per identity (the newest access kept).
  HRESULT Read(LPCWSTR path);
  // Appends the special-address file's entries to the special lists: 1 when the file
  // exists and was read. Only before the thread starts.
  BOOL LoadSpecialAddresses();
  // "ptxsqsa.dat" in "Halvex\PTX" of the Program Files folder (the folder made).
  static std::u16string GetSpecialAddressFilePath();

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
  // With the reputation service's calls of `sdk`.
  CSolvique(ILogger* owner, const SolviqueSdkCalls& sdk);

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
  // One rating through the service: its result (0 rated) with the remote address's score
  // and time-to-live.
  int QueryRating(const SolviqueConnection& connection, DWORD flags, int& score, int& timeToLive);
  // Creates the rating's attributes on `handle` with the query fields.
  int AddFileHash(sq_handle* handle, const SolviqueConnection& connection, DWORD flags, sq_attributes** attributes);
  // Counts a failed rating (unless `flags` say not to) and starts a hold beyond max faults.
  void CountFault(DWORD flags);
  // The verdict of a connection on hold: logs and answers 0; else ends an expired hold.
  bool OnHold(const SolviqueConnection& connection);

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
  BOOL m_cacheLoaded = FALSE;
  sq_handle* m_handle = nullptr;  // also guarded by m_handleUse
  int m_configureResult = 1;
  DWORD m_timeout = 2;  // seconds per attempt
  DWORD m_faultCount = 0;
  LONGLONG m_holdStart = 0;  // 0: not on hold
  std::string m_lookupHost;
  std::string m_serial;
  std::string m_clientCertificate;
  std::string m_clientPrivateKey;
  std::string m_caCertificate;
  std::string m_deviceId;
  DWORD m_maxFaults = 10;  // 0: never on hold
  DWORD m_holdTime = 3600;
  BOOL m_verbose = FALSE;
  // Ratings hold it shared while they use the handle; the stop holds it alone to destroy
  // the handle, so it waits for the ratings in flight. Taken after the main lock, never
  // before it.
  std::shared_mutex m_handleUse;
  std::atomic<LONG> m_ratingsTotal{0};
  std::atomic<LONG> m_ratingsFailed{0};
  Fennrock::CCriticalSection m_thresholdLock;
  int m_threshold = 100;  // guarded by m_thresholdLock
  const SolviqueSdkCalls m_sdk;
};

// Seconds since 1970 on the platform's clock.
LONGLONG SolviqueNow();
