// The adapter to the automation API and the settings facade: every facade operation with
// its texts, the outcome of a call (S_FALSE and any low-17-bit result fail), the bags it
// hands the facade, and the configuration object's operations.
#include "module/ptxif/hv_dynamic_interface.h"
#include "module/ptxif/ptx_if.h"
#include "module/tests/facade_double.h"

#include "shared/base/init_com.h"
#include "shared/tests/class_double.h"
#include "shared/tests/logging/log_capture.h"
#include "shared/tests/util/api_config_double.h"

#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>

#include <functional>

namespace module_test {
namespace {

namespace PtxIf = Tavin::PtxIf;
using Facade = PtxIf::Facade;
// Every adapter operation returns this value on failure and 0 on success; each test below compares
// against it rather than against an HRESULT.
constexpr DWORD kFailed = 0x80000002;

// One facade operation: how to call it (with the caller's bag where it takes one), the
// facade method it reaches with its number of VARIANT arguments, and its texts.
struct FacadeOperation {
  // The function name the adapter logs under, after the "Tavin::PtxIf::" prefix that LinesOf adds.
  const char16_t* name;
  // The bag is used only by the getters; the setters ignore it and pass V() for each of their
  // arguments.
  std::function<DWORD(Facade, VARIANT)> call;
  // The facade method name that FacadeDouble records for the call, compared at the call's method.
  const char* method;
  // The count of forwarded arguments, excluding the trailing callback bag; for example,
  // SetEventLog takes 9.
  std::size_t arguments;
  // True only for the four getters that hand the facade the caller's own bag; every other row gets
  // a fresh bag from the adapter.
  bool callersBag;
  // The warning text logged when the facade is null; texts differ in spacing and wording per
  // operation, so each is kept verbatim.
  const char* missing;
  const char* failed;  // with "hr 0x80004005 result 100794368"
};

VARIANT V() {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 42;
  return value;
}

// Twenty-five rows, a count the first test asserts so that a dropped row fails; row order does not
// matter to any test.
std::vector<FacadeOperation> Operations() {
  return {
      {u"SetFirewallState", [](Facade f, VARIANT) { return PtxIf::SetFirewallState(V(), V(), f); }, "as_SetState", 2,
       false, "SetFirewallState, hvFwSettings was NULL.", "SetFirewallState failed: hr 0x80004005 result 100794368"},
      {u"GetFirewallSecurityLevel", [](Facade f, VARIANT b) { return PtxIf::GetFirewallSecurityLevel(b, f); },
       "GetSecurityLevel", 0, true, "GetFirewallSecurityLevel, hvFwSettings was NULL.",
       "Firewall GetSecurityLevel failed: hr 0x80004005 result 100794368"},
      {u"SetFirewallSecurityLevelSettings",
       [](Facade f, VARIANT) { return PtxIf::SetFirewallSecurityLevelSettings(V(), f); }, "SetSecurityLevel", 1, false,
       "SetFirewallSecurityLevelSettings, hvFwSettings was NULL.",
       "Firewall SetSecurityLevel failed: hr 0x80004005 result 100794368"},
      {u"SetFirewallSmartAdviceSettings",
       [](Facade f, VARIANT) { return PtxIf::SetFirewallSmartAdviceSettings(V(), V(), V(), V(), V(), f); },
       "SetSmartRecomendations", 5, false, "SetFirewallSmartAdviceSettings, hvFwSettings was NULL.",
       "Firewall SetSmartRecomendations failed: hr 0x80004005 result 100794368"},
      {u"GetFirewallSmartAdviceSettings",
       [](Facade f, VARIANT b) { return PtxIf::GetFirewallSmartAdviceSettings(b, f); }, "GetSmartRecomendations", 0,
       true, "GetFirewallSmartAdviceSettings, hvFwSettings was NULL.",
       "Firewall GetSmartRecomendations failed: hr 0x80004005 result 100794368"},
      {u"SetFireWallHistorySetting",
       [](Facade f, VARIANT) {
         // Nine V() values, matching the 9 arguments recorded for SetEventLog.
         return PtxIf::SetFireWallHistorySetting(V(), V(), V(), V(), V(), V(), V(), V(), V(), f);
       },
       "SetEventLog", 9, false, "SetFireWallHistorySetting, hvFwSettings was NULL.",
       "Firewall SetFireWallHistorySetting failed: hr 0x80004005 result 100794368"},
      {u"GetFireWallHistorySetting", [](Facade f, VARIANT b) { return PtxIf::GetFireWallHistorySetting(b, f); },
       "GetEventLog", 0, true, "GetFireWallHistorySetting, hvFwSettings was NULL.",
       "Firewall GetEventLog failed: hr 0x80004005 result 100794368"},
      {u"SetFirewallIntrusionDetectionSetting",
       [](Facade f, VARIANT) { return PtxIf::SetFirewallIntrusionDetectionSetting(V(), V(), f); }, "SetHips", 2, false,
       "SetFirewallIntrusionDetectionSetting, hvFwSettings was NULL.", "Firewall SetHips failed: hr 0x80004005 result 100794368"},
      {u"GetIntrusionDetectionSettings",
       [](Facade f, VARIANT b) { return PtxIf::GetIntrusionDetectionSettings(b, f); }, "GetHips", 0, true,
       "GetIntrusionDetectionSettings,hvFwSettings was NULL.", "Firewall GetHips failed: hr 0x80004005 result 100794368"},
      {u"FirewallAddProgInternetConn",
       [](Facade f, VARIANT) { return PtxIf::FirewallAddProgInternetConn(V(), V(), V(), V(), f); }, "as_AddProgram", 4,
       false, "FirewallAddProgInternetConn,hvFwSettings was NULL.",
       "Firewall FirewallAddProgInternetConn failed: hr 0x80004005 result 100794368"},
      {u"FirewallEditProgInternetConn",
       [](Facade f, VARIANT) { return PtxIf::FirewallEditProgInternetConn(V(), V(), V(), V(), f); }, "EditProgram", 4,
       false, "FirewallEditProgInternetConn, hvFwSettings was NULL.",
       "Firewall FirewallEditProgInternetConn failed: hr 0x80004005 result 100794368"},
      {u"FirewallDeleteProgInternetConn",
       [](Facade f, VARIANT) { return PtxIf::FirewallDeleteProgInternetConn(V(), f); }, "RemovePrograms", 1, false,
       "FirewallDeleteProgInternetConn, hvFwSettings was NULL.",
       "Firewall FirewallDeleteProgInternetConn failed: hr 0x80004005 result 100794368"},
      {u"PublishFirewallPGIConnectionSettings",
       [](Facade f, VARIANT) { return PtxIf::PublishFirewallPGIConnectionSettings(f); }, "as_GetProgramPermissions", 0,
       false, "PublishFirewallPGIConnectionSettings, hvFwSettings was NULL.",
       "Firewall as_GetProgramPermissions failed: hr 0x80004005 result 100794368"},
      {u"AddFirewallPortsAndSystemServices",
       [](Facade f, VARIANT) {
         // Ten V() values, matching the 10 arguments recorded for AddSystemService.
         return PtxIf::AddFirewallPortsAndSystemServices(V(), V(), V(), V(), V(), V(), V(), V(), V(), V(), f);
       },
       "AddSystemService", 10, false, "AddFirewallPortsAndSystemServices:: m_HvFwSettings was NULL.",
       "Firewall AddSystemService failed: hr 0x80004005 result 100794368"},
      {u"UpdateFirewallPortsAndSystemServices",
       [](Facade f, VARIANT) {
         // Eleven V() values, matching the 11 arguments recorded for EditSystemService.
         return PtxIf::UpdateFirewallPortsAndSystemServices(V(), V(), V(), V(), V(), V(), V(), V(), V(), V(), V(), f);
       },
       "EditSystemService", 11, false, "UpdateFirewallPortsAndSystemServices, hvFwSettings was NULL.",
       "UpdateFirewallPortsAndSystemServices failed: hr 0x80004005 result 100794368"},
      {u"DeleteFirewallPortsAndSystemServices",
       [](Facade f, VARIANT) { return PtxIf::DeleteFirewallPortsAndSystemServices(V(), f); }, "RemoveSystemServices", 1,
       false, "DeleteFirewallPortsAndSystemServices, hvFwSettings was NULL.",
       "DeleteFirewallPortsAndSystemServices failed: hr 0x80004005 result 100794368"},
      {u"GetFirewallPortsAndSystemServiceSettings",
       [](Facade f, VARIANT) { return PtxIf::GetFirewallPortsAndSystemServiceSettings(f); }, "as_GetSystemServices", 0,
       false, "GetFirewallPortsAndSystemServiceSettings, hvFwSettings was NULL.",
       "Firewall as_GetSystemServices failed: hr 0x80004005 result 100794368"},
      {u"SetFirewallLinkward", [](Facade f, VARIANT) { return PtxIf::SetFirewallLinkward(V(), f); },
       "EnableIPReputation", 1, false, "SetFirewallLinkward, hvFwSettings was NULL.",
       "EnableIPReputation call failed: hr 0x80004005 result 100794368"},
      {u"EditFirewallLinkward", [](Facade f, VARIANT) { return PtxIf::EditFirewallLinkward(V(), V(), f); },
       "EditIPReputation", 2, false, "EditFirewallLinkward, hvFwSettings was NULL.",
       "EditFirewallLinkward call failed: hr 0x80004005 result 100794368"},
      {u"DeleteFirewallLinkward", [](Facade f, VARIANT) { return PtxIf::DeleteFirewallLinkward(V(), f); },
       "RemoveIPReputation", 1, false, "DeleteFirewallLinkward, hvFwSettings was NULL.",
       "DeleteFirewallLinkward call failed: hr 0x80004005 result 100794368"},
      {u"PublishFirewallLinkwardSettings", [](Facade f, VARIANT) { return PtxIf::PublishFirewallLinkwardSettings(f); },
       "as_GetIPReputation", 0, false, "PublishFirewallLinkwardSettings, hvFwSettings was NULL.",
       "Firewall as_GetIPReputation failed: hr 0x80004005 result 100794368"},
      {u"AddFirewallNetworkConnection",
       [](Facade f, VARIANT) { return PtxIf::AddFirewallNetworkConnection(V(), V(), V(), V(), V(), V(), f); },
       "AddIPAddress", 6, false, "AddFirewallNetworkConnection, hvFwSettings was NULL.",
       "AddIPAddress call failed: hr 0x80004005 result 100794368"},
      {u"EditFirewallNetworkConnection",
       [](Facade f, VARIANT) { return PtxIf::EditFirewallNetworkConnection(V(), V(), V(), V(), V(), V(), V(), f); },
       "EditIPAddress", 7, false, "EditFirewallNetworkConnection, hvFwSettings was NULL.",
       "EditIPAddress call failed: hr 0x80004005 result 100794368"},
      {u"DeleteFirewallNetworkConnection",
       [](Facade f, VARIANT) { return PtxIf::DeleteFirewallNetworkConnection(V(), f); }, "RemoveIPAddresses", 1, false,
       "DeleteFirewallNetworkConnection, hvFwSettings was NULL.", "RemoveIPAddresses call failed: hr 0x80004005 result 100794368"},
      {u"GetFirewallNetConnSettings", [](Facade f, VARIANT) { return PtxIf::GetFirewallNetConnSettings(f); },
       "as_GetIPAddresses", 0, false, "GetFirewallNetConnSettings, hvFwSettings was NULL.",
       "Firewall as_GetIPAddresses failed: hr 0x80004005 result 100794368"},
  };
}

// COM is initialised and the log is captured for each test's lifetime; com_ is declared first, so
// it outlives log_.
class FirewallInterface : public ptxtest::MachineTest {
 protected:
  // Returns the (level, message) pairs logged under the operation from index mark onward, then
  // moves mark to the end. For example, with mark 0 and 3 lines it returns all 3 and sets mark to
  // 3, and a later call returns only newer lines.
  std::vector<std::pair<int, std::string>> LinesOf(const std::u16string& operation, std::size_t& mark) {
    const auto lines = log_.LinesOf(u"Tavin::PtxIf::" + operation);
    std::vector<std::pair<int, std::string>> since;
    // std::min keeps a mark beyond the current count from reading past the end; in that case
    // nothing is returned.
    for (std::size_t i = std::min(mark, lines.size()); i < lines.size(); ++i)
      since.emplace_back(lines[i].level, lines[i].message);
    // Advancing mark lets a loop that calls the same operation repeatedly see only the lines of
    // its latest call.
    mark = lines.size();
    return since;
  }

