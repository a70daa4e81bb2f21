/*
 * Tests the CPTXUtil helpers that tell whether the firewall service runs and that reach its COM
 * object. The fixture installs the service in the service control manager and sets up the module
 * service host's library behind a probe that records queries and releases. During a single call, a
 * test object is registered as the service's class, and the fixture counts how many objects were
 * created. Two objects share one recorded behaviour: one exposes IPTXService, IPTXService2 and
 * IPTXService4, the other only IPTXService. This lets the tests see which interface each helper
 * goes through and what it does when the newer ones are missing.
 */
#include "shared/base/init_com.h"
#include "shared/util/ptx_util.h"

#include "shared/tests/class_double.h"
#include "shared/tests/service_double.h"
#include "shared/tests/util/wexa_fixture.h"

#include <ptxtest/services.h>
#include <win32/text/utf.h>
#include <winsvc.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using ptxtest::ScopedClassDouble;
using ptxtest::WexaProbe;

// Treats a null BSTR as empty, so a read that leaves its output unset compares equal to "".
std::string BstrUtf8(BSTR text) { return plat::Utf16ToUtf8(text != nullptr ? text : u""); }

// The service object's behaviour for these tests: each call is recorded as a line.
class ServiceBehaviour : public ptxtest::ServiceStub {
 public:
  // Replies "<runtime/>", unlike GetSettings' "<settings/>", so a test can tell which method
  // served a read.
  STDMETHODIMP GetSettingsXml(BSTR* xml) override {
    calls.push_back("GetSettingsXml");
    *xml = ATL::CComBSTR(u"<runtime/>").Detach();
    return S_OK;
  }
  // Records the XML and cookie, e.g. "SetSettingsXml <x/> 7", so a test can check the arguments
  // passed through.
  STDMETHODIMP SetSettingsXml(BSTR xml, LONG cookie) override {
    calls.push_back("SetSettingsXml " + BstrUtf8(xml) + " " + std::to_string(cookie));
    return S_OK;
  }
  STDMETHODIMP GetSettings(LONG type, BSTR* xml) override {
    calls.push_back("GetSettings " + std::to_string(type));
    *xml = ATL::CComBSTR(u"<settings/>").Detach();
    return S_OK;
  }
  STDMETHODIMP SetSettings(LONG type, BSTR xml, LONG cookie) override {
    calls.push_back("SetSettings " + std::to_string(type) + " " + BstrUtf8(xml) + " " + std::to_string(cookie));
    return S_OK;
  }
  // withIcon is recorded as its number, so TRUE appears as 1.
  STDMETHODIMP GetApplicationInfo(BSTR path, BOOL withIcon, VARIANT* info) override {
    calls.push_back("GetApplicationInfo " + BstrUtf8(path) + " " + std::to_string(withIcon));
    ATL::CComVariant(u"info").Detach(info);
    return S_OK;
  }
  STDMETHODIMP EmptyQXCache() override {
    calls.push_back("EmptyQXCache");
    return S_OK;
  }
  // Fails with CO_E_OBJNOTREG and a null harness, so a test can see whether the helper passes the
  // object's own failure back.
  STDMETHODIMP GetTestInterface(IPTXServiceUT** harness) override {
    calls.push_back("GetTestInterface");
    *harness = nullptr;
    return CO_E_OBJNOTREG;  // no harness registered
  }

  // One line per call, in call order; tests clear it or compare it whole.
  std::vector<std::string> calls;
};

// The service object of this version, and one of a version without IPTXService2 and
// IPTXService4.
class CurrentService : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ServiceBehaviour {
 public:
  // Exposes IPTXService2 and IPTXService4 besides IPTXService, so helpers that need them succeed.
  BEGIN_COM_MAP(CurrentService)
  COM_INTERFACE_ENTRY(IPTXService)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IPTXService2)
  COM_INTERFACE_ENTRY(IPTXService4)
  END_COM_MAP()
};
// Without IPTXService2 and IPTXService4, QueryInterface for either gives E_NOINTERFACE, so helpers
// must fall back to IPTXService or fail.
class OlderService : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ServiceBehaviour {
 public:
  BEGIN_COM_MAP(OlderService)
  COM_INTERFACE_ENTRY(IPTXService)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
};

