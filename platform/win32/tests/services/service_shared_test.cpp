// What processes on one machine root see of each other's services, and deletion while
// handles are open.
#include "services/service_fixture.h"

#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using svctest::ChildProcess;
using svctest::ErrorOf;
using svctest::ScopedSc;

// Adds nothing to ServiceTest. Each child process started here works on the same machine root as
// the test itself, so what the parent queries is what the child did.
class SharedServices : public svctest::ServiceTest {};

// The service runs in the child, which hosts and starts it itself; the child is then ended without
// its main ever reporting stopped, and the parent's next query shows what is recorded for a
// service whose process went away.
TEST_F(SharedServices, AnotherProcessSeesTheStatusAServiceReportsUntilItsProcessEnds) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  ChildProcess child([](const ChildProcess::Link& link) {
    plat::ServiceHost host(u"Svc", [&](DWORD, LPWSTR* argv) {
      const SERVICE_STATUS_HANDLE status = RegisterServiceCtrlHandlerW(argv[0], [](DWORD) {});
      SERVICE_STATUS running{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
      // Ready is sent only when the running report was accepted, so a failed WaitReady in the
      // parent means the status never reached the manager.
      if (SetServiceStatus(status, &running)) link.Ready();
    });
    // The start's result is not checked in the child; the parent learns whether the service came
    // up only through WaitReady.
    StartServiceW(Open(u"Svc").get(), 0, nullptr);
  });
  ASSERT_TRUE(child.WaitReady());
  const auto service = Open(u"Svc");
  SERVICE_STATUS_PROCESS status = StatusOf(service.get());
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(status.dwProcessId, child.Id());
  child.End();
  status = StatusOf(service.get());
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
  EXPECT_EQ(status.dwProcessId, 0u);
}

TEST_F(SharedServices, ControlsReachTheProcessThatRunsTheService) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  ChildProcess child([](const ChildProcess::Link& link) {
    svctest::DrivenService driven;
    // Called before the host exists so that the first stop control already finds the hold. The
    // main then never reports stopped, and the stopped state seen after End comes from the child's
    // process ending.
    driven.HoldStop();  // the child ends stop-pending
    plat::ServiceHost host(u"Svc", driven.Entry());
    // Ready needs both a successful start and a running report within ptxtest::kPatience.
    if (StartServiceW(Open(u"Svc").get(), 0, nullptr) && driven.WaitUntilRunning()) link.Ready();
  });
  ASSERT_TRUE(child.WaitReady());
  const auto service = Open(u"Svc");
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service.get(), 200, &status)) << GetLastError();
  // DrivenService's handler answers control 201 with ERROR_CALL_NOT_IMPLEMENTED, and the caller
  // receives that refusal as ERROR_INVALID_SERVICE_CONTROL. Control 200 gets NO_ERROR and is only
  // recorded.
  EXPECT_EQ(ErrorOf(ControlService(service.get(), 201, &status)), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING)) << "reported by the child's handler";
  child.End();
  EXPECT_EQ(StateOf(u"Svc"), static_cast<DWORD>(SERVICE_STOPPED));
  // Once the process is gone, even an interrogate finds no running service to ask.
  EXPECT_EQ(ErrorOf(ControlService(service.get(), SERVICE_CONTROL_INTERROGATE, &status)),
            static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
}

// The state set from the child stays after the child ends, so a recorded state is not bound to the
// process that wrote it.
TEST_F(SharedServices, ARecordedStateOutlivesTheProcessThatRecordedIt) {
  ptxtest::InstallService(u"Svc");
  ChildProcess child([](const ChildProcess::Link& link) {
    ptxtest::SetServiceState(u"Svc", SERVICE_RUNNING);
    link.Ready();
  });
  ASSERT_TRUE(child.WaitReady());
  child.End();
  EXPECT_EQ(StateOf(u"Svc"), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(SharedServices, ADeletedServiceGoesWithItsLastHandle) {
  auto first = Create(u"Svc");
  auto second = Open(u"Svc");
  ASSERT_TRUE(first && second);
  // Deletion only marks the service while handles are open. The calls below, made through the
  // other handle or through a new create, are each refused, but querying still works.
  ASSERT_TRUE(DeleteService(first.get())) << GetLastError();

  struct Case {
    const char* what;
    std::function<BOOL()> call;
  };
  const Case refused[] = {
      {"delete again", [&] { return DeleteService(second.get()); }},
      {"start", [&] { return StartServiceW(second.get(), 0, nullptr); }},
      {"change", [&] {
         return ChangeServiceConfigW(second.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"create again", [&] { return Create(u"Svc") != nullptr; }},
  };
  for (const auto& c : refused)
    EXPECT_EQ(ErrorOf(c.call()), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE)) << c.what;
  EXPECT_EQ(StatusOf(second.get()).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << "still there to query";

  // Closing the handle that did the delete is not enough, because the second handle still keeps
  // the service. Only after the last handle goes do Open, the registry key and the name all show
  // it gone.
  first.reset();
  EXPECT_NE(Open(u"Svc"), nullptr) << "one handle is still open";
  second.reset();
  EXPECT_EQ(Open(u"Svc"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  ptxtest::UniqueKey key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Svc", 0, KEY_READ, key.put()),
            ERROR_FILE_NOT_FOUND);
  EXPECT_NE(Create(u"Svc"), nullptr) << "the name is free again";
}

TEST_F(SharedServices, ADeletedServiceStaysUntilItStops) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  ptxtest::SetServiceState(u"Svc", SERVICE_RUNNING);
  // The handle from Open is a temporary that is closed at the end of this statement, so no handle
  // is left afterwards. Running alone keeps the service, and the stopped state is what lets it go.
  ASSERT_TRUE(DeleteService(Open(u"Svc").get()));
  EXPECT_EQ(StateOf(u"Svc"), static_cast<DWORD>(SERVICE_RUNNING)) << "no handle left, but still running";
  ptxtest::SetServiceState(u"Svc", SERVICE_STOPPED);
  EXPECT_EQ(Open(u"Svc"), nullptr);
}

TEST_F(SharedServices, HandlesOfOtherProcessesKeepADeletedService) {
  ASSERT_NE(Create(u"Svc"), nullptr);
  ChildProcess child([](const ChildProcess::Link& link) {
    // Neither the manager handle nor the service handle is ever closed in the child. Its handles
    // count only as long as its process lives.
    const SC_HANDLE held = OpenServiceW(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), u"Svc", SERVICE_START);
    if (held != nullptr) link.Ready();
  });
  ASSERT_TRUE(child.WaitReady());
  ASSERT_TRUE(DeleteService(Open(u"Svc").get()));
  EXPECT_NE(Open(u"Svc"), nullptr) << "the child's handle is open";
  child.End();  // without closing it
  EXPECT_EQ(Open(u"Svc"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

}  // namespace
