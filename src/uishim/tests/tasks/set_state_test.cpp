// Switching the firewall from the interface: the answer to the script, the re-enable
// timer, the suite's feature flag, its protection problem and the telemetry event.
#include "messagebus/tests/analytics/recording_transport.h"
#include "shared/tests/service_double.h"
#include "uishim/tasks/shim_task.h"
#include "uishim/tests/shim_fixture.h"
#include "uishim/tests/tasks/feature_flag.h"

#include <gtest/gtest.h>
#include <protection_status/stand_in.h>
#include <ptxtest/patience.h>
#include <ptxtest/script_objects.h>

#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace shim_test;
using api_double::AppDouble;
using protection_status_stand_in::ProblemCall;
using uishim::CShimUnifiedThread;

// The service's object, recording the re-enable times set.
class ReenableService : public ptxtest::ServiceDouble {
 public:
  STDMETHODIMP SetReenableTime(LONG minutes) override {
    std::lock_guard guard(reenableLock_);
    reenables_.push_back(minutes);
    return S_OK;
  }
  std::vector<LONG> Reenables() {
    std::lock_guard guard(reenableLock_);
    return reenables_;
  }

 private:
  std::mutex reenableLock_;
  std::vector<LONG> reenables_;
};

// The suite's protection-status object installed and registered under the test's root.
class ProtectionStatusInstalled {
 public:
  std::vector<ProblemCall> Calls() const {
    return standIn_.Read<protection_status_stand_in::CallsFn, std::vector<ProblemCall>>(
        protection_status_stand_in::kCallsExport);
  }

 private:
  InstalledStandIn standIn_{PTX_PROTECTION_STATUS_STAND_IN, u"HvProtStatus.dll"};
};

class SetState : public ShimTest {
 protected:
  SetState() {
    // Registers appObject_ as the object created for CLSID_HvPersonalFirewallApp for as long as
    // the fixture lives. The optional lets the registration wait until appObject_ has been made.
    app_.emplace(CLSID_HvPersonalFirewallApp, appObject_);
    plat::SetMachineSetting("os.major", "5");  // the application object made directly
  }

  // as_SetState with the callback registered (or not), waited for to its end.
  void Switch(const ATL::CComVariant& on, const ATL::CComVariant& period, bool withCallback = true) {
    // The callback is set before the request, so the queued task reports to recorder_, or to no
    // one when withCallback is false.
    Facade().SetCallback(withCallback ? recorder_.Dispatch() : nullptr);
    ptxtest::ScriptResult result({u"successful"});
    // This is a sentinel: as_SetState must leave plResult unwritten, and the check below fails if
    // the call stores anything into it.
    LONG plResult = 0x1234;
    ASSERT_EQ(Facade().as_SetState(on, period, result.AsVariant(), &plResult), S_OK);
    EXPECT_EQ(plResult, 0x1234);  // left as it was
    // The request's own answer lands in the result object's "successful" field as -1. This holds
    // even in the failure tests, which also go through Switch, so it does not depend on how the
    // task later ends.
    EXPECT_EQ(NumberOf(result.Value(u"successful")), -1);
    // Waiting until no task thread is alive means every effect of the switch has happened before
    // the caller checks it: settings, timer, flag, problem and telemetry.
    ASSERT_TRUE(ptxtest::Eventually([] { return CShimUnifiedThread::AliveThreads() == 0; }));
  }

  // "NotifyState" was called once with a failure: (empty, VARIANT_FALSE, text, code) in
  // script order.
  void ExpectFailureTold(const char16_t* text, LONG code) {
    // Only the first callback is awaited. Every test that uses this helper makes one switch, so
    // back() is that call.
    ASSERT_TRUE(recorder_.WaitForCalls(1, ptxtest::kPatience));
    const auto call = recorder_.Calls().back();
    EXPECT_EQ(call.name, u"NotifyState");
    ASSERT_EQ(call.arguments.size(), 4u);
    EXPECT_EQ(call.arguments[0].vt, VT_EMPTY);
    EXPECT_EQ(call.arguments[1].vt, VT_BOOL);
    EXPECT_EQ(call.arguments[1].boolVal, VARIANT_FALSE);
    EXPECT_EQ(TextOf(call.arguments[2]), text);
    EXPECT_EQ(NumberOf(call.arguments[3]), code);
  }

  // Events accumulate in the recording transport across switches, so tests compare this count
  // before and after rather than against zero.
  std::size_t TelemetryEvents() const { return telemetry_.Named(u"qvo_firewall_status_change").size(); }

