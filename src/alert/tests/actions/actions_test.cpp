// The alert actions, the configuration calls and the links through the real PtxApi
// (installed and registered) on a firewall-service double, with the suite's utility
// library, the shell and the help viewer of the platform.
#include "alert/actions/alert_actions.h"
#include "alert/actions/community_links.h"
#include "alert/actions/hips_content_update.h"
#include "alert/tests/alert_test_support.h"
#include "idl/ptx_alert.h"
#include "idl/ptx_api.h"
#include "shared/base/init_com.h"
#include "shared/settings/ptx_settings.h"
#include "shared/tests/service_double.h"
#include "shared/util/api_helper.h"

#include <hvutil/stand_in.h>
#include <ptxtest/install_library.h>
#include <ptxtest/recording_program.h>
#include <ptxtest/subreaper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

// This folder is both the install location and the value written to the registry for the platform
// to read, so the two stay equal.
constexpr char16_t kSuiteUtilFolder[] = u"C:\\Program Files\\Halvex\\Shared";
constexpr char16_t kToolPath[] = u"C:\\Tools\\Tool.exe";

// Security level 3 in these settings is the value SettingsReadsKeepTheCallersValueOnFailure
// expects GetSecurityLevel to return.
std::u16string ActionsSettingsXml(const std::u16string& apps) {
  return u"<ptx version=\"18.8.128\"><settings dirty=\"0\" securitylevel=\"3\"/><apps>" + apps +
         u"</apps><ips></ips><sysports></sysports></ptx>";
}

// The md5 is fixed, and only the path and permission vary from rule to rule; the number goes
// through std::string because the digits are ASCII.
std::u16string ActionsAppXml(const std::u16string& path, int permission) {
  const std::string number = std::to_string(permission);
  return u"<app path=\"" + path + u"\" md5=\"00112233445566778899AABBCCDDEEFF\" permission=\"" +
         std::u16string(number.begin(), number.end()) + u"\"/>";
}

class AlertActions : public ptxtest::MachineTest {
 protected:
  // Each test starts with PtxApi installed and registered, the service holding one rule for
  // kToolPath with permission 0, and no shell calls recorded.
  AlertActions() {
    const std::u16string path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PTXAPI_LIBRARY),
                                                        u"C:\\Program Files\\Halvex\\PTX", u"PtxApi.dll");
    api_ = LoadLibraryW(path.c_str());  // never freed: its logger stays known to the process
    EXPECT_NE(api_, nullptr);
    // Registering puts the configuration classes in the registry, so CAPIHelper can create
    // configuration objects; UnregisterApi removes them again.
    const auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(api_, "DllRegisterServer"));
    EXPECT_EQ(registerServer(), S_OK);
    service().PutSettings(ActionsSettingsXml(ActionsAppXml(kToolPath, 0)));
    plat::ClearRecordedShellCalls();
  }

  ptxtest::ServiceDouble& service() { return served_.service(); }
  // The configuration classes gone from the registry: no configuration object can be made.
  void UnregisterApi() {
    const auto unregisterServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(api_, "DllUnregisterServer"));
    ASSERT_EQ(unregisterServer(), S_OK);
  }
  std::unique_ptr<CPTXSettings> Stored() {
    const std::u16string xml = service().Settings();
    return std::make_unique<CPTXSettings>(xml.c_str(), PTX_SETTINGS_RUNTIME);
  }
  // The permission of the rule for `path` (exact), -1 without one; and how many rules.
  std::pair<int, std::size_t> RuleOf(const std::u16string& path) {
    const auto settings = Stored();
    for (const auto& rule : settings->appRules)
      if (rule->path == path) return {static_cast<int>(rule->permission), settings->appRules.size()};
    return {-1, settings->appRules.size()};
  }

  // The suite's utility library installed where the platform records it; its copy held
  // by the test, so that the answer it is given stays.
  HMODULE InstallHvUtil(DWORD shellResult) {
    // The copy is loaded from the same folder the registry names, so the module the code under
    // test uses is this handle, and the result set on it applies there.
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVUTIL_STAND_IN), kSuiteUtilFolder, u"HvUtil.dll");
    alerttest::SetMachineText(u"SOFTWARE\\Halvex\\Platform", u"hvutil64_install_dir", kSuiteUtilFolder);
    HMODULE hvutil = LoadLibraryW((std::u16string(kSuiteUtilFolder) + u"\\HvUtil.dll").c_str());
    EXPECT_NE(hvutil, nullptr);
    // The exported setter fixes the result the library reports for opening a URL: 0 lets it open
    // the URL, and 5 makes OpenUrlInBrowser go on to the shell, as AUrlFallsBack shows.
    reinterpret_cast<hvutil_stand_in::ShellResultFn>(GetProcAddress(hvutil, hvutil_stand_in::kShellResultExport))(
        shellResult);
    return hvutil;
  }
  static std::vector<std::u16string> UrlsOpened(HMODULE hvutil) {
    hvutil_stand_in::Record record;
    reinterpret_cast<hvutil_stand_in::RecordFn>(GetProcAddress(hvutil, hvutil_stand_in::kRecordExport))(&record);
    return record.urlsOpened;
  }
  static std::vector<std::u16string> ShellOpened() {
    std::vector<std::u16string> opened;
    for (const auto& call : plat::RecordedShellCalls())
      if (call.function == "ShellExecuteW") opened.push_back(call.first + u" " + call.second);
    return opened;
  }

  // COM is initialised before the served service, because members are built in declaration order
  // and destroyed in reverse.
  CInitCom com_;
  ptxtest::ServedService<> served_;
  HMODULE api_ = nullptr;
};

