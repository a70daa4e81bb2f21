/*
 * Tests the firewall's configuration root, application and version objects, through their direct
 * COM methods and through IDispatch. Each test starts from the fixture's settings and service
 * double. RecordState sets the service state that the objects read before they decide whether to
 * start, stop or skip the service. HostedFirewallService plays a service that can really be
 * started or stopped. WhileServiceControlled drives the blocking start-and-wait path with the fake
 * clock. The checks then look at the HRESULT, the HVERROR result, the returned object, the service
 * double's pushes and the runtime settings file.
 */
#include "ptxapi/root/firewall_app.h"
#include "ptxapi/root/personal_firewall.h"

#include "ptxapi/tests/api_fixture.h"
#include "ptxapi/tests/module/hosted_firewall_service.h"

#include <ptxtest/fake_clock.h>
#include <ptxtest/services.h>
#include <win32/services/service_handle.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using api_test::HostedFirewallService;
using namespace std::chrono_literals;

using api_test::Handed;

// Wraps api_test::HandOut so that each check reads the HRESULT, the HVERROR result and the VARIANT
// from one Handed value.
Handed GetConfig(IHvConfigCategory* root, LONG id) { return api_test::HandOut(root, id); }

class ConfigurationRoot : public api_test::ApiTest {
 protected:
  template <class C>
  static ATL::CComPtr<ATL::CComObject<C>> Make() {
    // A failed creation is only recorded by EXPECT_EQ and does not end the test, so the caller
    // then holds a null pointer.
    ATL::CComPtr<ATL::CComObject<C>> made;
    EXPECT_EQ(CreateConfigObject(made), S_OK);
    return made;
  }
  // The objects under test read this recorded state. Every state-dependent case sets it before the
  // call it checks.
  static void RecordState(DWORD state) { ptxtest::SetServiceState(u"HvPTXSvc", state); }

  // A call on a thread of its own while a hosted service starts or stops: the clock moves
  // only once the service has reached `state` (or has not been controlled at all).
  template <class Call>
  static auto WhileServiceControlled(Call call, HostedFirewallService& hosted, DWORD state,
                                     ptxtest::FakeClock& clock) {
    // The call runs on its own thread with its own COM initialisation, because the object blocks
    // while it waits for the service. The test thread must stay free to check the service and move
    // the clock. `call` is captured by copy, so it must be copyable.
    auto running = std::async(std::launch::async, [call] {
      CInitCom com;
      return call();
    });
    // If the call ends within 200ms, no wait on the service happened, and neither the state check
    // nor the clock pump runs. Otherwise the hosted service must already be in `state`. The pump,
    // built with 100ms, drives the fake clock while the test waits up to kPatience for the call to
    // end.
    if (running.wait_for(200ms) != std::future_status::ready) {
      EXPECT_TRUE(hosted.Reached(state));
      ptxtest::ClockPump pump(clock, 100ms);
      EXPECT_EQ(running.wait_for(ptxtest::kPatience), std::future_status::ready);
    }
    // get() waits for the thread and returns the call's value, or rethrows what the call threw.
    return running.get();
  }
  // GetConfig while a hosted service starts.
  static Handed GetConfigStarting(IHvConfigCategory* root, LONG id, HostedFirewallService& hosted,
                                  ptxtest::FakeClock& clock) {
    // root and id are captured by value, since the call runs on another thread.
    return WhileServiceControlled([root, id] { return GetConfig(root, id); }, hosted, SERVICE_RUNNING, clock);
  }
  // The runtime settings file's firewall switch (the defaults' when there is no file).
  static DWORD StoredSwitch() { return CPTXSettings(FALSE, PTX_SETTINGS_RUNTIME, TRUE).enableFirewall; }

  // Every test starts with a fresh root. A test may release it early to check objects that outlive
  // it.
  ATL::CComPtr<ATL::CComObject<CHvPersonalFirewall>> root_ = Make<CHvPersonalFirewall>();
};

