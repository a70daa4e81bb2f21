/*
 * Tests the OEM facade CHvPersonalFirewallEx, the version check CheckServiceVersion, the
 * registered PTXOEM library and the subscriber base CPTXServiceEventBase on the OemFacadeTest
 * machine. PtxApi is either absent, the real library, or a probe library whose exported counter
 * tells how many roots it has made; Install places each under its home name in the installation
 * folder. SetVersion gives installed files their versions, and the service double counts merges
 * and records unadvised cookies. Log lines are compared by source name, level and text.
 */
#include "ptxapi/oem/firewall_ex.h"
#include "ptxapi/oem/service_event_base.h"
#include "ptxapi/oem/service_version.h"

#include "ptxapi/tests/api_fixture.h"
#include "ptxapi/tests/oem/oem_facade_fixture.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace {

using oem_test::OemFacadeTest;
using ptxtest::LogLine;

constexpr char16_t kFacadeGetConfig[] = u"CHvPersonalFirewallEx::GetConfig";
constexpr char16_t kCreateApi[] = u"CreatePTXAPI";
constexpr char16_t kVersionCheck[] = u"CheckServiceVersion";

// CComObject::CreateInstance hands back an object with no references; wrapping it in CComPtr takes
// the first one, which keeps the facade alive for the test.
ATL::CComPtr<ATL::CComObject<CHvPersonalFirewallEx>> NewFacade() {
  ATL::CComObject<CHvPersonalFirewallEx>* made = nullptr;
  EXPECT_EQ(ATL::CComObject<CHvPersonalFirewallEx>::CreateInstance(&made), S_OK);
  return ATL::CComPtr<ATL::CComObject<CHvPersonalFirewallEx>>(made);
}

// How many roots the installed stand-in of PtxApi has made.
int ProbeCreations(const std::u16string& path) {
  // Loading the already loaded probe again yields the same module, so the counter read is the one
  // the facade's target used; -1 when the export is not found.
  ptxtest::UniqueLibrary probe(LoadLibraryW(path.c_str()));
  const auto count = reinterpret_cast<int (*)()>(GetProcAddress(probe.get(), "LegacyApiProbeCreations"));
  return count != nullptr ? count() : -1;
}

using FacadeHanded = api_test::Handed;

FacadeHanded FacadeGetConfig(IHvFW* facade, LONG id) { return api_test::HandOut(facade, id); }

// Without PtxApi, GetConfig of a category other than the OEM one answers S_OK with HVERROR_FAILED
// and an empty dispatch, and Enable, Disable and UpdateOEM answer E_NOTIMPL without touching the
// 42 put in result.
TEST_F(OemFacadeTest, WithoutPtxApiOtherCategoriesFailAndEveryCallTriesTheLoadAgain) {
  ptxtest::LogCapture log;
  auto facade = NewFacade();
  const FacadeHanded missing = FacadeGetConfig(facade, HVFWCONFIG_SECURITY_SETTINGS);
  EXPECT_EQ(missing.hr, S_OK);
  EXPECT_EQ(missing.result, HVERROR_FAILED);
  EXPECT_EQ(missing.object.vt, VT_DISPATCH);
  EXPECT_EQ(missing.object.pdispVal, nullptr);
  LONG result = 42;
  EXPECT_EQ(facade->Enable(&result), E_NOTIMPL);
  EXPECT_EQ(facade->Disable(&result), E_NOTIMPL);
  EXPECT_EQ(facade->UpdateOEM(&result), E_NOTIMPL);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(log.LinesOf(kFacadeGetConfig),
            (std::vector<LogLine>{{1, kFacadeGetConfig, "OEM is being asked for legacy config category id = 100"}}));
  const auto loads = log.LinesOf(kCreateApi);
  // Four calls, four load attempts: a failed load is not remembered, so the later install is
  // picked up.
  ASSERT_EQ(loads.size(), 4u) << "each call tried to load PtxApi";
  EXPECT_EQ(loads[0].level, 4);
  // rfind from position 0 tests that the message starts with the prefix.
  EXPECT_EQ(loads[0].message.rfind("CoLoadLibrary failed, win32=", 0), 0u) << loads[0].message;

  // Once PtxApi is there, the next call loads it and forwards.
  const std::u16string probe = Install(PTX_LEGACY_API_PROBE, u"PtxApi.dll");
  // Baseline of the probe's count, since the probe may have made roots before.
  const int before = ProbeCreations(probe);
  const FacadeHanded forwarded = FacadeGetConfig(facade, HVFWCONFIG_LOG_SETTINGS);
  EXPECT_EQ(forwarded.hr, S_OK);
  EXPECT_EQ(forwarded.result, HVERROR_SUCCESS);
  EXPECT_EQ(facade->Enable(&result), S_OK);
  // Disable and UpdateOEM return the probe's own HRESULTs, 2 and 3, passed through unchanged.
  EXPECT_EQ(facade->Disable(&result), 2) << "the target's own answer";
  EXPECT_EQ(facade->UpdateOEM(&result), 3);
  // All forwarded calls since the load share the single root made by the first one.
  EXPECT_EQ(ProbeCreations(probe) - before, 1) << "one target, kept";
  const auto created = log.LinesOf(kCreateApi);
  ASSERT_FALSE(created.empty());
  EXPECT_EQ(created.back(), (LogLine{1, kCreateApi, "DllGetClassObject of legacy API returned hr=0"}));
  // Null out-pointers are refused with E_INVALIDARG even once the target is loaded.
  EXPECT_EQ(facade->GetConfig(100, nullptr, &result), E_INVALIDARG);
  EXPECT_EQ(facade->Enable(nullptr), E_INVALIDARG);
  EXPECT_EQ(facade->UpdateData(nullptr), E_INVALIDARG);
}

