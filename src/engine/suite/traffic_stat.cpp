#include "engine/suite/traffic_stat.h"

CTrafficStat& CTrafficStat::GetInstance() {
  static CTrafficStat instance;
  return instance;
}

void CTrafficStat::AddConnection(ULONGLONG connectionId, const std::u16string& path) {
  Fennrock::CSectionLock guard(m_lock.Get());
  m_connections[connectionId].path = path;
}

void CTrafficStat::UpdateConnection(ULONGLONG connectionId, ULONGLONG firstBytes, ULONGLONG secondBytes) {
  Fennrock::CSectionLock guard(m_lock.Get());
  Connection& connection = m_connections[connectionId];
  connection.firstBytes += firstBytes;
  connection.secondBytes += secondBytes;
}

std::map<ULONGLONG, CTrafficStat::Connection> CTrafficStat::Connections() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return m_connections;
}

void CTrafficStat::Clear() {
  Fennrock::CSectionLock guard(m_lock.Get());
  m_connections.clear();
  m_passes = {};
}

void CTrafficStat::OnRegularCheck(const std::vector<CheckedConnection>& connections, BOOL firstPass) {
  Fennrock::CSectionLock guard(m_lock.Get());
  ++m_passes.count;
  if (firstPass) ++m_passes.firstPasses;
  m_passes.lastConnections = connections;
}

void CTrafficStat::SaveMonthlyCounters() {
  Fennrock::CSectionLock guard(m_lock.Get());
  ++m_passes.monthlySaves;
}

CTrafficStat::Passes CTrafficStat::RegularPasses() {
  Fennrock::CSectionLock guard(m_lock.Get());
  return m_passes;
}
