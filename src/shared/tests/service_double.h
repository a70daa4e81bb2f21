// Stand-ins for the firewall service's object. ServiceStub answers every method with
// E_NOTIMPL until a test overrides the ones it needs. ServiceDouble is a service that
// keeps settings XML (what was pushed is what is read next), answers traffic statistics
// and active connections from what the test gives it, and records every call; ServedService
// serves one for the service's class in the test's process with "HvPTXSvc" recorded
// running.
#pragma once

#include "idl/ptx_service.h"
#include "shared/net/traffic_stat_data.h"

#include "class_double.h"

#include <atlsafe.h>
#include <ptxtest/services.h>
#include <win32/text/utf.h>
#include <winsvc.h>

#include <mutex>
#include <string>
#include <vector>

namespace ptxtest {

class ServiceStub : public DispatchStubbed<IPTXService>, public IPTXService2, public IPTXService3, public IPTXService4 {
 public:
  // Both RestoreDefaults overloads are stubbed here. A derived class that overrides only one of
  // them hides the other from name lookup on that class.
  STDMETHODIMP ReloadSettings(BOOL, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP SetReenableTime(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveQXPermission(BSTR, LONG, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP Advise(IPTXServiceEvent*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetSettingsXml(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSettingsXml(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetAllTrafficStat(ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*,
                                 ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*,
                                 ULONGLONG*, ULONGLONG*, ULONGLONG*, ULONGLONG*, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                                 VARIANT*, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP GetActiveConnections(VARIANT*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP RestoreDefaults() override { return E_NOTIMPL; }
  STDMETHODIMP GetSettings(LONG, BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSettings(LONG, BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP MergeScanResults() override { return E_NOTIMPL; }
  STDMETHODIMP RestoreDefaults(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetApplicationInfo(BSTR, BOOL, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP ResetSolviqueCache() override { return E_NOTIMPL; }
  STDMETHODIMP SaveSolviqueCache() override { return E_NOTIMPL; }
  STDMETHODIMP CheckSolviqueIPRules() override { return E_NOTIMPL; }
  STDMETHODIMP SendDnsFeedback() override { return E_NOTIMPL; }
  STDMETHODIMP EmptyQXCache() override { return E_NOTIMPL; }
  STDMETHODIMP SetTestInterface(IPTXServiceUT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTestInterface(IPTXServiceUT**) override { return E_NOTIMPL; }
};

// One active connection as the service reports it.
struct ServiceConnection {
  // The fields are parallel to the four arrays GetActiveConnections returns: process name, port,
  // remote address and listening flag.
  std::u16string process;
  ULONG port = 0;
  std::u16string remoteAddress;  // empty for an open endpoint
  ULONG listening = 0;
};

// A one-dimensional SAFEARRAY of the values in a VARIANT.
template <class T>
void PutServiceArray(VARIANT* out, const std::vector<T>& values) {
  // Sized up front so each SetAt fills an existing slot. SetAt copies the value into the array, so
  // the caller keeps ownership of its own BSTRs or VARIANTs.
  ATL::CComSafeArray<T> array(static_cast<ULONG>(values.size()));
  for (std::size_t k = 0; k < values.size(); ++k) array.SetAt(static_cast<LONG>(k), values[k]);
  // Clears whatever out held, so out must be a valid, initialised VARIANT. Detach then hands the
  // array to out, which owns it from here on.
  VariantClear(out);
  // The element type comes from the template argument: ULONGLONG gives an array of VT_UI8, ULONG
  // of VT_UI4, BSTR of VT_BSTR and VARIANT of VT_VARIANT.
  out->vt = static_cast<VARTYPE>(VT_ARRAY | ATL::_ATL_AutomationType<T>::type_vt);
  out->parray = array.Detach();
}

inline void PutServiceTexts(VARIANT* out, const std::vector<std::u16string>& texts) {
  // held owns the BSTRs only until PutServiceArray has copied them. Moving a CComBSTR when the
  // vector grows keeps the same BSTR, so the raw pointers already in values stay valid.
  std::vector<ATL::CComBSTR> held;
  std::vector<BSTR> values;
  for (const auto& text : texts) values.push_back(held.emplace_back(text.c_str()).m_str);
  PutServiceArray(out, values);
}

class ServiceDouble : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ServiceStub {
 public:
  BEGIN_COM_MAP(ServiceDouble)
  COM_INTERFACE_ENTRY(IPTXService)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IPTXService2)
  COM_INTERFACE_ENTRY(IPTXService3)
  COM_INTERFACE_ENTRY(IPTXService4)
  END_COM_MAP()

  struct Push {
    // One SetSettings call as received. A null xml is stored as an empty string. Pushes are
    // recorded even when the call fails.
    LONG type = 0;
    std::u16string xml;
    LONG cookie = 0;
  };

  // ---- what the test gives it -----------------------------------------------------
  void PutSettings(std::u16string xml) {
    std::lock_guard guard(lock_);
    settings_ = std::move(xml);
  }
  // Makes every later GetSettings and GetSettingsXml return hr. S_OK restores normal reads.
  void FailReads(HRESULT hr) {
    std::lock_guard guard(lock_);
    readResult_ = hr;
  }
  // Makes every later push fail with hr without changing the settings. The push is still recorded.
  void FailPushes(HRESULT hr) {
    std::lock_guard guard(lock_);
    pushResult_ = hr;
  }
  // result lets GetAllTrafficStat fail. On failure none of its out parameters is touched.
  void PutTraffic(CTrafficStatData traffic, HRESULT result = S_OK) {
    std::lock_guard guard(lock_);
    traffic_ = std::move(traffic);
    trafficResult_ = result;
  }
  void PutConnections(std::vector<ServiceConnection> connections, HRESULT result = S_OK) {
    std::lock_guard guard(lock_);
    connections_ = std::move(connections);
    connectionsResult_ = result;
  }
  // older answers RestoreDefaults() and withBrowser answers RestoreDefaults(BSTR). Neither call
  // changes the settings.
  void AnswerRestores(HRESULT older, HRESULT withBrowser) {
    std::lock_guard guard(lock_);
    restoreResult_ = older;
    restoreWithBrowserResult_ = withBrowser;
  }

  // ---- what it saw --------------------------------------------------------------------
  std::u16string Settings() const {
    std::lock_guard guard(lock_);
    return settings_;
  }
  std::vector<Push> Pushes() const {
    std::lock_guard guard(lock_);
    return pushes_;
  }
  // Every call as a line ("GetSettings 0", "SetSettings 0 7", "RestoreDefaults C:\x.exe").
  std::vector<std::string> Calls() const {
    std::lock_guard guard(lock_);
    return calls_;
  }
  // Clears the call log and the pushes but leaves settings, traffic and connections as they are.
  void ForgetCalls() {
    std::lock_guard guard(lock_);
    calls_.clear();
    pushes_.clear();
  }

  // ---- the service ------------------------------------------------------------------
  STDMETHODIMP GetSettings(LONG type, BSTR* xml) override {
    std::lock_guard guard(lock_);
    // Logged before the failure check, so failed reads appear in Calls too.
    calls_.push_back("GetSettings " + std::to_string(type));
    *xml = nullptr;
    // The out pointer is nulled first, so a caller sees null on failure as well as for empty
    // settings.
    if (FAILED(readResult_)) return readResult_;
    *xml = settings_.empty() ? nullptr : SysAllocString(settings_.c_str());
    return S_OK;
  }
  // Delegates without taking the lock, because std::mutex is not recursive. It is logged as
  // "GetSettings 0". SetSettingsXml relies on the same rule.
  STDMETHODIMP GetSettingsXml(BSTR* xml) override { return GetSettings(0, xml); }
  STDMETHODIMP SetSettings(LONG type, BSTR xml, LONG cookie) override {
    std::lock_guard guard(lock_);
    calls_.push_back("SetSettings " + std::to_string(type) + " " + std::to_string(cookie));
    pushes_.push_back({type, xml != nullptr ? xml : u"", cookie});
    if (FAILED(pushResult_)) return pushResult_;
    // Only type 0 replaces what reads return, and only when the push succeeds. For example,
    // SetSettings(1, x, 7) logs "SetSettings 1 7" and records the push, but Settings() is
    // unchanged.
    if (type == 0) settings_ = xml != nullptr ? xml : u"";
    return S_OK;
  }
  STDMETHODIMP SetSettingsXml(BSTR xml, LONG cookie) override { return SetSettings(0, xml, cookie); }

  STDMETHODIMP GetAllTrafficStat(ULONGLONG* t0a, ULONGLONG* t0b, ULONGLONG* t1a, ULONGLONG* t1b, ULONGLONG* t2a,
                                 ULONGLONG* t2b, ULONGLONG* t3a, ULONGLONG* t3b, ULONGLONG* t4a, ULONGLONG* t4b,
                                 ULONGLONG* t5a, ULONGLONG* t5b, ULONGLONG* t6a, ULONGLONG* t6b, ULONGLONG* t7a,
                                 ULONGLONG* t7b, ULONGLONG* t8a, ULONGLONG* t8b, VARIANT* paths, VARIANT* app1a,
                                 VARIANT* app1b, VARIANT* app2a, VARIANT* app2b, VARIANT* s1a, VARIANT* s1b,
                                 VARIANT* s2a, VARIANT* s2b) override {
    std::lock_guard guard(lock_);
    calls_.push_back("GetAllTrafficStat");
    if (FAILED(trafficResult_)) return trafficResult_;
    // Pair k of traffic_.totals goes to the k-th a/b pair. For example, totals[2] fills t2a with
    // its first value and t2b with its second, which are slots 4 and 5.
    ULONGLONG* const totals[18] = {t0a, t0b, t1a, t1b, t2a, t2b, t3a, t3b, t4a,
                                   t4b, t5a, t5b, t6a, t6b, t7a, t7b, t8a, t8b};
    for (std::size_t k = 0; k < traffic_.totals.size(); ++k) {
      *totals[2 * k] = traffic_.totals[k].first;
      *totals[2 * k + 1] = traffic_.totals[k].second;
    }
    std::vector<std::u16string> names;
    std::vector<VARIANT> columns[4];
    for (const auto& application : traffic_.applications) {
      names.push_back(application.path);
      // Columns 0 and 1 take the first and second values of the application's checks series, and
      // columns 2 and 3 do the same for its hours series. c % 2 == 0 selects the first value.
      const std::vector<CTrafficStatData::Sample>* series[4] = {&application.checks, &application.checks,
                                                                &application.hours, &application.hours};
      for (int c = 0; c < 4; ++c) {
        VARIANT& column = columns[c].emplace_back();
        VariantInit(&column);
        // Each application adds one VARIANT per column holding its VT_UI8 array. The four app
        // outputs are therefore arrays of arrays, parallel to paths.
        PutServiceArray(&column, Column(*series[c], c % 2 == 0));
      }
    }
    PutServiceTexts(paths, names);
    VARIANT* const appColumns[4] = {app1a, app1b, app2a, app2b};
    for (int c = 0; c < 4; ++c) {
      PutServiceArray(appColumns[c], columns[c]);
      // The outer array holds copies of these VARIANTs, so the local ones are cleared to free
      // their arrays.
      for (VARIANT& column : columns[c]) VariantClear(&column);
    }
    // The overall checks and hours series, each split into a first-value array and a second-value
    // array.
    PutServiceArray(s1a, Column(traffic_.checks, true));
    PutServiceArray(s1b, Column(traffic_.checks, false));
    PutServiceArray(s2a, Column(traffic_.hours, true));
    PutServiceArray(s2b, Column(traffic_.hours, false));
    return S_OK;
  }

  STDMETHODIMP GetActiveConnections(VARIANT* processes, VARIANT* ports, VARIANT* addresses,
                                    VARIANT* listening) override {
    std::lock_guard guard(lock_);
    calls_.push_back("GetActiveConnections");
    if (FAILED(connectionsResult_)) return connectionsResult_;
    std::vector<std::u16string> names;
    std::vector<ULONG> numbers;
    std::vector<std::u16string> remotes;
    std::vector<ULONG> flags;
    // The four outputs stay parallel: index k of each describes connections_[k]. With no
    // connections, all four are empty arrays.
    for (const auto& connection : connections_) {
      names.push_back(connection.process);
      numbers.push_back(connection.port);
      remotes.push_back(connection.remoteAddress);
      flags.push_back(connection.listening);
    }
    PutServiceTexts(processes, names);
    PutServiceArray(ports, numbers);
    PutServiceTexts(addresses, remotes);
    PutServiceArray(listening, flags);
    return S_OK;
  }

  STDMETHODIMP RestoreDefaults() override {
    std::lock_guard guard(lock_);
    calls_.push_back("RestoreDefaults");
    return restoreResult_;
  }
  STDMETHODIMP RestoreDefaults(BSTR browser) override {
    std::lock_guard guard(lock_);
    // A null browser is logged as "RestoreDefaults " with a trailing space.
    calls_.push_back("RestoreDefaults " + plat::Utf16ToUtf8(browser != nullptr ? browser : u""));
    return restoreWithBrowserResult_;
  }

 private:
  // Projects each sample onto its first value when first is true, and onto its second value
  // otherwise.
  static std::vector<ULONGLONG> Column(const std::vector<CTrafficStatData::Sample>& series, bool first) {
    std::vector<ULONGLONG> column;
    for (const auto& sample : series) column.push_back(first ? sample.first : sample.second);
    return column;
  }

  // mutable so the const readers Settings, Pushes and Calls can lock. Every method that touches
  // the state below holds it.
  mutable std::mutex lock_;
  std::u16string settings_;
  HRESULT readResult_ = S_OK;
  HRESULT pushResult_ = S_OK;
  std::vector<Push> pushes_;
  CTrafficStatData traffic_;
  HRESULT trafficResult_ = S_OK;
  std::vector<ServiceConnection> connections_;
  HRESULT connectionsResult_ = S_OK;
  HRESULT restoreResult_ = S_OK;
  HRESULT restoreWithBrowserResult_ = S_OK;
  std::vector<std::string> calls_;
};

// A service object of a version without IPTXService3.
class OlderServiceDouble : public ServiceDouble {
 public:
  // Inherits all of ServiceDouble's behaviour. Only the map differs, so QueryInterface for
  // IPTXService3 fails while every method stays reachable through the other interfaces.
  BEGIN_COM_MAP(OlderServiceDouble)
  COM_INTERFACE_ENTRY(IPTXService)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IPTXService2)
  COM_INTERFACE_ENTRY(IPTXService4)
  END_COM_MAP()
};

// A service object of class D served for the service's class while the object lives,
// with "HvPTXSvc" installed and recorded running. Needs a machine root and COM
// initialised on the calling thread.
template <class D = ServiceDouble>
class ServedService {
 public:
  // Runs after both members are built, so the double is already registered when the service is
  // installed and marked running.
  ServedService() {
    InstallService(u"HvPTXSvc");
    SetServiceState(u"HvPTXSvc", SERVICE_RUNNING);
  }
  // Copying is deleted so each object has exactly one registration and one double.
  ServedService(const ServedService&) = delete;
  ServedService& operator=(const ServedService&) = delete;

  D& service() { return *service_; }
  // How many service objects were asked for.
  int Creations() const { return registration_.Creations(); }

 private:
  // Declared before registration_ so that it is built first and can be passed to it. Reordering
  // these members would hand the registration an empty pointer. On destruction the registration
  // goes first.
  ATL::CComPtr<ATL::CComObject<D>> service_ = MakeDouble<D>();
  // The cast picks the IPTXService base explicitly among the several interface bases of the
  // object.
  ScopedClassDouble registration_{CLSID_PTXService, static_cast<IPTXService*>(service_.p)};
};

}  // namespace ptxtest
