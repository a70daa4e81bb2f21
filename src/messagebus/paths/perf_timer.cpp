/*
 * Times a named step on a millisecond clock and logs its start, stop and elapsed time once.
 */
#include "messagebus/paths/perf_timer.h"

#include "shared/logging/logging.h"

#include <windows.h>

namespace Tavin::internal {

std::uint64_t UnbiasedMilliseconds() {
  ULONGLONG time = 0;
  QueryUnbiasedInterruptTime(&time);
  // Interrupt time counts 100-nanosecond units, so dividing by 10000 gives milliseconds: 25000000
  // becomes 2500.
  return time / 10000;
}

PerfTimer::PerfTimer(std::u16string stepName) : m_start(UnbiasedMilliseconds()), m_stepName(std::move(stepName)) {}

PerfTimer::~PerfTimer() { stop(); }

void PerfTimer::stop() {
  if (m_stopped) return;
  const std::uint64_t stopped = UnbiasedMilliseconds();
  ETW_LOG(1, u"PerfTimer", u"Tavin::internal::PerfTimer::stop", u"M12NPerfTimer|%ls|%lld|%lld|%lld", m_stepName.c_str(),
          static_cast<long long>(m_start), static_cast<long long>(stopped), static_cast<long long>(stopped - m_start));
  // Set after logging, so any later stop call, including the destructor's, returns at once.
  m_stopped = true;
}

}  // namespace Tavin::internal
