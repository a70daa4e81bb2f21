// The push of the settings to the core, called as the engine thread calls it, against the
// stand-in core that records the tree.
#include "engine/tests/core_fixture.h"
#include "engine/tests/hvutil_fixture.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/registry_value.h"

#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace engine_test {
namespace {

using std::chrono::seconds;

// Returns what the engine recorded after its last push that the core took. A failed read or a
// value that is not REG_DWORD gives nullopt, so a test can tell "never recorded" from a stored
// zero.
std::optional<DWORD> PushBuild() {
  DWORD build = 0;
  DWORD type = 0;
  DWORD size = sizeof build;
  if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, u"PTXPushBuild", &type, &build, &size,
                        kRegValueEnciphered) != ERROR_SUCCESS || type != REG_DWORD)
    return std::nullopt;
  return build;
}

// Clears the recorded build so the next push sees none. If the key cannot be opened with
// KEY_SET_VALUE, nothing is changed, and the result of the delete is not checked.
void DeletePushBuild() {
  ptxtest::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPtxProductKey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
    RegDeleteValueW(key.get(), u"PTXPushBuild");
}

// Writes with the same kRegValueEnciphered flag that PushBuild reads with. A failed ASSERT here
// returns only from this helper, not from the calling test.
void SetPushBuild(DWORD build) {
  ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, u"PTXPushBuild", REG_DWORD, &build, sizeof build,
                               kRegValueEnciphered),
            ERROR_SUCCESS);
}

// Each test starts with the recording core installed and the engine's core binding initialised, so
// every push lands in a core that counts pushes and policies.
class SettingsPush : public WithHvUtil<CoreTest> {
 protected:
  void SetUp() override {
    WithHvUtil<CoreTest>::SetUp();
    InstallCore();
    // Pushes need an initialised core. WithoutACoreThePushOnlyLogs calls Uninit to reach the other
    // branch.
    ASSERT_TRUE(engine.CFireCore::Init());
  }
  // The first push after the start: it rebuilds, and the settings are clean afterwards.
  void FirstPush() {
    engine.PushSettingsToCore(FALSE, FALSE);
    // The first push goes through with nothing marked dirty, so later counts in a test start from
    // 1.
    ASSERT_EQ(Pushes(), 1);
    ASSERT_EQ(DirtyMask(), 0u);
  }
  DWORD DirtyMask() {
    return engine.Read([](CPTXSettings& s) { return s.dirtyMask; });
  }
  // Polls with a zero timeout: true only if the timer is already signalled, and it never blocks.
  static bool Fired(HANDLE timer) { return WaitForSingleObject(timer, 0) == WAIT_OBJECT_0; }
};

TEST_F(SettingsPush, TheFirstPushRebuildsAndSavesAndACleanMaskPushesNothing) {
  engine.PushSettingsToCore(FALSE, FALSE);
  EXPECT_EQ(Pushes(), 1);
  EXPECT_TRUE(LastPushDeleted()) << "the standby flag of the push before the first one is on";
  // The rebuild leaves three policies in the core, and the later cases in this file expect that
  // same count.
  EXPECT_EQ(Policies(), 3);
  EXPECT_EQ(DirtyMask(), 0u);
  EXPECT_EQ(PushBuild(), CPTXCore::kBuildNumber);
  EXPECT_TRUE(std::filesystem::exists(HostPath("C/ProgramData/Halvex/PTX/ptx.dat")));
  // The core is reached between these two lines: the settings lock was left before.
  for (const auto& line : engine.LinesUnderSettingsLock()) {
    EXPECT_NE(line.rfind(u"Pushing settings (version:", 0), 0u);
    EXPECT_NE(line, u"Settings are pushed to FireCore.");
  }

  // The mask is clean and the push is not forced, so the core is not called and only the "not
  // dirty" line is logged.
  engine.PushSettingsToCore(FALSE, FALSE);
  EXPECT_EQ(Pushes(), 1);
  EXPECT_EQ(Count(u"Settings are not dirty and push is ignored."), 1);

  // Marking the application part dirty makes the next push go. It does not delete, because the
  // recorded build matches and the standby state has not changed.
  engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION);
  engine.PushSettingsToCore(FALSE, FALSE);
  EXPECT_EQ(Pushes(), 2);
  EXPECT_FALSE(LastPushDeleted());
  EXPECT_TRUE(Contains(Last(u"Pushing settings (version:"), u"(version: 18080128/18080128) on OS 1000(64-bit) SP0"));
}

