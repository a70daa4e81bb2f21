/*
 * Tests CServiceControl::Start_ShutDown_Service against the "HvPTXSvc" firewall service on a test
 * machine whose clock the test drives. Begin runs the call on a thread of its own and Finish waits
 * for it, while a ClockPump moves the clock so the call's polling can progress. FirewallState and
 * StartFirewall reach the service control manager directly, so the tests can prepare and check the
 * service without the code under test. Each test compares the lines logged under kControl, with
 * their levels, against an exact list.
 */
#include "ptxapi/module/service_control.h"

#include "ptxapi/tests/module/hosted_firewall_service.h"
#include "shared/base/init_com.h"
#include "shared/tests/logging/log_capture.h"
#include "shared/tests/util/wexa_fixture.h"

#include <ptxtest/fake_clock.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/services.h>
#include <win32/files/machine.h>
#include <win32/services/service_handle.h>
#include <win32/text/utf.h>
#include <winsvc.h>

#include <comdef.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using api_test::HostedFirewallService;
using ptxtest::LogLine;
using namespace std::chrono_literals;

// Source name of the code under test; LinesOf keeps only the log lines carrying it.
constexpr char16_t kControl[] = u"CServiceControl::Start_ShutDown_Service";

// Answers 0 when the manager or service cannot be opened or queried; no SERVICE_* state is 0, so a
// comparison with a real state then fails.
DWORD FirewallState() {
  const plat::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
  const plat::ServiceHandle service(OpenServiceW(manager.get(), u"HvPTXSvc", SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  return service && QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
}

bool StartFirewall() {
  // Full manager access is needed to start; the non-administrator test calls this only while
  // administrators are enabled.
  const plat::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  const plat::ServiceHandle service(OpenServiceW(manager.get(), u"HvPTXSvc", SERVICE_START));
  return service && StartServiceW(service.get(), 0, nullptr);
}

class ServiceControl : public ptxtest::WexaMachineTest {
 protected:
  // A start or stop on a thread of its own, with the platform clock's up-time at its end.
  struct Outcome {
    bool answer = false;
    ULONGLONG endedAt = 0;
  };
  // std::launch::async forces a new thread, so the test thread stays free to drive the hosted
  // service and pump the clock while the call blocks; endedAt is read on that thread right after
  // the call returns.
  static std::future<Outcome> Begin(BOOL start) {
    return std::async(std::launch::async, [start] {
      const bool answer = CServiceControl::Start_ShutDown_Service(nullptr, start);
      return Outcome{answer, GetTickCount64()};
    });
  }
  // Waits at most kPatience and records a failure if the call has not returned, then takes the
  // outcome.
  static Outcome Finish(std::future<Outcome>& call) {
    EXPECT_EQ(call.wait_for(ptxtest::kPatience), std::future_status::ready) << "the call did not return";
    return call.get();
  }
};

TEST_F(ServiceControl, StartAndStopWaitForTheServiceToLeaveItsPendingState) {
  ptxtest::LogCapture log;
  HostedFirewallService service;
  // The call is begun before the service is waited on, so the start request is what makes the
  // hosted service reach running.
  auto started = Begin(TRUE);
  // The service is up before the clock moves: the start's first poll finds it running.
  ASSERT_TRUE(service.Reached(SERVICE_RUNNING));
  {
    // The pump runs only inside this scope, in 100 ms steps, so the clock moves while Finish waits
    // and stops before the state is checked.
    ptxtest::ClockPump pump(clock(), 100ms);
    EXPECT_TRUE(Finish(started).answer);
  }
  EXPECT_EQ(FirewallState(), static_cast<DWORD>(SERVICE_RUNNING));

  auto stopped = Begin(FALSE);
  ASSERT_TRUE(service.Reached(SERVICE_STOPPED));
  {
    ptxtest::ClockPump pump(clock(), 100ms);
    EXPECT_TRUE(Finish(stopped).answer);
  }
  // One start in all: the stop did not restart the service.
  EXPECT_EQ(service.Starts(), 1);
  EXPECT_EQ(log.LinesOf(kControl), (std::vector<LogLine>{{1, kControl, "Start Firewall service..."},
                                                         {1, kControl, "Stop Firewall service..."},
                                                         {1, kControl, "Firewall service stopped"}}));
}

// Each case holds one transition pending; the call must give up with false, log a level-4 line,
// and leave the service in that pending state.
TEST_F(ServiceControl, AServiceStuckPendingGivesFalseAfterThirtySecondsOfThePlatformClock) {
  const struct {
    const char* what;
    HostedFirewallService::Behaviour behaviour;
    BOOL start;
    const char* line;
  } cases[] = {
      {"start pending", {true, false}, TRUE, "Firewall service failed to start"},
      {"stop pending", {false, true}, FALSE, "Firewall service failed to stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ptxtest::LogCapture log;
    // LogCapture is fresh per case; the count before the call lets the test require that the call
    // added a line.
    const auto before = log.LinesOf(kControl).size();
    HostedFirewallService service(c.behaviour);
    // The stop case needs a running service first, started directly rather than through the code
    // under test.
    if (!c.start) {
      ASSERT_TRUE(StartFirewall());
      ASSERT_TRUE(service.Reached(SERVICE_RUNNING));
    }
    // Taken on the test thread before the call begins; the platform clock's time from here to the
    // call's end must reach kPendingLimit, which in 250 ms pump steps takes at least 120 steps for
    // the thirty seconds of the test's name.
    const ULONGLONG begin = GetTickCount64();
    auto call = Begin(c.start);
    Outcome outcome;
    {
      ptxtest::ClockPump pump(clock(), 250ms);
      outcome = Finish(call);
    }
    EXPECT_FALSE(outcome.answer);
    EXPECT_GE(outcome.endedAt - begin, CServiceControl::kPendingLimit);
    // The call does not force the service out of its pending state.
    EXPECT_EQ(FirewallState(), static_cast<DWORD>(c.start ? SERVICE_START_PENDING : SERVICE_STOP_PENDING));
    const auto lines = log.LinesOf(kControl);
    ASSERT_GT(lines.size(), before);
    EXPECT_EQ(lines.back(), (LogLine{4, kControl, c.line}));
  }
}

// With the service's state set directly, a start of a running service counts as success and a stop
// of a stopped one as failure, and the state stays stopped.
TEST_F(ServiceControl, AStartOfARunningServiceSucceedsAStopOfAStoppedOneFails) {
  ptxtest::InstallService(u"HvPTXSvc");
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_RUNNING);
  EXPECT_TRUE(CServiceControl::Start_ShutDown_Service(nullptr, TRUE));
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_STOPPED);
  EXPECT_FALSE(CServiceControl::Start_ShutDown_Service(nullptr, FALSE));
  EXPECT_EQ(FirewallState(), static_cast<DWORD>(SERVICE_STOPPED));
}

// A process without administrator rights is refused the manager's full access, as at
// home: it can neither start nor stop the firewall; the service stays as it was.
TEST_F(ServiceControl, ANonAdministratorCanNeitherStartNorStopTheFirewall) {
  ptxtest::LogCapture log;
  HostedFirewallService service;
  // The expected line joins the hex error code with the platform's own message text for
  // ERROR_ACCESS_DENIED, so it matches whatever wording the system gives.
  const std::string refused =
      "Failed to open SCM: 0x5, " + plat::Utf16ToUtf8(_com_error(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)).ErrorMessage());
  // A stopped service is asked to start and a running one to stop; each attempt must fail and
  // leave the state as it was.
  for (const DWORD state : {static_cast<DWORD>(SERVICE_STOPPED), static_cast<DWORD>(SERVICE_RUNNING)}) {
    // Administrators are enabled only to set the service up, then removed before the call under
    // test.
    plat::SetMachineSetting("administrators", "enabled");
    if (state == SERVICE_RUNNING) {
      ASSERT_TRUE(StartFirewall());
      ASSERT_TRUE(service.Reached(SERVICE_RUNNING));
    }
    plat::SetMachineSetting("administrators", "absent");
    EXPECT_FALSE(CServiceControl::Start_ShutDown_Service(nullptr, state == SERVICE_STOPPED ? TRUE : FALSE));
    EXPECT_EQ(FirewallState(), state);
  }
  EXPECT_EQ(service.Starts(), 1) << "only the administrator's start";
  EXPECT_EQ(log.LinesOf(kControl), (std::vector<LogLine>{{4, kControl, refused}, {4, kControl, refused}}));
}

