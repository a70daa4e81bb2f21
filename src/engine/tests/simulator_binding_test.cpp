// The firewall core simulator bound through the service's test interface and driven by a
// harness double: registration once the engine has restarted, asks answered from the
// settings in both simulator modes (mode 1 of the simulator gives no match lists, so the
// push sends those rules disabled), the end of the command thread, and the stand-in core
// bound again when the harness goes.
#include "engine/module/ptx_service_impl.h"
#include "engine/service/component_binding.h"
#include "shared/util/service_ut_helper.h"
#include "engine/tests/core_fixture.h"
#include "engine/tests/harness_double.h"
#include "firecore/simulator/fire_core_mock.h"
#include "messagebus/tests/analytics/recording_transport.h"
#include "shared/base/init_com.h"
#include "shared/tests/logging/log_capture.h"
#include "shared/tests/util/api_config_double.h"
#include "shared/util/test_automation_mode.h"

#include <eventbroker/stand_in.h>
#include <qxapi/stand_in.h>
#include <ptxtest/variant_array.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace engine_test {
namespace {

using ::testing::Contains;
using ::testing::Field;
using ::testing::HasSubstr;

constexpr char16_t kProgram[] = u"C:\\Apps\\browser.exe";
constexpr char16_t kProgramMd5[] = u"00112233445566778899AABBCCDDEEFF";

class SimulatorBindingTest : public ptxtest::MachineTest {
 protected:
  SimulatorBindingTest() {
    presence_.reset(CreateEventW(nullptr, FALSE, FALSE, kTestAutomationEventName));  // the harness's
    EXPECT_EQ(ATL::CComObject<CPTXServiceImpl>::CreateInstance(&service), S_OK);
    service->AddRef();
  }
  ~SimulatorBindingTest() override {
    if (const auto engine = module.GetSvcCore()) engine->Stop();
    CPTXServiceUTHelper::SetTestInterface(nullptr);
    SetComponentBinding({});
    service->Release();
  }

  // Starts the engine, hands it the harness in `mode` and waits for the simulator's
  // registration and the engine's first push to it.
  void StartInMode(LONG mode) {
    ASSERT_EQ(service->Start(), S_OK);
    harness.mode = mode;
    ASSERT_EQ(service->SetTestInterface(&harness), S_OK);
    ASSERT_TRUE(harness.Responded(Response(1)));
    ASSERT_TRUE(WaitForPush());
  }
  bool WaitForPush() {
    return ptxtest::Eventually([&] {
      const auto lines = log.LinesOf(u"CFireCore::LogV");
      return std::any_of(lines.begin(), lines.end(),
                         [](const ptxtest::LogLine& line) { return line.message == "Settings are pushed to FireCore."; });
    });
  }

  // The program gets full access in the settings, without reputation checks.
  void AllowProgram() {
    const auto engine = module.GetSvcCore();
    Md5Hash md5{};
    for (std::size_t i = 0; i < md5.size(); ++i) md5[i] = static_cast<BYTE>(i * 0x11);
    {
      CSettingsGuard guard;
      auto rule = CPTXAppRule::CreateForPathAndHash(kProgram, PERMISSION_FULL, 0, md5);
      rule->enableSq = 0;
      engine->LockSettings(guard, TRUE)->appRules.push_back(std::move(rule));
    }
    engine->RebuildSettingsCaches();
  }

  // The program's outbound connection asking the engine, as the core raises it.
  void ScriptAsk(const std::u16string& eventId) {
    WCHAR ask[40] = {};
    StringFromGUID2(module.GetSvcCore()->GetHvxId(HVXID_ASK_POINTPRODUCT), ask, 40);
    harness.Script(ptxtest::VariantArray(
        {ATL::CComVariant(1L), ATL::CComVariant(ask), ATL::CComVariant(ask), ATL::CComVariant(ask),
         ATL::CComVariant(eventId.c_str()), ATL::CComVariant(u"2"), ATL::CComVariant(u"0"),
         ATL::CComVariant(u"172.16.19.97"), ATL::CComVariant(u"93.184.216.34"), ATL::CComVariant(u"6"),
         ATL::CComVariant(u"49152"), ATL::CComVariant(u"443"), ATL::CComVariant(u"4242"),
         ATL::CComVariant(kProgramMd5), ATL::CComVariant(u"2"), ATL::CComVariant(kProgram)}));
  }

