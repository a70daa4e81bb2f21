// The firewall service "HvPTXSvc" run under the control manager in the test's process,
// for the tests that move or remove it: a stand-in for its run, and its start.
#pragma once

#include "service/ptx_service_install.h"
#include "service/ptx_service_registry.h"
#include "shared/registry/ptx_registry.h"

#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>
#include <win32/services/service_handle.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace servicetest {

// The firewall service's run in this process: it reads "PTXSTATE" when it is asked to
// stop, and stops then (before the control returns, so that the uninstallation's first
// look finds it stopped) or only when the test lets it.
struct EngineStandIn {
  std::atomic<bool> stopsWhenAsked{true};
  std::atomic<int> stopRequests{0};
  std::atomic<DWORD> stateRead{0};
  std::atomic<DWORD> stateResult{ERROR_SUCCESS};
  ptxtest::UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<SERVICE_STATUS_HANDLE> handle{nullptr};
  std::atomic<bool> stopped{false};

  static DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* self = static_cast<EngineStandIn*>(context);
    if (control == SERVICE_CONTROL_STOP) {
      DWORD state = 0;
      self->stateResult = ReadPTXState(state);
      self->stateRead = state;
      ++self->stopRequests;
      if (self->stopsWhenAsked) {
        self->Report(SERVICE_STOPPED);
        SetEvent(self->done.get());
      }
    }
    return NO_ERROR;
  }
  void Report(DWORD state) {
    if (state == SERVICE_STOPPED && stopped.exchange(true)) return;
    SERVICE_STATUS status{SERVICE_WIN32_SHARE_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    SetServiceStatus(handle, &status);
  }
  void Run() {
    handle = RegisterServiceCtrlHandlerExW(kPtxServiceName, &Handler, this);
    Report(SERVICE_RUNNING);
    WaitForSingleObject(done.get(), INFINITE);
    Report(SERVICE_STOPPED);
  }
};

inline SERVICE_STATUS PtxServiceStatus() {
  SERVICE_STATUS status{};
  const plat::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const plat::ServiceHandle service(OpenServiceW(manager.get(), kPtxServiceName, SERVICE_QUERY_STATUS));
  if (service) QueryServiceStatus(service.get(), &status);
  return status;
}

inline bool StartPtxService() {
  const plat::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const plat::ServiceHandle service(OpenServiceW(manager.get(), kPtxServiceName, SERVICE_ALL_ACCESS));
  return service && StartServiceW(service.get(), 0, nullptr);
}

// Starts the service and waits (within the tests' patience) until it reports running.
inline bool StartPtxServiceRunning() {
  return StartPtxService() && ptxtest::Eventually([] { return PtxServiceStatus().dwCurrentState == SERVICE_RUNNING; });
}

}  // namespace servicetest
