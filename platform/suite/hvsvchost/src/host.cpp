/*
 * Runs a group of services in one process; the group's registry key below kHostKey names each
 * service and the class id of the COM object that implements it. Host gives plat::ServiceHost a
 * callback for each start the control manager makes. The callback creates that object and runs its
 * HvServiceMain on the manager's thread. It then records the service as stopped if it is not, and
 * keeps the exit code for LastExitCode. RunHostProgram reads the command line and either runs one
 * service in the console or starts the group's automatic services (or the one handed start), then
 * ends the Host.
 */
#include <hvsvchost/console_log.h>
#include <hvsvchost/hvsvchost.h>

#include <win32/services/service_handle.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace hvsvchost {
namespace {

using plat::ServiceHandle;

// Closes a registry key when its Key owner goes away, so the key in ServicesOf is closed on every
// path out.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::u16string GroupKey(std::u16string_view group) { return std::u16string(kHostKey) + u"\\" + std::u16string(group); }

// The class id text the group's key names for the service; nothing when none.
std::optional<std::u16string> ClassOf(std::u16string_view group, const std::u16string& service) {
  // Room for 64 UTF-16 units, which holds a braced class id of 38 characters and its terminator. A
  // longer value fails the read and gives nothing, and so does an empty one.
  WCHAR text[64] = {};
  DWORD bytes = sizeof(text);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, GroupKey(group).c_str(), service.c_str(), RRF_RT_REG_SZ, nullptr, text,
                   &bytes) != ERROR_SUCCESS ||
      text[0] == u'\0')
    return std::nullopt;
  return text;
}

// The services the group's key names, with a class or without.
std::vector<std::u16string> ServicesOf(std::u16string_view group) {
  std::vector<std::u16string> names;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, GroupKey(group).c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
    return names;
  const Key key(opened);
  // Values are enumerated by index until the first call that fails. length goes in as the buffer's
  // size and comes back as the name's length without its terminator, which is why the name is
  // built from it.
  for (DWORD i = 0;; ++i) {
    WCHAR name[257];
    DWORD length = 257;
    if (RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// Opens a new connection to the manager on each call; the result is a null handle when the manager
// or the service cannot be opened.
ServiceHandle OpenService(const std::u16string& name, DWORD access) {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return nullptr;
  return ServiceHandle(OpenServiceW(manager.get(), name.c_str(), access));
}

// A service that cannot be opened or queried counts as stopped, so callers treat it as free to
// start and not in need of a stop.
DWORD CurrentState(const std::u16string& name) {
  SERVICE_STATUS status{};
  const ServiceHandle service = OpenService(name, SERVICE_QUERY_STATUS);
  return service && QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : SERVICE_STOPPED;
}

// Reports SERVICE_STOPPED with no controls accepted, with exitCode as the Win32 exit code and
// serviceExitCode as the service-specific one.
void RecordStopped(const std::u16string& name, DWORD exitCode, DWORD serviceExitCode) {
  plat::RecordServiceStatus(name, {0, SERVICE_STOPPED, 0, exitCode, serviceExitCode, 0, 0});
}

// One run of a service of the group, on the thread the control manager gave it: the exit
// code HvServiceMain gave, nothing when it was not called.
std::optional<DWORD> RunSubsystem(const std::u16string& group, DWORD argc, LPWSTR* argv) {
  // The manager passes the service's name as argv[0]; without it the run cannot be tied to a
  // service, and nothing is recorded.
  if (argc == 0 || argv == nullptr || argv[0] == nullptr) return std::nullopt;
  std::u16string name = argv[0];
  const auto text = ClassOf(group, name);
  // A service that the group does not name with a class is reported stopped with
  // ERROR_SERVICE_NOT_IN_EXE, and no exit code is kept.
  if (!text) {
    RecordStopped(name, ERROR_SERVICE_NOT_IN_EXE, 0);
    return std::nullopt;
  }
  // Each run initialises COM on its own thread. Only a successful result, S_FALSE for an already
  // initialised thread included, is balanced by CoUninitialize.
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CLSID clsid{};
  IHvSvcSubsystem* subsystem = nullptr;
  HRESULT hr = CLSIDFromString(text->c_str(), &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IHvSvcSubsystem,
                          reinterpret_cast<void**>(&subsystem));
  std::optional<DWORD> result;
  // If the class id does not parse or the object cannot be made, the HRESULT becomes the
  // service-specific code under ERROR_SERVICE_SPECIFIC_ERROR.
  if (FAILED(hr)) {
    RecordStopped(name, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(hr));
  } else {
    DWORD exitCode = NO_ERROR;
    // The object gets only the service's name as its argument, not the start's other arguments.
    LPWSTR args[] = {name.data()};
    subsystem->HvServiceMain(1, args, &exitCode);  // the object is held for the whole run
    // A stopped report is made only when the run left the service in another state, so the
    // object's own final report is kept.
    if (CurrentState(name) != SERVICE_STOPPED) RecordStopped(name, exitCode, 0);
    subsystem->Release();
    result = exitCode;
  }
  if (SUCCEEDED(initialised)) CoUninitialize();
  return result;
}

}  // namespace

// The callback runs on each service's own thread, so exitCodes_ is guarded by the lock. The name
// in argv[0] keys the code, and a later run of the same service replaces it; a run that returns
// nothing leaves the map as it was.
Host::Host(std::u16string_view group)
    : group_(group),
      host_(std::make_unique<plat::ServiceHost>(kProgramName, [this](DWORD argc, LPWSTR* argv) {
        const auto exitCode = RunSubsystem(group_, argc, argv);
        if (exitCode) {
          std::lock_guard guard(exitCodesLock_);
          exitCodes_[argv[0]] = *exitCode;
        }
      })) {}

std::optional<DWORD> Host::LastExitCode(const std::u16string& service) const {
  std::lock_guard guard(exitCodesLock_);
  const auto found = exitCodes_.find(service);
  if (found == exitCodes_.end()) return std::nullopt;
  return found->second;
}

Host::~Host() = default;

// Counts only services that have a class, start automatically, are stopped now, and whose
// StartServiceW call succeeds; services that cannot be opened or queried are passed over.
int Host::StartAutomaticServices() {
  int started = 0;
  for (const auto& name : ServicesOf(group_)) {
    if (!ClassOf(group_, name)) continue;
    const ServiceHandle service = OpenService(name, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_START);
    if (!service) continue;
    DWORD needed = 0;
    // The first call only asks for the size needed; the buffer is at least one
    // QUERY_SERVICE_CONFIGW even when that call reports nothing.
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(std::max<DWORD>(needed, sizeof(QUERY_SERVICE_CONFIGW)));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed) ||
        config->dwStartType != SERVICE_AUTO_START || CurrentState(name) != SERVICE_STOPPED)
      continue;
    if (StartServiceW(service.get(), 0, nullptr)) ++started;
  }
  return started;
}