  ptxtest::ServedService<ReenableService> service_;
  ProtectionStatusInstalled protection_;
  analytics_test::ScopedRecordingTransport telemetry_;
  ptxtest::CallbackRecorder recorder_;
  // appObject_ is declared before app_, so it already exists when the constructor registers it.
  // Its enableResult and enables fields let tests make the application's enable fail and see what
  // it was asked.
  ATL::CComPtr<ATL::CComObject<AppDouble>> appObject_ = ptxtest::MakeDouble<AppDouble>();
  std::optional<ptxtest::ScopedClassDouble> app_;
};

// Each row sets or clears the OEM setting, switches once, and then checks the callback, the enable
// setting, the re-enable timer, the flag, the problem call and one telemetry event.
TEST_F(SetState, EachSwitchTellsTheScriptSetsTheTimerTheFlagAndTheProblem) {
  const struct {
    const char* name;
    ATL::CComVariant on;
    LONG period;
    LONG oem;  // OEM property 16; 0: not answered (the default 0x101)
    LONG reenable;
    DWORD flag;
    std::optional<ProblemCall> problem;
  } cases[] = {
      {"on", ATL::CComVariant(true), 0, 0, -1, 1, ProblemCall{false, kProtectionType, 512, 0}},
      {"on as the number 1", ATL::CComVariant(LONG{1}), 3, 0, -1, 1, ProblemCall{false, kProtectionType, 512, 0}},
      {"off for 15 minutes", ATL::CComVariant(false), 0, 0, 15, 0, ProblemCall{true, kProtectionType, 512, 1}},
      {"off for 30 minutes", ATL::CComVariant(false), 1, 0, 30, 0, ProblemCall{true, kProtectionType, 512, 1}},
      {"off for 45 minutes", ATL::CComVariant(false), 2, 0, 45, 0, ProblemCall{true, kProtectionType, 512, 1}},
      {"off for an hour", ATL::CComVariant(false), 3, 0, 60, 0, ProblemCall{true, kProtectionType, 512, 1}},
      {"off until switched on", ATL::CComVariant(false), 4, 0, 0, 0, ProblemCall{true, kProtectionType, 512, 1}},
      {"off with an unknown period", ATL::CComVariant(false), 7, 0x102, -1, 0,
       ProblemCall{true, kProtectionType, 512, 2}},
      {"off, the OEM keeping the suite out", ATL::CComVariant(false), 2, 0x103, 45, 0, std::nullopt},
      {"on, the OEM keeping the suite out", ATL::CComVariant(true), 0, 0x203, -1, 1, std::nullopt},
  };
  // The recorder is never cleared between rows, so its expected call count grows by one per row.
  std::size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A zero OEM entry erases the property instead of storing 0, so one row's value never leaks
    // into the next.
    if (c.oem != 0)
      Values(HVFWCONFIG_OEM_SETTINGS)[HVFW_OEM_PROBLEM_DISABLED] = ATL::CComVariant(c.oem);
    else
      Values(HVFWCONFIG_OEM_SETTINGS).erase(HVFW_OEM_PROBLEM_DISABLED);
    const auto problemsBefore = protection_.Calls().size();
    const auto reenablesBefore = service_.service().Reenables().size();
    const auto eventsBefore = TelemetryEvents();
    Switch(c.on, ATL::CComVariant(c.period));

    ASSERT_TRUE(recorder_.WaitForCalls(++calls, ptxtest::kPatience));
    const auto call = recorder_.Calls().back();
    EXPECT_EQ(call.name, u"NotifyState");
    ASSERT_EQ(call.arguments.size(), 4u);
    // The first argument echoes the variant as the script passed it. The row with LONG 1 expects
    // LONG 1 back, not a boolean.
    EXPECT_EQ(call.arguments[0], c.on);  // the state asked for
    EXPECT_EQ(call.arguments[1].vt, VT_BOOL);
    EXPECT_EQ(call.arguments[1].boolVal, VARIANT_TRUE);
    EXPECT_EQ(call.arguments[2].vt, VT_EMPTY);
    EXPECT_EQ(call.arguments[3].vt, VT_I4);
    EXPECT_EQ(call.arguments[3].lVal, HVERROR_SUCCESS);

    // flag 1 marks the rows that switch on, and also gives the value expected in the enable
    // setting.
    const bool on = c.flag == 1;
    EXPECT_EQ(Values(HVFWCONFIG_ENABLEFIREWALLSETTINGS)[HVFW_ENABLE_SETTING_ENABLE_FIREWALL],
              ATL::CComVariant(on));
    const auto reenables = service_.service().Reenables();
    ASSERT_EQ(reenables.size(), reenablesBefore + 1);
    // Off periods 0, 1, 2 and 3 give 15, 30, 45 and 60 minutes, and 4 gives 0. Any on switch gives
    // -1, even with period 3, and so does off with the period 7 nobody knows. The timer is set
    // once on every row.
    EXPECT_EQ(reenables.back(), c.reenable);
    EXPECT_EQ(FeatureFlag(), c.flag);
    const auto problems = protection_.Calls();
    // The rows with OEM values 0x103 and 0x203 expect no problem call, so the count must stay
    // where it was.
    ASSERT_EQ(problems.size(), problemsBefore + (c.problem ? 1 : 0));
    if (c.problem) {
      EXPECT_EQ(problems.back().raised, c.problem->raised);
      EXPECT_EQ(problems.back().protectionType, c.problem->protectionType);
      EXPECT_EQ(problems.back().problem, c.problem->problem);
      EXPECT_EQ(problems.back().value, c.problem->value);
    }
    const auto events = telemetry_.Named(u"qvo_firewall_status_change");
    ASSERT_EQ(events.size(), eventsBefore + 1);
    // Every successful switch, on or off, emits exactly one event with Trigger "user_decision";
    // only the label follows the direction.
    EXPECT_EQ(events.back().at(u"Trigger"), u"user_decision");
    EXPECT_EQ(events.back().at(u"Event.Label"), on ? u"started" : u"stopped");
  }
}