// Every listed id must answer S_OK and HVERROR_SUCCESS with a non-null dispatch object, and a
// different one on a second call. The object must expose IHvCollection where `collection` is true
// and IHvConfig otherwise.
TEST_F(ConfigurationRoot, EachCategoryGivesANewObjectAndOtherIdsAnEmptyDispatch) {
  const struct {
    LONG id;
    bool collection;
  } categories[] = {{100, false}, {101, false}, {102, false}, {103, true}, {105, true},  {106, true},
                    {108, false}, {109, true},  {110, true},  {113, true}, {114, false}, {115, false}};
  for (const auto& c : categories) {
    SCOPED_TRACE(c.id);
    Handed first = GetConfig(root_, c.id);
    Handed second = GetConfig(root_, c.id);
    EXPECT_EQ(first.hr, S_OK);
    EXPECT_EQ(first.result, HVERROR_SUCCESS);
    ASSERT_EQ(first.object.vt, VT_DISPATCH);
    ASSERT_NE(first.object.pdispVal, nullptr);
    EXPECT_NE(first.object.pdispVal, second.object.pdispVal) << "a new object on every call";
    ATL::CComPtr<IUnknown> face;
    EXPECT_EQ(first.object.pdispVal->QueryInterface(c.collection ? IID_IHvCollection : IID_IHvConfig,
                                                    reinterpret_cast<void**>(&face)),
              S_OK);
  }
  // The gaps inside the range (104, 107, 111, 112), the ids just outside it (99, 116) and -1 still
  // answer S_OK. The failure shows only in the result, and the VARIANT is VT_DISPATCH holding a
  // null pointer.
  for (const LONG id : {104, 107, 111, 112, 99, 116, -1}) {
    SCOPED_TRACE(id);
    const Handed handed = GetConfig(root_, id);
    EXPECT_EQ(handed.hr, S_OK);
    EXPECT_EQ(handed.result, HVERROR_UNKNOWN_CATEGORY);
    EXPECT_EQ(handed.object.vt, VT_DISPATCH);
    EXPECT_EQ(handed.object.pdispVal, nullptr);
  }
}

TEST_F(ConfigurationRoot, NullOutPointersAreRefusedAndLeaveTheResultAlone) {
  // result starts at 42 and object stays VT_EMPTY, so the final checks prove that no refused call
  // wrote either of them.
  LONG result = 42;
  ATL::CComVariant object;
  EXPECT_EQ(root_->GetConfig(100, nullptr, &result), E_INVALIDARG);
  EXPECT_EQ(root_->GetConfig(100, &object, nullptr), E_INVALIDARG);
  EXPECT_EQ(root_->Enable(nullptr), E_INVALIDARG);
  EXPECT_EQ(root_->Disable(nullptr), E_INVALIDARG);
  EXPECT_EQ(root_->UpdateData(nullptr), E_INVALIDARG);
  auto app = Make<CHvPersonalFirewallApp>();
  ULONG state = 0;
  EXPECT_EQ(app->GetState(nullptr, &result), E_INVALIDARG);
  EXPECT_EQ(app->GetState(&state, nullptr), E_INVALIDARG);
  EXPECT_EQ(app->Enable(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(app->Start(nullptr), E_INVALIDARG);
  EXPECT_EQ(app->Shutdown(nullptr), E_INVALIDARG);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(object.vt, VT_EMPTY);
}

TEST_F(ConfigurationRoot, AStoppedServiceIsStartedForEveryCategoryBut114And115) {
  RecordState(SERVICE_STOPPED);
  // Built after the state is set to stopped, so Starts() counts only the starts made by this
  // test's calls.
  HostedFirewallService hosted;

  // 114 answers that the service does not run and leaves the VARIANT alone.
  Handed enable;
  // The VARIANT is preset to 7 to show that 114 leaves it untouched when the service is not
  // running.
  enable.object = LONG{7};
  enable.hr = root_->GetConfig(114, &enable.object, &enable.result);
  EXPECT_EQ(enable.hr, S_OK);
  EXPECT_EQ(enable.result, HVERROR_SERVICE_NOT_RUNNING);
  EXPECT_EQ(enable.object, ATL::CComVariant(LONG{7}));

  // 115 reads the OEM file without the service, read-only.
  const Handed oem = GetConfig(root_, 115);
  ASSERT_EQ(oem.result, HVERROR_SUCCESS);
  ATL::CComPtr<IHvConfig> oemConfig;
  ASSERT_EQ(oem.object.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&oemConfig)), S_OK);
  // The 115 object refuses writes with HVERROR_READ_ONLY.
  EXPECT_EQ(api_test::Set(oemConfig, HVFW_OEM_SECURITY_LEVEL, ATL::CComVariant(LONG{3})), HVERROR_READ_ONLY);
  EXPECT_EQ(hosted.Starts(), 0) << "neither 114 nor 115 starts the service";

  // 100 starts it first.
  const Handed security = GetConfigStarting(root_, 100, hosted, clock());
  EXPECT_EQ(security.result, HVERROR_SUCCESS);
  EXPECT_NE(security.object.pdispVal, nullptr);
  EXPECT_EQ(hosted.Starts(), 1);
  // Once the service runs, 114 succeeds, so its earlier answer depended only on the service state.
  EXPECT_EQ(GetConfig(root_, 114).result, HVERROR_SUCCESS) << "running now";
}