TEST_F(AlertActions, ActionIdsApplyTheirPermissionToTheProgramsRule) {
  struct Case {
    LONG actionId;
    const char16_t* path;
    int permission;  // of the rule afterwards; -1 none
    std::size_t rules;
  };
  // Expected permissions afterwards are: full access 2, outbound only 1, this time only 3, block
  // 0. Learn-more, the unknown id 77 and id 0 leave the rule at 0.
  const Case cases[] = {
      {0, kToolPath, 0, 1},                       // nothing applied
      {PTXP_ACTION_APP_LEARNMORE, kToolPath, 0, 1},  // no permission of its own
      {77, kToolPath, 0, 1},                      // unknown
      {PTXP_ACTION_APP_GRANTFULLACCESS, kToolPath, 2, 1},
      {PTXP_ACTION_APP_GRANTOUTBOUNDONLY, kToolPath, 1, 1},
      {PTXP_ACTION_APP_THISTIMEONLY, kToolPath, 3, 1},
      {PTXP_ACTION_APP_BLOCK, kToolPath, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actionId);
    service().PutSettings(ActionsSettingsXml(ActionsAppXml(kToolPath, 0)));
    service().ForgetCalls();
    CAlertApplicationAction action(c.path, CLSID_QarnAlter, 1);
    EXPECT_EQ(action.OnAction(c.actionId), S_OK);
    EXPECT_EQ(RuleOf(c.path), std::make_pair(c.permission, c.rules));
    // Id 0 and every id from learn-more upward push nothing to the service, so the unknown id 77
    // is checked here as well.
    if (c.actionId == 0 || c.actionId >= PTXP_ACTION_APP_LEARNMORE) {
      EXPECT_TRUE(service().Pushes().empty());
    }
  }
  // An id without a name falls back to "Invalid action: " followed by the number.
  EXPECT_EQ(CAlertApplicationAction::GetActionName(5), u"PTXP_ACTION_APP_LEARNMORE");
  EXPECT_EQ(CAlertApplicationAction::GetActionName(9), u"Invalid action: 9");
}

TEST_F(AlertActions, ARuleIsMatchedByPathWithoutCaseElseANewOneIsAdded) {
  // A path differing only in case still matches the existing rule, so the count stays at 1; the
  // new path below adds a second rule.
  CAlertApplicationAction otherCase(u"c:\\tools\\TOOL.EXE", CLSID_QarnAlter, 1);
  EXPECT_EQ(otherCase.OnAction(PTXP_ACTION_APP_GRANTFULLACCESS), S_OK);
  EXPECT_EQ(RuleOf(kToolPath), std::make_pair(2, std::size_t{1})) << "the existing rule changes";

  CAlertApplicationAction fresh(u"C:\\Games\\game.exe", CLSID_QarnAlter, 1);
  EXPECT_EQ(fresh.OnAction(PTXP_ACTION_APP_BLOCK), S_OK);
  EXPECT_EQ(RuleOf(u"C:\\Games\\game.exe"), std::make_pair(0, std::size_t{2}));
}

TEST_F(AlertActions, AFailingApiIsAnsweredByTheAction) {
  // With the classes unregistered, an action that applies a permission fails; id 0 still returns
  // S_OK and the stored rule is untouched.
  UnregisterApi();
  CAlertApplicationAction action(kToolPath, CLSID_QarnAlter, 1);
  EXPECT_TRUE(FAILED(action.OnAction(PTXP_ACTION_APP_GRANTFULLACCESS)));
  EXPECT_EQ(action.OnAction(0), S_OK);
  EXPECT_EQ(RuleOf(kToolPath), std::make_pair(0, std::size_t{1}));
}

