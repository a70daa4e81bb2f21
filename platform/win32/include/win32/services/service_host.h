// This process as a service program: the services it runs, and statuses recorded
// without a process behind them.
#pragma once

#include <winsvc.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// A service main: argv[0] is the service's name, then the arguments of the start.
using ServiceMainEntry = std::function<void(DWORD argc, LPWSTR* argv)>;

// While it lives, StartServiceW in this process runs a service whose name, program path
// or program file name equals `key` (case-insensitive; names are looked at first) by
// calling `entry` on a thread of its own, as a service program's dispatcher would. The
// program is the service's image path up to its first blank, or its quoted part.
//
// A start in another process of the machine root that has no host for the service comes
// here too (over this process's service channel), and a start that found no process
// hosting the program starts the program: the first ServiceHost of that key made there
// runs the start at once (see HandedServiceStart).
class ServiceHost {
 public:
  ServiceHost(std::u16string_view key, ServiceMainEntry entry);
  // Stops hosting and waits for every entry it started to return.
  ~ServiceHost();
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

 private:
  std::uint64_t id_;
};

// The service whose start was handed to this process when the platform started its
// program for it; nothing for a program started otherwise.
std::optional<std::u16string> HandedServiceStart();

// Records the status of an installed service as though it had reported it, without a
// process behind it (no handler answers its controls). A service type of 0 keeps the
// configured type. ERROR_SERVICE_DOES_NOT_EXIST when no such service is installed.
DWORD RecordServiceStatus(std::u16string_view name, const SERVICE_STATUS& status);

}  // namespace plat
