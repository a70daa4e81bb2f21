/*
 * Tests the firewall settings COM object made by the ShimTest fixture. The tests cover which
 * interfaces it answers, which provider calls it leaves unimplemented, how a guest setting sends
 * configuration through the surrogate, and how the pictures' folder is removed when the library's
 * objects go away. Each test calls the object directly and checks the outcome through the
 * fixture's doubles, the host file system behind plat::HostPathOf, or captured log lines. The
 * folder tests rely on the removal running only when the last object made by MakeFacade or held by
 * Facade() is released.
 */
#include "uishim/facade/firewall_settings.h"

#include "shared/tests/logging/log_capture.h"
#include "uishim/images/temp_folder.h"
#include "uishim/tests/shim_fixture.h"

#include <gtest/gtest.h>

#include <win32/files/path.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using namespace shim_test;

using FacadeObject = ShimTest;

// Each case checks the HRESULT and also that the out pointer stays null on a refusal, so a refused
// query cannot hand back a stale pointer.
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
  // Both pointers are asked for again here, separately from the table loop, so that the two
  // results can be compared with each other.
  ATL::CComPtr<IHvFWSettings> settings;
  Facade().QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  Facade().QueryInterface(IID_IHvFWSettings, reinterpret_cast<void**>(&settings));
  // static_cast takes the IDispatch base of IHvFWSettings, so equality shows that a query for
  // IDispatch returns that very base and not another IDispatch the object might carry.
  EXPECT_EQ(static_cast<IDispatch*>(settings.p), dispatch.p);
}

// Only IHvFWSettings reports S_OK for error information; IHvProtectionCShim and plain IDispatch
// answer S_FALSE.
TEST_F(FacadeObject, ErrorInformationOnlyForTheScriptedInterfaceAndTheProviderTextsAreNotImplemented) {
  EXPECT_EQ(Facade().InterfaceSupportsErrorInfo(IID_IHvFWSettings), S_OK);
  EXPECT_EQ(Facade().InterfaceSupportsErrorInfo(IID_IHvProtectionCShim), S_FALSE);
  EXPECT_EQ(Facade().InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  // The odd preset values 7, 9, 11 and 13 act as sentinels: the last checks prove that the
  // E_NOTIMPL calls leave every output untouched.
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

// The log is captured before the calls so the single level-3 line from OnSettingChanged, carrying
// the flag 5, can be matched exactly.
TEST_F(FacadeObject, TheServiceEventsAreAnsweredThoughNoClientCanReachThem) {
  ptxtest::LogCapture log;
  EXPECT_EQ(Facade().OnSettingChanged(5), S_OK);
  EXPECT_EQ(Facade().OnServiceShutdown(), S_OK);
  EXPECT_EQ(log.LinesOf(u"CFirewallSettings::OnSettingChanged"),
            (std::vector<ptxtest::LogLine>{{3, u"CFirewallSettings::OnSettingChanged", "Settings was changed with flag = 5"}}));
}

// The "enabled" record makes the process a guest, and GetState then creates exactly one object
// through the surrogate; with no record, none is created.
TEST_F(FacadeObject, AGuestTokenMakesConfigurationComeThroughTheSurrogate) {
  SurrogateInstalled surrogate;
  const struct {
    const char* guests;
    bool guest;
  } cases[] = {{"enabled", true}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guests != nullptr ? c.guests : "no record");
    // Passing std::nullopt removes the record, which covers the case where no guest setting exists
    // at all.
    plat::SetMachineSetting("guests", c.guests != nullptr ? std::optional<std::string_view>(c.guests) : std::nullopt);
    auto facade = MakeFacade();
    EXPECT_EQ(uishim::IsGuestProcess(), c.guest);
    const std::size_t before = surrogate.Creations().size();
    ptxtest::ScriptResult result(ResultNames());
    LONG hrHv = 0;
    EXPECT_EQ(facade->GetState(result.AsVariant(), &hrHv), S_OK);
    EXPECT_EQ(NumberOf(result.Value(u"successful")), -1);
    // Counting from `before` keeps creations from earlier loop passes out of the comparison.
    EXPECT_EQ(surrogate.Creations().size() - before, c.guest ? 1u : 0u);
  }
}

// Two objects are alive when the file is written; releasing the first keeps it, and only releasing
// the second removes the whole folder.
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

// The pictures' folder is one that users and guests write into: a link they put there
// (to a folder or a file, or in the folder's own place) goes, what it leads to stays.
TEST_F(FacadeObject, ThePicturesFolderGoesWithoutFollowingTheLinksInIt) {
  // elsewhere stands for a folder outside the pictures' folder whose contents must survive every
  // case.
  const auto hostFolder = plat::HostPathOf(uishim::GetTempImageFolder()).value();
  const auto elsewhere = plat::HostPathOf(u"C:\\Program Files\\Halvex\\PTX").value();
  std::filesystem::create_directories(elsewhere / "below");
  std::ofstream(elsewhere / "below" / "settings.dat") << "kept";
  std::ofstream(elsewhere / "product.dll") << "kept";
  const struct {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"a link to a folder inside",
       [&] {
         std::filesystem::create_directories(hostFolder / "nested");
         std::filesystem::create_directory_symlink(elsewhere, hostFolder / "nested" / "junction");
       }},
      {"a link to a file inside",
       [&] {
         std::filesystem::create_directories(hostFolder);
         std::filesystem::create_symlink(elsewhere / "product.dll", hostFolder / "app_1.bmp");
       }},
      {"a link in the folder's place",
       [&] {
         std::filesystem::create_directories(hostFolder.parent_path());
         std::filesystem::create_directory_symlink(elsewhere, hostFolder);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    // Making and dropping one object makes it the last one, so the removal runs once per case.
    MakeFacade().Release();
    // symlink_status looks at the link itself, so this is false only when neither the folder nor a
    // link, dangling or not, remains at the path.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(hostFolder)));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "below" / "settings.dat"));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "product.dll"));
  }
}

// Without the common application-data folder the relative "Temp" names whatever the
// current folder holds: nothing is removed then.
TEST_F(FacadeObject, NoFolderIsRemovedWhenTheCommonApplicationDataFolderIsMissing) {
  const auto programData = plat::HostPathOf(u"C:\\ProgramData").value();
  std::filesystem::remove_all(programData);
  // A plain file in the folder's place means the folder can be neither found nor created.
  std::ofstream(programData) << "no folder";  // the folder cannot be made either
  ASSERT_EQ(uishim::ProductTempImageFolder(), std::nullopt);
  const auto work = plat::HostPathOf(u"C:\\Work").value();
  std::filesystem::create_directories(work / "Temp");
  std::ofstream(work / "Temp" / "notes.txt") << "kept";
  // With the current folder set to C:\Work, a relative "Temp" would resolve to the folder holding
  // notes.txt.
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Work"));
  MakeFacade().Release();
  EXPECT_TRUE(std::filesystem::exists(work / "Temp" / "notes.txt"));
}

// Setting the same object twice, then another, then nullptr shows that Callback() follows the
// latest call and that nullptr clears it.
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
