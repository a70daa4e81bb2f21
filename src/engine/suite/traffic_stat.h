// CTrafficStat: the process-wide traffic statistics. Here it keeps what the engine tells it
// of connections - each connection's program and the byte counts added to it - and what
// the engine's regular passes handed over, for the statistics' series to take up.
#pragma once

#include "shared/base/critical_section.h"
#include "shared/net/traffic_stat_data.h"

#include <windows.h>

#include <array>
#include <map>
#include <string>
#include <vector>

class CTrafficStat {
 public:
  struct Connection {
    std::u16string path;
    ULONGLONG firstBytes = 0;
    ULONGLONG secondBytes = 0;
  };

  // One connection of a regular pass, as the core reports it.
  struct CheckedConnection {
    ULONGLONG connectionId = 0;
    std::u16string path;
    ULONGLONG firstCounter = 0;
    ULONGLONG secondCounter = 0;
  };
  // What the regular passes handed over.
  struct Passes {
    DWORD count = 0;
    DWORD firstPasses = 0;  // passes flagged as the first after the core (re)appeared
    std::vector<CheckedConnection> lastConnections;
    DWORD monthlySaves = 0;
  };

  static CTrafficStat& GetInstance();

  // The engine's regular pass over the core's connections (every 15 seconds of quiet while
  // the core is bound); `firstPass` after the core (re)appeared.
  void OnRegularCheck(const std::vector<CheckedConnection>& connections, BOOL firstPass);
  // Keeps the month's totals at the engine's stop.
  void SaveMonthlyCounters();
  Passes RegularPasses();

  // Remembers a connection and its program.
  void AddConnection(ULONGLONG connectionId, const std::u16string& path);
  // Adds the byte counts to a known connection; an unknown one is kept without a program.
  void UpdateConnection(ULONGLONG connectionId, ULONGLONG firstBytes, ULONGLONG secondBytes);
  // A copy of the connections known.
  std::map<ULONGLONG, Connection> Connections();
  void Clear();
  // A snapshot of the statistics kept; false when it cannot be made.
  BOOL GetAllTrafficStat(CTrafficStatData& data);

 private:
  CTrafficStat() = default;

  Fennrock::CCriticalSection m_lock;
  std::map<ULONGLONG, Connection> m_connections;  // guarded by m_lock
  Passes m_passes;                                // guarded by m_lock
  CTrafficStatData m_statistics;                  // guarded by m_lock
};
