// The engine thread: its start-up, its waits on events and timers, and its shut-down, with
// the stand-in core, utility and power libraries on the machine and the fake clock moved
// by the test.
#include "engine/suite/traffic_stat.h"
#include "engine/tests/core_fixture.h"
#include "engine/tests/hvutil_fixture.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/ptx_registry.h"

#include <powrprof.h>
#include <ptxtest/file_version.h>
#include <ptxtest/patience.h>
#include <win32/files/machine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace engine_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

void SetProductDword(const char16_t* name, DWORD value) {
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPtxProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
}

void SetProductText(const char16_t* name, const std::u16string& value) {
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPtxProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  const auto bytes = ptxtest::Utf16Bytes(value + u'\0');
  ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
}

class EngineLoop : public WithHvUtil<CoreTest> {
 protected:
  using WithHvUtil<CoreTest>::WithHvUtil;

  // Moves the clock by `step` until `done` holds, at most `steps` times: a step the engine
  // thread missed (it was not waiting yet) is made up by the next one.
  bool AdvanceUntil(std::chrono::nanoseconds step, int steps, const std::function<bool()>& done) {
    for (int i = 0; i < steps && !done(); ++i) {
      clock().Advance(step);
      for (int polls = 0; polls < 100 && !done(); ++polls) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ptxtest::Eventually(done);
  }
  // Moves the clock by `step` and gives the engine thread a moment: true when `happened`
  // still does not hold then. The engine is given a moment to be back in its wait first
  // (a wait begun after the step would only make the check miss, never fail wrongly).
  bool QuietAfter(std::chrono::nanoseconds step, const std::function<bool()>& happened) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock().Advance(step);
    for (int polls = 0; polls < 50 && !happened(); ++polls) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !happened();
  }
  // The engine thread serves its events: a wake is answered.
  bool Serving() {
    const int before = Count(u"Settings are not dirty") + Count(u"FireCore is not initialized");
    engine.MarkSettingsDirty(FALSE, 0);
    return ptxtest::Eventually(
        [&] { return Count(u"Settings are not dirty") + Count(u"FireCore is not initialized") > before; });
  }
  // The up-time the HIPS delay timer's line reports; nothing before it was logged.
  std::optional<DWORD> HipsDelayLine() {
    constexpr std::u16string_view kStart = u"[PTXCore] HIPS delay init timer was signaled after ";
    const std::u16string line = Last(kStart);
    if (line.empty()) return std::nullopt;
    return static_cast<DWORD>(std::stoul(plat::Utf16ToUtf8(line.substr(kStart.size()))));
  }
};

TEST_F(EngineLoop, StartsLogsPushesAndStopsInOrder) {
  ptxtest::FileVersion driver;
  driver.fileVersion = u"3.1.2.77";
  ptxtest::SetFileVersion(u"C:\\Windows\\System32\\drivers\\hvxfirek.sys", driver);
  InstallCore();
  StartEngine();
  ASSERT_TRUE(WaitForPushes(1));
  EXPECT_EQ(Count(u"Starting PTXCore 18080128 on OS 1000 SP0 64-bit, Karvell:3.1.2.77"), 1);
  EXPECT_EQ(Count(u"[PTXCore] HvUtil initialized, returned result: 126"), 1);
  EXPECT_EQ(Count(u"[PTXCore] HvUtil failed to get hardware id with error 1626"), 1);
  EXPECT_TRUE(LastPushDeleted());
  EXPECT_EQ(Policies(), 3);
  EXPECT_TRUE(Serving());
  EXPECT_TRUE(ptxtest::Eventually([&] { return engine.NetworkMonitor().ScheduledRefreshes() > 0; }))
      << "a bound core has the network checked";

  StopEngine();
  const auto lines = engine.Lines();
  std::vector<std::u16string> stop;
  for (const auto& line : lines) {
    for (const char16_t* text : {u"AppEvent object counting: ", u"PTXCore is stopping and deiniting firecore",
                                 u"Revoking firewall registration"}) {
      if (line.text.rfind(text, 0) == 0) stop.push_back(text);
    }
  }
  EXPECT_EQ(stop, (std::vector<std::u16string>{u"AppEvent object counting: ", u"PTXCore is stopping and deiniting firecore",
                                               u"Revoking firewall registration"}));
  EXPECT_EQ(Policies(), 3) << "the policies stay unless the product is uninstalled";
  EXPECT_FALSE(engine.CFireCore::IsCoreLoaded());
  DWORD bytes = 0;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, CTrafficStat::kRegistryKey, u"ThisMonth", RRF_RT_REG_BINARY, nullptr,
                         nullptr, &bytes),
            ERROR_SUCCESS)
      << "the month's traffic is kept at the stop";
  EXPECT_EQ(bytes, 16u);
}

