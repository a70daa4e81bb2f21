// CTrafficStat: the process-wide traffic statistics. The firewall core's byte counters of
// each connection, taken on connection events and on the engine's regular check every 15
// seconds, add up per application and for the machine into a short series (the last 15
// minutes, a sample per check), an hourly series (the last four days) and nine totals,
// the month's among them, which the registry keeps across restarts (HKLM
// "Software\Halvex\PTX\TrafficMon": at the engine's stop and whenever the hour turns).
#pragma once

#include "shared/base/critical_section.h"
#include "shared/net/traffic_stat_data.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A series of N samples in a ring: the last is the current one, being added to; an
// advance drops the oldest and appends a zero sample. Nothing is allocated after
// construction.
template <std::size_t N>
class CTrafficSeries {
 public:
  using Sample = CTrafficStatData::Sample;

  Sample& Current() { return samples_[(head_ + N - 1) % N]; }
  // Sample `i`, the oldest being 0.
  const Sample& At(std::size_t i) const { return samples_[(head_ + i) % N]; }
  void Advance() {
    samples_[head_] = {};
    head_ = (head_ + 1) % N;
  }
  // The per-counter sum of the first `count` samples, oldest first.
  Sample Sum(std::size_t count = N) const {
    Sample sum;
    for (std::size_t i = 0; i < count; ++i) {
      sum.first += At(i).first;
      sum.second += At(i).second;
    }
    return sum;
  }
  // The first `count` samples, oldest first.
  std::vector<Sample> Copy(std::size_t count = N) const {
    std::vector<Sample> copy(count);
    for (std::size_t i = 0; i < count; ++i) copy[i] = At(i);
    return copy;
  }

 private:
  std::array<Sample, N> samples_{};
  std::size_t head_ = 0;
};

// One application's series.
struct CAppTrafficRecord {
  std::u16string path;
  CTrafficSeries<61> checks;
  CTrafficSeries<96> hours;
};

class CTrafficStat {
 public:
  using Sample = CTrafficStatData::Sample;
  static constexpr std::size_t kShortSamples = 61;
  static constexpr std::size_t kHourlySamples = 96;
  static constexpr char16_t kRegistryKey[] = u"Software\\Halvex\\PTX\\TrafficMon";
  // The totals, in the snapshot's order.
  enum Total : std::size_t {
    kLastSample,      // the short series' sample before the current one
    kPerMinute,       // the short series without its current sample, / 15
    kPeakSample,      // the highest kLastSample seen, per counter
    kPerHour,         // the short series without its current sample, x 4
    kPerHourOfDay,    // the hourly series, / 24
    kPeakPerHour,     // the highest kPerHour seen, per counter
    kSinceStart,      // all traffic since the service started
    kThisMonth,       // registry "ThisMonth"
    kLastMonth,       // registry "LastMonth"
  };

  // One connection of a regular check, as the core reports it.
  struct CheckedConnection {
    ULONGLONG connectionId = 0;
    std::u16string path;
    ULONGLONG firstCounter = 0;
    ULONGLONG secondCounter = 0;
  };

  // The process's statistics.
  static CTrafficStat& GetInstance();

  // Zero series and totals; "LastCheckTime", "LastMonth" and "ThisMonth" from the registry.
  CTrafficStat();
  virtual ~CTrafficStat();
  CTrafficStat(const CTrafficStat&) = delete;
  CTrafficStat& operator=(const CTrafficStat&) = delete;

  // Whether the application (its path lower-cased) is in the statistics afterwards;
  // FALSE, logged, when memory runs out.
  BOOL AddAppToLists(const std::u16string& path);
  // Once started (by the first regular check): the connection and its program, counting
  // from zero. Whether the statistics are started.
  BOOL AddConnection(ULONGLONG connectionId, const std::u16string& path);
  // Once started: what a known connection's counters grew by since they were last taken
  // is added to its program, and the counters taken. Whether the statistics are started.
  BOOL UpdateConnection(ULONGLONG connectionId, ULONGLONG firstCounter, ULONGLONG secondCounter);
  // The regular check over the core's connections: their growth added, the rates, the
  // history moved a step (and an hour, and a month, when the local time says so).
  // `initial` takes every program in and starts the statistics. False when memory runs
  // out (logged).
  bool OnRegularCheck(const std::vector<CheckedConnection>& connections, BOOL initial);
  // The totals and series (60 short samples, the current one left out, and 96 hourly).
  BOOL GetAllTrafficStat(CTrafficStatData& data);
  // Writes "LastCheckTime", "LastMonth" and "ThisMonth"; whether the key could be opened.
  bool SaveMonthlyCounters();
  // The regular checks taken.
  DWORD CheckCount();

 private:
  struct Connection {
    CAppTrafficRecord* application = nullptr;  // in m_applications; null when it could not be added
    ULONGLONG first = 0;
    ULONGLONG second = 0;
  };
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view path) const { return std::hash<std::u16string_view>()(path); }
  };
  using Applications = std::unordered_map<std::u16string, std::unique_ptr<CAppTrafficRecord>, PathHash, std::equal_to<>>;
  using Connections = std::unordered_map<ULONGLONG, Connection>;

  // With the lock held.
  std::u16string_view Lowered(const std::u16string& path);
  // The application's record, added when new; null when memory runs out (logged).
  CAppTrafficRecord* AddAppLocked(std::u16string_view path);
  // The application's record when it is in the statistics, else null.
  CAppTrafficRecord* FindAppLocked(std::u16string_view path);
  void AddTraffic(CAppTrafficRecord* application, Sample delta);
  void UpdateRates();
  void AdvanceHistory();
  bool SaveLocked();

  Fennrock::CCriticalSection m_lock;
  Applications m_applications{17};                              // guarded by m_lock
  Connections m_connections;                                    // guarded by m_lock
  std::u16string m_lowered;                                     // guarded by m_lock
  bool m_started = false;                                       // guarded by m_lock
  CTrafficSeries<kShortSamples> m_checks;                       // guarded by m_lock
  CTrafficSeries<kHourlySamples> m_hours;                       // guarded by m_lock
  std::array<Sample, 9> m_totals{};                             // guarded by m_lock
  ULONGLONG m_lastCheckTime = 0;  // local calendar time as a FILETIME; guarded by m_lock
  DWORD m_checkCount = 0;         // guarded by m_lock
};