// With the real PtxApi the dispatch handed out answers IHvConfig, and category 104 is reported as
// an unknown category.
TEST_F(OemFacadeTest, OtherCategoriesReachTheRealPtxApi) {
  Install(PTX_PTXAPI_LIBRARY, u"PtxApi.dll");
  auto facade = NewFacade();
  const FacadeHanded security = FacadeGetConfig(facade, HVFWCONFIG_SECURITY_SETTINGS);
  EXPECT_EQ(security.hr, S_OK);
  EXPECT_EQ(security.result, HVERROR_SUCCESS);
  ASSERT_EQ(security.object.vt, VT_DISPATCH);
  ATL::CComPtr<IHvConfig> config;
  ASSERT_NE(security.object.pdispVal, nullptr);
  EXPECT_EQ(security.object.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&config)), S_OK);
  const FacadeHanded unknown = FacadeGetConfig(facade, 104);
  EXPECT_EQ(unknown.result, HVERROR_UNKNOWN_CATEGORY);
}

// Threads that make their first forwarded call at one moment share one target.
using OemFacadeRace = OemFacadeTest;

// The barrier releases the four threads together so their first GetConfig calls overlap; each
// thread initialises COM for itself. Exactly one root must be made and every thread must get
// success.
TEST_F(OemFacadeRace, FirstForwardedCallsOfSeveralThreadsMakeOneTarget) {
  const std::u16string probe = Install(PTX_LEGACY_API_PROBE, u"PtxApi.dll");
  const int before = ProbeCreations(probe);
  auto facade = NewFacade();
  constexpr int kThreads = 4;
  std::barrier start(kThreads);
  std::vector<LONG> results(kThreads, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      CInitCom com;
      start.arrive_and_wait();
      ATL::CComVariant object;
      facade->GetConfig(HVFWCONFIG_ALERT_SETTINGS, &object, &results[k]);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ProbeCreations(probe) - before, 1);
  for (const LONG result : results) EXPECT_EQ(result, HVERROR_SUCCESS);
}

