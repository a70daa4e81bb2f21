// The Service Utility thread on a service core whose engine is not started: its
// announcements after the start delay, the service's events, the end of a suspension
// through the automation API's double, the Windows Firewall check's retries, the HIP key
// watch, the one-shot cache request and the throttled DNS feedback.
#include "engine/service/svc_core.h"
#include "firecore/os_firewall.h"
#include "firecore/tests/windows_firewall_fixture.h"
#include "messagebus/tests/analytics/recording_transport.h"
#include "reputation/dns_feedback.h"
#include "reputation/solvique.h"
#include "shared/base/init_com.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/registry_value.h"
#include "shared/tests/logging/log_capture.h"
#include "shared/tests/util/api_config_double.h"
#include "engine/events/event_ids.h"
#include "engine/tests/suite_handler.h"

#include <eventbroker/stand_in.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace util_thread_test {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using engine_test::SuiteHandler;

// The log capture files the Windows Firewall check's retry lines under this function name, so the
// retry test counts them by it.
constexpr char16_t kUtilFunction[] = u"CPTXSvcUtilThread::OnTimer";

// Each test gets its own core, event broker, automation API doubles and stop event. The destructor
// stops the thread whether or not the test started or already stopped it.
class UtilThread : public ptxtest::WindowsFirewallMachine {
 protected:
  // The root double hands out the category double, so the thread's switch of the firewall through
  // the automation API lands on category_, whose sets, applies and setValue the tests read.
  UtilThread() {
    root_->handedOut = static_cast<IDispatch*>(category_);
    // Both event ids go to the same handler_. Its started and stopped counters and its masks are
    // what the tests watch.
    broker_.SetHandler(kServiceEventId, static_cast<IHvFWServiceEvent*>(&handler_));
    broker_.SetHandler(kSettingsEventId, static_cast<IHvFWServiceEvent*>(&handler_));
    // The guard only has to outlive this statement, because the write goes through the pointer
    // that LockSettings returns while the guard holds the lock.
    CSettingsGuard guard;
    core_.LockSettings(guard, TRUE)->enableFirewall = 1;
  }
  ~UtilThread() override { StopThread(); }

  // This waits for started to be exactly 1. A test that starts the thread a second time must first
  // set handler_.started back to 0.
  void StartThread() {
    thread().Start(stop_.get());
    ASSERT_TRUE(ptxtest::Eventually([&] { return handler_.started == 1; }));
  }
  void StopThread() {
    // The stop event is manual-reset, so it stays signalled after this. A test that starts the
    // thread again must call ResetEvent first, as the cache and DNS tests do.
    SetEvent(stop_.get());
    thread().Stop();
  }
  CPTXSvcUtilThread& thread() { return core_.UtilThread(); }

  // Moves the fake clock by `step` each time a wait is polled, and says how far it moved
  // until `done` held.
  std::optional<seconds> PumpUntil(seconds step, const std::function<bool()>& done) {
    // The result is the clock's own elapsed time, not the number of polls. With a 5 s step and
    // done first true after three advances, the result is 15 s. done is checked before each
    // advance, so a condition that already holds gives 0. A timeout gives nullopt.
    const LONGLONG start = SolviqueNow();
    if (!ptxtest::Eventually([&] {
          if (done()) return true;
          clock().Advance(step);
          return false;
        })) {
      return std::nullopt;
    }
    return seconds(SolviqueNow() - start);
  }
  // Moves the clock `count` times by `step`, letting the thread see each.
  void Pump(seconds step, int count) {
    for (int i = 0; i < count; ++i) {
      clock().Advance(step);
      // This Eventually checks nothing. It only lets the thread run after each advance, so Pump
      // never fails.
      ptxtest::Eventually([] { return true; });
    }
  }