TEST_F(SettingsPush, APushIsDueForChangesForceVerboseReputationOrAMissingPolicy) {
  FirstPush();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    BOOL force;
    bool pushes;
  };
  // The cases run in order on one engine, so each one starts where the last one left off. "again
  // verbose" still pushes because sqLogLevel stays 1 from the case before. "quiet again" sets it
  // to 0, so a clean push is skipped again. "application policy missing" pushes to restore what
  // was deleted.
  const Case cases[] = {
      {"clean", [] {}, FALSE, false},
      {"marked", [&] { engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_IP); }, FALSE, true},
      {"forced", [] {}, TRUE, true},
      {"verbose reputation logging", [&] { engine.Edit([](CPTXSettings& s) { s.sqLogLevel = 1; }); }, FALSE, true},
      {"again verbose", [] {}, FALSE, true},
      {"quiet again", [&] { engine.Edit([](CPTXSettings& s) { s.sqLogLevel = 0; }); }, FALSE, false},
      {"application policy missing", [&] { ASSERT_TRUE(engine.DeletePolicies()); }, FALSE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const int before = Pushes();
    engine.PushSettingsToCore(c.force, FALSE);
    EXPECT_EQ(Pushes(), before + (c.pushes ? 1 : 0));
    // Every case ends with three policies, including the one whose arrange step deleted them.
    EXPECT_EQ(Policies(), 3);
  }
}

// The build stored before the engine's first push (none, 0, this engine's, another's), and
// whether the first push the core takes deletes the policies for it. The first push is
// made to fail, so that its own rebuild does not hide what the stored build asks for.
struct StoredBuildCase {
  const char* name;
  std::optional<DWORD> stored;
  bool deletes;
};

// Gives gtest the case name to print in failure messages, instead of the struct's bytes.
void PrintTo(const StoredBuildCase& c, std::ostream* out) { *out << c.name; }

class StoredPushBuild : public SettingsPush, public ::testing::WithParamInterface<StoredBuildCase> {};

TEST_P(StoredPushBuild, OnlyAStoredBuildOfAnotherEngineDeletesThePoliciesAndItIsReadOnce) {
  const StoredBuildCase& c = GetParam();
  if (c.stored) {
    SetPushBuild(*c.stored);
  } else {
    DeletePushBuild();
  }
  // Only the first GetRuleBuilder call fails. That push is not counted by Pushes, and it does not
  // record the build.
  ASSERT_TRUE(Control().FailCall("IPolicyManager::GetRuleBuilder", 1, FWSTATUS_RESOURCES, true));
  engine.PushSettingsToCore(FALSE, FALSE);
  ASSERT_EQ(Count(u"Failed to push settings to FireCore"), 1);
  Control().ClearFailures();

  engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_GENERAL);
  engine.PushSettingsToCore(FALSE, FALSE);
  // Only pushes the core took are counted, so the failed push leaves this at 1.
  ASSERT_EQ(Pushes(), 1);
  // Of the four cases, only the one storing 17000000 (a build other than kBuildNumber) deletes.
  // None, zero and this engine's build all update in place.
  EXPECT_EQ(LastPushDeleted(), c.deletes);
  EXPECT_EQ(PushBuild(), CPTXCore::kBuildNumber);

  // The engine keeps what it recorded: the value is not read again for each push.
  SetPushBuild(17000000);
  engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_GENERAL);
  engine.PushSettingsToCore(FALSE, FALSE);
  ASSERT_EQ(Pushes(), 2);
  // The stored build now differs, but the engine still uses what it read earlier, so nothing is
  // deleted.
  EXPECT_FALSE(LastPushDeleted());
  EXPECT_EQ(PushBuild(), CPTXCore::kBuildNumber);
}