TEST_F(OemFacadeTest, TheVersionCheckComparesTheModuleWithTheServiceAndLogsEachStep) {
  const std::u16string module = Install(PTX_LEGACY_API_PROBE, u"Versioned.dll");
  const std::string modulePath = plat::Utf16ToUtf8(module);
  const struct {
    const char* what;
    const char16_t* own;      // null: no version
    const char16_t* service;  // null: no "PTXSvc.dll"
    ServiceVersionCheck answer;
  } cases[] = {
      {"newer service", u"7.1.2.3", u"7.2.0.0", ServiceVersionCheck::kCurrent},
      {"same version", u"7.1.2.3", u"7.1.2.3", ServiceVersionCheck::kCurrent},
      {"older revision", u"7.1.2.3", u"7.1.2.2", ServiceVersionCheck::kOlder},
      {"older minor, newer build", u"7.1.2.3", u"7.0.9.9", ServiceVersionCheck::kOlder},
      {"service without a version", u"7.1.2.3", nullptr, ServiceVersionCheck::kUnreadable},
  };
  // The module is loaded on the first case and kept; later cases change only the files' versions
  // on disk.
  ptxtest::UniqueLibrary loaded;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetVersion(u"Versioned.dll", c.own);
    if (c.service != nullptr) SetVersion(u"PTXSvc.dll", c.service);
    else DeleteFileW((std::u16string(oem_test::kInstallFolder) + u"\\PTXSvc.dll").c_str());
    if (!loaded) loaded.reset(LoadLibraryW(module.c_str()));
    // Captured after setup, so only the check's own lines are compared.
    ptxtest::LogCapture log;
    EXPECT_EQ(CheckServiceVersion(loaded.get()), c.answer);
    std::vector<LogLine> expected{
        {3, kVersionCheck, "Current module (" + modulePath + ") version: " + plat::Utf16ToUtf8(c.own)}};
    if (c.service != nullptr) expected.push_back({3, kVersionCheck, "Service version: " + plat::Utf16ToUtf8(c.service)});
    else expected.push_back({4, kVersionCheck, "Failed to get version number of service."});
    EXPECT_EQ(log.LinesOf(kVersionCheck), expected);
  }
}

// A null module stands for the test program, which carries no version; with the module versioned
// but "Install Dir" deleted, the service's version cannot be found either. Three lines are logged
// and the middle one is left unchecked.
TEST_F(OemFacadeTest, AVersionCheckWithoutTheModulesVersionOrTheInstallFolderCannotDecide) {
  ptxtest::LogCapture log;
  // The test program carries no version.
  EXPECT_EQ(CheckServiceVersion(nullptr), ServiceVersionCheck::kUnreadable);

  const std::u16string module = Install(PTX_LEGACY_API_PROBE, u"Versioned.dll");
  SetVersion(u"Versioned.dll", u"1.0.0.0");
  ptxtest::UniqueLibrary loaded(LoadLibraryW(module.c_str()));
  ASSERT_EQ(DeleteProductValue(u"Install Dir"), ERROR_SUCCESS);
  EXPECT_EQ(CheckServiceVersion(loaded.get()), ServiceVersionCheck::kUnreadable);
  const auto lines = log.LinesOf(kVersionCheck);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (LogLine{4, kVersionCheck, "Failed to get version number of current module."}));
  EXPECT_EQ(lines[2], (LogLine{4, kVersionCheck, "Failed to read install location from registry, win32 error code: 2"}));
}

// ---- the deliverable -------------------------------------------------------------------