TEST_F(ConfigurationRoot, AnIdThatIsNoCategoryStillStartsAStoppedServiceAndAFailedStartIsReported) {
  RecordState(SERVICE_STOPPED);
  {
    HostedFirewallService hosted;
    // The start happens before the id is checked: Starts() is 1 although the result is
    // HVERROR_UNKNOWN_CATEGORY.
    const Handed unknown = GetConfigStarting(root_, 104, hosted, clock());
    EXPECT_EQ(unknown.result, HVERROR_UNKNOWN_CATEGORY);
    EXPECT_EQ(hosted.Starts(), 1);
  }
  // Stopped, and no program takes the start.
  RecordState(SERVICE_STOPPED);
  Handed failed;
  failed.object = LONG{7};
  // With the hosted service gone when its block ended, nothing answers the start. The call runs on
  // the test thread without a clock pump, yet it ends with S_OK and HVERROR_SERVICE_NOT_RUNNING,
  // and the VARIANT keeps 7.
  failed.hr = root_->GetConfig(100, &failed.object, &failed.result);
  EXPECT_EQ(failed.hr, S_OK);
  EXPECT_EQ(failed.result, HVERROR_SERVICE_NOT_RUNNING);
  EXPECT_EQ(failed.object, ATL::CComVariant(LONG{7}));
}

TEST_F(ConfigurationRoot, EnableAndDisableSaveTheSwitchUnlessSavingIsOff) {
  LONG result = 0;
  // ServiceSettings() is what the service double received, so these checks show that each switch
  // was pushed.
  ASSERT_EQ(root_->Disable(&result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);
  EXPECT_EQ(ServiceSettings()->enableFirewall, 0u);
  ASSERT_EQ(root_->Enable(&result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);
  EXPECT_EQ(ServiceSettings()->enableFirewall, 1u);
  // Disable and Enable push once each, 2 in all. The last push carries cookie 0.
  ASSERT_EQ(PushCount(), 2u);
  EXPECT_EQ(service().Pushes().back().cookie, 0);

  // A failed save: the copy keeps the value.
  service().FailPushes(E_FAIL);
  ASSERT_EQ(root_->Disable(&result), S_OK);
  EXPECT_EQ(result, HVERROR_FAILED);
  // The push fails with E_FAIL and the result is HVERROR_FAILED, yet the root's own settings copy
  // already holds 0.
  EXPECT_EQ(root_->Settings()->enableFirewall, 0u);
  // Pushes succeed again for the rest of the test.
  service().FailPushes(S_OK);

  // Saving switched off through the security settings: no call reaches the service.
  const Handed security = GetConfig(root_, 100);
  ATL::CComPtr<IHvConfig> config;
  ASSERT_EQ(security.object.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&config)), S_OK);
  // The security object writes into the same settings copy the root uses, so the root's next
  // Enable sees saving switched off.
  api_test::Set(config, HVFW_SECURITY_SETTING_SAVE_ON_APPLY, ATL::CComVariant(LONG{0}));
  // Cleared so that the empty check below covers only Enable's calls.
  service().ForgetCalls();
  ASSERT_EQ(root_->Enable(&result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);
  EXPECT_TRUE(service().Calls().empty());
  // Without a save, Enable still reports success and updates the root's copy to 1.
  EXPECT_EQ(root_->Settings()->enableFirewall, 1u);
}

TEST_F(ConfigurationRoot, UpdateDataSucceedsAndUpdateOemWritesNothing) {
  LONG result = 42;
  // UpdateOEM returns S_OK but leaves result at 42, while UpdateData writes HVERROR_SUCCESS.
  EXPECT_EQ(root_->UpdateOEM(&result), S_OK);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(root_->UpdateData(&result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);
  auto version = Make<CHvPersonalFirewallVersion>();
  LPWSTR text = nullptr;
  EXPECT_EQ(version->GetVersion(&text, &result), S_OK);
  EXPECT_EQ(version->CheckComponents(&text, &result), S_OK);
  // text stays null after both GetVersion and CheckComponents.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(result, HVERROR_SUCCESS);
}

TEST_F(ConfigurationRoot, AnObjectOutlivesItsRootOnTheSameSettingsCopy) {
  const Handed security = GetConfig(root_, 100);
  const Handed log = GetConfig(root_, 102);
  // Drops the test's reference to the root. The category object still writes through its settings
  // copy, and its apply reaches the service.
  root_.Release();
  ATL::CComPtr<IHvConfig> config;
  ASSERT_EQ(security.object.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&config)), S_OK);
  EXPECT_EQ(api_test::Set(config, HVFW_SECURITY_SETTING_LEVEL, ATL::CComVariant(LONG{3})), HVERROR_SUCCESS);
  EXPECT_EQ(api_test::Applied(config), HVERROR_SUCCESS);
  EXPECT_EQ(ServiceSettings()->securityLevel, 3u);
}