// Both a start and a stop of a service that is not installed give false and one level-4 line each,
// naming the service and the system text for ERROR_SERVICE_DOES_NOT_EXIST.
TEST_F(ServiceControl, AServiceThatIsNotInstalledIsLoggedAndGivesFalse) {
  ptxtest::LogCapture log;
  EXPECT_FALSE(CServiceControl::Start_ShutDown_Service(nullptr, TRUE));
  EXPECT_FALSE(CServiceControl::Start_ShutDown_Service(nullptr, FALSE));
  const std::string line = "Failed to open service HvPTXSvc: 0x424, " +
                           plat::Utf16ToUtf8(_com_error(HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST)).ErrorMessage());
  EXPECT_EQ(log.LinesOf(kControl), (std::vector<LogLine>{{4, kControl, line}, {4, kControl, line}}));
}

// "Enable" set without "szInstallDir64" sends both calls down the module host's road, where they
// fail without stopping the running service and without logging under kControl.
TEST_F(ServiceControl, WithTheModuleHostInUseButNotFoundNeitherStartNorStopTouchTheServiceControlManager) {
  ptxtest::LogCapture log;
  ptxtest::InstallService(u"HvPTXSvc");
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_RUNNING);
  SetWexaValue(u"Enable", REG_DWORD, Dword(1));  // no "szInstallDir64"
  EXPECT_FALSE(CServiceControl::Start_ShutDown_Service(nullptr, TRUE));
  EXPECT_FALSE(CServiceControl::Start_ShutDown_Service(nullptr, FALSE));
  EXPECT_EQ(FirewallState(), static_cast<DWORD>(SERVICE_RUNNING)) << "the running service was not stopped";
  EXPECT_TRUE(log.LinesOf(kControl).empty()) << "nothing is logged on the host's road";
}

}  // namespace
