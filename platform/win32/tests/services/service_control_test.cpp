/*
 * Starts and controls services and checks the errors and states the manager reports. The first
 * tests use only states recorded with SetServiceState, where no process stands behind the service.
 * The HostedService tests run the service in this process through hosts and a DrivenService that
 * records its arguments and controls and can hold back its stop. The last tests cover handler
 * registration, status reports and the control dispatcher, whose plain-function table reaches the
 * fixture's service through a global pointer.
 */
#include "services/service_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using svctest::DrivenService;
using svctest::ErrorOf;
using svctest::ScopedSc;

class ServiceControl : public svctest::ServiceTest {};

// Runs every case against one service whose program does not exist; each call must fail with its
// error and leave the recorded state unchanged.
TEST_F(ServiceControl, StartAndControlsFollowTheRecordedState) {
  struct Case {
    const char* what;
    // Once a state has been recorded the service can no longer be never-started, so these cases
    // must come first.
    DWORD state;  // 0: never started (these come first)
    std::function<BOOL(SC_HANDLE)> call;
    DWORD error;
  };
  const auto start = [](SC_HANDLE s) { return StartServiceW(s, 0, nullptr); };
  const auto control = [](DWORD code) {
    return [code](SC_HANDLE s) {
      SERVICE_STATUS status{};
      return ControlService(s, code, &status);
    };
  };
  // Shutdown and session-change controls cannot be sent by a caller, and codes above the 128-255
  // range of custom controls are invalid.
  const Case cases[] = {
      {"start without a program", 0, start, ERROR_FILE_NOT_FOUND},
      {"stop when never started", 0, control(SERVICE_CONTROL_STOP), ERROR_SERVICE_NOT_ACTIVE},
      {"start while running", SERVICE_RUNNING, start, ERROR_SERVICE_ALREADY_RUNNING},
      {"start while starting", SERVICE_START_PENDING, start, ERROR_SERVICE_ALREADY_RUNNING},
      {"start while stopping", SERVICE_STOP_PENDING, start, ERROR_SERVICE_ALREADY_RUNNING},
      {"stop when stopped", SERVICE_STOPPED, control(SERVICE_CONTROL_STOP), ERROR_SERVICE_NOT_ACTIVE},
      {"stop while starting", SERVICE_START_PENDING, control(SERVICE_CONTROL_STOP), ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {"stop while stopping", SERVICE_STOP_PENDING, control(SERVICE_CONTROL_STOP), ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
      {"pause not accepted", SERVICE_RUNNING, control(SERVICE_CONTROL_PAUSE), ERROR_INVALID_SERVICE_CONTROL},
      {"stop with no process behind", SERVICE_RUNNING, control(SERVICE_CONTROL_STOP), ERROR_SERVICE_REQUEST_TIMEOUT},
      {"interrogate with no process", SERVICE_PAUSED, control(SERVICE_CONTROL_INTERROGATE),
       ERROR_SERVICE_REQUEST_TIMEOUT},
      {"the system's shutdown", SERVICE_RUNNING, control(SERVICE_CONTROL_SHUTDOWN), ERROR_INVALID_PARAMETER},
      {"session change", SERVICE_RUNNING, control(SERVICE_CONTROL_SESSIONCHANGE), ERROR_INVALID_PARAMETER},
      {"beyond custom codes", SERVICE_RUNNING, control(256), ERROR_INVALID_PARAMETER},
  };
  const auto service = Create(u"Svc", u"C:\\Missing\\svc.exe");
  ASSERT_NE(service, nullptr);
  for (const auto& c : cases) {
    if (c.state != 0) ptxtest::SetServiceState(u"Svc", c.state);
    EXPECT_EQ(ErrorOf(c.call(service.get())), c.error) << c.what;
    // A service that was never started reports SERVICE_STOPPED.
    EXPECT_EQ(StateOf(u"Svc"), c.state == 0 ? DWORD{SERVICE_STOPPED} : c.state) << c.what << ": state unchanged";
  }
}

// The program file exists but holds only text, so no process can run it.
TEST_F(ServiceControl, AServiceWhoseProgramCannotRunDoesNotStart) {
  const std::filesystem::path program = HostPath("C/Svc/svc.exe");
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program) << "program";
  const auto service = Create(u"Svc", u"\"C:\\Svc\\svc.exe\" -k");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(ErrorOf(StartServiceW(service.get(), 0, nullptr)), static_cast<DWORD>(ERROR_FILE_NOT_FOUND))
      << "no process hosts it, and its program is no program";

  // Once disabled, the start is refused before the program is looked at, and the status shows a
  // service that never started.
  ASSERT_TRUE(ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ErrorOf(StartServiceW(service.get(), 0, nullptr)), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
  const SERVICE_STATUS_PROCESS status = StatusOf(service.get());
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_NEVER_STARTED));
}

