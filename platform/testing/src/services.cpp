/*
 * Test helpers for the service control manager. InstallService creates a demand-start, own-process
 * service. SetServiceState records a status for a named service through plat::RecordServiceStatus
 * rather than running anything. ServiceProcessId returns the process id the manager reports.
 * Failures become gtest failures, except in ServiceProcessId, which answers 0.
 */
#include <ptxtest/services.h>

#include <win32/services/service_handle.h>
#include <win32/services/service_host.h>

#include <gtest/gtest.h>

#include <string>

namespace ptxtest {

void InstallService(std::u16string_view name, std::u16string_view binaryPath) {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  ASSERT_NE(manager, nullptr) << GetLastError();
  const SC_HANDLE service =
      CreateServiceW(manager, std::u16string(name).c_str(), nullptr, SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, std::u16string(binaryPath).c_str(), nullptr, nullptr,
                     nullptr, nullptr, nullptr);
  // Read straight after CreateServiceW, before the close calls can overwrite it.
  const DWORD error = GetLastError();
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // Reported only after both handles are closed.
  EXPECT_NE(service, nullptr) << "installing a service failed with " << error;
}

void SetServiceState(std::u16string_view name, DWORD state) {
  const bool active = state == SERVICE_RUNNING || state == SERVICE_PAUSED;
  // Only running or paused states accept stop and shutdown; the service type, exit codes,
  // checkpoint and wait hint are zero.
  const SERVICE_STATUS status{0, state, active ? DWORD{SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN} : 0, NO_ERROR,
                              0, 0, 0};
  EXPECT_EQ(plat::RecordServiceStatus(name, status), static_cast<DWORD>(ERROR_SUCCESS))
      << "recording the state of a service failed";
}

DWORD ServiceProcessId(std::u16string_view name) {
  const plat::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const plat::ServiceHandle service(OpenServiceW(manager.get(), std::u16string(name).c_str(), SERVICE_QUERY_STATUS));
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  // A missing service and a failed query both give 0.
  if (!service || !QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                        sizeof status, &needed))
    return 0;
  return status.dwProcessId;
}

}  // namespace ptxtest