TEST_F(ConfigurationRoot, GetStateMapsTheServiceStatesAndAnUnreadableStateIsRunning) {
  auto app = Make<CHvPersonalFirewallApp>();
  const struct {
    DWORD service;
    ULONG app;
  } cases[] = {{SERVICE_STOPPED, HVAPP_STATE_STOPPED},          {SERVICE_START_PENDING, HVAPP_STATE_STARTING},
               {SERVICE_STOP_PENDING, HVAPP_STATE_STOPPING},    {SERVICE_RUNNING, HVAPP_STATE_RUNNING},
               {SERVICE_CONTINUE_PENDING, HVAPP_STATE_STARTING}, {SERVICE_PAUSE_PENDING, HVAPP_STATE_STOPPING},
               {SERVICE_PAUSED, HVAPP_STATE_STOPPED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    RecordState(c.service);
    ULONG state = 0;
    LONG result = 0;
    EXPECT_EQ(app->GetState(&state, &result), S_OK);
    EXPECT_EQ(state, c.app);
    EXPECT_EQ(result, HVERROR_SUCCESS);
  }
  // The module service host in use but not found: no state can be read.
  HKEY key = nullptr;
  // This registry value makes the application read its state through the module service host. No
  // such host exists here, so no state can be read and GetState reports RUNNING.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST", 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD enabled = 1;
  ASSERT_EQ(RegSetValueExW(key, u"Enable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled), sizeof enabled),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ULONG state = 0;
  LONG result = 0;
  EXPECT_EQ(app->GetState(&state, &result), S_OK);
  EXPECT_EQ(state, HVAPP_STATE_RUNNING);
}

TEST_F(ConfigurationRoot, TheApplicationsEnableStoresItsValueAsGivenOnlyAfterTheServiceFollowed) {
  auto app = Make<CHvPersonalFirewallApp>();
  LONG result = 0;
  // Running already: the start succeeds and 2 is stored as it is.
  ASSERT_EQ(app->Enable(2, &result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);
  EXPECT_EQ(ServiceSettings()->enableFirewall, 2u);
  EXPECT_EQ(app->Start(&result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);

  // Stopped: the stop fails, nothing is stored.
  RecordState(SERVICE_STOPPED);
  service().ForgetCalls();
  // Enable(0) on a stopped service asks for a stop that fails. The result is HVERROR_FAILED, the
  // application's copy keeps 2 and nothing is pushed.
  ASSERT_EQ(app->Enable(0, &result), S_OK);
  EXPECT_EQ(result, HVERROR_FAILED);
  EXPECT_EQ(app->Settings()->enableFirewall, 2u);
  EXPECT_TRUE(service().Pushes().empty());
  // Shutdown on a stopped service likewise reports HVERROR_FAILED.
  EXPECT_EQ(app->Shutdown(&result), S_OK);
  EXPECT_EQ(result, HVERROR_FAILED);
}

TEST_F(ConfigurationRoot, WithoutTheServiceTheSwitchIsStoredInTheSettingsFile) {
  // The root's switch while the service is stopped: nothing is asked, the file takes it.
  RecordState(SERVICE_STOPPED);
  service().ForgetCalls();
  LONG result = 0;
  ASSERT_EQ(root_->Disable(&result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);
  // StoredSwitch reads the runtime settings file, so these checks show that the switch went to the
  // file and not through the service.
  EXPECT_EQ(StoredSwitch(), 0u);
  ASSERT_EQ(root_->Enable(&result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);
  EXPECT_EQ(StoredSwitch(), 1u);
  EXPECT_TRUE(service().Calls().empty());

  // The application object starts the service, whose engine is not there yet: 2 goes into
  // the file, which the engine reads when it starts.
  HostedFirewallService hosted;
  auto app = Make<CHvPersonalFirewallApp>();
  // While the start runs, reads from the service fail with E_POINTER, so the application cannot
  // reach the engine and writes 2 to the file instead.
  service().FailReads(E_POINTER);
  // enable(value) builds a call for WhileServiceControlled. `app` is captured by reference, which
  // holds because WhileServiceControlled waits for the call before returning.
  const auto enable = [&app](LONG value) {
    return [&app, value] {
      LONG answer = 0;
      EXPECT_EQ(app->Enable(value, &answer), S_OK);
      return answer;
    };
  };
  EXPECT_EQ(WhileServiceControlled(enable(2), hosted, SERVICE_RUNNING, clock()), HVERROR_SUCCESS);
  EXPECT_EQ(hosted.Starts(), 1);
  EXPECT_EQ(StoredSwitch(), 2u);
  // It stops the service, and 0 goes into the file.
  service().FailReads(S_OK);
  // With reads working again, Enable(0) stops the hosted service and waits for STOPPED. The 0
  // still lands in the file and no push reaches the service.
  EXPECT_EQ(WhileServiceControlled(enable(0), hosted, SERVICE_STOPPED, clock()), HVERROR_SUCCESS);
  EXPECT_EQ(StoredSwitch(), 0u);
  EXPECT_TRUE(service().Pushes().empty());
}

// ---- late-bound calls ----------------------------------------------------------------

struct Invoked {
  // hr starts at E_FAIL, so an Invoked that was never filled reads as a failure.
  HRESULT hr = E_FAIL;
  ATL::CComVariant value;
};

// Invoke of a method; `arguments` in declaration order.
Invoked InvokeMethod(IDispatch* object, DISPID id, std::vector<VARIANT> arguments) {
  // IDispatch::Invoke takes its arguments last-first, so callers list them in declaration order
  // and the vector is reversed here. The VARIANTs are plain structs: whatever they point to stays
  // with the caller.
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  // No named arguments. An empty list passes a null argument array with a count of 0.
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  Invoked invoked;
  invoked.hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &invoked.value, nullptr, nullptr);
  return invoked;
}

// An out-argument for a 32-bit number (VT_I4 or VT_UI4 by reference).
template <class N>
VARIANT ByRef(N* value) {
  // Only 4-byte numbers are accepted, and signedness picks the type. For example, LONG gives
  // VT_BYREF|VT_I4 and ULONG gives VT_BYREF|VT_UI4.
  static_assert(sizeof(N) == 4);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | (std::is_signed_v<N> ? VT_I4 : VT_UI4);
  // The VARIANT points at the caller's variable, which must outlive the Invoke.
  v.byref = value;
  return v;
}

TEST_F(ConfigurationRoot, InvokeByDispatchIdEqualsEachDirectCall) {
  ATL::CComPtr<IDispatch> root;
  ASSERT_EQ(root_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&root)), S_OK);

  // GetConfig (1): the category's object as the result, beside the VARIANT.
  ATL::CComVariant object;
  VARIANT out;
  VariantInit(&out);
  // A by-reference VARIANT lets Invoke write the category object into `object`, while the HVERROR
  // result comes back as the Invoke's return value.
  out.vt = VT_BYREF | VT_VARIANT;
  out.pvarVal = &object;
  Invoked config = InvokeMethod(root, 1, {ATL::CComVariant(LONG{106}), out});
  EXPECT_EQ(config.hr, S_OK);
  EXPECT_EQ(config.value, ATL::CComVariant(HVERROR_SUCCESS));
  EXPECT_EQ(object.vt, VT_DISPATCH);
  EXPECT_NE(object.pdispVal, nullptr);
  ATL::CComVariant none;
  // Pointed at a second variable, so the 104 call cannot disturb the object checked above.
  out.pvarVal = &none;
  EXPECT_EQ(InvokeMethod(root, 1, {ATL::CComVariant(LONG{104}), out}).value, ATL::CComVariant(HVERROR_UNKNOWN_CATEGORY));

  // Disable (101), Enable (100), UpdateData (103), UpdateOEM (102).
  EXPECT_EQ(InvokeMethod(root, 101, {}).value, ATL::CComVariant(HVERROR_SUCCESS));
  EXPECT_EQ(ServiceSettings()->enableFirewall, 0u);
  EXPECT_EQ(InvokeMethod(root, 100, {}).value, ATL::CComVariant(HVERROR_SUCCESS));
  EXPECT_EQ(ServiceSettings()->enableFirewall, 1u);
  EXPECT_EQ(InvokeMethod(root, 103, {}).value, ATL::CComVariant(HVERROR_SUCCESS));
  // UpdateOEM writes no result, so only its HRESULT is checked.
  EXPECT_EQ(InvokeMethod(root, 102, {}).hr, S_OK);
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(u"Disable");
  // The name lookup must agree with the id the test used for Disable.
  EXPECT_EQ(root->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 101);

  // IHvApp2 by its default member ids: GetState, Enable, Start, Shutdown.
  auto app = Make<CHvPersonalFirewallApp>();
  ATL::CComPtr<IDispatch> appDispatch;
  ASSERT_EQ(app->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&appDispatch)), S_OK);
  // For each state, GetState through Invoke must give the same state and result as the direct
  // call. PAUSE_PENDING adds a mapped pending state.
  for (const DWORD serviceState : {SERVICE_RUNNING, SERVICE_STOPPED, SERVICE_PAUSE_PENDING}) {
    SCOPED_TRACE(serviceState);
    RecordState(serviceState);
    ULONG direct = 0;
    LONG directResult = 0;
    ASSERT_EQ(app->GetState(&direct, &directResult), S_OK);
    ULONG late = 0;
    LONG lateResult = 0;
    // The four ids used here follow the interface order GetState, Enable, Start, Shutdown,
    // starting at 0x60010000.
    EXPECT_EQ(InvokeMethod(appDispatch, 0x60010000, {ByRef(&late), ByRef(&lateResult)}).hr, S_OK);
    EXPECT_EQ(late, direct);
    EXPECT_EQ(lateResult, directResult);
  }
  RecordState(SERVICE_RUNNING);
  LONG lateResult = 0;
  // Enable takes its value 2 by value and its result by reference. As in the direct call, the
  // service receives 2.
  EXPECT_EQ(InvokeMethod(appDispatch, 0x60010001, {ATL::CComVariant(LONG{2}), ByRef(&lateResult)}).hr, S_OK);
  EXPECT_EQ(lateResult, HVERROR_SUCCESS);
  EXPECT_EQ(ServiceSettings()->enableFirewall, 2u);
  EXPECT_EQ(InvokeMethod(appDispatch, 0x60010002, {ByRef(&lateResult)}).hr, S_OK);
  EXPECT_EQ(lateResult, HVERROR_SUCCESS);
  RecordState(SERVICE_STOPPED);
  // Shutdown on a stopped service fails exactly as the direct call does.
  EXPECT_EQ(InvokeMethod(appDispatch, 0x60010003, {ByRef(&lateResult)}).hr, S_OK);
  EXPECT_EQ(lateResult, HVERROR_FAILED);

  // IHvVersion: both methods answer S_OK.
  auto version = Make<CHvPersonalFirewallVersion>();
  ATL::CComPtr<IDispatch> versionDispatch;
  ASSERT_EQ(version->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&versionDispatch)), S_OK);
  LONG versionResult = 42;
  // Only the HRESULTs are checked for the version object's two methods.
  EXPECT_EQ(InvokeMethod(versionDispatch, 0x60010000, {ByRef(&versionResult)}).hr, S_OK);
  EXPECT_EQ(InvokeMethod(versionDispatch, 0x60010001, {}).hr, S_OK);
}

}  // namespace