  // The value is read enciphered from the product key. Any read error, a missing value included,
  // gives nullopt, which is how the tests see Reenable deleted.
  static std::optional<LONG> Reenable() {
    LONG minutes = 0;
    DWORD type = 0;
    DWORD size = sizeof minutes;
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, u"Reenable", &type, &minutes, &size,
                          kRegValueEnciphered) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return minutes;
  }
  std::vector<std::string> Messages(std::u16string_view function) const {
    std::vector<std::string> messages;
    // The lines are kept in log order, so back() is the latest line of the function.
    for (const auto& line : log_.LinesOf(function)) messages.push_back(line.message);
    return messages;
  }
  // The DNS feedback runs so far: without the user's opt-in each one logs that it may not run.
  int DnsFeedbackRuns() const {
    return CountMessages(u"FeedBackDNSCache", "[DNS_FB] User doesn't allow dsn feedback");
  }
  int CountMessages(std::u16string_view function, const std::string& message) const {
    const auto messages = Messages(function);
    // Only whole messages that match exactly are counted.
    return static_cast<int>(std::count(messages.begin(), messages.end(), message));
  }

  // com_ is declared first, so COM is initialised before the doubles and the core are built. It is
  // also torn down after them, because members are destroyed in reverse order.
  CInitCom com_;
  ptxtest::LogCapture log_;
  SuiteHandler handler_;
  eventbroker_stand_in::ScopedEventBroker broker_;
  ATL::CComPtr<ATL::CComObject<api_double::RootDouble>> root_ = ptxtest::MakeDouble<api_double::RootDouble>();
  ATL::CComPtr<ATL::CComObject<api_double::CategoryDouble>> category_ =
      ptxtest::MakeDouble<api_double::CategoryDouble>();
  // This needs root_ already built, which the order of the declarations gives.
  ptxtest::ScopedClassDouble apiClass_{CLSID_HvPersonalFirewallConfig, root_};
  CPTXSvcCore core_;
  // The event is manual-reset and starts unsignalled.
  ptxtest::UniqueHandle stop_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// Changes 1 and 2 made during the start delay are ORed into one announcement with mask 3. Its time
// is at least PnpDelay after the start, and the pending mask is empty afterwards.
TEST_F(UtilThread, ChangesWithinTheStartDelayAreAnnouncedTogetherWhenItEnds) {
  StartThread();
  const LONGLONG started = core_.TimeStartOrResume();
  thread().FireSettingsChanged(1);
  thread().FireSettingsChanged(2);
  ASSERT_TRUE(PumpUntil(seconds(5), [&] { return !handler_.Masks().empty(); }));
  auto masks = handler_.Masks();
  ASSERT_EQ(masks.size(), 1u);
  EXPECT_EQ(masks[0].mask, 3u);
  EXPECT_GE(masks[0].time - started, static_cast<LONGLONG>(core_.PnpDelay()));
  EXPECT_EQ(thread().PendingMask(), 0u);
  // After the delay a change is announced at once.
  thread().FireSettingsChanged(4);
  ASSERT_TRUE(ptxtest::Eventually([&] { return handler_.Masks().size() == 2; }));
  EXPECT_EQ(handler_.Masks()[1].mask, 4u);
}

// The reenable write in each poll wakes the thread at every 5 s step. The single announcement must
// still come once the delay, counted from the start, has run out.
TEST_F(UtilThread, OtherWakeUpsDoNotPutOffTheAnnouncementAtTheEndOfTheDelay) {
  StartThread();
  const LONGLONG started = core_.TimeStartOrResume();
  thread().FireSettingsChanged(1);
  // Something else wakes the thread at every step of the clock.
  ASSERT_TRUE(PumpUntil(seconds(5), [&] {
    thread().SetReenableTime(0);
    return !handler_.Masks().empty();
  }));
  const auto masks = handler_.Masks();
  ASSERT_EQ(masks.size(), 1u);
  EXPECT_EQ(masks[0].mask, 1u);
  EXPECT_GE(masks[0].time - started, static_cast<LONGLONG>(core_.PnpDelay()));
}

TEST_F(UtilThread, TheServiceEventsMarkTheThreadsStartAndStop) {
  StartThread();
  EXPECT_EQ(handler_.stopped, 0);
  StopThread();
  EXPECT_EQ(handler_.started, 1);
  EXPECT_EQ(handler_.stopped, 1);
}

TEST_F(UtilThread, AFiveMinuteSuspensionEndsWithTheFirewallOnAndReenableDeleted) {
  StartThread();
  // The recording starts after the thread is up, so only the suspension's own status change is in
  // it.
  analytics_test::ScopedRecordingTransport telemetry;
  thread().SetReenableTime(5);
  ASSERT_TRUE(ptxtest::Eventually([] { return Reenable() == 5; }));
  // 30 s steps: the apply must not come before 5 minutes of clock time.
  const auto waited = PumpUntil(seconds(30), [&] { return category_->applies == 1; });
  ASSERT_TRUE(waited);
  EXPECT_GE(*waited, minutes(5));
  EXPECT_EQ(category_->setValue.vt, VT_BOOL);
  EXPECT_EQ(category_->setValue.boolVal, VARIANT_TRUE);
  // Reenable is deleted only after the switch is applied. The thread's own minutes then go back to
  // 0.
  ASSERT_TRUE(ptxtest::Eventually([] { return !Reenable().has_value(); }));
  EXPECT_TRUE(ptxtest::Eventually([&] { return thread().ReenableMinutes() == 0; }));
  const auto sent = telemetry.Named(u"qvo_firewall_status_change");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.back().at(u"Trigger"), u"suspension_timer_expired");
  EXPECT_EQ(sent.back().at(u"Event.Label"), u"started");
}