class OemDeliverable : public OemFacadeTest {
 protected:
  // PTXOEM installed, with its version, and registered.
  void InstallOem(const char16_t* version) {
    // Installs the built PTXOEM library and gives it the version, which the registration writes
    // under the class's Version key.
    const std::u16string path = Install(PTX_PTXOEM_LIBRARY, u"PTXOEM.dll");
    SetVersion(u"PTXOEM.dll", version);
    // Never freed: the library's logger stays known to the process's trace sessions.
    const HMODULE library = LoadLibraryW(path.c_str());
    ASSERT_NE(library, nullptr);
    // Calls the library's DllRegisterServer directly to write the class registration that Create
    // relies on.
    const auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
  }
  // In-process creation through the registry, as a client of the deliverable would create it.
  static ATL::CComPtr<IHvFW> Create() {
    ATL::CComPtr<IHvFW> facade;
    EXPECT_EQ(facade.CoCreateInstance(CLSID_HvPersonalFirewallConfigOEM, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    return facade;
  }
  // Reads text under HKCR "CLSID\{...}" of the OEM class; subKey is either empty or starts with a
  // backslash.
  static std::u16string ClassValue(const char16_t* subKey, const char16_t* name = nullptr) {
    return api_test::RegistryText(HKEY_CLASSES_ROOT,
                                  std::u16string(u"CLSID\\{F8FDC79F-E062-48B0-946D-45DE13685593}") + subKey, name);
  }
};

TEST_F(OemDeliverable, RegistersItsClassAndEveryCreationAnswersTheOneObject) {
  InstallOem(u"9.0.0.0");
  EXPECT_EQ(ClassValue(u""), u"HvPersonalFirewallConfigOEM Class");
  EXPECT_EQ(ClassValue(u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(ClassValue(u"\\Version"), u"9.0");
  EXPECT_EQ(ClassValue(u"\\TypeLib"), u"{BBA967AA-9CC4-4B9B-86A9-2A1DBD879836}");
  EXPECT_EQ(ClassValue(u"", u"AppID"), u"{4E3C06CA-6385-4997-B907-C3549156F387}");
  HKEY typeLibrary = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"TypeLib\\{BBA967AA-9CC4-4B9B-86A9-2A1DBD879836}", 0, KEY_READ,
                          &typeLibrary),
            ERROR_SUCCESS);
  RegCloseKey(typeLibrary);

  // Two creations must give the same object, checked by comparing IUnknown pointers as COM
  // identity requires.
  ATL::CComPtr<IHvFW> first = Create();
  ATL::CComPtr<IHvFW> second = Create();
  ATL::CComPtr<IUnknown> one, other;
  first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&one));
  second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&other));
  EXPECT_EQ(one, other);
  // Late-bound through PTXOEMLib: GetConfig (1) of the OEM settings.
  ATL::CComPtr<IDispatch> dispatch;
  ASSERT_EQ(first->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  ATL::CComVariant object;
  // DISPPARAMS keeps arguments in reverse order, so arguments[1] is the first one (the category
  // id) and arguments[0] the by-reference variant that receives the object.
  VARIANT arguments[2];
  VariantInit(&arguments[0]);
  arguments[0].vt = VT_BYREF | VT_VARIANT;
  arguments[0].pvarVal = &object;
  VariantInit(&arguments[1]);
  arguments[1].vt = VT_I4;
  arguments[1].lVal = HVFWCONFIG_OEM_SETTINGS;
  // Two positional arguments and no named ones.
  DISPPARAMS params{arguments, nullptr, 2, 0};
  ATL::CComVariant answer;
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &answer, nullptr, nullptr), S_OK);
  EXPECT_EQ(answer, ATL::CComVariant(HVERROR_SUCCESS));
  EXPECT_EQ(object.vt, VT_DISPATCH);
}

