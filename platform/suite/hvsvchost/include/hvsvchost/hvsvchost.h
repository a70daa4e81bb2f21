// The maker's shared service host HvSvcHost ("HvSvHost.exe"): the interface of the
// subsystem objects it runs, and the host itself for the programs that run it.
//
// A service of the host is a service of the control manager whose command line is the
// host's program followed by " /" and a group ("...\HvSvHost.exe /HvCoreSvc"). Under HKLM
// "SOFTWARE\Halvex\Platform\HvSvcHost", the group's subkey holds one value per service:
// the value's name is the service's name, its text the class id ("{...}") of the service's
// subsystem object. The host creates that object in its process, asks it for
// IHvSvcSubsystem and calls HvServiceMain on a thread of its own, holding the object for
// the whole run; the subsystem talks to the control manager itself.
#pragma once

#include <objbase.h>
#include <win32/services/service_host.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The subsystem object of a hosted service.
struct IHvSvcSubsystem : IUnknown {
  // Runs the service on the calling thread until it has stopped; argv[0] is the service's
  // name. The service's exit code comes back through `returnValue` when it is not null.
  STDMETHOD(HvServiceMain)(DWORD argc, LPWSTR* argv, DWORD* returnValue) PURE;
};
DECLARE_INTERFACE_IID(IHvSvcSubsystem, "98C36371-A729-44C7-A177-F8D76CE567C7")

namespace hvsvchost {

inline constexpr char16_t kProgramName[] = u"HvSvHost.exe";
inline constexpr char16_t kHostKey[] = u"SOFTWARE\\Halvex\\Platform\\HvSvcHost";
inline constexpr char16_t kInstallDirValue[] = u"InstallDir";
inline constexpr char16_t kCoreGroup[] = u"HvCoreSvc";

// This process as the host's program for one group: while it lives, a start of a service
// whose program is "HvSvHost.exe" runs here (win32/services/service_host.h) as the group's
// subsystem. A service that the group's key does not name (or names with an empty text)
// stops at once with exit code 1083; one whose object cannot be made stops with 1066 and
// the HRESULT as its service-specific code. A run that ends without the service having
// reported that it stopped is recorded as stopped with the exit code HvServiceMain gave.
class Host {
 public:
  explicit Host(std::u16string_view group);
  // Stops hosting; waits for every run it started to end (for the services to stop).
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Starts the group's automatic services, as the machine's start would: those the
  // group's key names that are installed with start type SERVICE_AUTO_START and stopped.
  // Returns how many were started.
  int StartAutomaticServices();
  // Sends the stop control to every service of the group that runs.
  void StopServices();
  // The exit code HvServiceMain gave at the end of the service's last run here; nothing
  // while none has ended.
  std::optional<DWORD> LastExitCode(const std::u16string& service) const;

 private:
  std::u16string group_;
  mutable std::mutex exitCodesLock_;
  std::map<std::u16string, DWORD> exitCodes_;
  std::unique_ptr<plat::ServiceHost> host_;  // last: its runs end before the rest goes
};

// The program: "HvSvHost.exe /<group>" starts the group's automatic services (started by
// the control manager for one start, that service alone) and returns once none of them
// runs any more: 0, or 1063 when none could be started, 87 without a group. "HvSvHost.exe /<group> --console <service> [--needs-class {clsid}] [--log[=N]]"
// is the console host (the last --log given counts).
int RunHostProgram(int argc, char** argv);

struct ConsoleOptions {
  // A class the service cannot run without: nothing starts unless it is registered with a
  // library that exists.
  std::optional<std::u16string> neededClass;
  // The product's log is shown from this level on (console_log.h); 0 shows none.
  UCHAR logLevel = 0;
  // A --log value that names no level: reported at the start, and no log is shown.
  std::optional<std::string> unknownLogLevel;
};

// The console host: starts `service` of the group and runs it in the foreground, printing
// the machine root, the log folder, the firewall core's snapshot, each state the service
// reports, a line each time the core saves its tree (after each push, and when the engine
// lets it go) and, with a log level, the product's log as it is written; Ctrl-C or SIGTERM
// sends the stop control. 0 once the run ended with 0xDEADBABE (stopped as asked); 1 when
// the service could not start, ended otherwise, or has not stopped within 30 s of the
// stop control (the message names the hang).
int RunConsoleHost(std::u16string_view group, const std::u16string& service, const ConsoleOptions& options);

}  // namespace hvsvchost