TEST_F(EngineLoop, TheReputationClientIsConfiguredFromTheRegistryAndTheUtilityLibrary) {
  Install(PTX_HVUTIL_STAND_IN, 0);
  SetProductText(u"SqServer", u"rep.example.test");
  SetProductDword(u"SqTimeout", 0);
  SetProductDword(u"SqHoldTime", 60);
  StartEngine();
  ASSERT_TRUE(ptxtest::Eventually([&] { return Count(u"[PTXCore] HvBeginCSMonitor returned") == 1; }));
  EXPECT_EQ(Count(u"[PTXCore] Config Solvique with Threshold = 100, deviceid = \"HW-1\" server = \"rep.example.test\", "
                  u"timeout = 1(s), max fault count = 10, hold time = 60"),
            1);
  EXPECT_EQ(engine.GetHardwareId(), u"HW-1");
  EXPECT_TRUE(Contains(Last(u"[PTXCore] HvBeginCSMonitor returned"), u"\"CS monitor running\" with events "));
  StopEngine();
  EXPECT_EQ(Record().monitorsEnded, 1);
  EXPECT_TRUE(Record().endGotBeginText);
}

TEST_F(EngineLoop, StandbyHoldsWakesBackAndItsEnterAndExitPushWithARebuild) {
  Install(PTX_HVUTIL_STAND_IN, 0);
  InstallCore();
  StartEngine();
  ASSERT_TRUE(WaitForPushes(1));
  Script(1);
  engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION);
  ASSERT_TRUE(ptxtest::Eventually(
      [&] { return Count(u"Pushing settings in connected standby mode got delayed until out of CS") == 1; }));
  EXPECT_EQ(Pushes(), 1);

  SignalStandby(TRUE);
  ASSERT_TRUE(WaitForPushes(2));
  EXPECT_EQ(Count(u"[PTXCore] Entering connected standby mode"), 1);
  EXPECT_TRUE(LastPushDeleted());
  Script(0);
  SignalStandby(FALSE);
  ASSERT_TRUE(WaitForPushes(3));
  EXPECT_EQ(Count(u"[PTXCore] Exiting connected standby mode"), 1);
  EXPECT_TRUE(LastPushDeleted());
}

TEST_F(EngineLoop, ACoreMissingAtStartIsBoundAndPushedOnAFiveSecondTimeout) {
  StartEngine();
  ASSERT_TRUE(Serving());
  EXPECT_EQ(Count(u"FireCore is not initialized and pushing settings is ignored."), 1);
  InstallCore();
  const LONG refreshes = engine.NetworkMonitor().ScheduledRefreshes();
  // The HIPS delay timer goes off 3 seconds after the start; the engine waits again from
  // then, and short of five seconds it does not look for the core.
  clock().Advance(seconds(3));
  ASSERT_TRUE(ptxtest::Eventually([&] { return HipsDelayLine().has_value(); }));
  EXPECT_TRUE(QuietAfter(milliseconds(4900), [&] { return Pushes() > 0; }));
  // Another wake in between (the network monitor's, say) begins the wait again.
  ASSERT_TRUE(AdvanceUntil(seconds(1), 20, [&] { return Pushes() == 1; }));
  EXPECT_TRUE(LastPushDeleted());
  EXPECT_TRUE(ptxtest::Eventually([&] { return engine.NetworkMonitor().ScheduledRefreshes() > refreshes; }));
  // Bound, the engine's quiet time is 15 seconds: then the statistics pass runs, not before.
  const DWORD passes = CTrafficStat::GetInstance().CheckCount();
  auto passed = [&] { return CTrafficStat::GetInstance().CheckCount() > passes; };
  EXPECT_TRUE(QuietAfter(milliseconds(14900), passed));
  ASSERT_TRUE(AdvanceUntil(seconds(1), 20, passed));
  EXPECT_TRUE(ptxtest::Eventually([&] { return Count(u"Retry Windows Firewall registration") == 1; }))
      << "while the product has no Windows Firewall registration";
}

