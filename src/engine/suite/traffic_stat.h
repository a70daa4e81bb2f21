// CTrafficStat: the process-wide traffic statistics. Here it keeps what the engine tells it
// of connections - each connection's program and the byte counts added to it - for the
// statistics pass to take up.
#pragma once

#include "shared/base/critical_section.h"

#include <windows.h>

#include <map>
#include <string>

class CTrafficStat {
 public:
  struct Connection {
    std::u16string path;
    ULONGLONG firstBytes = 0;
    ULONGLONG secondBytes = 0;
  };

  static CTrafficStat& GetInstance();

  // Remembers a connection and its program.
  void AddConnection(ULONGLONG connectionId, const std::u16string& path);
  // Adds the byte counts to a known connection; an unknown one is kept without a program.
  void UpdateConnection(ULONGLONG connectionId, ULONGLONG firstBytes, ULONGLONG secondBytes);
  // A copy of the connections known.
  std::map<ULONGLONG, Connection> Connections();
  void Clear();

 private:
  CTrafficStat() = default;

  Fennrock::CCriticalSection m_lock;
  std::map<ULONGLONG, Connection> m_connections;  // guarded by m_lock
};