class ServiceAccess : public ptxtest::WexaMachineTest {
 protected:
  // The service installed in the service control manager; the module service host's
  // library there too, but the host not in use.
  ServiceAccess() {
    // Installs the host's library with the host not in use; UseModuleHost later puts it in use.
    InstallWexaHost(false);
    probe_.emplace();
    ptxtest::InstallService(kService);
  }

  // The service's state as the service control manager records it.
  static void RecordServiceState(DWORD state) { ptxtest::SetServiceState(kService, state); }
  // The module service host in use, with the service's state as it reports it.
  void UseModuleHost(DWORD state, LONG queryResult = 0) {
    // Setting Enable to 1 puts the module host in use; the probe then answers queries with
    // queryResult and state.
    SetWexaValue(u"Enable", REG_DWORD, Dword(1));
    probe_->Set(0, queryResult, state);
  }

  // Runs `call` with the object registered as the service's class; the number of
  // objects asked for.
  template <class Call>
  int WithService(ServiceBehaviour& service, Call&& call) {
    // The registration lasts only for this call; Creations counts the objects made meanwhile, so 0
    // means a helper decided without creating anything.
    ScopedClassDouble registration(CLSID_PTXService, static_cast<IPTXService*>(&service));
    call();
    return registration.Creations();
  }

  static constexpr char16_t kService[] = u"HvPTXSvc";

  // Declared before the test objects, so COM is initialised before they are made and outlives
  // them.
  CInitCom com_;
  std::optional<WexaProbe> probe_;
  ATL::CComPtr<ATL::CComObject<CurrentService>> current_ = ptxtest::MakeDouble<CurrentService>();
  ATL::CComPtr<ATL::CComObject<OlderService>> older_ = ptxtest::MakeDouble<OlderService>();
};

// The states the service control manager and the module service host report.
const struct {
  // Only SERVICE_RUNNING and SERVICE_START_PENDING count as running; continue pending, like every
  // other state, does not.
  const char* what;
  DWORD state;
  bool running;
} kStates[] = {
    {"stopped", SERVICE_STOPPED, false},
    {"start pending", SERVICE_START_PENDING, true},
    {"stop pending", SERVICE_STOP_PENDING, false},
    {"running", SERVICE_RUNNING, true},
    {"continue pending", SERVICE_CONTINUE_PENDING, false},
    {"pause pending", SERVICE_PAUSE_PENDING, false},
    {"paused", SERVICE_PAUSED, false},
};

// With the host not in use, the state recorded in the service control manager decides; once the
// service is deleted the answer is false, and the host probe is never queried.
TEST_F(ServiceAccess, ServiceControlManagerDecidesWhileTheModuleHostIsNotInUse) {
  for (const auto& c : kStates) {
    SCOPED_TRACE(c.what);
    RecordServiceState(c.state);
    EXPECT_EQ(CPTXUtil::IsFirewallServiceRunning(), c.running);
  }
  // No service at all: not running.
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // Opened with DELETE access, which DeleteService needs.
  const SC_HANDLE service = OpenServiceW(manager, kService, DELETE);
  EXPECT_TRUE(DeleteService(service));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  EXPECT_FALSE(CPTXUtil::IsFirewallServiceRunning());
  EXPECT_EQ(probe_->Queries(), 0);
}

// With the host in use, its reported state decides even though the manager records running; each
// call queries and releases the host once, so after the third state both counts are 3.
TEST_F(ServiceAccess, ModuleHostInUseDecidesAndTheServiceControlManagerIsNotAsked) {
  RecordServiceState(SERVICE_RUNNING);
  int queries = 0;
  for (const auto& c : kStates) {
    SCOPED_TRACE(c.what);
    UseModuleHost(c.state);
    EXPECT_EQ(CPTXUtil::IsFirewallServiceRunning(), c.running);
    EXPECT_EQ(probe_->Queries(), ++queries);
    EXPECT_EQ(probe_->Releases(), queries) << "the manager is released each time";
  }
  EXPECT_TRUE(probe_->OnlyFirewallAsked());

  // A nonzero query result means not running, even with a reported state of running.
  UseModuleHost(SERVICE_RUNNING, 1062);
  EXPECT_FALSE(CPTXUtil::IsFirewallServiceRunning()) << "a failed query";
  // A 4-byte "Enable" of another type counts as read; a manager that cannot be had
  // means not running.
  probe_->Set(0, 0, SERVICE_RUNNING);
  // Four bytes stored as REG_BINARY still enable the host.
  SetWexaValue(u"Enable", REG_BINARY, {1, 0, 0, 0});
  EXPECT_TRUE(CPTXUtil::IsFirewallServiceRunning());
  // The probe is set so that no manager can be had, and the answer is then false.
  probe_->Set(50, 0, SERVICE_RUNNING);
  EXPECT_FALSE(CPTXUtil::IsFirewallServiceRunning());
}

