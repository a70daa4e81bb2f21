/*
 * Tests how the module reports status: the free transition check against a table, checkpoint
 * counting and refused reports, the reset a stopped report causes, which controls have any effect,
 * and the engine ping on a session change. Reports reach the fixture's recorder, which is set by
 * MarkHosted.
 */
#include "service_module_fixture.h"

#include <atlcom.h>

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace servicetest {
namespace {

using ServiceStatus = ServiceModuleTest;

// Checks every pair of states from 0 to 8 against the table. Here 0 and 8 stand for values outside
// the known states, and any pair with such a value must be allowed.
TEST(ServiceStatusTransitions, EveryPairOfStatesFollowsTheTable) {
  // The states each state may be followed by; states outside 1-7 are never refused.
  const std::set<std::pair<DWORD, DWORD>> allowed = {
      {1, 1}, {1, 2}, {1, 4},                          // stopped
      {2, 1}, {2, 2}, {2, 4},                          // start pending
      {3, 1}, {3, 3},                                  // stop pending
      {4, 1}, {4, 3}, {4, 4}, {4, 5}, {4, 6}, {4, 7},  // running
      {5, 4}, {5, 5},                                  // continue pending
      {6, 6}, {6, 7},                                  // pause pending
      {7, 1}, {7, 4}, {7, 7},                          // paused
  };
  for (DWORD current = 0; current <= 8; ++current) {
    for (DWORD next = 0; next <= 8; ++next) {
      const bool outside = current < 1 || current > 7 || next < 1 || next > 7;
      EXPECT_EQ(HvxIsStatusTransitionAllowed(current, next), outside || allowed.contains({current, next}))
          << current << " -> " << next;
    }
  }
}

// Repeating a state raises its checkpoint (4,0 then 4,1), while a new state starts again at 0. The
// refused running and paused reports are neither recorded nor counted, so the following stop
// pending gets checkpoint 1.
TEST_F(ServiceStatus, ARepeatedStateCountsTheCheckpointAndNoStateGoesBack) {
  MarkHosted();
  module_.ReportServiceStatus(SERVICE_RUNNING);
  module_.ReportServiceStatus(SERVICE_RUNNING);
  module_.ReportServiceStatus(SERVICE_STOP_PENDING);
  module_.ReportServiceStatus(SERVICE_RUNNING);  // refused after stop pending
  module_.ReportServiceStatus(SERVICE_PAUSED);   // refused too
  module_.ReportServiceStatus(SERVICE_STOP_PENDING);
  const auto reports = recorder_.Reports();
  ASSERT_EQ(reports.size(), 4u);
  const std::vector<std::pair<DWORD, DWORD>> seen = {
      {reports[0].dwCurrentState, reports[0].dwCheckPoint},
      {reports[1].dwCurrentState, reports[1].dwCheckPoint},
      {reports[2].dwCurrentState, reports[2].dwCheckPoint},
      {reports[3].dwCurrentState, reports[3].dwCheckPoint},
  };
  EXPECT_EQ(seen, (std::vector<std::pair<DWORD, DWORD>>{{4, 0}, {4, 1}, {3, 0}, {3, 1}}));
  EXPECT_EQ(module_.CurrentStatus().dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
}

// After stopped, the host's object has been released, the status holds a shared-process type with
// no controls accepted, and the module no longer counts as a service, so later reports go nowhere.
TEST_F(ServiceStatus, AStoppedReportResetsTheModule) {
  MarkHosted();
  module_.ReportServiceStatus(SERVICE_RUNNING);
  module_.ReportServiceStatus(SERVICE_STOPPED);
  EXPECT_EQ(recorder_.States(), (std::vector<DWORD>{SERVICE_RUNNING, SERVICE_STOPPED}));
  EXPECT_EQ(recorder_.References(), 0);
  const SERVICE_STATUS status = module_.CurrentStatus();
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_SHARE_PROCESS));
  EXPECT_EQ(status.dwControlsAccepted, 0u);
  module_.ReportServiceStatus(SERVICE_RUNNING);  // no longer a service: nothing reported
  EXPECT_EQ(recorder_.States().size(), 2u);
}

// Pause, continue, interrogate, param change and the unknown code 200 all return NO_ERROR without
// reporting anything. Shutdown sets the system-shutdown flag and reports stop pending.
TEST_F(ServiceStatus, OnlyStopShutdownAndSessionChangeDoAnything) {
  MarkHosted();
  module_.ReportServiceStatus(SERVICE_RUNNING);
  for (const DWORD control : std::vector<DWORD>{SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE,
                                               SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_PARAMCHANGE, 200}) {
    EXPECT_EQ(module_.HandleControl(control, 0, nullptr), static_cast<DWORD>(NO_ERROR)) << control;
  }
  EXPECT_EQ(recorder_.States(), std::vector<DWORD>{SERVICE_RUNNING}) << "nothing reported, not even on interrogate";
  EXPECT_EQ(module_.IsSystemShutdown(), 0);
  EXPECT_EQ(module_.HandleControl(SERVICE_CONTROL_SHUTDOWN, 0, nullptr), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(module_.IsSystemShutdown(), 1);
  EXPECT_EQ(recorder_.States(), (std::vector<DWORD>{SERVICE_RUNNING, SERVICE_STOP_PENDING}));
}

// The engine's control interface, counting its pings.
class EngineControl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IPTXServiceControl {
 public:
  // Answers only for IPTXServiceControl besides IUnknown.
  BEGIN_COM_MAP(EngineControl)
  COM_INTERFACE_ENTRY(IPTXServiceControl)
  END_COM_MAP()
  STDMETHODIMP Start() override { return S_OK; }
  STDMETHODIMP Stop() override { return S_OK; }
  // Only Ping counts; Start and Stop just succeed.
  STDMETHODIMP Ping() override {
    ++pings;
    return S_OK;
  }
  int pings = 0;
};

// Without an engine, a session change still returns NO_ERROR; with one, it pings it exactly once,
// and neither case reports a status.
TEST_F(ServiceStatus, ASessionChangePingsTheEngineWhenThereIsOne) {
  MarkHosted();
  EXPECT_EQ(module_.HandleControl(SERVICE_CONTROL_SESSIONCHANGE, 0, nullptr), static_cast<DWORD>(NO_ERROR));
  ATL::CComObjectStack<EngineControl> engine;
  module_.m_pEngine = static_cast<IPTXServiceControl*>(&engine);
  EXPECT_EQ(module_.HandleControl(SERVICE_CONTROL_SESSIONCHANGE, 0, nullptr), static_cast<DWORD>(NO_ERROR));
  // The engine lives on the stack, so the module's pointer is cleared before the engine goes out
  // of scope.
  module_.m_pEngine = nullptr;
  EXPECT_EQ(engine.pings, 1);
  EXPECT_TRUE(recorder_.States().empty());
}

}  // namespace
}  // namespace servicetest