TEST_F(EngineLoop, AResumePutsTheNextPushOffForTheStartDelay) {
  const std::u16string power =
      ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_POWRPROF_LIBRARY), u"C:\\Windows\\System32", u"Powrprof.dll");
  ptxtest::UniqueLibrary library(LoadLibraryW(power.c_str()));
  ASSERT_NE(library, nullptr);
  const auto raise =
      reinterpret_cast<powrprof_stand_in::RaiseFn>(GetProcAddress(library.get(), powrprof_stand_in::kRaiseExport));
  ASSERT_NE(raise, nullptr);
  SetProductDword(u"PnpDelay", 20);
  InstallCore();
  StartEngine();
  ASSERT_TRUE(WaitForPushes(1));
  ASSERT_TRUE(Serving());
  EXPECT_EQ(raise(PBT_APMSUSPEND), 1u);
  EXPECT_EQ(raise(PBT_APMRESUMEAUTOMATIC), 1u);
  const LONGLONG resumed = engine.ResumeTime();
  engine.MarkSettingsDirty(TRUE, PTX_SETTINGS_DIRTY_APPLICATION);
  ASSERT_TRUE(AdvanceUntil(seconds(5), 12, [&] { return Pushes() == 2; }));
  EXPECT_GE(SolviqueNow() - resumed, 20) << "not before the start delay has passed";
  StopEngine();
  EXPECT_EQ(raise(PBT_APMRESUMEAUTOMATIC), 0u) << "unregistered at the stop";
}

TEST_F(EngineLoop, ALateStartInitialisesHipsAfterThreeSeconds) {
  Install(PTX_HVUTIL_STAND_IN, 0);
  StartEngine();
  ASSERT_TRUE(ptxtest::Eventually([&] { return Count(u"[PTXCore] HvBeginCSMonitor returned") == 1; }));
  const DWORD start = static_cast<DWORD>(GetTickCount64());
  clock().Advance(seconds(3));
  ASSERT_TRUE(ptxtest::Eventually([&] { return HipsDelayLine().has_value(); }));
  EXPECT_EQ(HipsDelayLine(), start + 3000);
}

class EngineLoopAtBoot : public EngineLoop {
 protected:
  EngineLoopAtBoot() : EngineLoop(seconds(10)) {}
};

TEST_F(EngineLoopAtBoot, AStartSoonAfterBootInitialisesHipsAfterThirtySeconds) {
  Install(PTX_HVUTIL_STAND_IN, 0);
  StartEngine();
  ASSERT_TRUE(ptxtest::Eventually([&] { return Count(u"[PTXCore] HvBeginCSMonitor returned") == 1; }));
  clock().Advance(seconds(29));
  clock().Advance(seconds(1));
  ASSERT_TRUE(ptxtest::Eventually([&] { return HipsDelayLine().has_value(); }));
  EXPECT_EQ(HipsDelayLine(), 40000u);
}

// The stop while the product is being uninstalled, with Windows shutting down or not.
class EngineStop : public EngineLoop, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineStop, UninstallingDeletesThePoliciesUnlessWindowsShutsDown) {
  const bool shuttingDown = GetParam();
  ASSERT_EQ(WritePTXState(9), ERROR_SUCCESS);
  plat::SetMachineSetting("shutting_down", shuttingDown ? "1" : "0");
  InstallCore();
  StartEngine();
  ASSERT_TRUE(WaitForPushes(1));
  ASSERT_TRUE(Serving());
  // A change that no push took yet is saved at the stop.
  engine.Edit([](CPTXSettings& s) {
    s.securityLevel = 4;
    s.dirtyMask |= PTX_SETTINGS_DIRTY_GENERAL;
  });
  StopEngine();

  EXPECT_EQ(Policies(), shuttingDown ? 3 : 0);
  EXPECT_EQ(Count(u"Deleteing policies from FireCore because we are uninstalling"), shuttingDown ? 0 : 1);
  EXPECT_EQ(Count(u"Revoking firewall registration"), shuttingDown ? 0 : 1);
  EXPECT_EQ(Count(u"PTXCore is bypassing revoking firewall registration because system is shutting down"),
            shuttingDown ? 1 : 0);
  EXPECT_EQ(Count(u"Disabliing Ask PP rules because system is shuttingdown"), shuttingDown ? 1 : 0);
  EXPECT_EQ(Count(u"PTXCore is stopping and deiniting firecore"), 1);
  EXPECT_EQ(CPTXSettings(FALSE, PTX_SETTINGS_RUNTIME, TRUE).securityLevel, 4u);
}

// The unload of the core notes whether the engine's worker threads were told to stop by
// then, and unloads the core as the bridge's own unload does.
std::atomic<HANDLE> g_threadsStopEvent{nullptr};
std::atomic<int> g_unloads{0};
std::atomic<int> g_unloadsAfterThreadsStop{0};

