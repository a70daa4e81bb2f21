// The "Application Events" thread: the events nobody can decide are allowed once, the
// checks run at most one per processor, a stop allows the queued events once, and the
// security advisor's exclusion list is read from the registry at most every 6 seconds.
#include "engine/tests/alert_fixture.h"
#include "messagebus/tests/analytics/recording_transport.h"

#include <shlobj.h>
#include <win32/text/casefold.h>
#include <win32/text/utf.h>

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

namespace engine_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class ApplicationEvents : public AlertCoreTest {
 protected:
  // Every program is granted FULL without asking (security level 1 in learning mode), so
  // each check ends in a settings announcement, held at the engine's gate.
  void GrantEverything() {
    engine.Edit([](CPTXSettings& s) {
      s.securityLevel = 1;
      s.learningMode = 1;
    });
  }
  std::vector<CHvxAppEventPtr> QueueEvents(int count) {
    std::vector<CHvxAppEventPtr> events;
    for (int i = 0; i < count; ++i) {
      events.push_back(NewEvent(u"C:\\Apps\\app" + plat::Utf8ToUtf16(std::to_string(i)) + u".exe",
                                static_cast<BYTE>(i * 16), 1000 + i));
      engine.QueueAppEvent(events.back().get());
    }
    return events;
  }
  // Four processors; ten events queued, four of them in checks held at the gate.
  std::vector<CHvxAppEventPtr> HoldFourChecks() {
    plat::SetMachineSetting("processors", "4");
    GrantEverything();
    StartThreads();
    engine.settingsGate.Close();
    auto events = QueueEvents(10);
    EXPECT_TRUE(ptxtest::Eventually([&] { return engine.settingsGate.Inside() == 4; }));
    return events;
  }
  // Moves the clock a second at each look until `done` holds: a change the 6-second
  // interval held back is read once the interval has passed.
  bool ClockUntil(const std::function<bool()>& done) {
    return ptxtest::Eventually([&] {
      if (done()) return true;
      clock().Advance(1s);
      return false;
    });
  }
  static bool AllowedOnce(const CHvxAppEvent& appEvent) {
    return appEvent.permission == PERMISSION_ALLOW_ONCE && appEvent.action == FW_ACTION_ALLOW &&
           appEvent.sqVerdict == FW_ACTION_ALLOW;
  }
};

// Only what is still undecided is allowed: a verdict a sibling passed on stays, and what
// it decided was stored by the sibling's own completion.
TEST_F(ApplicationEvents, AreAllowedOnceAtOnceWhenNobodyCanDecideThem) {
  enum class State { EngineStopped, InStartDelay, ThreadStopped };
  struct Passed {
    DWORD action;
    DWORD sqVerdict;
  };
  for (const State state : {State::EngineStopped, State::InStartDelay, State::ThreadStopped}) {
    if (state == State::InStartDelay) {
      engine.Start(nullptr);
      engine.ApplicationEvents().Start(engine.ThreadsStopEvent());
    }
    if (state == State::ThreadStopped) {
      StartThreads();
      SetEvent(engine.ThreadsStopEvent());  // as the engine stops its threads: the stop wakes them
      engine.ApplicationEvents().Stop();
    }
    for (const Passed passed :
         {Passed{0, 0}, Passed{FW_ACTION_BLOCK_PACKET, 0}, Passed{0, FW_ACTION_BLOCK_AND_RESET_CONNECTION}}) {
      SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(state) << ", passed on " << passed.action << "/"
                                      << passed.sqVerdict);
      const auto ipRules = engine.Read([](CPTXSettings& s) { return s.ipRules.size(); });
      const CHvxAppEventPtr appEvent = NewEvent(u"C:\\Apps\\app.exe", 1, 10, false, true);
      appEvent->action = passed.action;
      appEvent->sqVerdict = passed.sqVerdict;
      engine.QueueAppEvent(appEvent.get());
      EXPECT_EQ(appEvent->action, passed.action != 0 ? passed.action : FW_ACTION_ALLOW);
      EXPECT_EQ(appEvent->permission, passed.action != 0 ? 0u : PERMISSION_ALLOW_ONCE);
      EXPECT_EQ(appEvent->sqVerdict, passed.sqVerdict != 0 ? passed.sqVerdict : FW_ACTION_ALLOW);
      EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.ipRules.size(); }), ipRules);
    }
    if (state == State::InStartDelay) {
      SetEvent(engine.ThreadsStopEvent());
      engine.ApplicationEvents().Stop();
      engine.Stop();
    }
  }
}

TEST_F(ApplicationEvents, AnEventNeedingBothChecksIsCompletedOnce) {
  GrantEverything();
  StartThreads();
  const std::size_t before = engine.Changes().size();
  const CHvxAppEventPtr appEvent = NewEvent(u"C:\\Apps\\both.exe", 7, 70, false, true);
  engine.QueueAppEvent(appEvent.get());
  ASSERT_TRUE(ptxtest::Eventually([&] { return appEvent->action != 0 && appEvent->sqVerdict != 0; }));
  ASSERT_TRUE(ptxtest::Eventually([&] { return engine.ApplicationEvents().RunningChecks() == 0; }));
  EXPECT_EQ(appEvent->permission, PERMISSION_FULL);
  // The decision is stored once: one settings change announced.
  EXPECT_EQ(engine.Changes().size() - before, 1u);
}

