#include "uishim/facade/firewall_settings.h"

#include "shared/tests/logging/log_capture.h"
#include "uishim/images/temp_folder.h"
#include "uishim/tests/shim_fixture.h"

#include <gtest/gtest.h>

#include <win32/files/path.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace shim_test;

using FacadeObject = ShimTest;

TEST_F(FacadeObject, AnswersExactlyItsFourInterfaces) {
  const struct {
    const char* name;
    IID iid;
    bool answered;
  } cases[] = {
      {"IHvFWSettings", IID_IHvFWSettings, true},
      {"IDispatch", IID_IDispatch, true},
      {"IHvProtectionCShim", IID_IHvProtectionCShim, true},
      {"ISupportErrorInfo", IID_ISupportErrorInfo, true},
      {"IUnknown", IID_IUnknown, true},
      {"IPTXServiceEvent", IID_IPTXServiceEvent, false},
      {"IHvConfig", IID_IHvConfig, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ATL::CComPtr<IUnknown> answer;
    const HRESULT hr = Facade().QueryInterface(c.iid, reinterpret_cast<void**>(&answer));
    EXPECT_EQ(hr, c.answered ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(answer != nullptr, c.answered);
  }
  // IDispatch is the scripted interface's.
  ATL::CComPtr<IDispatch> dispatch;
  ATL::CComPtr<IHvFWSettings> settings;
  Facade().QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  Facade().QueryInterface(IID_IHvFWSettings, reinterpret_cast<void**>(&settings));
  EXPECT_EQ(static_cast<IDispatch*>(settings.p), dispatch.p);
}

TEST_F(FacadeObject, ErrorInformationOnlyForTheScriptedInterfaceAndTheProviderTextsAreNotImplemented) {
  EXPECT_EQ(Facade().InterfaceSupportsErrorInfo(IID_IHvFWSettings), S_OK);
  EXPECT_EQ(Facade().InterfaceSupportsErrorInfo(IID_IHvProtectionCShim), S_FALSE);
  EXPECT_EQ(Facade().InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  tagPROT_PROBLEM_DESCRIPTION problem{};
  problem.dwAppearenceAffinity = 7;
  tagPROT_TYPE_DESCRIPTION type{};
  type.dwPriority = 9;
  tagPROT_ALERT_PROPS alert{};
  alert.dwAffinity = 11;
  LONG configured = 13;
  WCHAR id[] = u"0F167695-3F7C-421c-89E8-40544CE9D1A1";
  EXPECT_EQ(Facade().GetProblemDescription(id, 512, &problem), E_NOTIMPL);
  EXPECT_EQ(Facade().GetProtectionTypeDescription(id, &type), E_NOTIMPL);
  EXPECT_EQ(Facade().GetAlertNotificationDescription(id, 1, &alert), E_NOTIMPL);
  EXPECT_EQ(Facade().IsConfigured(id, &configured), E_NOTIMPL);
  EXPECT_EQ(problem.dwAppearenceAffinity, 7u);
  EXPECT_EQ(type.dwPriority, 9u);
  EXPECT_EQ(alert.dwAffinity, 11u);
  EXPECT_EQ(configured, 13);
}

TEST_F(FacadeObject, TheServiceEventsAreAnsweredThoughNoClientCanReachThem) {
  ptxtest::LogCapture log;
  EXPECT_EQ(Facade().OnSettingChanged(5), S_OK);
  EXPECT_EQ(Facade().OnServiceShutdown(), S_OK);
  EXPECT_EQ(log.LinesOf(u"CFirewallSettings::OnSettingChanged"),
            (std::vector<ptxtest::LogLine>{{3, u"CFirewallSettings::OnSettingChanged", "Settings was changed with flag = 5"}}));
}

TEST_F(FacadeObject, AGuestTokenMakesConfigurationComeThroughTheSurrogate) {
  SurrogateInstalled surrogate;
  const struct {
    const char* guests;
    bool guest;
  } cases[] = {{"enabled", true}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guests != nullptr ? c.guests : "no record");
    plat::SetMachineSetting("guests", c.guests != nullptr ? std::optional<std::string_view>(c.guests) : std::nullopt);
    auto facade = MakeFacade();
    EXPECT_EQ(uishim::IsGuestProcess(), c.guest);
    const std::size_t before = surrogate.Creations().size();
    ptxtest::ScriptResult result(ResultNames());
    LONG hrHv = 0;
    EXPECT_EQ(facade->GetState(result.AsVariant(), &hrHv), S_OK);
    EXPECT_EQ(NumberOf(result.Value(u"successful")), -1);
    EXPECT_EQ(surrogate.Creations().size() - before, c.guest ? 1u : 0u);
  }
}

TEST_F(FacadeObject, ThePicturesFolderGoesWithTheLastObjectOfTheLibraryOnly) {
  const std::u16string folder = uishim::GetTempImageFolder();
  const auto hostFolder = plat::HostPathOf(folder).value();
  auto first = MakeFacade();
  auto second = MakeFacade();
  std::filesystem::create_directories(hostFolder / "nested");
  std::ofstream(hostFolder / "nested" / "app_1.bmp") << "BM";
  first.Release();
  EXPECT_TRUE(std::filesystem::exists(hostFolder / "nested" / "app_1.bmp"));
  second.Release();
  EXPECT_FALSE(std::filesystem::exists(hostFolder));
}

TEST_F(FacadeObject, SetCallbackKeepsOneReferenceToTheLatestObject) {
  ptxtest::CallbackRecorder first;
  ptxtest::CallbackRecorder second;
  EXPECT_EQ(Facade().SetCallback(first.Dispatch()), S_OK);
  EXPECT_EQ(Facade().SetCallback(first.Dispatch()), S_OK);
  EXPECT_EQ(Facade().Callback().p, first.Dispatch());
  EXPECT_EQ(Facade().SetCallback(second.Dispatch()), S_OK);
  EXPECT_EQ(Facade().Callback().p, second.Dispatch());
  EXPECT_EQ(Facade().SetCallback(nullptr), S_OK);
  EXPECT_EQ(Facade().Callback().p, nullptr);
}

}  // namespace