INSTANTIATE_TEST_SUITE_P(
    Stored, StoredPushBuild,
    ::testing::Values(StoredBuildCase{"none", std::nullopt, false}, StoredBuildCase{"zero", 0, false},
                      StoredBuildCase{"thisBuild", CPTXCore::kBuildNumber, false},
                      StoredBuildCase{"anotherBuild", 17000000, true}),
    [](const ::testing::TestParamInfo<StoredBuildCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsPush, AfterAResumeThePushWaitsOnTheRetryTimerUntilTheDelayHasPassed) {
  FirstPush();
  struct Case {
    ULONG eventType;
    bool resumes;
  };
  // Suspend and a power-setting change leave the start-or-resume time alone. The three resume
  // events reset it, and pushes after them are put off.
  for (const Case& c : {Case{PBT_APMSUSPEND, false}, Case{PBT_POWERSETTINGCHANGE, false},
                        Case{PBT_APMRESUMESUSPEND, true}, Case{PBT_APMRESUMESTANDBY, true},
                        Case{PBT_APMRESUMEAUTOMATIC, true}}) {
    SCOPED_TRACE(c.eventType);
    const LONGLONG startOrResume = engine.TimeStartOrResume();
    // Moving the clock forward first makes a reset time differ from the saved one.
    clock().Advance(seconds(1));
    engine.OnPowerEvent(c.eventType);
    EXPECT_EQ(engine.TimeStartOrResume() != startOrResume, c.resumes);
    engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION);
    const int before = Pushes();
    engine.PushSettingsToCore(FALSE, FALSE);
    if (!c.resumes) {
      EXPECT_EQ(Pushes(), before + 1);
      EXPECT_FALSE(Fired(engine.PushRetryTimer()));
      continue;
    }
    // The put-off push keeps its dirty bit, so the change is pushed later rather than lost.
    EXPECT_EQ(Pushes(), before) << "put off";
    EXPECT_EQ(DirtyMask(), PTX_SETTINGS_DIRTY_APPLICATION);
    // Every 5 seconds the retry comes and is put off again, until the delay has passed.
    for (int waited = 5; waited < 60; waited += 5) {
      clock().Advance(seconds(4));
      EXPECT_FALSE(Fired(engine.PushRetryTimer()));
      clock().Advance(seconds(1));
      EXPECT_TRUE(Fired(engine.PushRetryTimer())) << waited;
      engine.PushSettingsToCore(FALSE, FALSE);
      EXPECT_EQ(Pushes(), before);
    }
    // This is 60 seconds after the resume event and the twelfth firing. Now the push goes through.
    clock().Advance(seconds(5));
    EXPECT_TRUE(Fired(engine.PushRetryTimer()));
    engine.PushSettingsToCore(FALSE, FALSE);
    EXPECT_EQ(Pushes(), before + 1);
    // After the delayed push, the resume time and the start-or-resume time agree.
    EXPECT_EQ(engine.ResumeTime(), engine.TimeStartOrResume());
  }
}

TEST_F(SettingsPush, InConnectedStandbyOnlyAForcedPushGoesOnAndTheChangeOfStateRebuilds) {
  // The HvUtil library is loaded so that the engine can ask it about connected standby. Script(1)
  // and Script(0) then change that answer.
  Install(PTX_HVUTIL_STAND_IN, 0);
  ASSERT_EQ(engine.HvUtil().Load(), 0u);
  FirstPush();
  Script(1);
  engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION);
  engine.PushSettingsToCore(FALSE, FALSE);
  EXPECT_EQ(Pushes(), 1);
  // In standby an unforced push only logs and keeps the dirty bit.
  EXPECT_EQ(Count(u"Pushing settings in connected standby mode got delayed until out of CS"), 1);
  EXPECT_EQ(DirtyMask(), PTX_SETTINGS_DIRTY_APPLICATION);

  // A forced push goes through in standby, and the change of standby state makes it delete and
  // rebuild.
  engine.PushSettingsToCore(TRUE, FALSE);
  EXPECT_EQ(Pushes(), 2);
  EXPECT_TRUE(LastPushDeleted()) << "entering standby rebuilds";
  Script(0);
  // Leaving standby also rebuilds, with a clean mask.
  engine.PushSettingsToCore(FALSE, FALSE);
  EXPECT_EQ(Pushes(), 3);
  EXPECT_TRUE(LastPushDeleted()) << "leaving standby rebuilds, although nothing changed";
  // With the state settled and the mask clean, nothing is pushed.
  engine.PushSettingsToCore(FALSE, FALSE);
  EXPECT_EQ(Pushes(), 3);
}