TEST_F(SetState, AFailedSwitchTellsTheScriptAndTouchesNothingElse) {
  // Reading the enable-settings category fails with HVERROR_SERVICE_NOT_RUNNING, and the
  // application's enable fails the same way.
  root_->categories[HVFWCONFIG_ENABLEFIREWALLSETTINGS] = {ATL::CComVariant(), HVERROR_SERVICE_NOT_RUNNING};
  appObject_->enableResult = HVERROR_SERVICE_NOT_RUNNING;
  Switch(ATL::CComVariant(false), ATL::CComVariant(LONG{2}));
  // The code told to the script is the application's HVERROR_SERVICE_NOT_RUNNING, while hr in the
  // text is 0.
  ExpectFailureTold(u"Error occurred, functionID=31, hr=0x0, hrHv=0x6020008", HVERROR_SERVICE_NOT_RUNNING);
  // The application object was asked once, with 0, for the off state. Its failure stops every step
  // after it.
  EXPECT_EQ(appObject_->enables, std::vector<LONG>{0});
  EXPECT_TRUE(service_.service().Reenables().empty());
  EXPECT_EQ(FeatureFlag(), std::nullopt);
  EXPECT_TRUE(protection_.Calls().empty());
  EXPECT_EQ(TelemetryEvents(), 0u);
}

