/*
 * Keeps the process's traffic statistics behind one critical section. Connection events and
 * regular checks turn each connection's byte counters into growth since they were last taken, and
 * that growth goes to its application's series, the machine's series and the running totals. Each
 * successful check replaces the connection table with the connections reported, recomputes the
 * rates (except on the initial check) and advances the short series. A new local hour also
 * advances the hourly series and saves to the registry, and a new month rolls the month totals.
 * Events are refused until the initial check has started the statistics.
 */
#include "engine/suite/traffic_stat.h"

#include "shared/logging/logging.h"

#include <win32/base/bytes.h>
#include <win32/text/casefold.h>

#include <algorithm>
#include <new>

namespace {

constexpr char16_t kTrafficLogFile[] = u"..\\Shared\\TrafficStat";
constexpr REGSAM kKeyAccess = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
// The short series without its current sample spans 15 minutes of checks.
constexpr ULONGLONG kMinutesOfShortSeries = 15;
constexpr ULONGLONG kShortSeriesPerHour = 4;
constexpr ULONGLONG kHoursPerDay = 24;

using Sample = CTrafficStatData::Sample;

// Growth clamped at zero: a counter that went down (now 5, before 9) adds nothing instead of
// wrapping round.
ULONGLONG Grown(ULONGLONG now, ULONGLONG before) { return now > before ? now - before : 0; }

void AddSample(Sample& to, Sample delta) {
  to.first += delta.first;
  to.second += delta.second;
}

// Per counter, so the two maxima may come from different samples.
Sample MaxSample(Sample a, Sample b) { return {std::max(a.first, b.first), std::max(a.second, b.second)}; }

// Two counters as 16 bytes, little-endian, first then second.
std::array<BYTE, 16> CounterBytes(Sample sample) {
  plat::ByteWriter writer;
  writer.U64(sample.first);
  writer.U64(sample.second);
  std::array<BYTE, 16> bytes{};
  std::copy(writer.Data().begin(), writer.Data().end(), bytes.begin());
  return bytes;
}

// Reads back the 16-byte layout that CounterBytes writes, first counter then second.
Sample CountersOf(const BYTE (&bytes)[16]) {
  plat::ByteReader reader(std::span<const BYTE>(bytes, 16));
  Sample sample;
  sample.first = reader.U64();
  sample.second = reader.U64();
  return sample;
}

SYSTEMTIME CalendarOf(ULONGLONG fileTime) {
  FILETIME time{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  SYSTEMTIME calendar{};
  FileTimeToSystemTime(&time, &calendar);
  return calendar;
}

}  // namespace

CTrafficStat& CTrafficStat::GetInstance() {
  static CTrafficStat instance;
  return instance;
}

// A missing key or value keeps the defaults, LastCheckTime 0 and zero month totals. The key is
// opened with write access as well, so a key that cannot be opened that way counts as absent.
CTrafficStat::CTrafficStat() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRegistryKey, 0, kKeyAccess, &key) != ERROR_SUCCESS) return;
  DWORD type = 0;
  BYTE time[8] = {};
  DWORD size = sizeof time;
  // Only a REG_QWORD value is taken; any other type keeps 0.
  if (RegQueryValueExW(key, u"LastCheckTime", nullptr, &type, time, &size) == ERROR_SUCCESS && type == REG_QWORD) {
    plat::ByteReader reader(std::span<const BYTE>(time, size));
    m_lastCheckTime = reader.U64();
  }
  for (const auto& [name, total] : {std::pair{u"LastMonth", kLastMonth}, std::pair{u"ThisMonth", kThisMonth}}) {
    BYTE bytes[16] = {};
    size = sizeof bytes;
    // The value's type is not checked. A value longer than 16 bytes fails the query and leaves the
    // total at zero; a shorter one is read with the rest of the buffer zero.
    if (RegQueryValueExW(key, name, nullptr, nullptr, bytes, &size) == ERROR_SUCCESS) m_totals[total] = CountersOf(bytes);
  }
  RegCloseKey(key);
}

CTrafficStat::~CTrafficStat() = default;

// Lower-cases into the shared m_lowered buffer and returns a view of it, so the view is only good
// until the next call and only under the lock. Each caller finds or copies through it before
// lowering another path.
std::u16string_view CTrafficStat::Lowered(const std::u16string& path) {
  m_lowered.resize(path.size());
  std::transform(path.begin(), path.end(), m_lowered.begin(), [](char16_t c) { return plat::ToLower(c); });
  return m_lowered;
}

BOOL CTrafficStat::AddAppToLists(const std::u16string& path) {
  Fennrock::CSectionLock guard(m_lock.Get());
  // Records are keyed by the lower-cased path, so "C:\App.exe" and "c:\app.exe" share one record.
  return AddAppLocked(Lowered(path)) != nullptr ? TRUE : FALSE;
}

