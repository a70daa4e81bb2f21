/*
 * Sets up a machine root from the build's items. It first writes the two install-folder values,
 * then copies each item into its folder; for each copied item it writes the registry values of any
 * matching table entry and queues it when it registers itself. It then records the listed machine
 * services as installed and running, and finally runs the queued registrations with the service
 * plug-in last. Failures are collected along the way rather than stopping the run, and they are
 * returned as text lines.
 */
#include <ptxsetup/setup.h>

#include <net/network_list_registration.h>
#include <netfw/registration.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/text/casefold.h>
#include <win32/services/service_handle.h>
#include <win32/services/service_host.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

// The POSIX environment of this process, copied into each registration program's environment.
extern char** environ;

namespace ptxsetup {
namespace {

// The failures of one run, each a line of text.
class Failures {
 public:
  // A zero status adds nothing; any other status adds a line such as "writing K V: error 2".
  void Check(DWORD status, const std::string& what) {
    if (status != ERROR_SUCCESS) lines_.push_back(what + ": error " + std::to_string(status));
  }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  // Hands the collected lines to the caller by moving them out.
  std::vector<std::string> Take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

// Creates the key under HKLM when it is missing, in the given registry view, and writes one value.
// The result is the status of the first step that failed, or success. The key is closed whenever
// it was opened.
DWORD SetValue(const char16_t* path, const char16_t* name, DWORD type, const void* data, DWORD size, REGSAM view) {
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return static_cast<DWORD>(status);
}

void SetText(Failures& failures, const char16_t* path, const char16_t* name, std::u16string_view text,
             REGSAM view = KEY_WOW64_64KEY) {
  const std::u16string value(text);
  // The byte size counts the terminating null at two bytes per UTF-16 unit: "abc" gives (3 + 1) *
  // 2 = 8.
  failures.Check(SetValue(path, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * 2), view),
                 "writing " + plat::Utf16ToUtf8(path) + " " + plat::Utf16ToUtf8(name));
}

void SetNumber(Failures& failures, const char16_t* path, const char16_t* name, DWORD value) {
  failures.Check(SetValue(path, name, REG_DWORD, &value, sizeof(value), KEY_WOW64_64KEY),
                 "writing " + plat::Utf16ToUtf8(path) + " " + plat::Utf16ToUtf8(name));
}

// ---- What each outside component keeps beside its file ----------------------------------
void RecordServiceHost(Failures& failures, const Options&) {
  // This folder value alone carries a trailing backslash.
  SetText(failures, u"SOFTWARE\\Halvex\\Platform\\HvSvcHost", u"InstallDir", std::u16string(kSuiteFolder) + u"\\");
}

void RecordModuleServiceHost(Failures& failures, const Options& options) {
  SetText(failures, u"SOFTWARE\\Halvex\\WEXAHOST", u"szInstallDir64", kSuiteFolder);
  // Enable is written on every run, as 0 without the option, so a later run can clear an earlier
  // 1.
  SetNumber(failures, u"SOFTWARE\\Halvex\\WEXAHOST", u"Enable", options.wexaHost ? 1 : 0);
}

// The message bus: its library and broker in the shared folder, which the module
// platform's install folder names for the bus's clients.
void RecordMessageBus(Failures& failures, const Options&) {
  SetText(failures, u"SOFTWARE\\HALVEX\\TESSEL", u"Install Dir", kSuiteFolder);
}

// The alert manager: a participant the bus hosts.
void RecordAlertManager(Failures& failures, const Options&) {
  SetText(failures, u"SOFTWARE\\HALVEX\\TESSEL\\MessageBus\\Participants", u"AlertManager",
          std::u16string(kSuiteFolder) + u"\\HvAlertManager.dll");
}

// The settings manager: a participant the bus hosts.
void RecordSettingsManager(Failures& failures, const Options&) {
  SetText(failures, u"SOFTWARE\\HALVEX\\TESSEL\\MessageBus\\Participants", u"SettingsManager",
          std::u16string(kSuiteFolder) + u"\\HvSettingsManager.dll");
}

// The suite's libraries are found through the folders the suite records.
void RecordUtilityLibrary(Failures& failures, const Options&) {
  SetText(failures, u"SOFTWARE\\Halvex\\Platform", u"hvutil64_install_dir", kSuiteFolder);
}

// The platform's alert library lies in the platform's install folder.
void RecordPlatformAlertLibrary(Failures& failures, const Options&) {
  SetText(failures, u"SOFTWARE\\Halvex\\Platform", u"Install Dir", kSuiteFolder);
}

void RecordLightweightApi(Failures& failures, const Options&) {
  SetText(failures, u"SOFTWARE\\Halvex\\Vesc", u"Install Dir", kSuiteFolder);
}

// A suite application's resource and interface libraries, recorded under the suite's
// application information.
void RecordApplicationFiles(Failures& failures, const char16_t* appId, const char16_t* folder,
                            const char16_t* resources, const char16_t* interface) {
  // Each application gets its own key, named by appending its id to the application information
  // key.
  const std::u16string key = std::u16string(u"SOFTWARE\\Halvex\\Vesc\\Settings\\ApplicationInfo\\") + appId;
  SetText(failures, key.c_str(), u"ResDll", std::u16string(folder) + u"\\" + resources);
  SetText(failures, key.c_str(), u"UIDll", std::u16string(folder) + u"\\" + interface);
}

void RecordSuiteResources(Failures& failures, const Options&) {
  RecordApplicationFiles(failures, u"vesc", kSuiteFolder, u"VescRes.dll", u"VescUI.dll");
}

void RecordProductResources(Failures& failures, const Options&) {
  RecordApplicationFiles(failures, u"PTX", kProductFolder, u"PtxRes.dll", u"PtxUI.dll");
}

void RegisterWindowsFirewall(Failures& failures, const Options&) {
  failures.Check(plat::netfw::RegisterFirewallClasses(), "registering the Windows Firewall's classes");
}

void RegisterNetworkList(Failures& failures, const Options&) {
  failures.Check(plat::net::RegisterNetworkListManager(), "registering the Network List Manager's class");
}

void RegisterConnectionManager(Failures& failures, const Options&) {
  failures.Check(plat::net::RegisterConnectionManager(), "registering the network connections manager's class");
}

struct ComponentValues {
  const char16_t* file;
  void (*write)(Failures&, const Options&);
};
// For each placed item, every entry whose file name matches the item's name, ignoring case, has
// its writer run. Items that match no entry write no values of their own.
constexpr ComponentValues kComponentValues[] = {
    {u"HvSvHost.exe", &RecordServiceHost},
    {u"WEXAAPI.DLL", &RecordModuleServiceHost},
    {u"FirewallAPI.dll", &RegisterWindowsFirewall},
    {u"MessageBus.dll", &RecordMessageBus},
    {u"HvAlertManager.dll", &RecordAlertManager},
    {u"HvSettingsManager.dll", &RecordSettingsManager},
    {u"HvUtil.dll", &RecordUtilityLibrary},
    {u"hvpltalt.dll", &RecordPlatformAlertLibrary},
    {u"HvLWAPI.DLL", &RecordLightweightApi},
    {u"netprofm.dll", &RegisterNetworkList},
    {u"netshell.dll", &RegisterConnectionManager},
    {u"VescRes.dll", &RecordSuiteResources},
    {u"PtxRes.dll", &RecordProductResources},
};

// ---- The machine's services that the firewall service depends on ---------------------
using plat::ServiceHandle;

struct MachineService {
  const char16_t* name;
  const char16_t* commandLine;
};
// Each entry pairs a service name with the command line used when the service has to be created.
constexpr MachineService kMachineServices[] = {
    {u"RpcSs", u"C:\\Windows\\system32\\svchost.exe -k rpcss"},
    {u"MpsSvc", u"C:\\Windows\\system32\\svchost.exe -k LocalServiceNoNetwork"},
    {u"HvxFire", u"C:\\Windows\\system32\\svchost.exe -k HvxFire"},
};

// Installed (once) and recorded running: nothing here runs them.
void RecordMachineServices(Failures& failures) {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  // Without the service control manager no service is handled, and one failure is reported.
  if (!manager) return failures.Check(GetLastError(), "opening the service control manager");
  for (const auto& service : kMachineServices) {
    // The service is opened first, so a second run reuses it; it is created only when opening
    // fails.
    ServiceHandle handle(OpenServiceW(manager.get(), service.name, SERVICE_QUERY_STATUS));
    if (!handle)
      handle.reset(CreateServiceW(manager.get(), service.name, nullptr, SERVICE_QUERY_STATUS,
                                  SERVICE_WIN32_SHARE_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  service.commandLine, nullptr, nullptr, nullptr, nullptr, nullptr));
    SERVICE_STATUS status{};
    // A failed create and a failed status query are both reported as failing to install.
    if (!handle || !QueryServiceStatus(handle.get(), &status)) {
      failures.Check(GetLastError(), "installing the service " + plat::Utf16ToUtf8(service.name));
      continue;
    }
    // A service already recorded as running is left as it is.
    if (status.dwCurrentState == SERVICE_RUNNING) continue;
    // The status gives a service type of 0 and the running state, accepts stop and shutdown,
    // reports no error, and leaves every other field 0.
    const SERVICE_STATUS running{0, SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, NO_ERROR, 0, 0, 0};
    failures.Check(plat::RecordServiceStatus(service.name, running),
                   "recording the service " + plat::Utf16ToUtf8(service.name) + " running");
  }
}

// ---- Files and registrations ---------------------------------------------------------------
const char16_t* FolderOf(Place place) {
  // System and any value outside the enum both reach the return after the switch.
  switch (place) {
    case Place::Product:
      return kProductFolder;
    case Place::Suite:
      return kSuiteFolder;
    case Place::System:
      break;
  }
  return kSystemFolder;
}

void RunRegistration(Failures& failures, const std::u16string& path) {
  const std::string name = plat::Utf16ToUtf8(path);
  const HMODULE module = LoadLibraryW(path.c_str());
  // When the library cannot be loaded, the function returns before FreeLibrary; in every other
  // case the module is freed.
  if (module == nullptr) return failures.Check(GetLastError(), "loading " + name);
  using RegisterFn = HRESULT (*)();
  const auto registerServer = reinterpret_cast<RegisterFn>(GetProcAddress(module, "DllRegisterServer"));
  if (registerServer == nullptr) {
    failures.Check(GetLastError(), "finding DllRegisterServer of " + name);
  } else if (const HRESULT hr = registerServer(); FAILED(hr)) {
    char code[16];
    // The HRESULT is shown as eight hexadecimal digits.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    failures.Add("DllRegisterServer of " + name + " failed with " + code);
  }
  FreeLibrary(module);
}

// A program registers itself when run with "-RegServer" on the machine root (its exit
// code 0 saying it did) within `limit`; one that takes longer is ended and reported.
void RunProgramRegistration(Failures& failures, const std::u16string& path, std::chrono::seconds limit) {
  const std::string name = plat::Utf16ToUtf8(path);
  const auto host = plat::HostPathOf(path);
  // Without a host path there is nothing to run, so the failure is recorded and no process is
  // spawned.
  if (!host) return failures.Add("no host path for " + name);
  // The child's PTX_ROOT is set to this process's machine root, and any inherited PTX_ROOT entries
  // are dropped, so the child sees exactly one.
  std::vector<std::string> environment{"PTX_ROOT=" + plat::MachineRoot().string()};
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (std::string_view(*entry).substr(0, 9) != "PTX_ROOT=") environment.emplace_back(*entry);
  // The pointers point into the strings held in environment, which stay alive past posix_spawn;
  // the list ends with a null, as exec requires.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = host->string();
  std::string option = "-RegServer";
  char* argv[] = {program.data(), option.data(), nullptr};
  pid_t child = -1;
  // posix_spawn returns its error number instead of setting errno.
  if (const int error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()); error != 0)
    return failures.Add("cannot run " + name + " -RegServer: " + std::strerror(error));
  int status = 0;
  pid_t ended = 0;
  // The steady clock keeps a change of wall time from stretching or cutting the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 10 ms until the child is reaped, waitpid fails, or the deadline passes; a 30 s
  // limit allows about 3000 polls.
  for (;;) {
    ended = waitpid(child, &status, WNOHANG);
    if (ended < 0 && errno == EINTR) ended = 0;  // a signal is no answer: look again
    if (ended != 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child still running at the deadline is killed and then reaped, so it does not linger as a
  // zombie.
  if (ended == 0) {
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return failures.Add(name + " -RegServer did not end within " + std::to_string(limit.count()) + " s");
  }
  if (ended < 0) return failures.Add(name + " -RegServer could not be followed");
  // A nonzero exit gives, for example, "ended with exit code 3"; a death by signal reports the
  // signal number instead.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    failures.Add(name + " -RegServer ended with " +
                 (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                    : "signal " + std::to_string(WTERMSIG(status))));
}

bool IsProgram(const std::u16string& path) {
  // Needs more than four characters, so a bare ".exe" does not count; the suffix is compared
  // ignoring case.
  return path.size() > 4 && plat::EqualsNoCase(std::u16string_view(path).substr(path.size() - 4), u".exe");
}

// The service plug-in registers last: its registration installs the service that loads
// the other deliverables.
bool RegistersLast(const Item& item) { return plat::EqualsNoCase(item.name, u"PTXSvc.dll"); }

}  // namespace

std::vector<std::string> Install(const std::vector<Item>& items, const Options& options) {
  Failures failures;
  // Both values are written before any file is placed, whatever the item list holds; the second
  // goes to the 32-bit view.
  SetText(failures, u"SOFTWARE\\Halvex\\PTX", u"Install Dir", kProductFolder);
  SetText(failures, u"Software\\Halvex\\Karvell", u"szInstallDir64", kSuiteFolder, KEY_WOW64_32KEY);

  // Holds pointers into items, which outlives this vector, each paired with the Windows path
  // returned by PlaceFile.
  std::vector<std::pair<const Item*, std::u16string>> registering;
  for (const Item& item : items) {
    std::string error;
    const auto path = PlaceFile(item.built, FolderOf(item.place), item.name, error);
    // An item that could not be copied is skipped entirely: no values are written and no
    // registration runs.
    if (!path) {
      failures.Add(error);
      continue;
    }
    for (const auto& values : kComponentValues)
      if (plat::EqualsNoCase(item.name, values.file)) values.write(failures, options);
    if (item.selfRegistering) registering.emplace_back(&item, *path);
  }
  // Runs only after every file has been placed.
  RecordMachineServices(failures);

  // A stable partition keeps the other registrations in list order and moves the service plug-in
  // to the end: [A, PTXSvc.dll, B] becomes [A, B, PTXSvc.dll].
  std::stable_partition(registering.begin(), registering.end(),
                        [](const auto& entry) { return !RegistersLast(*entry.first); });
  for (const auto& [item, path] : registering)
    IsProgram(path) ? RunProgramRegistration(failures, path, options.programRegistrationLimit)
                    : RunRegistration(failures, path);
  return failures.Take();
}

}  // namespace ptxsetup
