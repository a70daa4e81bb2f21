// UTC calendar time, tick counts and the performance counter, all read from the
// platform clock.
#include "threads/calendar.h"

#include <win32/threads/clock.h>
#include <win32/kernel/lasterror.h>
#include <win32/threads/time.h>
#include <winerror.h>

namespace {

// 100 ns units, the same as FILETIME ticks.
constexpr LONGLONG kPerformanceFrequency = 10'000'000;

BOOL InvalidParameter() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

// Neither this nor GetSystemTime checks for a null argument.
void GetSystemTimeAsFileTime(LPFILETIME time) { *time = plat::calendar::FileTimeOf(plat::GetClock().SystemTimeTicks()); }

void GetSystemTime(LPSYSTEMTIME time) { *time = plat::calendar::FromTicks(plat::GetClock().SystemTimeTicks()); }

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (fileTime == nullptr || systemTime == nullptr) return InvalidParameter();
  const std::uint64_t ticks = plat::calendar::TicksOf(*fileTime);
  // Tick values above kMaxFileTimeTicks are refused instead of being split into fields.
  if (ticks > plat::calendar::kMaxFileTimeTicks) return InvalidParameter();
  *systemTime = plat::calendar::FromTicks(ticks);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  if (systemTime == nullptr || fileTime == nullptr) return InvalidParameter();
  const auto ticks = plat::calendar::ToTicks(*systemTime);
  if (!ticks) return InvalidParameter();
  *fileTime = plat::calendar::FileTimeOf(*ticks);
  return TRUE;
}

LONG CompareFileTime(const FILETIME* first, const FILETIME* second) {
  const std::uint64_t a = plat::calendar::TicksOf(*first);
  const std::uint64_t b = plat::calendar::TicksOf(*second);
  // Compares full 64-bit tick values, so the high part decides before the low part.
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Truncates the 64-bit count, so the result wraps roughly every 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64() { return plat::GetClock().MonotonicNanos() / 1'000'000; }

BOOL QueryUnbiasedInterruptTime(PULONGLONG unbiasedTime) {
  if (unbiasedTime == nullptr) return InvalidParameter();
  *unbiasedTime = plat::GetClock().MonotonicNanos() / 100;
  return TRUE;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return InvalidParameter();
  // 1e9 / 1e7 = 100, so the counter is monotonic nanoseconds divided by 100 and stays consistent
  // with kPerformanceFrequency.
  count->QuadPart = static_cast<LONGLONG>(plat::GetClock().MonotonicNanos() / (1'000'000'000 / kPerformanceFrequency));
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return InvalidParameter();
  frequency->QuadPart = kPerformanceFrequency;
  return TRUE;
}