TEST_F(UtilThread, CancelledOrUntimedSuspensionsArmNothing) {
  StartThread();
  thread().SetReenableTime(3);
  ASSERT_TRUE(ptxtest::Eventually([] { return Reenable() == 3; }));
  // -1 deletes the stored value. 0 and 61 are stored, but 65 one-minute steps switch nothing, and
  // 61 stays in the registry.
  thread().SetReenableTime(-1);
  ASSERT_TRUE(ptxtest::Eventually([] { return !Reenable().has_value(); }));
  for (const LONG value : {0, 61}) {
    thread().SetReenableTime(value);
    ASSERT_TRUE(ptxtest::Eventually([&] { return Reenable() == value; })) << value;
  }
  Pump(minutes(1), 65);
  EXPECT_EQ(category_->sets, 0);
  EXPECT_EQ(Reenable(), 61);
}

TEST_F(UtilThread, AFailedSwitchAtTheEndOfASuspensionKeepsReenableAndIsRetried) {
  // With every set failing, the first try sets but never applies. Reenable stays, so the retry
  // after S_OK can still finish the suspension.
  category_->setAnswer = E_FAIL;
  StartThread();
  thread().SetReenableTime(1);
  ASSERT_TRUE(PumpUntil(seconds(20), [&] { return category_->sets >= 1; }));
  EXPECT_EQ(category_->applies, 0);
  EXPECT_EQ(Reenable(), 1);  // the next service start would still re-enable
  category_->setAnswer = S_OK;
  const auto waited = PumpUntil(seconds(20), [&] { return category_->applies == 1; });
  ASSERT_TRUE(waited);
  ASSERT_TRUE(ptxtest::Eventually([] { return !Reenable().has_value(); }));
}

TEST_F(UtilThread, EachWindowsFirewallCheckRequestGetsItsOwnSixtyRetries) {
  // The OS is version 501, every profile is on, and each put_FirewallEnabled fails with access
  // denied.
  SetOsVersion(501);
  SetAllProfiles(true);
  ptxtest::FailWindowsFirewallCall(u"INetFwProfile::put_FirewallEnabled", E_ACCESSDENIED);
  StartThread();
  const std::string last = "CheckWindowsFirewall failed at temp 60, will try 5 seconds later";
  for (int request = 1; request <= 2; ++request) {
    thread().RequestWindowsFirewallCheck(FALSE);  // the Windows Firewall to go off
    // The capture keeps the first request's lines, so the second request is waited for until the
    // "temp 60" line has appeared twice. This shows the count starts again with each request.
    ASSERT_TRUE(PumpUntil(seconds(5), [&] { return CountMessages(kUtilFunction, last) == request; })) << request;
    // The 61st failure of the request is not retried.
    Pump(seconds(5), 5);
    EXPECT_EQ(CountMessages(kUtilFunction, "CheckWindowsFirewall failed at temp 61, will try 5 seconds later"), 0);
  }
  // Every call failed, so profile 2 is still on after both requests.
  EXPECT_TRUE(ProfileOn(2));
  // A retry that succeeds ends the retries.
  ASSERT_EQ(plat::netfw::ClearFaults(), ERROR_SUCCESS);
  thread().RequestWindowsFirewallCheck(FALSE);
  // Once the fault is cleared, a single request turns the profile off, and the wanted state
  // becomes FALSE.
  ASSERT_TRUE(PumpUntil(seconds(5), [&] { return !ProfileOn(2); }));
  EXPECT_FALSE(thread().WantedWindowsFirewallState());
}

