// The console host: one service of a group run in the foreground, for people who start
// the product by hand. It prints where things are, every state the service reports, each
// save of the firewall core's tree, the product's log when asked, and how its run ended;
// Ctrl-C or SIGTERM asks the service to stop.
#include <hvsvchost/console_log.h>
#include <hvsvchost/hvsvchost.h>

#include "snapshot_watch.h"

#include <win32/files/machine.h>
#include <win32/services/service_handle.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace hvsvchost {
namespace {

using plat::ServiceHandle;
using namespace std::chrono_literals;

constexpr auto kStopPatience = 30s;
constexpr DWORD kStoppedAsAsked = 0xDEADBABE;

std::atomic<bool> gStopAsked{false};

extern "C" void OnStopSignal(int) { gStopAsked = true; }

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

// Whether the class is registered in-process with a library that exists (found as the
// loader finds it: "X.dll" is the library X.so; loaded for a look only, no code runs).
bool ClassIsServed(const std::u16string& clsid) {
  WCHAR path[MAX_PATH] = {};
  DWORD bytes = sizeof(path);
  const std::u16string key = u"CLSID\\" + clsid + u"\\InprocServer32";
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &bytes) != ERROR_SUCCESS)
    return false;
  const HMODULE library = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (library == nullptr) return false;
  FreeLibrary(library);
  return true;
}

}  // namespace

int RunConsoleHost(std::u16string_view group, const std::u16string& service, const ConsoleOptions& options) {
  const std::string name = plat::Utf16ToUtf8(service);
  const auto root = plat::MachineRoot();
  const auto snapshot = root / "platform/firecore.tree";
  std::printf("HvSvHost: machine root %s\n", root.string().c_str());
  std::printf("HvSvHost: logs in %s\n", (root / "C/ProgramData/Halvex/HVLOGS").string().c_str());
  std::printf("HvSvHost: firewall core snapshot %s\n", snapshot.string().c_str());
  if (options.neededClass && !ClassIsServed(*options.neededClass)) {
    std::printf("HvSvHost: %s cannot run: class %s, which it needs, is not registered with a library that exists\n",
                name.c_str(), plat::Utf16ToUtf8(*options.neededClass).c_str());
    return 1;
  }
  if (options.unknownLogLevel) {
    std::printf("HvSvHost: \"%s\" is no log level (0 to %u); the log is not shown\n", options.unknownLogLevel->c_str(),
                static_cast<unsigned>(kHighestLogLevel));
  } else if (options.logLevel != 0) {
    std::printf("HvSvHost: the product's log from level %u on, kept in %s\n", static_cast<unsigned>(options.logLevel),
                plat::Utf16ToUtf8(kTraceFile).c_str());
  }
  std::signal(SIGINT, &OnStopSignal);
  std::signal(SIGTERM, &OnStopSignal);
  std::fflush(stdout);

  // Before the service starts, so that its first lines and its first push are shown.
  std::optional<ConsoleLog> log;
  if (options.logLevel != 0) log.emplace(options.logLevel, stdout);
  SnapshotWatch saves(snapshot, stdout);
  const auto showProgress = [&] {
    if (log) log->Show();
    saves.Show();
  };

  Host host(group);
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const ServiceHandle handle(manager ? OpenServiceW(manager.get(), service.c_str(),
                                                    SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS)
                                     : nullptr);
  if (!handle || !StartServiceW(handle.get(), 0, nullptr)) {
    std::printf("HvSvHost: %s could not be started: error %lu\n", name.c_str(),
                static_cast<unsigned long>(GetLastError()));
    return 1;
  }

  DWORD shown = 0;
  bool stopSent = false;
  auto stopDeadline = std::chrono::steady_clock::time_point::max();
  for (;;) {
    showProgress();  // what came before the state read next is shown before it
    SERVICE_STATUS status{};
    if (QueryServiceStatus(handle.get(), &status) && status.dwCurrentState != shown) {
      shown = status.dwCurrentState;
      std::printf("HvSvHost: %s %s\n", name.c_str(), StateName(shown));
      std::fflush(stdout);
    }
    if (shown == SERVICE_STOPPED) break;
    if (gStopAsked && !stopSent) {
      std::printf("HvSvHost: stopping %s\n", name.c_str());
      std::fflush(stdout);
      SERVICE_STATUS answer{};
      ControlService(handle.get(), SERVICE_CONTROL_STOP, &answer);
      stopSent = true;
      stopDeadline = std::chrono::steady_clock::now() + kStopPatience;
    }
    if (std::chrono::steady_clock::now() > stopDeadline) {
      std::printf("HvSvHost: %s hangs: it has not stopped within 30 s of the stop control\n", name.c_str());
      std::fflush(stdout);
      std::_Exit(1);  // the hung run cannot be waited for
    }
    std::this_thread::sleep_for(100ms);
  }

  std::optional<DWORD> exitCode;
  for (int i = 0; i < 300 && !exitCode; ++i) {  // the run returns right after its stopped report
    exitCode = host.LastExitCode(service);
    if (!exitCode) std::this_thread::sleep_for(100ms);
  }
  if (!exitCode) {
    std::printf("HvSvHost: %s reported STOPPED but its run has not returned within 30 s\n", name.c_str());
    std::fflush(stdout);
    std::_Exit(1);
  }
  // What the service logged and saved on its way out.
  if (log) log->Stop();
  saves.Show();
  std::printf("HvSvHost: %s ended with exit code 0x%lX\n", name.c_str(), static_cast<unsigned long>(*exitCode));
  return *exitCode == kStoppedAsAsked ? 0 : 1;
}

}  // namespace hvsvchost