TEST_F(SettingsPush, APushTheCoreDidNotTakeKeepsItsChangesAndIsRetried) {
  FirstPush();
  // Clearing the build first lets the test show that a failed push does not write it.
  DeletePushBuild();
  ASSERT_TRUE(Control().FailCall("IPolicyManager::GetRuleBuilder", 1, FWSTATUS_RESOURCES, true));
  engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION | PTX_SETTINGS_DIRTY_IP);
  engine.PushSettingsToCore(FALSE, FALSE);
  EXPECT_EQ(Count(u"Failed to push settings to FireCore"), 1);
  EXPECT_EQ(DirtyMask(), PTX_SETTINGS_DIRTY_APPLICATION | PTX_SETTINGS_DIRTY_IP);
  EXPECT_EQ(PushBuild(), std::nullopt) << "recorded only after a push the core took";

  Control().ClearFailures();
  // The failed push armed the retry timer, which fires 5 seconds later. The retry then pushes both
  // kept dirty bits.
  clock().Advance(seconds(5));
  ASSERT_TRUE(Fired(engine.PushRetryTimer()));
  engine.PushSettingsToCore(FALSE, FALSE);
  EXPECT_EQ(Pushes(), 2);
  EXPECT_EQ(DirtyMask(), 0u);
  EXPECT_EQ(PushBuild(), CPTXCore::kBuildNumber);
}

TEST_F(SettingsPush, WithoutACoreThePushOnlyLogs) {
  engine.CFireCore::Uninit();
  engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION);
  engine.PushSettingsToCore(FALSE, FALSE);
  EXPECT_EQ(Count(u"FireCore is not initialized and pushing settings is ignored."), 1);
  // Without a core nothing is pushed, so the dirty bit stays set for a later push.
  EXPECT_NE(DirtyMask(), 0u);
  EXPECT_EQ(PushBuild(), std::nullopt);
}

TEST_F(SettingsPush, ConcurrentCoreCallbacksThatTakeTheSettingsLockRunThroughPushes) {
  FirstPush();
  // With logBlockedApp on, the raised block events go through callbacks that take the settings
  // lock while the pushes run.
  engine.Edit([](CPTXSettings& s) { s.logBlockedApp = 1; });
  std::atomic<bool> done{false};
  std::thread raiser([&] {
    hvxfwctl::EventSpec event;
    event.action = FW_ACTION_BLOCK_PACKET;
    event.logType = FW_LOG_EVENT_TYPE_TRAFFIC;
    event.imagePath = u"C:\\Program Files\\App\\app.exe";
    event.destination = V4(10, 0, 0, 1);
    // The loop keeps raising events and IP-config changes until the pushes are done. Each round
    // waits up to kPatience for the callbacks.
    while (!done.load()) {
      Control().RaiseEvents(std::vector<hvxfwctl::EventSpec>(8, event), 4);
      Control().RaiseIpConfigChanged(2, 2);
      Control().WaitForCallbacks(static_cast<DWORD>(std::chrono::milliseconds(ptxtest::kPatience).count()));
    }
  });
  for (int i = 0; i < 20; ++i) {
    engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION);
    engine.PushSettingsToCore(FALSE, FALSE);
  }
  done = true;
  raiser.join();
  EXPECT_TRUE(Control().WaitForCallbacks(static_cast<DWORD>(std::chrono::milliseconds(ptxtest::kPatience).count())));
  // 21 is the first push plus one push for each of the 20 marked ones. No push was lost to the
  // callbacks.
  EXPECT_EQ(Pushes(), 21);
}

}  // namespace
}  // namespace engine_test
