/*
 * Tests CAPIHelper's entry points against COM doubles. A root double is registered under the API
 * class ID, and in some cases also under the OEM class ID, and it hands out a category double.
 * Each table-driven case sets the root's or the category's answers, registers classes through
 * scoped doubles, calls the helper and compares the HRESULT, the out-values and the captured log
 * lines. In the creation test the registrations live inside an inner block, so they are gone
 * before the root's reference count is checked. That check is how the tests show the helper
 * released what it created.
 */
#include "shared/util/api_helper.h"

#include "shared/base/init_com.h"

#include "shared/tests/class_double.h"
#include "shared/tests/util/api_config_double.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>
#include <win32/text/utf.h>

#include <comdef.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace api_double;
using ptxtest::LogLine;

// Every call here asks for this one category; the expected log texts show it as Category ID 114.
constexpr LONG kCategory = HVFWCONFIG_ENABLEFIREWALLSETTINGS;
// Function names the logger attaches to each line; LogLine compares them along with level and
// text.
constexpr char16_t kCreate[] = u"CAPIHelper::CreateApiConfigObject";
constexpr char16_t kEnable[] = u"CAPIHelper::EnableFirewall";

// Renders the system message for an HRESULT as UTF-8, so expected lines carry the same bracketed
// text the helper reports.
std::string SystemText(HRESULT hr) { return plat::Utf16ToUtf8(_com_error(hr).ErrorMessage()); }

class ApiHelper : public ptxtest::MachineTest {
 protected:
  // By default the root hands out the category as its IDispatch; a test that needs another
  // handed-out value overwrites this field per case.
  ApiHelper() { root_->handedOut = static_cast<IDispatch*>(category_); }

  // The level-4 lines.
  static std::vector<LogLine> Errors(const ptxtest::LogCapture& log) {
    auto lines = log.Lines();
    std::erase_if(lines, [](const LogLine& line) { return line.level != 4; });
    return lines;
  }

  // Members are built in declaration order, so COM is initialised before the doubles below are
  // made.
  CInitCom com_;
  // Both doubles outlive every case, so reference counts are checked against what the fixture
  // itself holds.
  ATL::CComPtr<ATL::CComObject<RootDouble>> root_ = ptxtest::MakeDouble<RootDouble>();
  ATL::CComPtr<ATL::CComObject<CategoryDouble>> category_ = ptxtest::MakeDouble<CategoryDouble>();
};