// Each handle is opened with rights that lack the one its call needs, so every call must fail with
// ERROR_ACCESS_DENIED. The service is running, so start and stop prove that rights are checked
// before state: otherwise start would report already running and stop would time out.
TEST_F(ServiceControl, EachCallNeedsItsRight) {
  struct Case {
    const char* what;
    DWORD access;
    std::function<BOOL(SC_HANDLE)> call;
  };
  const auto query = [](SC_HANDLE s) {
    SERVICE_STATUS status{};
    return QueryServiceStatus(s, &status);
  };
  const auto stop = [](SC_HANDLE s) {
    SERVICE_STATUS status{};
    return ControlService(s, SERVICE_CONTROL_STOP, &status);
  };
  const auto changeStart = [](SC_HANDLE s) {
    return ChangeServiceConfigW(s, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr);
  };
  // Returns TRUE only when the size probe got past the access check; otherwise it returns FALSE
  // and leaves the probe's error as the last error.
  const auto readConfig = [](SC_HANDLE s) {
    DWORD needed = 0;
    QueryServiceConfigW(s, nullptr, 0, &needed);
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? TRUE : FALSE;
  };
  const Case cases[] = {
      {"status", SERVICE_QUERY_CONFIG, query},
      {"start", SERVICE_QUERY_STATUS | SERVICE_STOP, [](SC_HANDLE s) { return StartServiceW(s, 0, nullptr); }},
      {"stop", GENERIC_READ, stop},
      {"change", GENERIC_READ | SERVICE_START, changeStart},
      {"configuration", GENERIC_EXECUTE, readConfig},
      {"delete", GENERIC_WRITE | GENERIC_EXECUTE, [](SC_HANDLE s) { return DeleteService(s); }},
  };
  ASSERT_NE(Create(u"Svc"), nullptr);
  ptxtest::SetServiceState(u"Svc", SERVICE_RUNNING);
  for (const auto& c : cases) {
    const auto limited = Open(u"Svc", c.access);
    ASSERT_NE(limited, nullptr) << c.what;
    EXPECT_EQ(ErrorOf(c.call(limited.get())), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.what;
  }
  const auto manager = Manager(SC_MANAGER_CONNECT);
  SERVICE_STATUS status{};
  // A manager handle cast to a service handle must be rejected as the wrong kind of handle.
  EXPECT_EQ(ErrorOf(QueryServiceStatus(reinterpret_cast<SC_HANDLE>(manager.get()), &status)),
            static_cast<DWORD>(ERROR_INVALID_HANDLE))
      << "a manager handle is no service handle";
}

// Gives each hosted test a DrivenService to run as the service and to inspect afterwards.
class HostedService : public svctest::ServiceTest {
 protected:
  DrivenService driven_;
};

TEST_F(HostedService, RunsThroughItsHostAndAnswersControls) {
  // The host below is registered under the program's file name in a different case than the path
  // uses.
  const auto service = Create(u"Svc", u"\"C:\\Program Files\\Halvex\\HvSvHost.exe\" /HvCoreSvc");
  ASSERT_NE(service, nullptr);
  // Holds the service in its stop, so the stop control can be seen answered with STOP_PENDING
  // before LetStop lets it finish.
  driven_.HoldStop();
  {
    svctest::DrivenHost host(u"hvsvhost.EXE", driven_);
    LPCWSTR args[] = {u"-debug", u"x"};
    ASSERT_TRUE(StartServiceW(service.get(), 2, args)) << GetLastError();
    ASSERT_TRUE(driven_.WaitUntilRunning());
    // The service receives its own name first, then the start arguments.
    EXPECT_EQ(driven_.Arguments(), (std::vector<std::u16string>{u"Svc", u"-debug", u"x"}));

    SERVICE_STATUS_PROCESS running = StatusOf(service.get());
    EXPECT_EQ(running.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(running.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
    // The host runs the service inside the test process.
    EXPECT_EQ(running.dwProcessId, static_cast<DWORD>(getpid()));
    EXPECT_EQ(ErrorOf(StartServiceW(service.get(), 0, nullptr)), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status));
    // The driven handler accepts custom control 200 and refuses 201, and both controls are still
    // delivered and recorded.
    EXPECT_TRUE(ControlService(service.get(), 200, &status));
    EXPECT_EQ(ErrorOf(ControlService(service.get(), 201, &status)), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL))
        << "a handler that does not know the control";
    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    driven_.LetStop();
  }  // the host waits for the service main
  // After the host has waited for the service main, the service is stopped with no error and no
  // process.
  EXPECT_EQ(driven_.Controls(), (std::vector<DWORD>{SERVICE_CONTROL_INTERROGATE, 200, 201, SERVICE_CONTROL_STOP}));
  const SERVICE_STATUS_PROCESS stopped = StatusOf(service.get());
  EXPECT_EQ(stopped.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(stopped.dwProcessId, 0u);
}

// Starting Top must first start Base, which it depends on; the group it also names has no members,
// and the start still succeeds.
TEST_F(HostedService, StoppedDependenciesStartFirst) {
  ASSERT_NE(Create(u"Base"), nullptr);
  const auto top = Create(u"Top", u"C:\\Svc\\top.exe", u"Base\0+SomeGroup\0");
  ASSERT_NE(top, nullptr);
  DrivenService base;
  {
    svctest::DrivenHost baseHost(u"Base", base);
    svctest::DrivenHost topHost(u"Top", driven_);
    ASSERT_TRUE(StartServiceW(top.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(base.WaitUntilRunning());
    ASSERT_TRUE(driven_.WaitUntilRunning());
    SERVICE_STATUS status{};
    // Control 1 is SERVICE_CONTROL_STOP; stopping both lets their hosts end at the close of the
    // block.
    for (const char16_t* name : {u"Top", u"Base"}) EXPECT_TRUE(ControlService(Open(name).get(), 1, &status));
  }
  // A dependency on a service that does not exist blocks the start with its own error.
  const auto orphan = Create(u"Orphan", u"C:\\Svc\\o.exe", u"Gone\0");
  EXPECT_EQ(ErrorOf(StartServiceW(orphan.get(), 0, nullptr)), static_cast<DWORD>(ERROR_SERVICE_DEPENDENCY_DELETED));
  // With Base disabled, Top cannot start because its dependency cannot.
  ASSERT_TRUE(ChangeServiceConfigW(Open(u"Base").get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(ErrorOf(StartServiceW(top.get(), 0, nullptr)), static_cast<DWORD>(ERROR_SERVICE_DEPENDENCY_FAIL));
}

// The service main returns without registering a handler or reporting any status, so the start
// that launched it is taken as timed out.
TEST_F(HostedService, AServiceMainThatNeverRegistersEndsStopped) {
  const auto service = Create(u"Svc");
  ASSERT_NE(service, nullptr);
  {
    plat::ServiceHost host(u"Svc", [](DWORD, LPWSTR*) {});
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr));
  }
  const SERVICE_STATUS_PROCESS status = StatusOf(service.get());
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
}

// A handler can be registered only from a service main running in this process; from outside, the
// service counts as not existing.
TEST_F(HostedService, OnlyServicesOfThisProcessRegisterHandlersAndReport) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  const auto handler = [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return NO_ERROR; };
  EXPECT_EQ(RegisterServiceCtrlHandlerExW(u"Svc", handler, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

  SERVICE_STATUS_HANDLE registered = nullptr;
  DWORD invalidState = 0;
  {
    plat::ServiceHost host(u"Svc", [&](DWORD, LPWSTR* argv) {
      registered = RegisterServiceCtrlHandlerW(argv[0], [](DWORD) {});
      // State 9 is outside the service states, so the report is refused as invalid data; the
      // following report then stops the service properly.
      SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, 9, 0, 0, 0, 0, 0};
      invalidState = ErrorOf(SetServiceStatus(registered, &status));
      status.dwCurrentState = SERVICE_STOPPED;
      SetServiceStatus(registered, &status);
    });
    ASSERT_TRUE(StartServiceW(Open(u"Svc").get(), 0, nullptr));
  }
  EXPECT_NE(registered, nullptr);
  EXPECT_EQ(invalidState, static_cast<DWORD>(ERROR_INVALID_DATA));
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
  // A handle value that no registration returned is rejected.
  EXPECT_EQ(ErrorOf(SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(std::uintptr_t{0x1234}), &status)),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(StateOf(u"Svc"), static_cast<DWORD>(SERVICE_STOPPED));
}

// The dispatcher's table needs plain functions: they drive the fixture's service.
DrivenService* dispatched = nullptr;
// Passes the dispatcher's call on to the entry point of the service the test set in dispatched,
// which must be set before the dispatcher starts.
void WINAPI DispatchedMain(DWORD argc, LPWSTR* argv) { dispatched->Entry()(argc, argv); }

// The dispatcher blocks while it serves the table and returns once its only service has stopped.
TEST_F(HostedService, TheDispatcherServesItsTableUntilItsServicesStop) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  dispatched = &driven_;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"Svc"), &DispatchedMain}, {nullptr, nullptr}};
  // Stops the service once it runs; lets its main return in any case, so that the
  // dispatcher does not serve on when the stop went wrong.
  std::thread stopper([this] {
    if (driven_.WaitUntilRunning()) {
      SERVICE_STATUS status{};
      EXPECT_TRUE(ControlService(Open(u"Svc").get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    }
    driven_.Release();
  });
  // Blocks until the service stops; the stopper thread sends that stop.
  const BOOL served = StartServiceCtrlDispatcherW(table);
  stopper.join();
  EXPECT_TRUE(served) << GetLastError();
  EXPECT_EQ(driven_.Controls(), std::vector<DWORD>{SERVICE_CONTROL_STOP});
  EXPECT_EQ(StateOf(u"Svc"), static_cast<DWORD>(SERVICE_STOPPED));

  SERVICE_TABLE_ENTRYW unknown[] = {{const_cast<LPWSTR>(u"NoSuch"), &DispatchedMain}, {nullptr, nullptr}};
  // A table naming a service the manager has not started cannot connect.
  EXPECT_EQ(ErrorOf(StartServiceCtrlDispatcherW(unknown)), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
}

}  // namespace