void NotingUnload() {
  ++g_unloads;
  if (WaitForSingleObject(g_threadsStopEvent.load(), 0) == WAIT_OBJECT_0) ++g_unloadsAfterThreadsStop;
  HMODULE library = GetModuleHandleW(u"hvxfwctl.dll");
  if (library == nullptr) return;
  if (const auto unload = reinterpret_cast<NotComDllUnloadFn>(GetProcAddress(library, "NotComDllUnload"))) unload();
  FreeLibrary(library);
}

TEST_P(EngineStop, TheWorkerThreadsAreToldToStopBeforeTheCoreIsReleased) {
  plat::SetMachineSetting("shutting_down", GetParam() ? "1" : "0");
  InstallCore();
  g_threadsStopEvent = engine.ThreadsStopEvent();
  g_unloads = 0;
  g_unloadsAfterThreadsStop = 0;
  CFireCore::SetUnloadHook(&NotingUnload);
  struct HookReset {
    ~HookReset() { CFireCore::SetUnloadHook(nullptr); }
  } hookReset;
  StartEngine();
  ASSERT_TRUE(WaitForPushes(1));
  StopEngine();
  EXPECT_EQ(g_unloads.load(), 1);
  EXPECT_EQ(g_unloadsAfterThreadsStop.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(WindowsShuttingDown, EngineStop, ::testing::Values(false, true));

TEST_F(EngineLoop, WithoutItsTimersTheEngineStillServesItsEvents) {
  plat::SetMachineSetting("fail_waitable_timers", "1");
  StartEngine();
  const bool serving = Serving();
  plat::SetMachineSetting("fail_waitable_timers", std::nullopt);
  EXPECT_TRUE(serving);
  EXPECT_EQ(Count(u"[PTXCore] Waiting for the engine's events failed"), 0);
  StopEngine();
}

// The registry values read at start.
struct StartValues {
  const char* name;
  std::optional<DWORD> pnpDelay;
  std::optional<DWORD> sqThreshold;
  DWORD expectedPnpDelay;
  DWORD expectedThreshold;
  const char16_t* expectedLine;  // null: none about the threshold
  bool saved;                    // the settings were saved at start
};

void PrintTo(const StartValues& values, std::ostream* out) { *out << values.name; }

class EngineStartValues : public EngineLoop, public ::testing::WithParamInterface<StartValues> {};

TEST_P(EngineStartValues, AreTakenOnlyWithinTheirBounds) {
  const StartValues& values = GetParam();
  if (values.pnpDelay) SetProductDword(u"PnpDelay", *values.pnpDelay);
  if (values.sqThreshold) SetProductDword(u"SqThreshold", *values.sqThreshold);
  StartEngine();
  ASSERT_TRUE(Serving());
  EXPECT_EQ(engine.PnpDelay(), values.expectedPnpDelay);
  if (values.pnpDelay) {
    EXPECT_EQ(Count(u"[PTXCore] PnpDelay read from registry: " + plat::Utf8ToUtf16(std::to_string(*values.pnpDelay))),
              1);
  }
  EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.sqThreshold; }), values.expectedThreshold);
  EXPECT_EQ(Count(u"[PTXCore] Solvique Threshold "), values.expectedLine != nullptr ? 1 : 0);
  if (values.expectedLine != nullptr) {
    EXPECT_EQ(Count(values.expectedLine), 1);
  }
  // The start saves the settings once the host's own rule is added; the threshold is in the
  // file only when it was saved for it.
  EXPECT_EQ(CPTXSettings(FALSE, PTX_SETTINGS_RUNTIME, TRUE).sqThreshold, values.saved ? values.expectedThreshold : 100u);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, EngineStartValues,
    ::testing::Values(StartValues{"none", {}, {}, 60, 100, nullptr, false},
                      StartValues{"delay301", 301, {}, 60, 100, nullptr, false},
                      StartValues{"delay300", 300, {}, 300, 100, nullptr, false},
                      StartValues{"delay0", 0, {}, 0, 100, nullptr, false},
                      StartValues{"threshold9", {}, 9, 60, 100, u"[PTXCore] Solvique Threshold 9 was ignored", false},
                      StartValues{"threshold301", {}, 301, 60, 100, u"[PTXCore] Solvique Threshold 301 was ignored", false},
                      StartValues{"threshold10", {}, 10, 60, 10,
                                  u"[PTXCore] Solvique Threshold 100 will be overwritten by 10", true},
                      StartValues{"threshold300", {}, 300, 60, 300,
                                  u"[PTXCore] Solvique Threshold 100 will be overwritten by 300", true},
                      StartValues{"thresholdSame", {}, 100, 60, 100, nullptr, false}),
    [](const ::testing::TestParamInfo<StartValues>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine_test