TEST_F(ApplicationEvents, AnEventThePoolRefusesIsAllowedOnceAndNotRetried) {
  StartThreads();
  plat::SetMachineSetting("fail_work_items", "1");
  const CHvxAppEventPtr appEvent = NewEvent(u"C:\\Apps\\app.exe", 1, 10, false, true);
  engine.QueueAppEvent(appEvent.get());
  EXPECT_TRUE(ptxtest::Eventually([&] { return AllowedOnce(*appEvent); }));
  plat::SetMachineSetting("fail_work_items", std::nullopt);
  EXPECT_EQ(Count(u"QueueUserWorkItem failed with error 0x8 "), 1);
}

TEST_F(ApplicationEvents, FourProcessorsNeverRunMoreThanFourChecks) {
  const auto events = HoldFourChecks();
  engine.settingsGate.Open();
  ASSERT_TRUE(ptxtest::Eventually([&] {
    return std::all_of(events.begin(), events.end(), [](const auto& e) { return e->action != 0; });
  }));
  EXPECT_EQ(engine.settingsGate.Most(), 4);
  for (const auto& appEvent : events) EXPECT_EQ(appEvent->permission, PERMISSION_FULL);
}

TEST_F(ApplicationEvents, AStopAllowsTheQueuedEventsOnceAndWaitsForTheRunningChecks) {
  const auto events = HoldFourChecks();
  // The last queued event got a BLOCK from a sibling meanwhile: the stop keeps it.
  events.back()->action = FW_ACTION_BLOCK_PACKET;
  SetEvent(engine.ThreadsStopEvent());
  const auto allowedOnce = [&] {
    return std::count_if(events.begin(), events.end(), [](const auto& e) { return AllowedOnce(*e); });
  };
  ASSERT_TRUE(ptxtest::Eventually([&] { return allowedOnce() == 5 && events.back()->sqVerdict != 0; }));
  engine.settingsGate.Open();
  engine.ApplicationEvents().Stop();
  EXPECT_EQ(allowedOnce(), 5);
  EXPECT_EQ(events.back()->action, FW_ACTION_BLOCK_PACKET);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e->permission == PERMISSION_FULL; }),
            4);
  EXPECT_EQ(engine.settingsGate.Inside(), 0) << "the checks ended before the thread";
}

// ---- The exclusion list ---------------------------------------------------------------------

struct FilterCase {
  const char* name;
  bool vornKey;
  std::optional<std::u16string> filter;
  std::vector<std::u16string> list;
  std::u16string line;
};

TEST_F(ApplicationEvents, TheFilterValueGivesTheExclusionList) {
  const std::vector<std::u16string> defaults = {u"firefox.exe", u"iexplore.exe", u"chrome.exe", u"hvshield.exe"};
  const FilterCase cases[] = {
      {"pieces trimmed, empty ones dropped", true, u"a.exe; ;b.exe", {u"a.exe", u"b.exe"},
       u"[Vorn] \"a.exe; ;b.exe\" was read from Software\\Halvex\\Vesc\\Settings\\ApplicationInfo\\Vorn\\@filter"},
      {"spaces around", true, u"  c.exe ;", {u"c.exe"}, u"[Vorn] \"  c.exe ;\" was read from "},
      {"too long", true, std::u16string(2999, u'x') + u";", defaults,
       u"[Vorn] Software\\Halvex\\Vesc\\Settings\\ApplicationInfo\\Vorn was opened successfully, default exclusion "
       u"list added"},
      {"longest taken", true, std::u16string(2557, u'y') + u";z", {std::u16string(2557, u'y'), u"z"},
       u"[Vorn] \""},
      {"only separators", true, u";;", defaults, u"[Vorn] No exclusion list was read from "},
      {"no advisor", false, {}, {},
       u"[Vorn] Failed to open Software\\Halvex\\Vesc\\Settings\\ApplicationInfo\\Vorn with error 2, assume Vorn not "
       u"installed."},
  };
  for (const FilterCase& c : cases) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kVornKey);
    if (c.vornKey) MakeMachineKey(kVornKey, u"filter", c.filter);
    clock().Advance(7s);
    const int before = Count(c.line);
    engine.ApplicationEvents().ReadExclusionList();
    EXPECT_EQ(engine.ApplicationEvents().ExclusionList(), c.list) << c.name;
    EXPECT_EQ(Count(c.line) - before, 1) << c.name;
  }
  // The list holds file names, matched in any letter case.
  MakeMachineKey(kVornKey, u"filter", u"a.exe;b.exe");
  clock().Advance(7s);
  engine.ApplicationEvents().ReadExclusionList();
  EXPECT_TRUE(engine.ApplicationEvents().IsExcluded(u"C:\\Apps\\A.EXE"));
  EXPECT_FALSE(engine.ApplicationEvents().IsExcluded(u"C:\\Apps\\c.exe"));
  EXPECT_FALSE(engine.ApplicationEvents().IsExcluded(u"C:\\a.exe\\other.exe"));
}