// Apply of an OEM change always writes the OEM file; a service at least as new as the facade also
// gets CfgUpdate=1 and one merge, an older one gets neither and plain success, and an unreadable
// service version makes the result HVERROR_FAILED.
TEST_F(OemDeliverable, AnAppliedOemChangeIsMergedByAServiceAsNewAsTheFacade) {
  const struct {
    const char* what;
    const char16_t* service;  // null: no readable version
    LONG result;
    LONG cfgUpdate;
    int merges;
  } cases[] = {
      {"newer service", u"9.1.0.0", S_OK, 1, 1},
      {"older service", u"8.9.9.9", HVERROR_SUCCESS, -1, 0},
      {"unreadable service version", nullptr, HVERROR_FAILED, -1, 0},
  };
  InstallOem(u"9.0.0.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The value may already be absent, so the answer is ignored.
    DeleteProductValue(u"CfgUpdate");
    if (c.service != nullptr) SetVersion(u"PTXSvc.dll", c.service);
    else DeleteFileW((std::u16string(oem_test::kInstallFolder) + u"\\PTXSvc.dll").c_str());
    // Baseline of the double's merge count for this case.
    const int merges = service().merges.load();
    ATL::CComPtr<IHvFW> facade = Create();
    ATL::CComVariant object;
    LONG result = 0;
    ASSERT_EQ(facade->GetConfig(HVFWCONFIG_OEM_SETTINGS, &object, &result), S_OK);
    ATL::CComPtr<IHvConfig> config;
    ASSERT_EQ(object.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&config)), S_OK);
    ASSERT_EQ(config->SetValue(HVFW_OEM_SECURITY_LEVEL, ATL::CComVariant(LONG{4}), &result), S_OK);
    EXPECT_EQ(result, HVERROR_SUCCESS) << "writable here";
    ASSERT_EQ(config->Apply(&result), S_OK);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(CfgUpdate(), c.cfgUpdate);
    EXPECT_EQ(service().merges.load() - merges, c.merges);
    // The OEM file holds the new level in every case.
    EXPECT_EQ(CPTXSettings(FALSE, PTX_SETTINGS_OEM, TRUE).securityLevel, 4u);
  }
  // A service that does not run is not asked; the failure is the result.
  SetVersion(u"PTXSvc.dll", u"9.0.0.0");
  // With the service stopped, UpdateData itself answers S_OK, carries CO_E_SERVER_EXEC_FAILURE in
  // result, and still sets CfgUpdate to 1.
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_STOPPED);
  LONG result = 0;
  EXPECT_EQ(Create()->UpdateData(&result), S_OK);
  EXPECT_EQ(result, CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(CfgUpdate(), 1);
}

// ---- the subscriber base -------------------------------------------------------------------

class CountingSubscriber final : public CPTXServiceEventBase {
 public:
  ~CountingSubscriber() override = default;
  // Records every mask it is told of, so the test can check that calls through the sink arrive.
  STDMETHODIMP OnSettingChanged(ULONG mask) override {
    masks.push_back(mask);
    return S_OK;
  }
  // Sets the base's cookie as a subscription would, so destruction has something to unadvise.
  void Subscribed(DWORD cookie) { m_dwCookie = cookie; }
  std::vector<ULONG> masks;
};

TEST_F(OemFacadeTest, TheSubscriberBaseCountsWithoutDeletingAndUnsubscribesWhenItGoes) {
  {
    // Counting goes 1, 2, 1, 0 and then stays at 0 on an extra release; reaching 0 must not delete
    // this stack object.
    CountingSubscriber subscriber;  // on the stack: a release to 0 must not delete it
    EXPECT_EQ(subscriber.AddRef(), 1u);
    EXPECT_EQ(subscriber.AddRef(), 2u);
    EXPECT_EQ(subscriber.Release(), 1u);
    EXPECT_EQ(subscriber.Release(), 0u);
    EXPECT_EQ(subscriber.Release(), 0u) << "never below 0";
    IUnknown* unknown = nullptr;
    EXPECT_EQ(subscriber.QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    IPTXServiceEvent* sink = nullptr;
    EXPECT_EQ(subscriber.QueryInterface(IID_IPTXServiceEvent, reinterpret_cast<void**>(&sink)), S_OK);
    IDispatch* dispatch = nullptr;
    EXPECT_EQ(subscriber.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), E_NOINTERFACE);
    EXPECT_EQ(dispatch, nullptr);
    // The two successful QueryInterface calls each added a reference to a count that had fallen to
    // 0.
    EXPECT_EQ(subscriber.References(), 2u);
    sink->OnSettingChanged(1);
    EXPECT_EQ(subscriber.masks, std::vector<ULONG>{1});
    // Cookie 7 must be handed back to the service when this subscriber goes out of scope.
    subscriber.Subscribed(7);
  }
  {
    CountingSubscriber forgotten;
    forgotten.Subscribed(8);
    // After the service's shutdown notice, destruction does not unadvise cookie 8.
    EXPECT_EQ(forgotten.OnServiceShutdown(), S_OK);
  }
  // Unadvise appends under this lock, so the vector is read under it too.
  std::lock_guard guard(service().lock);
  EXPECT_EQ(service().unadvised, std::vector<DWORD>{7}) << "the shut-down service's cookie is not handed back";
}

}  // namespace