CAppTrafficRecord* CTrafficStat::AddAppLocked(std::u16string_view path) {
  // A known path returns its existing record, so adding it twice keeps one record.
  if (CAppTrafficRecord* known = FindAppLocked(path)) return known;
  try {
    auto record = std::make_unique<CAppTrafficRecord>();
    record->path = path;
    CAppTrafficRecord* added = record.get();
    // The key is copied from record->path before the pointer moves into the map; lookups by
    // string_view work through the transparent hash and equal_to<>.
    m_applications.emplace(record->path, std::move(record));
    return added;
  } catch (const std::bad_alloc&) {
    ETW_LOG(4, kTrafficLogFile, u"CTrafficStat::AddAppToLists", u"Insufficient memory");
    return nullptr;
  }
}

CAppTrafficRecord* CTrafficStat::FindAppLocked(std::u16string_view path) {
  const auto found = m_applications.find(path);
  return found != m_applications.end() ? found->second.get() : nullptr;
}

BOOL CTrafficStat::AddConnection(ULONGLONG connectionId, const std::u16string& path) {
  Fennrock::CSectionLock guard(m_lock.Get());
  // Before the initial check nothing is recorded, and FALSE tells the caller so.
  if (!m_started) return FALSE;
  // A null record (memory ran out) still gets its connection; its growth is then counted for the
  // machine only.
  CAppTrafficRecord* application = AddAppLocked(Lowered(path));
  try {
    // A reused id starts over from zero counters. A bad_alloc here is logged and the call still
    // returns TRUE.
    m_connections[connectionId] = {application, 0, 0};
  } catch (const std::bad_alloc&) {
    ETW_LOG(4, kTrafficLogFile, u"CTrafficStat::AddConnection", u"Insufficient memory");
  }
  return TRUE;
}

BOOL CTrafficStat::UpdateConnection(ULONGLONG connectionId, ULONGLONG firstCounter, ULONGLONG secondCounter) {
  Fennrock::CSectionLock guard(m_lock.Get());
  if (!m_started) return FALSE;
  const auto found = m_connections.find(connectionId);
  // An unknown connection is ignored, yet TRUE is returned because the statistics are started.
  if (found == m_connections.end()) return TRUE;
  Connection& connection = found->second;
  // Example: taken 1000 and 200, event 1500 and 180: 500 and 0 are added, and the taken counters
  // become 1500 and 200.
  AddTraffic(connection.application, {Grown(firstCounter, connection.first), Grown(secondCounter, connection.second)});
  // Taken, so that the next event or check counts only what comes after.
  connection.first = std::max(connection.first, firstCounter);
  connection.second = std::max(connection.second, secondCounter);
  return TRUE;
}

// Only the current samples, since-start and this-month totals grow here; the other totals come
// from UpdateRates.
void CTrafficStat::AddTraffic(CAppTrafficRecord* application, Sample delta) {
  if (application != nullptr) {
    AddSample(application->checks.Current(), delta);
    AddSample(application->hours.Current(), delta);
  }
  AddSample(m_checks.Current(), delta);
  AddSample(m_hours.Current(), delta);
  AddSample(m_totals[kSinceStart], delta);
  AddSample(m_totals[kThisMonth], delta);
}

bool CTrafficStat::OnRegularCheck(const std::vector<CheckedConnection>& connections, BOOL initial) {
  Fennrock::CSectionLock guard(m_lock.Get());
  // Built aside and moved in only once every connection is processed, so a bad_alloc keeps the old
  // table and leaves the history unmoved.
  Connections fresh;
  try {
    fresh.reserve(connections.size());
    for (const CheckedConnection& checked : connections) {
      CAppTrafficRecord* application = nullptr;
      // The initial check adds every program and counts no growth: connections open before it
      // start from their current counters.
      if (initial) {
        application = AddAppLocked(Lowered(checked.path));
      } else if (const auto old = m_connections.find(checked.connectionId); old != m_connections.end()) {
        application = old->second.application;
        AddTraffic(application, {Grown(checked.firstCounter, old->second.first),
                                 Grown(checked.secondCounter, old->second.second)});
      }
      // A program added since (or not yet) is looked up at each check, not at each event.
      if (application == nullptr) application = FindAppLocked(Lowered(checked.path));
      fresh[checked.connectionId] = {application, checked.firstCounter, checked.secondCounter};
    }
  } catch (const std::bad_alloc&) {
    ETW_LOG(4, kTrafficLogFile, u"CTrafficStat::OnRegularCheck", u"Insufficiant memory");
    return false;
  }
  // Computed before the advance: the current sample, holding this check's growth, stays out until
  // the next check.
  if (!initial) UpdateRates();
  AdvanceHistory();
  m_connections = std::move(fresh);
  // Set only once the first table is in place, so earlier events are refused.
  if (initial) m_started = true;
  // Counts successful checks only, the initial one included; a bad_alloc returns before it.
  ++m_checkCount;
  return true;
}