  CInitCom com_;
  ptxtest::LogCapture log_;
};

// A null facade must fail each of the 25 operations with exactly one level-4 line naming the
// missing settings object.
TEST_F(FirewallInterface, EveryOperationRefusesAMissingFacadeWithItsText) {
  const auto operations = Operations();
  ASSERT_EQ(operations.size(), 25u);
  for (const FacadeOperation& operation : operations) {
    SCOPED_TRACE(operation.method);
    // Starting at 0 is enough because each operation's name is logged only by its own single call
    // in this test.
    std::size_t mark = 0;
    VARIANT bag;
    VariantInit(&bag);
    EXPECT_EQ(operation.call(nullptr, bag), kFailed);
    EXPECT_EQ(LinesOf(operation.name, mark),
              (std::vector<std::pair<int, std::string>>{{4, operation.missing}}));
  }
  // 7 is neither VARIANT_TRUE nor 0; the test does not check it after the call.
  VARIANT_BOOL flag = 7;
  EXPECT_EQ(PtxIf::RestoreFirewallDefaultSettings(nullptr), kFailed);
  EXPECT_EQ(PtxIf::RefreshFirewallDefaultSettings(nullptr, flag), kFailed);
  // The two default-settings operations fail on a null facade without logging anything under their
  // own names.
  EXPECT_TRUE(log_.LinesOf(u"Tavin::PtxIf::RestoreFirewallDefaultSettings").empty());
  EXPECT_TRUE(log_.LinesOf(u"Tavin::PtxIf::RefreshFirewallDefaultSettings").empty());
}

// The facade gets the arguments as they were given, then its callback argument: a fresh
// bag it may write into, or the caller's bag for the getters; the facade's reference is
// let go.
TEST_F(FirewallInterface, EveryOperationCallsItsFacadeMethodWithItsBag) {
  for (const FacadeOperation& operation : Operations()) {
    SCOPED_TRACE(operation.method);
    // A fresh facade per operation keeps calls down to this one call and makes the reference count
    // start from the test's own.
    auto facade = ptxtest::MakeDouble<FacadeDouble>();
    auto callerBag = ptxtest::MakeDouble<Tavin::HvDynamicInterface>();
    // CComVariant wraps the caller's bag as VT_DISPATCH and holds its own reference while the call
    // runs.
    ATL::CComVariant bag(static_cast<IDispatch*>(callerBag));
    // The double's default answer succeeds, so every operation returns 0 here.
    EXPECT_EQ(operation.call(Facade(facade), bag), 0u);
    ASSERT_EQ(facade->calls.size(), 1u);
    const auto& call = facade->calls[0];
    EXPECT_EQ(call.method, operation.method);
    ASSERT_EQ(call.arguments.size(), operation.arguments);
    for (const VARIANT& argument : call.arguments) EXPECT_TRUE(argument.vt == VT_I4 && argument.lVal == 42);
    ASSERT_EQ(call.vtDisp.vt, VT_DISPATCH);
    // Pointer identity tells the two bag kinds apart: the getters pass the caller's bag through,
    // and the others must hand over a different, fresh one.
    EXPECT_EQ(call.vtDisp.pdispVal == static_cast<IDispatch*>(callerBag), operation.callersBag);
    EXPECT_TRUE(facade->putIntoBag) << "the bag takes what the facade reports";
    if (operation.callersBag) {
      ATL::CComVariant written;
      // Only a caller's bag can be read back here, so this check applies to the getters alone; the
      // fresh bag of a setter is out of the test's reach.
      callerBag->GetValue(u"successful", &written);
      EXPECT_EQ(written.vt, VT_BOOL) << "the caller reads what the facade wrote";
    }
    // A count of 1 means the adapter released every reference it took on the facade during the
    // call.
    EXPECT_EQ(facade->m_dwRef, 1) << "only the test holds the facade afterwards";
  }
}

TEST_F(FirewallInterface, ACallFailsOnAnyHresultButSOkAndOnAnyLowResultBit) {
  struct Case {
    HRESULT hr;
    LONG result;
    bool fails;
  };
  // Per the file's rule, any hr other than S_OK fails, and so does any bit set in the low 17 bits
  // of the result. 0x00010000 is bit 16, inside 0x1FFFF, so it fails; 0x20000 is bit 17, outside,
  // so 0x06020000 | 0x20000 passes.
  const Case cases[] = {
      {S_OK, HVERROR_SUCCESS, false}, {S_OK, 0, false},
      {S_FALSE, HVERROR_SUCCESS, true}, {S_OK, HVERROR_FAILED, true},
      {S_OK, 0x00010000, true},         {S_OK, 0x06020000 | 0x20000, false},
      {E_FAIL, HVERROR_SUCCESS, true},
  };
  // All 25 operations are run against all 7 cases, 175 calls in all, each with its own facade.
  for (const FacadeOperation& operation : Operations()) {
    for (const Case& test : cases) {
      SCOPED_TRACE(testing::Message() << operation.method << " hr " << std::hex << test.hr << " result " << test.result);
      auto facade = ptxtest::MakeDouble<FacadeDouble>();
      facade->answer = test.hr;
      facade->result = test.result;
      VARIANT bag;
      VariantInit(&bag);
      // Earlier cases of the same operation have already logged, so the mark starts at the current
      // count instead of 0.
      std::size_t mark = log_.LinesOf(u"Tavin::PtxIf::" + std::u16string(operation.name)).size();
      EXPECT_EQ(operation.call(Facade(facade), bag), test.fails ? kFailed : 0u);
      const auto lines = LinesOf(operation.name, mark);
      // A failure logs exactly one line and a success logs none, whichever case caused the
      // failure.
      EXPECT_EQ(lines.size(), test.fails ? 1u : 0u);
      // The stored failed text fixes both the hr (0x80004005, E_FAIL) and the result, so only the
      // E_FAIL case, which pairs E_FAIL with HVERROR_SUCCESS, can be compared with it word for
      // word.
      if (test.hr == E_FAIL && !lines.empty()) {
        EXPECT_EQ(lines[0], (std::pair<int, std::string>{4, operation.failed}));
      }
    }
  }
}

TEST_F(FirewallInterface, DefaultsAreRestoredAndReportedByTheFacade) {
  auto facade = ptxtest::MakeDouble<FacadeDouble>();
  // With the double's defaults, S_OK and a success result, Restore returns 0 and logs nothing.
  EXPECT_EQ(PtxIf::RestoreFirewallDefaultSettings(Facade(facade)), 0u);
  // An S_OK answer with a failing result still fails Restore, and its log shows hr 0x0 beside the
  // result.
  facade->result = HVERROR_FAILED;
  EXPECT_EQ(PtxIf::RestoreFirewallDefaultSettings(Facade(facade)), kFailed);
  // Only the failing Restore logged, so reading from index 0 yields that single line.
  std::size_t mark = 0;
  EXPECT_EQ(LinesOf(u"RestoreFirewallDefaultSettings", mark),
            (std::vector<std::pair<int, std::string>>{{4, "ResetToDefaults call failed: hr 0x0 result 100794369"}}));

  // Both a true and a zero flag must be copied out as given, so a fixed answer would fail one of
  // the two rounds.
  for (const VARIANT_BOOL flag : {VARIANT_TRUE, VARIANT_BOOL{0}}) {
    facade->defaultFlag = flag;
    // 5 is neither flag value, so a Refresh that did not write isDefault would be caught.
    VARIANT_BOOL isDefault = 5;
    EXPECT_EQ(PtxIf::RefreshFirewallDefaultSettings(Facade(facade), isDefault), 0u);
    EXPECT_EQ(isDefault, flag);
  }
  // Refresh differs from the 25 operations here: S_FALSE still returns 0.
  facade->answer = S_FALSE;  // only a negative answer fails here
  VARIANT_BOOL isDefault = 5;
  EXPECT_EQ(PtxIf::RefreshFirewallDefaultSettings(Facade(facade), isDefault), 0u);
  facade->answer = E_FAIL;
  // E_FAIL fails Refresh, and its log text carries only the hr, with no result part.
  EXPECT_EQ(PtxIf::RefreshFirewallDefaultSettings(Facade(facade), isDefault), kFailed);
  mark = 0;
  EXPECT_EQ(LinesOf(u"RefreshFirewallDefaultSettings", mark),
            (std::vector<std::pair<int, std::string>>{{4, "IsResetToDefaults call failed: hr 0x80004005."}}));
  // After two Restore and four Refresh calls the adapter holds no lasting reference.
  EXPECT_EQ(facade->m_dwRef, 1);
}

// ---- the configuration object ------------------------------------------------------------
// A configuration root whose Enable and Disable answer as scripted.
class SwitchingRoot : public api_double::RootDouble {
 public:
  // Enable and Disable share Switch, which differs only in the direction it records.
  STDMETHODIMP Enable(LONG* result) override { return Switch(true, result); }
  STDMETHODIMP Disable(LONG* result) override { return Switch(false, result); }
  // Switch records the direction even when the scripted answer fails, and it writes switchResult
  // before returning switchAnswer.
  HRESULT Switch(bool on, LONG* result) {
    switches.push_back(on);
    *result = switchResult;
    return switchAnswer;
  }
  // The directions in call order, so a test can see that a failing switch still reached the root.
  std::vector<bool> switches;
  HRESULT switchAnswer = S_OK;
  LONG switchResult = HVERROR_SUCCESS;
};

// A configuration root served for CLSID_HvPersonalFirewallConfig, with two category objects
// reachable through it.
class FirewallConfig : public FirewallInterface {
 protected:
  FirewallConfig() {
    // Each category is stored in the root as a one-element list whose VARIANT holds the category's
    // IDispatch.
    for (const LONG id : {HVFWCONFIG_ENABLEFIREWALLSETTINGS, HVFWCONFIG_SECURITY_SETTINGS}) {
      categories_[id] = ptxtest::MakeDouble<api_double::CategoryDouble>();
      root_->categories[id] = {ATL::CComVariant(static_cast<IDispatch*>(categories_[id]))};
    }
    // Value 0 of the enable category is read as the firewall state (true here); value 9 of the
    // security category is read as the HIPS state (false here).
    categories_[HVFWCONFIG_ENABLEFIREWALLSETTINGS]->values[0] = ATL::CComVariant(true);
    categories_[HVFWCONFIG_SECURITY_SETTINGS]->values[9] = ATL::CComVariant(false);
  }

