// How long a named step took: started at construction, logged once at level 1 when it is
// stopped (or destroyed), on the unbiased interrupt-time clock in whole milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace Tavin::internal {

class PerfTimer {
 public:
  explicit PerfTimer(std::u16string stepName);
  ~PerfTimer();
  PerfTimer(const PerfTimer&) = delete;
  PerfTimer& operator=(const PerfTimer&) = delete;

  // "M12NPerfTimer|<step>|<start>|<stop>|<elapsed>" at level 1 when that level logs; a
  // timer stops once.
  void stop();

 private:
  std::uint64_t m_start;
  std::u16string m_stepName;
  bool m_stopped = false;
};

// Milliseconds of the unbiased interrupt-time clock (the platform clock here).
std::uint64_t UnbiasedMilliseconds();

}  // namespace Tavin::internal