TEST_F(ApplicationEvents, AControlledFolderHoldsOnlyWhatLiesInsideIt) {
  engine.Edit([](CPTXSettings& s) { s.disableCtrlFdlChk = 0; });
  engine.ApplicationEvents().BuildControlledFolders();
  WCHAR windows[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, windows)));
  const std::u16string folder = windows;
  const struct {
    std::u16string path;
    BOOL controlled;
  } cases[] = {
      {folder + u"\\System32\\tool.exe", TRUE},
      {plat::ToLower(folder) + u"\\tool.exe", TRUE},
      {folder + u"X\\tool.exe", FALSE},
      {folder + u" Tools\\tool.exe", FALSE},
      {u"C:\\Apps\\tool.exe", FALSE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine.ApplicationEvents().IsInControlledFolder(c.path), c.controlled) << plat::Utf16ToUtf8(c.path);
}

TEST_F(ApplicationEvents, TheExclusionListIsReadAtMostOnceInSixSeconds) {
  MakeMachineKey(kVornKey, u"filter", u"a.exe");
  engine.ApplicationEvents().ReadExclusionList();
  MakeMachineKey(kVornKey, u"filter", u"b.exe");
  clock().Advance(5s);
  engine.ApplicationEvents().ReadExclusionList();
  EXPECT_THAT(engine.ApplicationEvents().ExclusionList(), ElementsAre(u"a.exe"));
  clock().Advance(1s);
  engine.ApplicationEvents().ReadExclusionList();
  EXPECT_THAT(engine.ApplicationEvents().ExclusionList(), ElementsAre(u"b.exe"));
  EXPECT_EQ(Count(u"[Vorn] \""), 2);
}

TEST_F(ApplicationEvents, AChangeUnderTheApplicationInformationKeyIsReadByTheThread) {
  MakeMachineKey(kVornKey, u"filter", u"a.exe");
  StartThreads();
  ASSERT_TRUE(ptxtest::Eventually([&] { return engine.ApplicationEvents().ExclusionList().size() == 1; }));
  clock().Advance(7s);
  MakeMachineKey(kVornKey, u"filter", u"b.exe;c.exe");
  EXPECT_TRUE(ClockUntil([&] { return engine.ApplicationEvents().ExclusionList().size() == 2; }));
  // An excluded program's remote address is allowed without asking the reputation client.
  analytics_test::ScopedRecordingTransport telemetry;
  const CHvxAppEventPtr appEvent = NewEvent(u"C:\\Apps\\C.exe", 3, 30, true, true);
  engine.ApplicationEvents().CheckReputation(*appEvent);
  EXPECT_EQ(appEvent->sqVerdict, FW_ACTION_ALLOW);
  EXPECT_EQ(Count(u"[Sq Check] Vorn excluded Sq check for C:\\Apps\\C.exe"), 1);
  const auto checked = telemetry.Named(u"firewall_validate_connection");
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].at(u"Event.Action"), u"INBOUND");
  EXPECT_EQ(checked[0].at(u"Event.Label"), u"ALLOWED");
  EXPECT_EQ(checked[0].at(u"Trigger"), u"NON_BROWSER");
}

// A change the 6-second interval holds back is read once the interval has passed; a
// deleted key is a change too.
TEST_F(ApplicationEvents, AChangeTooSoonAfterAReadIsReadWhenTheIntervalAllows) {
  MakeMachineKey(kVornKey, u"filter", u"a.exe");
  MakeMachineKey(kQvoKey);
  StartThreads();
  ASSERT_TRUE(ptxtest::Eventually([&] { return engine.ApplicationEvents().ExclusionList().size() == 1; }));
  EXPECT_TRUE(engine.ApplicationEvents().IsQvoInstalled());

  clock().Advance(1s);
  MakeMachineKey(kVornKey, u"filter", u"b.exe;c.exe");
  // Held back: the thread says so, and the list stays.
  ASSERT_TRUE(ptxtest::Eventually([&] {
    return Count(u"[Vorn] Software\\Halvex\\Vesc\\Settings\\ApplicationInfo changed within 6 seconds") >= 1;
  }));
  EXPECT_EQ(engine.ApplicationEvents().ExclusionList().size(), 1u);
  EXPECT_TRUE(ClockUntil([&] { return engine.ApplicationEvents().ExclusionList().size() == 2; }));

  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kQvoKey), ERROR_SUCCESS);
  EXPECT_TRUE(ClockUntil([&] { return !engine.ApplicationEvents().IsQvoInstalled(); }));
}

}  // namespace
}  // namespace engine_test