TEST_F(AlertActions, SettingsReadsKeepTheCallersValueOnFailure) {
  // -7 marks the caller's value, so the failing read below can be seen leaving it unchanged.
  LONG level = -7;
  LONG result = 0;
  EXPECT_EQ(CAPIHelper::GetSecurityLevel(&level, &result), S_OK);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(CAPIHelper::GetSmartRecommendation(nullptr, &result), E_INVALIDARG);
  EXPECT_EQ(CAPIHelper::GetSmartRecommendation(&level, nullptr), E_INVALIDARG);

  UnregisterApi();
  level = -7;
  EXPECT_NE(CAPIHelper::GetSecurityLevel(&level, &result), S_OK);
  EXPECT_EQ(level, -7);
  // GetOEMSetting reports true when no OEM object can be made.
  EXPECT_TRUE(CAPIHelper::GetOEMSetting()) << "no OEM object: true";
}

TEST_F(AlertActions, WithoutRulesTheRulesAreEmptyAndTheCollectionIsHandedBack) {
  service().PutSettings(ActionsSettingsXml(u""));
  ATL::CComPtr<IHvFWConfigCollection> collection;
  std::vector<ATL::CComPtr<IHvConfig>> rules;
  LONG result = 0;
  EXPECT_EQ(CAPIHelper::GetApplicationRules(&collection, rules, &result), S_OK);
  EXPECT_NE(collection, nullptr);
  EXPECT_TRUE(rules.empty());
  service().PutSettings(ActionsSettingsXml(ActionsAppXml(kToolPath, 2) + ActionsAppXml(u"C:\\b.exe", 1)));
  // A null collection pointer is accepted, and the rules vector is still filled, here with the two
  // stored rules.
  EXPECT_EQ(CAPIHelper::GetApplicationRules(nullptr, rules, &result), S_OK);
  EXPECT_EQ(rules.size(), 2u);
}

TEST_F(AlertActions, AppInfoLinksOpenTheCommunityPagesThroughTheUtilityLibrary) {
  HMODULE hvutil = InstallHvUtil(0);
  // These 16 bytes become the 32-character upper-case hex string checked next.
  const BYTE md5[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  CAlertLinkActionAppInfo link(kToolPath, md5);
  EXPECT_EQ(link.m_strMd5, u"00112233445566778899AABBCCDDEEFF");
  // Four link types produce only two URLs, the feedback page and then the app page, so two of the
  // types open nothing; none of them goes to the shell.
  for (LONG type : {1, 2, 3, 4}) EXPECT_EQ(link.OnAction(type), S_OK);
  const std::u16string host = u"https://" + std::u16string(kCommunityHost) + u"/";
  EXPECT_EQ(UrlsOpened(hvutil),
            (std::vector<std::u16string>{host + u"library/app/feedback/?Md5=00112233445566778899AABBCCDDEEFF",
                                         host + u"library/app/?Md5=00112233445566778899AABBCCDDEEFF"}));
  EXPECT_TRUE(ShellOpened().empty());
  FreeLibrary(hvutil);
}

TEST_F(AlertActions, AUrlFallsBackToTheShellWithoutTheUtilityLibraryOrWhenItFails) {
  // Before the library is installed, the URL goes straight to the shell. Afterwards, with result
  // 5, the library is tried first and its failure sends the URL on to the shell, so b.example
  // appears in both records.
  OpenUrlInBrowser(u"https://a.example/");
  HMODULE hvutil = InstallHvUtil(5);
  OpenUrlInBrowser(u"https://b.example/");
  EXPECT_EQ(ShellOpened(), (std::vector<std::u16string>{u"open https://a.example/", u"open https://b.example/"}));
  EXPECT_EQ(UrlsOpened(hvutil), std::vector<std::u16string>{u"https://b.example/"});
  FreeLibrary(hvutil);
}

TEST_F(AlertActions, WhenTheShellFailsTheHttpCommandStartsOnceWithTheUrl) {
  ptxtest::Subreaper reaper;
  constexpr char16_t kBrowser[] = u"C:\\Program Files\\Browser\\browser.exe";
  ASSERT_TRUE(ptxtest::InstallRecordingProgram(ptxtest::BuildFile(PTX_RECORDING_PROGRAM), kBrowser));
  alerttest::SetMachineText(u"SOFTWARE\\Classes\\HTTP\\shell\\open\\command", u"",
                            u"\"" + std::u16string(kBrowser) + u"\" --new \"%1\"");
  // A shell result of 2 makes OpenUrlInBrowser use the HTTP open command from the registry, where
  // %1 becomes the URL as a single argument.
  plat::SetMachineSetting("shell.execute_result", "2");
  OpenUrlInBrowser(u"https://c.example/x?y=1");
  ASSERT_TRUE(ptxtest::Eventually([] { return !ptxtest::RecordedStarts().empty(); }));
  // Every child adopted by the subreaper must end, so the test leaves no process running.
  for (const pid_t adopted : ptxtest::Subreaper::Adopted()) EXPECT_TRUE(ptxtest::Subreaper::Ends(adopted));
  const auto starts = ptxtest::RecordedStarts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].arguments, (std::vector<std::string>{"--new", "https://c.example/x?y=1"}));

  // A URL holding a quote leads to no second start, so the recorded count stays at 1.
  OpenUrlInBrowser(u"https://c.example/\" --evil");
  EXPECT_EQ(ptxtest::RecordedStarts().size(), 1u) << "a quote cannot end the argument";
}