TEST_F(UtilThread, TheFirstPassChecksHipsContentAndTheKeyIsWatched) {
  StartThread();
  const std::string changed = "Hips registry changed";
  // The first pass logs the change line once, even though nothing has been written yet.
  ASSERT_TRUE(ptxtest::Eventually([&] { return CountMessages(u"CPTXSvcUtilThread::Proc", changed) == 1; }));
  // The pass logs its line before it arms the watch again: a value written in between is not
  // seen, so the value is written until a change is.
  const DWORD value = 1;
  EXPECT_TRUE(ptxtest::Eventually([&] {
    // The EXPECT inside the poll makes each write's failure visible. The poll repeats the write
    // until a second change line is seen.
    EXPECT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\HIP", u"Content", REG_DWORD, &value,
                                 sizeof value, 0),
              ERROR_SUCCESS);
    return CountMessages(u"CPTXSvcUtilThread::Proc", changed) >= 2;
  }));
}

TEST_F(UtilThread, TheCacheRequestIsDeletedWhateverItsValue) {
  // Both 0 and 1 are deleted on start. Between rounds the thread is stopped, the event is reset
  // and started is cleared, so StartThread can wait again.
  for (const DWORD request : {0u, 1u}) {
    SetProductNumber(u"EmptyQXMemoryCache", request);
    StartThread();
    EXPECT_TRUE(ptxtest::Eventually([] { return !ProductNumber(u"EmptyQXMemoryCache").has_value(); })) << request;
    StopThread();
    ResetEvent(stop_.get());
    handler_.started = 0;
  }
}

TEST_F(UtilThread, TheDnsFeedbackIntervalIsFourHoursBelowOneMinute) {
  struct Case {
    DWORD interval;
    seconds atLeast;
    seconds below;
  };
  // Far apart bounds: the thread may see the moved clock late.
  for (const Case& c : {Case{60, minutes(1), minutes(60)}, Case{59, minutes(240), minutes(300)}}) {
    DWORD interval = c.interval;
    ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\PTX\\DNSFeedback", u"interval", REG_DWORD,
                                 &interval, sizeof interval, 0),
              ERROR_SUCCESS);
    // This is set before the start so that the thread's first draw is 0. A draw of 0 passes the
    // throttle for any threshold above 0.
    thread().SetRandomSource([] { return 0; });
    // Runs of earlier rounds stay in the capture, so only runs after this count are looked for.
    const int before = DnsFeedbackRuns();
    StartThread();
    const auto waited = PumpUntil(minutes(1), [&] { return DnsFeedbackRuns() > before; });
    ASSERT_TRUE(waited) << c.interval;
    EXPECT_GE(*waited, c.atLeast) << c.interval;
    EXPECT_LT(*waited, c.below) << c.interval;
    StopThread();
    ResetEvent(stop_.get());
    handler_.started = 0;
  }
}

TEST_F(UtilThread, TheDnsFeedbackIsThrottledByTheDrawAndSkippedWithTheFirewallOff) {
  constexpr char16_t kFunction[] = u"CPTXSvcUtilThread::SubmitDnsFeedback";
  struct Case {
    int draw;
    DWORD threshold;
    bool firewallOn;
    bool submitted;
    const char* line;
  };
  // 326 and 327 lie either side of the threshold. 0x18000 + 5 keeps only 5 in its low 15 bits, so
  // it passes 327. A firewall that is off skips the run whatever the draw.
  const Case cases[] = {
      {326, 327, true, true, nullptr},
      {327, 327, true, false, "FeedBackDNSCache was throttled off (327 >= 327)"},
      {32767, 0x8000, true, true, nullptr},
      {0x18000 + 5, 327, true, true, nullptr},  // only the low 15 bits count
      {0, 327, false, false, "FeedBackDNSCache was skipped because firewall is off"},
  };
  for (const Case& c : cases) {
    {
      // The inner block ends the guard before SubmitDnsFeedback runs.
      CSettingsGuard guard;
      core_.LockSettings(guard, TRUE)->enableFirewall = c.firewallOn ? 1 : 0;
    }
    // The source captures c by reference. It is replaced by the next case before c changes.
    thread().SetRandomSource([&] { return c.draw; });
    const int before = DnsFeedbackRuns();
    thread().SubmitDnsFeedback(c.threshold);
    // A submitted run reaches the DNS feedback, which without the user's opt-in logs one line.
    // DnsFeedbackRuns counts that line.
    EXPECT_EQ(DnsFeedbackRuns(), before + (c.submitted ? 1 : 0)) << c.draw;
    if (c.line != nullptr) {
      // Only the latest line of the function is compared, so lines from earlier cases do not
      // matter.
      EXPECT_EQ(Messages(kFunction).back(), c.line) << c.draw;
    }
  }
}

}  // namespace
}  // namespace util_thread_test