TEST_F(ApiHelper, CreateApiConfigObjectFallsBackToTheOemClassAndLogsEachFailure) {
  // BrokenApiAndOem registers the API class with a null object, so creating it fails while the OEM
  // class is present.
  enum class Registered { Api, Oem, Both, BrokenApiAndOem, None };
  const LogLine start{1, kCreate, "Start getting config of Category ID 114 from Ostravel API..."};
  const LogLine fallback{3, kCreate, "PTX9 API not registered. Try to use CLSID of PTX8 again."};
  const LogLine finished{1, kCreate, "Finished getting config of Category ID 114 from Ostravel API."};
  // answer and answerResult are what the root's call returns, hr is the helper's expected return,
  // and handedOut says whether config should end as the category's IDispatch.
  const struct {
    const char* what;
    Registered registered;
    HRESULT answer;
    LONG answerResult;
    HRESULT hr;
    bool handedOut;
    std::vector<LogLine> lines;
  } cases[] = {
      {"the API", Registered::Api, S_OK, HVERROR_SUCCESS, S_OK, true, {start, finished}},
      {"the API before the OEM facade", Registered::Both, S_OK, HVERROR_SUCCESS, S_OK, true, {start, finished}},
      {"only the OEM facade", Registered::Oem, S_OK, HVERROR_SUCCESS, S_OK, true, {start, fallback, finished}},
      {"a failing API class has no fallback",
       Registered::BrokenApiAndOem,
       S_OK,
       HVERROR_SUCCESS,
       E_NOINTERFACE,
       false,
       {start,
        {4, kCreate, "Unable to create object of Ostravel API: 0x80004002 [" + SystemText(E_NOINTERFACE) + "]"}}},
      {"nothing registered",
       Registered::None,
       S_OK,
       HVERROR_SUCCESS,
       REGDB_E_CLASSNOTREG,
       false,
       {start,
        fallback,
        {4, kCreate, "Unable to create object of Ostravel API: 0x80040154 [" + SystemText(REGDB_E_CLASSNOTREG) + "]"}}},
      {"the service not running",
       Registered::Api,
       S_OK,
       HVERROR_SERVICE_NOT_RUNNING,
       S_OK,
       false,
       {start, {4, kCreate, "Unable to Get config of Category ID 114: Firewall service is not started yet"}}},
      {"a failing call",
       Registered::Api,
       E_FAIL,
       HVERROR_FAILED,
       E_FAIL,
       false,
       {start,
        {4, kCreate,
         "Unable to Get config of Category ID 114 from Ostravel API: 0x80004005 [HVERROR: 100794369] [" +
             SystemText(E_FAIL) + "]"}}},
      {"a call answering S_FALSE",
       Registered::Api,
       S_FALSE,
       HVERROR_SUCCESS,
       S_FALSE,
       false,
       {start,
        {4, kCreate,
         "Unable to Get config of Category ID 114 from Ostravel API: 0x1 [HVERROR: 100794368] [" + SystemText(S_FALSE) +
             "]"}}},
  };
  // The root double is shared by all cases, so its answers are overwritten on each pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    root_->answer = c.answer;
    root_->answerResult = c.answerResult;
    ptxtest::LogCapture log;
    {
      // api means the API class hands out the root; BrokenApiAndOem still registers the API class,
      // but with a null object.
      const bool api = c.registered == Registered::Api || c.registered == Registered::Both;
      const bool oem = c.registered == Registered::Oem || c.registered == Registered::Both ||
                       c.registered == Registered::BrokenApiAndOem;
      std::optional<ptxtest::ScopedClassDouble> apiClass, oemClass;
      if (api || c.registered == Registered::BrokenApiAndOem)
        apiClass.emplace(CLSID_HvPersonalFirewallConfig, api ? root_.p : nullptr);
      if (oem) oemClass.emplace(CLSID_HvPersonalFirewallConfigOEM, root_.p);

      // The integer 77 is a sentinel: every failing case must leave config exactly as it was.
      ATL::CComVariant config(77);
      LONG result = 0;
      EXPECT_EQ(CAPIHelper::CreateApiConfigObject(kCategory, &config, &result), c.hr);
      if (c.handedOut) {
        EXPECT_EQ(config.vt, VT_DISPATCH);
        EXPECT_EQ(config.pdispVal, static_cast<IDispatch*>(category_));
      } else {
        EXPECT_EQ(config, ATL::CComVariant(77)) << "left untouched";
      }
      // Only an OEM-only setup may create from the OEM class; with Both or BrokenApiAndOem it must
      // stay unused, so a registered but failing API class does not fall back.
      if (oemClass) {
        EXPECT_EQ(oemClass->Creations(), c.registered == Registered::Oem ? 1 : 0);
      }
    }
    EXPECT_EQ(log.Lines(), c.lines);
    // One reference remains, the fixture's own, so the helper released the root on success and on
    // each failure.
    EXPECT_EQ(root_->m_dwRef, 1) << "the API's object is released";
  }
}