TEST_F(AlertActions, TheNetworkLinkShowsTheHelpTopicOnNetworks) {
  alerttest::SetMachineText(u"Software\\Halvex\\Vesc", u"Install Dir", u"C:\\Program Files\\Halvex\\Suite\\");
  // Link type 1 calls no shell function. Type 4 makes one HtmlHelpW call for topic 6146.htm of
  // ptx.chm under the install directory read from the registry.
  CAlertLinkActionNetwork other(HVFW_NETWORK{});
  EXPECT_EQ(other.OnAction(1), S_OK);
  EXPECT_TRUE(plat::RecordedShellCalls().empty());
  EXPECT_EQ(other.OnAction(4), S_OK);
  const auto calls = plat::RecordedShellCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, "HtmlHelpW");
  EXPECT_EQ(calls[0].first, u"C:\\Program Files\\Halvex\\Suite\\1033\\Help\\ptx.chm::/6146.htm");
  EXPECT_EQ(calls[0].number, static_cast<DWORD>(HH_DISPLAY_TOPIC));
  // A new-network action also returns S_OK for id 4.
  CAlertNewNetworkAction nothing(HVFW_NETWORK{}, CLSID_QarnAlter);
  EXPECT_EQ(nothing.OnAction(4), S_OK);
}

TEST_F(AlertActions, HtmlTagsAreStripped) {
  EXPECT_EQ(StripHtmlTags(u"<b>Tool</b> wants<br> <a href=x>more</a>"), u"Tool wants href=x>more");
}

TEST_F(AlertActions, HipsContentUpdateNeedsARunningService) {
  // The double has no IPTXService5.
  EXPECT_EQ(NotifyServiceUpdateHipsContent(), E_NOINTERFACE);
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_STOPPED);
  EXPECT_EQ(NotifyServiceUpdateHipsContent(), CO_E_SERVER_EXEC_FAILURE);
}

// A service that offers IPTXService5: the content update reaches it and its answer is the
// call's.
class HipsContentService : public ptxtest::ServiceDouble, public IPTXService5 {
 public:
  // The map adds IPTXService5 to the double's interfaces, so the query that gives E_NOINTERFACE on
  // the plain double succeeds here.
  BEGIN_COM_MAP(HipsContentService)
  COM_INTERFACE_ENTRY(IPTXService)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IPTXService5)
  END_COM_MAP()
  STDMETHODIMP UpdateHipsContent() override {
    // Each call is counted and the current answer returned, so a test can change the result
    // between calls.
    ++updates;
    return answer;
  }
  std::atomic<int> updates{0};
  HRESULT answer = S_OK;
};

class HipsContentUpdate : public ptxtest::MachineTest {
 protected:
  CInitCom com_;
  ptxtest::ServedService<HipsContentService> served_;
};

TEST_F(HipsContentUpdate, TheRunningServiceIsAskedToUpdateAndItsAnswerReturned) {
  EXPECT_EQ(NotifyServiceUpdateHipsContent(), S_OK);
  EXPECT_EQ(served_.service().updates.load(), 1);
  // The service's error comes back unchanged, and the call is still counted.
  served_.service().answer = E_ACCESSDENIED;
  EXPECT_EQ(NotifyServiceUpdateHipsContent(), E_ACCESSDENIED);
  EXPECT_EQ(served_.service().updates.load(), 2);
}

}  // namespace
