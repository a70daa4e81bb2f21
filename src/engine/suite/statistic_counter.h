// CStatisticCounter: one statistic of the suite's counters, counted here and submitted to
// the suite through its lightweight API. The engine library keeps one for the blocked
// inbound connections ("TotalInboundConnectionBlocked" in "PTX\Activity").
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

class CStatisticCounter {
 public:
  CStatisticCounter(LPCWSTR group, LPCWSTR name) : m_group(group), m_name(name) {}
  virtual ~CStatisticCounter() = default;

  // Adds to the count (saturating).
  void Add(ULONG count);
  ULONG Count() const { return m_count.load(); }
  // Reports `count` to the suite as a VT_UI4 value; the library's result (logged).
  virtual HRESULT Submit(ULONG count);

  const std::u16string& Group() const { return m_group; }
  const std::u16string& Name() const { return m_name; }

 private:
  std::u16string m_group;
  std::u16string m_name;
  std::atomic<ULONG> m_count{0};
};

// The process's counter of blocked inbound connections.
CStatisticCounter& InboundConnectionBlockedCounter();