// Only a non-null IDispatch that also yields IHvConfig is accepted: a bare IUnknown, a null
// pointer or a service-not-running answer give E_FAIL, and a dispatch lacking the interface gives
// E_NOINTERFACE.
TEST_F(ApiHelper, GetApiConfigInterfaceWantsAnIDispatchWithIHvConfig) {
  ptxtest::ScopedClassDouble apiClass(CLSID_HvPersonalFirewallConfig, root_);
  auto plain = ptxtest::MakeDouble<DispatchOnly>();
  struct Case {
    const char* what;
    ATL::CComVariant handedOut;
    LONG answerResult;
    HRESULT hr;
  };
  // Each variant in the table holds its own reference to the object it wraps.
  std::vector<Case> cases = {
      {"a category object", static_cast<IDispatch*>(category_), HVERROR_SUCCESS, S_OK},
      {"an IUnknown", static_cast<IUnknown*>(static_cast<IHvConfig*>(category_)), HVERROR_SUCCESS, E_FAIL},
      {"a null IDispatch", static_cast<IDispatch*>(nullptr), HVERROR_SUCCESS, E_FAIL},
      {"an IDispatch without IHvConfig", static_cast<IDispatch*>(plain), HVERROR_SUCCESS, E_NOINTERFACE},
      {"the service not running", static_cast<IDispatch*>(category_), HVERROR_SERVICE_NOT_RUNNING, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    root_->handedOut = c.handedOut;
    root_->answerResult = c.answerResult;
    ATL::CComPtr<IHvConfig> config;
    LONG result = 0;
    EXPECT_EQ(CAPIHelper::GetApiConfigInterface(kCategory, &config, &result), c.hr);
    // On every failure config stays null, and result carries the root's answer code in all five
    // cases, success included.
    EXPECT_EQ(config == nullptr, c.hr != S_OK);
    EXPECT_EQ(result, c.answerResult);
  }
  // Clearing the table drops the variants' references, so the count below shows only what the
  // helper left behind.
  cases.clear();
  EXPECT_EQ(category_->m_dwRef, 2) << "the test's reference and the root's variant only";
}

// EnableFirewall sets property 0 of category 114 to a boolean and calls Apply only when the set's
// answer code succeeds; a rejected value or a failing Apply is logged once at level 4.
TEST_F(ApiHelper, EnableFirewallSetsTheSwitchThenAppliesAndLogsAFailureOnce) {
  ptxtest::ScopedClassDouble apiClass(CLSID_HvPersonalFirewallConfig, root_);
  const std::string failed = "PTXP API failed to change status: new status=";
  const struct {
    const char* what;
    BOOL enable;
    HRESULT setAnswer;
    LONG setResult;
    HRESULT applyAnswer;
    HRESULT hr;
    LONG result;
    int applies;
    std::vector<LogLine> errors;
  } cases[] = {
      {"on", TRUE, S_OK, HVERROR_SUCCESS, S_OK, S_OK, HVERROR_SUCCESS, 1, {}},
      {"off", FALSE, S_OK, HVERROR_SUCCESS, S_OK, S_OK, HVERROR_SUCCESS, 1, {}},
      {"any non-zero flag is on", 2, S_OK, HVERROR_SUCCESS, S_OK, S_OK, HVERROR_SUCCESS, 1, {}},
      {"a rejected value is not applied",
       TRUE,
       S_OK,
       HVERROR_FAILED,
       S_OK,
       S_OK,
       HVERROR_FAILED,
       0,
       {{4, kEnable, failed + "1, error=0x0[" + SystemText(S_OK) + "], hverror=100794369"}}},
      {"a failing Apply",
       FALSE,
       S_OK,
       HVERROR_SUCCESS,
       E_FAIL,
       E_FAIL,
       HVERROR_SUCCESS,
       1,
       {{4, kEnable, failed + "0, error=0x80004005[" + SystemText(E_FAIL) + "], hverror=100794368"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    category_->setAnswer = c.setAnswer;
    category_->setResult = c.setResult;
    category_->applyAnswer = c.applyAnswer;
    // The category double persists across cases, so its Apply counter is zeroed for each one.
    category_->applies = 0;
    ptxtest::LogCapture log;
    LONG result = 0;
    EXPECT_EQ(CAPIHelper::EnableFirewall(c.enable, &result), c.hr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(root_->askedCategory, 114);
    EXPECT_EQ(category_->setProperty, 0);
    // Any non-zero BOOL, such as 2, must reach the category as a true boolean variant.
    EXPECT_EQ(category_->setValue, ATL::CComVariant(c.enable != FALSE));
    EXPECT_EQ(category_->applies, c.applies);
    EXPECT_EQ(Errors(log), c.errors);
  }
}

// When the root reports the service is not running, EnableFirewall returns E_FAIL with that code
// and sets nothing; the one error line comes from CreateApiConfigObject.
TEST_F(ApiHelper, EnableFirewallWithTheServiceStoppedLogsOnlyThatItIsNotStarted) {
  ptxtest::ScopedClassDouble apiClass(CLSID_HvPersonalFirewallConfig, root_);
  root_->answerResult = HVERROR_SERVICE_NOT_RUNNING;
  ptxtest::LogCapture log;
  LONG result = 0;
  EXPECT_EQ(CAPIHelper::EnableFirewall(TRUE, &result), E_FAIL);
  EXPECT_EQ(result, HVERROR_SERVICE_NOT_RUNNING);
  // setProperty is optional, so having no value means Set was never called.
  EXPECT_FALSE(category_->setProperty.has_value());
  const std::vector<LogLine> errors = {
      {4, kCreate, "Unable to Get config of Category ID 114: Firewall service is not started yet"}};
  EXPECT_EQ(Errors(log), errors);
}

}  // namespace
