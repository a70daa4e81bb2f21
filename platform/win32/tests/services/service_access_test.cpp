// Who may do what with the service control manager: the caller's token (the machine
// record's "administrators") against the default security of the manager and of a
// service, checked when a handle is opened.
#include "services/service_fixture.h"

#include <win32/files/machine.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using svctest::ErrorOf;
using svctest::ScopedSc;

class ServiceAccess : public svctest::ServiceTest {
 protected:
  ServiceAccess() {
    plat::SetMachineSetting("administrators", "enabled");
    EXPECT_NE(Create(u"Svc"), nullptr) << GetLastError();
    ptxtest::SetServiceState(u"Svc", SERVICE_RUNNING);
  }
  ~ServiceAccess() override { ::unsetenv("PTX_SESSION"); }

  // The error of opening the manager with `access` (0: opened).
  static DWORD OpenManagerError(DWORD access) {
    const ScopedSc manager(OpenSCManagerW(nullptr, nullptr, access));
    return manager ? 0 : GetLastError();
  }
  // The error of opening the service with `access` (0: opened).
  static DWORD OpenServiceError(DWORD access) {
    const ScopedSc manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const ScopedSc service(manager ? OpenServiceW(manager.get(), u"Svc", access) : nullptr);
    return service ? 0 : GetLastError();
  }
};

// The machine's user as the record says ("absent": a standard user, "disabled": an
// administrator whose process is not elevated) against the rights each call needs.
TEST_F(ServiceAccess, ANonAdministratorGetsOnlyWhatTheDefaultSecurityGrantsUsers) {
  const DWORD denied = ERROR_ACCESS_DENIED;
  const struct {
    const char* what;
    bool manager;  // the manager's rights, else the service's
    DWORD access;
    DWORD userError;  // for a non-administrator (an administrator opens every one)
  } cases[] = {
      {"connect and enumerate", true, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE, 0},
      {"read", true, GENERIC_READ, 0},
      {"create services", true, SC_MANAGER_CREATE_SERVICE, denied},
      {"write", true, GENERIC_WRITE, denied},
      {"every right", true, SC_MANAGER_ALL_ACCESS, denied},
      {"query status and configuration", false, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG, 0},
      {"interrogate and user-defined controls", false, SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL, 0},
      {"enumerate dependents, read security", false, SERVICE_ENUMERATE_DEPENDENTS | READ_CONTROL, 0},
      {"read", false, GENERIC_READ, 0},
      {"start", false, SERVICE_START, denied},
      {"stop", false, SERVICE_STOP, denied},
      {"pause and continue", false, SERVICE_PAUSE_CONTINUE, denied},
      {"change configuration", false, SERVICE_CHANGE_CONFIG, denied},
      {"delete", false, DELETE, denied},
      {"change security", false, WRITE_DAC, denied},
      {"execute", false, GENERIC_EXECUTE, denied},
      {"every right", false, SERVICE_ALL_ACCESS, denied},
  };
  for (const char* record : {"absent", "disabled", "enabled"}) {
    plat::SetMachineSetting("administrators", record);
    const bool administrator = std::string(record) == "enabled";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(record) + ": " + c.what);
      const DWORD error = c.manager ? OpenManagerError(c.access) : OpenServiceError(c.access);
      EXPECT_EQ(error, administrator ? 0 : c.userError);
    }
  }
}

// What a non-administrator's handle of every right the caller may have (MAXIMUM_ALLOWED)
// lets through: queries, not a start, a stop or a change; a host of services may.
TEST_F(ServiceAccess, ANonAdministratorCanNeitherStartStopNorChangeAService) {
  plat::SetMachineSetting("administrators", "absent");
  const ScopedSc manager(OpenSCManagerW(nullptr, nullptr, MAXIMUM_ALLOWED));
  ASSERT_NE(manager, nullptr);
  const ScopedSc service(OpenServiceW(manager.get(), u"Svc", MAXIMUM_ALLOWED));
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS status{};
  EXPECT_TRUE(QueryServiceStatus(service.get(), &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(ErrorOf(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ErrorOf(StartServiceW(service.get(), 0, nullptr)), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ErrorOf(ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ErrorOf(DeleteService(service.get())), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(QueryServiceStatus(service.get(), &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING)) << "still running";
  EXPECT_EQ(ErrorOf(CreateServiceW(manager.get(), u"Other", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\Svc\\svc.exe", nullptr, nullptr,
                                   nullptr, nullptr, nullptr) != nullptr),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // A process that hosts services (session 0) acts as SYSTEM, whatever the user's record.
  ::setenv("PTX_SESSION", "0", 1);
  EXPECT_EQ(OpenManagerError(SC_MANAGER_ALL_ACCESS), 0u);
  EXPECT_EQ(OpenServiceError(SERVICE_ALL_ACCESS), 0u);
}

}  // namespace