// With the service stopped, each unforced helper returns CO_E_SERVER_EXEC_FAILURE without creating
// or calling an object; forcing, or asking for a program's information, creates one object per
// call.
TEST_F(ServiceAccess, StoppedServiceGivesNoObjectUnlessForced) {
  RecordServiceState(SERVICE_STOPPED);
  const int creations = WithService(*current_, [] {
    ATL::CComPtr<IPTXService> service;
    EXPECT_EQ(CPTXUtil::GetPTXService(&service, FALSE), CO_E_SERVER_EXEC_FAILURE);
    ATL::CComPtr<IPTXService2> service2;
    EXPECT_EQ(CPTXUtil::GetPTXService2(&service2, FALSE), CO_E_SERVER_EXEC_FAILURE);
    ATL::CComPtr<IPTXService4> service4;
    EXPECT_EQ(CPTXUtil::GetPTXService4(&service4, FALSE), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(service4, nullptr);
    // The callers' fallbacks meet the same answer.
    ATL::CComBSTR read;
    EXPECT_EQ(CPTXUtil::ReadSettingsFromService(0, &read), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(CPTXUtil::SaveSettingsToService(0, ATL::CComBSTR(u"<x/>"), 7), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(CPTXUtil::EmptyQXCache(), CO_E_SERVER_EXEC_FAILURE);
    ATL::CComPtr<IPTXServiceUT> harness;
    EXPECT_EQ(CPTXUtil::GetServiceTestInterface(&harness), CO_E_SERVER_EXEC_FAILURE);
  });
  EXPECT_EQ(creations, 0);
  EXPECT_TRUE(current_->calls.empty());

  // Forced, or for a program's information, the object is made all the same.
  const int forced = WithService(*current_, [] {
    ATL::CComPtr<IPTXService2> service2;
    EXPECT_EQ(CPTXUtil::GetPTXService2(&service2, TRUE), S_OK);
    ATL::CComVariant info;
    EXPECT_EQ(CPTXUtil::GetApplicationInfoFromService(u"C:\\Tools\\a.exe", TRUE, &info), S_OK);
    EXPECT_EQ(info, ATL::CComVariant(u"info"));
  });
  // One creation for the forced GetPTXService2 and one for GetApplicationInfoFromService; only the
  // latter calls into the object.
  EXPECT_EQ(forced, 2);
  EXPECT_EQ(current_->calls, std::vector<std::string>{"GetApplicationInfo C:\\Tools\\a.exe 1"});
}

// On an object with IPTXService2, reads and saves of any type go through GetSettings and
// SetSettings. Without it, only type 0 reaches GetSettingsXml or SetSettingsXml; a save of type 0
// still returns E_NOINTERFACE, and other types fail with E_NOINTERFACE without any call.
TEST_F(ServiceAccess, SettingsTravelThroughIPTXService2OrForTheRuntimeTypeThroughIPTXService) {
  RecordServiceState(SERVICE_RUNNING);
  enum class Op { Read, Save };
  const struct {
    const char* what;
    bool older;
    Op op;
    LONG type;
    HRESULT hr;
    std::string xml;  // what a read gives
    std::vector<std::string> calls;
  } cases[] = {
      {"read", false, Op::Read, 1, S_OK, "<settings/>", {"GetSettings 1"}},
      {"read the runtime type", false, Op::Read, 0, S_OK, "<settings/>", {"GetSettings 0"}},
      {"read from an older object", true, Op::Read, 0, S_OK, "<runtime/>", {"GetSettingsXml"}},
      {"read another type from an older object", true, Op::Read, 2, E_NOINTERFACE, "", {}},
      {"save", false, Op::Save, 0, S_OK, "", {"SetSettings 0 <x/> 7"}},
      {"save to an older object reports the failure", true, Op::Save, 0, E_NOINTERFACE, "", {"SetSettingsXml <x/> 7"}},
      {"save another type to an older object", true, Op::Save, 1, E_NOINTERFACE, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cast gives both branches one type.
    ServiceBehaviour& behaviour = c.older ? static_cast<ServiceBehaviour&>(*older_) : *current_;
    behaviour.calls.clear();
    WithService(behaviour, [&c] {
      if (c.op == Op::Read) {
        ATL::CComBSTR xml;
        EXPECT_EQ(CPTXUtil::ReadSettingsFromService(c.type, &xml), c.hr);
        EXPECT_EQ(BstrUtf8(xml), c.xml);
      } else {
        EXPECT_EQ(CPTXUtil::SaveSettingsToService(c.type, ATL::CComBSTR(u"<x/>"), 7), c.hr);
      }
    });
    EXPECT_EQ(behaviour.calls, c.calls);
  }
  // A count back to 1, the fixture's own reference, shows the helpers released every interface
  // they took.
  EXPECT_EQ(current_->m_dwRef, 1) << "every interface was released";
  EXPECT_EQ(older_->m_dwRef, 1);
}

// Both calls go through IPTXService4, and the object's CO_E_OBJNOTREG comes back unchanged; an
// object without IPTXService4 gives E_NOINTERFACE.
TEST_F(ServiceAccess, CacheAndTestInterfaceCallsReachIPTXService4) {
  RecordServiceState(SERVICE_RUNNING);
  WithService(*current_, [] {
    EXPECT_EQ(CPTXUtil::EmptyQXCache(), S_OK);
    ATL::CComPtr<IPTXServiceUT> harness;
    EXPECT_EQ(CPTXUtil::GetServiceTestInterface(&harness), CO_E_OBJNOTREG);
  });
  EXPECT_EQ(current_->calls, (std::vector<std::string>{"EmptyQXCache", "GetTestInterface"}));
  WithService(*older_, [] { EXPECT_EQ(CPTXUtil::EmptyQXCache(), E_NOINTERFACE); });
}

// GetFirewallServiceState returns the manager's recorded state while the host is not in use. Once
// the host is in use, it returns the host's reported state even when its query failed, and 0 when
// no manager can be had.
TEST_F(ServiceAccess, TheServiceStateComesFromTheHostInUseAndIsZeroWhenUnreadable) {
  for (const auto& c : kStates) {
    SCOPED_TRACE(c.what);
    RecordServiceState(c.state);
    EXPECT_EQ(GetFirewallServiceState(), c.state);
  }
  // The module service host in use: its state, whatever its query answered.
  RecordServiceState(SERVICE_RUNNING);
  UseModuleHost(SERVICE_PAUSED);
  EXPECT_EQ(GetFirewallServiceState(), static_cast<DWORD>(SERVICE_PAUSED));
  UseModuleHost(SERVICE_STOP_PENDING, 1062);
  EXPECT_EQ(GetFirewallServiceState(), static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_TRUE(probe_->OnlyFirewallAsked());
  probe_->Set(50, 0, SERVICE_RUNNING);
  EXPECT_EQ(GetFirewallServiceState(), 0u) << "no manager";
}

// Unforced, a stopped service gives CO_E_SERVER_EXEC_FAILURE and nothing is created; forced, one
// object is made but lacks IPTXService7, so the result is E_NOINTERFACE with one creation.
TEST_F(ServiceAccess, TheSeventhInterfaceIsAskedForLikeTheOthers) {
  RecordServiceState(SERVICE_STOPPED);
  const int creations = WithService(*current_, [] {
    ATL::CComPtr<IPTXService7> service7;
    EXPECT_EQ(CPTXUtil::GetPTXService7(&service7, FALSE), CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(CPTXUtil::GetPTXService7(&service7, TRUE), E_NOINTERFACE) << "this object lacks it";
  });
  EXPECT_EQ(creations, 1);
}

}  // namespace
