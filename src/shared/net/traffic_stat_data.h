// The traffic statistics' snapshot as the engine takes it and as the firewall service
// hands it to its clients.
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

// A snapshot of the traffic statistics: nine totals (the seventh the current month's, the
// eighth the previous month's), each application's per-check and hourly series, and the
// same two series for all traffic. Every figure is a pair of counters.
struct CTrafficStatData {
  struct Sample {
    ULONGLONG first = 0;
    ULONGLONG second = 0;
  };
  struct Application {
    std::u16string path;
    std::vector<Sample> checks;
    std::vector<Sample> hours;
  };
  std::array<Sample, 9> totals{};
  std::vector<Application> applications;
  std::vector<Sample> checks;
  std::vector<Sample> hours;
};