  // Drains the simulator: every request before it has run once its response 3 is in.
  bool Drain(LONG marker) {
    harness.Script(ptxtest::VariantArray({marker}));
    return harness.Responded(Response(3, {plat::Utf8ToUtf16(std::to_string(marker))}));
  }
  std::size_t Logged(const std::string& message) {
    const auto lines = log.LinesOf(u"CFireCore::LogV");
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const ptxtest::LogLine& line) { return line.message == message; }));
  }

  CInitCom com;
  qxapi_stand_in::ScopedQxService qx;
  ptxtest::UniqueHandle presence_;
  HarnessDouble harness;  // outlives the engine, which calls it
  ptxtest::LogCapture log;
  eventbroker_stand_in::ScopedEventBroker broker;
  CPtxEvtModule module;
  ATL::CComObject<CPTXServiceImpl>* service = nullptr;  // one reference of the test's
  ptxtest::ClockPump pump{clock(), std::chrono::milliseconds(100)};  // past the start delay
};

TEST_F(SimulatorBindingTest, Mode1AnswersAnAskFromTheSettingsAndCommand31EndsTheThread) {
  StartInMode(1);
  ASSERT_NE(CHvxFireCoreMock::Current(), nullptr);
  EXPECT_EQ(CHvxFireCoreMock::Current()->Mode(), 0);
  AllowProgram();
  harness.ClearResponses();
  ScriptAsk(u"77");
  ASSERT_TRUE(harness.Responded(Response(4, {u"77", u"1"})));  // allowed
  EXPECT_EQ(harness.Responses(), (std::vector<std::u16string>{Response(3, {u"1"}), Response(4, {u"77", u"1"})}));

  harness.Script(ptxtest::VariantArray({31L}));
  harness.Script(ptxtest::VariantArray({5L}));
  ASSERT_TRUE(harness.Responded(Response(3, {u"31"})));
  module.GetSvcCore()->Stop();  // the simulator is released, its thread waited for
  EXPECT_EQ(harness.Pending(), 1u);
  EXPECT_THAT(harness.Responses(), ::testing::Not(Contains(Response(3, {u"5"}))));
}

TEST_F(SimulatorBindingTest, Mode4PushesWithoutMatchListsAndStillAnswersAsks) {
  StartInMode(4);
  ASSERT_NE(CHvxFireCoreMock::Current(), nullptr);
  EXPECT_EQ(CHvxFireCoreMock::Current()->Mode(), 1);
  // Rules that need matches went to the core disabled.
  EXPECT_THAT(log.Lines(), Contains(Field(&ptxtest::LogLine::message,
                                          HasSubstr("is sent disabled: the core gave no match list for it"))));
  AllowProgram();
  ScriptAsk(u"78");
  EXPECT_TRUE(harness.Responded(Response(4, {u"78", u"1"})));
}

TEST_F(SimulatorBindingTest, Command23RecordsAndRemovesTheProgramsDecisionWithTheReputationClient) {
  StartInMode(1);
  harness.Script(ptxtest::VariantArray({ATL::CComVariant(23L), ATL::CComVariant(kProgram)}));
  ASSERT_TRUE(Drain(99));
  std::vector<std::string> calls;
  for (const qxapi_stand_in::Call& call : qx.Calls()) {
    if (call.path == kProgram || call.name == "EmptyCache") calls.push_back(call.name);
    if (call.name == "SetPermissionForAddress") {
      EXPECT_EQ(call.address, 0x01020304u);
      EXPECT_EQ(call.port, 80);
    }
  }
  // Read (local, then online), recorded for the address, deleted, the cache emptied.
  ASSERT_FALSE(calls.empty());
  EXPECT_THAT(calls, Contains("SetPermissionForAddress"));
  EXPECT_THAT(calls, Contains("DeletePermission"));
  EXPECT_EQ(calls.back(), "EmptyCache");
}