void CTrafficStat::UpdateRates() {
  // The sample before the current one, that is, the one the previous advance closed.
  m_totals[kLastSample] = m_checks.At(kShortSamples - 2);
  m_totals[kPeakSample] = MaxSample(m_totals[kPeakSample], m_totals[kLastSample]);
  const Sample sum = m_checks.Sum(kShortSamples - 1);
  // Example: 60 closed samples summing 6,000,000 give 400,000 per minute and 24,000,000 per hour.
  m_totals[kPerMinute] = {sum.first / kMinutesOfShortSeries, sum.second / kMinutesOfShortSeries};
  m_totals[kPerHour] = {sum.first * kShortSeriesPerHour, sum.second * kShortSeriesPerHour};
  m_totals[kPeakPerHour] = MaxSample(m_totals[kPeakPerHour], m_totals[kPerHour]);
  const Sample hours = m_hours.Sum();
  // Example: 96 hours summing 4,800 give 200.
  m_totals[kPerHourOfDay] = {hours.first / kHoursPerDay, hours.second / kHoursPerDay};
}

void CTrafficStat::AdvanceHistory() {
  // Every application's short series advances with the machine's, so their samples line up by
  // index.
  for (auto& [path, record] : m_applications) record->checks.Advance();
  m_checks.Advance();
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // A stored time of 0 reads as 1601-01-01, so the first check without a saved time counts as a
  // new month and a new hour.
  const SYSTEMTIME last = CalendarOf(m_lastCheckTime);
  // The calendar hour and month, years and days included: after a long stop the same
  // hour of another day is another hour.
  const bool newMonth = now.wYear != last.wYear || now.wMonth != last.wMonth;
  const bool newHour = newMonth || now.wDay != last.wDay || now.wHour != last.wHour;
  if (newHour) {
    for (auto& [path, record] : m_applications) record->hours.Advance();
    m_hours.Advance();
  }
  if (newMonth) {
    // A stop of several months still rolls only once: ThisMonth becomes LastMonth, not an empty
    // month.
    m_totals[kLastMonth] = m_totals[kThisMonth];
    m_totals[kThisMonth] = {};
  }
  FILETIME local{};
  SystemTimeToFileTime(&now, &local);
  // Stored as local time in FILETIME form, the form CalendarOf decodes, so each comparison is
  // local to local.
  m_lastCheckTime = static_cast<ULONGLONG>(local.dwHighDateTime) << 32 | local.dwLowDateTime;
  // Kept at every turn of the hour, not only at the engine's stop: a crash loses an hour.
  if (newHour) SaveLocked();
}

BOOL CTrafficStat::GetAllTrafficStat(CTrafficStatData& data) {
  Fennrock::CSectionLock guard(m_lock.Get());
  try {
    // Copied under the lock, so totals and series come from the same moment; after a bad_alloc,
    // data may be partly filled.
    data.totals = m_totals;
    data.applications.clear();
    data.applications.reserve(m_applications.size());
    for (const auto& [path, record] : m_applications) {
      // 60 of the 61 short samples: the current one, still growing, is left out.
      data.applications.push_back({path, record->checks.Copy(kShortSamples - 1), record->hours.Copy()});
    }
    data.checks = m_checks.Copy(kShortSamples - 1);
    data.hours = m_hours.Copy();
    return TRUE;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}

bool CTrafficStat::SaveMonthlyCounters() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return SaveLocked();
}

bool CTrafficStat::SaveLocked() {
  HKEY key = nullptr;
  // Creates the key when it is absent, then writes the three values in the layout the constructor
  // reads: 8 bytes for the time and 16 for each month total.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRegistryKey, 0, nullptr, 0, kKeyAccess, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  plat::ByteWriter time;
  time.U64(m_lastCheckTime);
  RegSetValueExW(key, u"LastCheckTime", 0, REG_QWORD, time.Data().data(), static_cast<DWORD>(time.Size()));
  for (const auto& [name, total] : {std::pair{u"LastMonth", kLastMonth}, std::pair{u"ThisMonth", kThisMonth}}) {
    const auto bytes = CounterBytes(m_totals[total]);
    RegSetValueExW(key, name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  RegCloseKey(key);
  return true;
}

DWORD CTrafficStat::CheckCount() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return m_checkCount;
}