  // root_ is declared before served_ because served_'s initialiser uses it; members are built in
  // declaration order.
  ATL::CComPtr<ATL::CComObject<SwitchingRoot>> root_ = ptxtest::MakeDouble<SwitchingRoot>();
  std::map<LONG, ATL::CComPtr<ATL::CComObject<api_double::CategoryDouble>>> categories_;
  // For the fixture's lifetime, creating CLSID_HvPersonalFirewallConfig yields root_ seen as
  // IHvFW.
  ptxtest::ScopedClassDouble served_{CLSID_HvPersonalFirewallConfig, static_cast<IHvFW*>(root_)};
};

// Both states come back as bools from the fixture's values, each with one level-1 line worded from
// the value.
TEST_F(FirewallConfig, StatesAreReadAsBooleans) {
  bool on = false;
  EXPECT_EQ(PtxIf::GetFirewallState(on), 0u);
  EXPECT_TRUE(on);
  bool hips = true;
  EXPECT_EQ(PtxIf::GetHipsState(hips), 0u);
  EXPECT_FALSE(hips);
  std::size_t mark = 0;
  EXPECT_EQ(LinesOf(u"GetFirewallState", mark), (std::vector<std::pair<int, std::string>>{{1, "Firewall is enable"}}));
  mark = 0;
  EXPECT_EQ(LinesOf(u"GetHipsState", mark), (std::vector<std::pair<int, std::string>>{{1, "HIPS is disable"}}));
}

TEST_F(FirewallConfig, AStoppedServiceOrAWrongTypeFailsTheRead) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char16_t* function;
    const char* logged;
  };
  // Each case breaks one step of the read: the root's GetConfig result, the category's variant
  // type, the value's variant type, or the presence of the value.
  const Case cases[] = {
      {"service not running",
       [&] {
         // With a non-success result and no category, GetConfig fails, and the log shows the
         // result in decimal next to hr 0x0.
         root_->answerResult = 0x06020008;
         root_->categories.erase(HVFWCONFIG_ENABLEFIREWALLSETTINGS);
       },
       u"GetFirewallConfig", "GetConfig(114) failed: hr 0x0 result 100794376"},
      {"no object", [&] { root_->categories[HVFWCONFIG_ENABLEFIREWALLSETTINGS] = {ATL::CComVariant(3)}; },
       u"GetFirewallConfig", "GetConfig(114) returned invalid variant type 3"},
      {"VT_I4 value", [&] { categories_[HVFWCONFIG_ENABLEFIREWALLSETTINGS]->values[0] = ATL::CComVariant(1); },
       u"GetFirewallConfigValue", "GetFirewallConfigValue(114, 0) returned invalid variant type 3"},
      {"unknown property", [&] { categories_[HVFWCONFIG_ENABLEFIREWALLSETTINGS]->values.clear(); },
       u"GetFirewallConfigValue", "GetFirewallConfigValue(114, 0) failed: hr 0x0 result 100794374"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The root and value state is saved here and restored at the end, so each case starts from the
    // fixture's setup.
    auto saved = root_->categories;
    auto savedValues = categories_[HVFWCONFIG_ENABLEFIREWALLSETTINGS]->values;
    test.arrange();
    // Earlier cases may have logged under the same function, so the mark starts at the current
    // count.
    std::size_t mark = log_.LinesOf(std::u16string(u"Tavin::PtxIf::") + test.function).size();
    bool on = false;
    EXPECT_EQ(PtxIf::GetFirewallState(on), kFailed);
    EXPECT_EQ(LinesOf(test.function, mark), (std::vector<std::pair<int, std::string>>{{4, test.logged}}));
    root_->categories = saved;
    root_->answerResult = HVERROR_SUCCESS;
    categories_[HVFWCONFIG_ENABLEFIREWALLSETTINGS]->values = savedValues;
  }
}

TEST_F(FirewallConfig, TheFirewallIsSwitchedThroughTheConfigurationRoot) {
  // Passing false disables and passing true enables; each call goes through the root's Disable or
  // Enable.
  EXPECT_EQ(PtxIf::EnableFirewall(false), 0u);
  EXPECT_EQ(PtxIf::EnableFirewall(true), 0u);
  // S_FALSE fails the switch, unlike Refresh, which accepts it.
  root_->switchAnswer = S_FALSE;
  EXPECT_EQ(PtxIf::EnableFirewall(true), kFailed);
  // The failing third call still reached Enable, so three directions are recorded.
  EXPECT_EQ(root_->switches, (std::vector<bool>{false, true, true}));
  std::size_t mark = 0;
  // Each attempt logs a "Trying" line first; a failure then logs hr 0x1 (S_FALSE) with the result.
  EXPECT_EQ(LinesOf(u"EnableFirewall", mark), (std::vector<std::pair<int, std::string>>{
                                                   {1, "Trying Firewall disable"},
                                                   {1, "Firewall disable successful"},
                                                   {1, "Trying Firewall enable"},
                                                   {1, "Firewall enable successful"},
                                                   {1, "Trying Firewall enable"},
                                                   {4, "Firewall enable failed: hr 0x1 result 100794368"}}));
}

// No class double is registered here, so creating the configuration object fails.
TEST_F(FirewallInterface, AMissingConfigurationClassFailsEveryConfigurationOperation) {
  bool value = false;
  EXPECT_EQ(PtxIf::GetFirewallState(value), kFailed);
  EXPECT_EQ(PtxIf::EnableFirewall(true), kFailed);
  std::size_t mark = 0;
  // Both calls fail, but only one creation failure is filed under GetFirewallConfig;
  // EnableFirewall's failure is not logged there.
  const auto lines = LinesOf(u"GetFirewallConfig", mark);
  ASSERT_EQ(lines.size(), 1u);
  // rfind at position 0 checks only the prefix, because the hr that creation returns is not fixed.
  EXPECT_EQ(lines[0].second.rfind("HvPersonalFirewallConfig create failed: hr 0x", 0), 0u);
}

}  // namespace
}  // namespace module_test