TEST_F(SimulatorBindingTest, WindowsFirewallCommandsReadTheLegacyRulesTwice) {
  StartInMode(1);
  const std::string noFirewall = "[WFW] Failed to create instance of CLSID_NetFwMgr with error 0x80040154";
  const std::size_t before = Logged(noFirewall);
  harness.Script(ptxtest::VariantArray({27L}));
  harness.Script(ptxtest::VariantArray({28L}));
  ASSERT_TRUE(Drain(99));
  EXPECT_TRUE(ptxtest::Eventually([&] { return Logged(noFirewall) == before + 4; }));
}

TEST_F(SimulatorBindingTest, WindowsFirewallCommandsSetTheUtilityThreadsWantedState) {
  StartInMode(1);
  CPTXSvcUtilThread& utility = module.GetSvcCore()->UtilThread();
  for (const LONG command : {27L, 28L, 27L}) {
    harness.Script(ptxtest::VariantArray({command}));
    ASSERT_TRUE(Drain(99));
    const BOOL wanted = command == 28L ? TRUE : FALSE;
    EXPECT_TRUE(ptxtest::Eventually([&] { return utility.WantedWindowsFirewallState() == wanted; })) << command;
  }
}

TEST_F(SimulatorBindingTest, Command30SwitchesTheFirewallOffAndOnThroughTheAutomationApi) {
  auto root = ptxtest::MakeDouble<api_double::RootDouble>();
  auto category = ptxtest::MakeDouble<api_double::CategoryDouble>();
  root->handedOut = static_cast<IDispatch*>(category);
  ptxtest::ScopedClassDouble apiClass(CLSID_HvPersonalFirewallConfig, root);
  StartInMode(1);
  analytics_test::ScopedRecordingTransport telemetry;
  harness.Script(ptxtest::VariantArray({30L}));
  ASSERT_TRUE(Drain(99));
  ASSERT_TRUE(ptxtest::Eventually([&] { return category->applies == 2; }));
  EXPECT_EQ(category->setValue.boolVal, VARIANT_TRUE);  // on again last
  const auto events = telemetry.Named(u"qvo_firewall_status_change");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at(u"Event.Label"), u"stopped");
  EXPECT_EQ(events[1].at(u"Event.Label"), u"started");
}

TEST_F(SimulatorBindingTest, WithoutTheHarnessTheEngineRunsOnTheStandInCoreAgain) {
  NameKarvellFolder();
  const std::u16string core =
      ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVXFWCTL_LIBRARY), kKarvellFolder, u"hvxfwctl.dll");

  StartInMode(1);
  ASSERT_EQ(service->SetTestInterface(nullptr), S_OK);
  EXPECT_EQ(CHvxFireCoreMock::Current(), nullptr);  // released when the engine stopped
  EXPECT_EQ(harness.Responses().back(), Response(2));

  // The stand-in core, read through the test's own load of it.
  ptxtest::UniqueLibrary library(LoadLibraryW(core.c_str()));
  ASSERT_NE(library, nullptr);
  const auto getControl =
      reinterpret_cast<hvxfwctl::GetControlFn>(GetProcAddress(library.get(), hvxfwctl::kControlExport));
  ASSERT_NE(getControl, nullptr);
  hvxfwctl::ITestControl* control = nullptr;
  ASSERT_EQ(getControl(&control), 0u);
  const auto policies = [&] {
    const std::string tree = control->Snapshot();
    int count = 0;
    for (std::size_t at = 0; (at = tree.find("policy {", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  EXPECT_TRUE(ptxtest::Eventually([&] { return policies() == 3; }));
  module.GetSvcCore()->Stop();
  control->Release();
}

}  // namespace
}  // namespace engine_test