// Every service the key names, with a class or without, is asked to stop, but only while it is
// RUNNING; a service that is starting or paused gets no stop.
void Host::StopServices() {
  for (const auto& name : ServicesOf(group_)) {
    const ServiceHandle service = OpenService(name, SERVICE_QUERY_STATUS | SERVICE_STOP);
    SERVICE_STATUS status{};
    if (service && CurrentState(name) == SERVICE_RUNNING) ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  }
}

// Takes "--console <service>", "--needs-class <clsid>", "--log" for the default level or
// "--log=<n>", and the first "/group" or "-group" as the group. An option missing its value, and
// any other argument, is ignored.
int RunHostProgram(int argc, char** argv) {
  std::u16string group;
  std::optional<std::u16string> console;
  ConsoleOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--console" && i + 1 < argc) {
      console = plat::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--needs-class" && i + 1 < argc) {
      options.neededClass = plat::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--log" || arg.starts_with("--log=")) {
      // A level that does not parse leaves logLevel at 0 and keeps the text after "--log=" for the
      // console host to name; a later --log option replaces an earlier one.
      const auto level = arg == "--log" ? std::optional<UCHAR>(kDefaultLogLevel) : ParseLogLevel(arg.substr(6));
      options.logLevel = level.value_or(0);
      options.unknownLogLevel = level ? std::nullopt : std::optional<std::string>(arg.substr(6));
    } else if (group.empty() && arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') && arg[1] != '-') {
      group = plat::Utf8ToUtf16(arg.substr(1));
    }
  }
  // Without a group nothing runs, and the program ends with ERROR_INVALID_PARAMETER.
  if (group.empty()) return ERROR_INVALID_PARAMETER;
  plat::MarkServiceProcess();  // its services run in session 0, as at home
  if (console) return RunConsoleHost(group, *console, options);
  // A program that the control manager started for one start runs that service alone.
  const bool handed = plat::HandedServiceStart().has_value();
  int started = 0;
  {
    Host host(group);
    // When the manager started this process for one start, that service counts as the one started;
    // otherwise the number of automatic starts decides.
    started = handed ? 1 : host.StartAutomaticServices();
  }  // the host's end waits for its services to stop
  // If no service was started, the program ends with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
  return started > 0 ? 0 : ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
}

}  // namespace hvsvchost