// A task thread that cannot enter its single-threaded apartment: the switch does not run,
// but the script still hears of it, and the request and the callback are let go.
HRESULT RefuseSingleThreadedApartment(bool singleThreaded) {
  // Only the single-threaded join is refused; multithreaded joins go through to COM as usual. So
  // only tasks that carry a callback, which run in a single-threaded apartment, fail to start.
  return singleThreaded ? E_OUTOFMEMORY : CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

TEST_F(SetState, ATaskThatCannotJoinItsApartmentStillAnswersTheScriptAndSwitchesNothing) {
  // Restores the previous join function when the test leaves, including on an early return from a
  // failed ASSERT.
  struct RestoreJoin {
    CShimUnifiedThread::ApartmentJoin previous =
        CShimUnifiedThread::ReplaceApartmentJoin(RefuseSingleThreadedApartment);
    ~RestoreJoin() { CShimUnifiedThread::ReplaceApartmentJoin(previous); }
  } refuse;
  // AddRef followed by Release returns the count after the Release, which is the object's current
  // reference count, without changing it.
  const auto references = [](IUnknown* object) {
    object->AddRef();
    return object->Release();
  };
  IUnknown* facade = Facade().GetUnknown();
  const ULONG facadeBefore = references(facade);
  // The +1 is there because Switch hands the callback to the facade, which then holds one more
  // reference than is counted at this point.
  const ULONG callbackBefore = references(recorder_.Dispatch()) + 1;  // the facade holds one more from here

  Switch(ATL::CComVariant(false), ATL::CComVariant(LONG{2}));
  // hr carries the join's E_OUTOFMEMORY, while the code given is HVERROR_FAILED.
  ExpectFailureTold(u"Error occurred, functionID=31, hr=0x8007000e, hrHv=0x6020001", HVERROR_FAILED);

  // No write reached the enable settings, and the application object was never asked to enable.
  EXPECT_EQ(Settings(HVFWCONFIG_ENABLEFIREWALLSETTINGS).sets, 0);
  EXPECT_TRUE(appObject_->enables.empty());
  EXPECT_TRUE(service_.service().Reenables().empty());
  EXPECT_EQ(FeatureFlag(), std::nullopt);
  EXPECT_EQ(TelemetryEvents(), 0u);
  // The request gave its reference on the facade back, the table its one on the callback.
  EXPECT_EQ(references(facade), facadeBefore);
  EXPECT_EQ(references(recorder_.Dispatch()), callbackBefore);
}

// A script array is neither a yes/no nor a number. The switch fails with DISP_E_TYPEMISMATCH as
// hr, is still told to the callback, and writes nothing.
TEST_F(SetState, AStateThatIsNoYesOrNoFailsAsATypeMismatchWithoutSwitching) {
  ptxtest::ScriptArray array({ATL::CComVariant(1)});
  Switch(array.AsVariant(), ATL::CComVariant(LONG{0}));
  ASSERT_TRUE(recorder_.WaitForCalls(1, ptxtest::kPatience));
  const auto call = recorder_.Calls().back();
  ASSERT_EQ(call.arguments.size(), 4u);
  EXPECT_EQ(TextOf(call.arguments[2]), u"Error occurred, functionID=31, hr=0x80020005, hrHv=0x6020001");
  EXPECT_EQ(Settings(HVFWCONFIG_ENABLEFIREWALLSETTINGS).sets, 0);
  EXPECT_EQ(FeatureFlag(), std::nullopt);
}

TEST_F(SetState, WithoutACallbackTheFirewallIsStillSwitchedAndNobodyIsTold) {
  Switch(ATL::CComVariant(false), ATL::CComVariant(LONG{1}), false);
  EXPECT_EQ(Values(HVFWCONFIG_ENABLEFIREWALLSETTINGS)[HVFW_ENABLE_SETTING_ENABLE_FIREWALL], ATL::CComVariant(false));
  EXPECT_EQ(service_.service().Reenables(), std::vector<LONG>{30});
  // Off gives flag 0, and the single problem call shows the problem was still raised.
  EXPECT_EQ(FeatureFlag(), 0u);
  EXPECT_EQ(protection_.Calls().size(), 1u);
  EXPECT_TRUE(recorder_.Calls().empty());
}

// A callback object without the method: nothing is invoked, the rest happens.
TEST_F(SetState, ACallbackWithoutTheMethodChangesNothingElse) {
  // A result object stands in as the callback: it has a "successful" property but no NotifyState.
  // Invoking NotifyState finds nothing, and the switch still completes.
  ptxtest::ScriptResult noMethods({u"successful"});
  Facade().SetCallback(noMethods.Dispatch());
  ptxtest::ScriptResult result({u"successful"});
  LONG plResult = 0;
  ASSERT_EQ(Facade().as_SetState(ATL::CComVariant(true), ATL::CComVariant(LONG{0}), result.AsVariant(), &plResult),
            S_OK);
  ASSERT_TRUE(ptxtest::Eventually([] { return CShimUnifiedThread::AliveThreads() == 0; }));
  // The flag and the one telemetry event show the switch ran fully despite the missing method.
  EXPECT_EQ(FeatureFlag(), 1u);
  EXPECT_EQ(TelemetryEvents(), 1u);
}

// Queued from a thread that leaves COM at once, with many more requests than task threads:
// every request switches, and the facade lives until the last one is done.
TEST_F(SetState, ManyRequestsFromAThreadThatLeavesComAllSwitch) {
  // With no callback, each request only queues a task that switches.
  Facade().SetCallback(nullptr);
  std::thread caller([this] {
    // CoUninitialize is called only when this join succeeded, keeping COM's init/uninit pairing on
    // this thread.
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ptxtest::ScriptResult result({u"successful"});
    // 200 requests are far more than the cap on task threads, so most of them wait in the queue
    // after the caller has left COM.
    for (int i = 0; i < 200; ++i) {
      LONG plResult = 0;
      // The requests alternate on and off, each with period 4, so every off switch sets a
      // re-enable time of 0.
      Facade().as_SetState(ATL::CComVariant(i % 2 == 0), ATL::CComVariant(LONG{4}), result.AsVariant(), &plResult);
    }
    if (SUCCEEDED(joined)) CoUninitialize();
  });
  caller.join();
  // After this, only the queued requests hold the facade. The remaining tasks still run against it
  // because each request keeps its own reference.
  facade_.Release();  // the requests hold it
  ASSERT_TRUE(ptxtest::Eventually([] { return CShimUnifiedThread::AliveThreads() == 0; }));
  // All 200 requests wrote the setting, set the timer and emitted an event; none was lost in the
  // queue.
  EXPECT_EQ(Settings(HVFWCONFIG_ENABLEFIREWALLSETTINGS).sets, 200);
  EXPECT_EQ(service_.service().Reenables().size(), 200u);
  EXPECT_EQ(TelemetryEvents(), 200u);
}

}  // namespace
