// The engine library's module: the engine's start and stop and the subscribers to the
// service's change notifications.
#include "engine/module/ptx_evt_module.h"

#include "firecore/os_firewall.h"
#include "reputation/qxapi_helper.h"
#include "shared/base/global_table.h"
#include "shared/os/os_queries.h"

#include <new>
#include <vector>

namespace {

CPtxEvtModule* g_module = nullptr;

}  // namespace

CPtxEvtModule::CPtxEvtModule() { g_module = this; }

CPtxEvtModule::~CPtxEvtModule() {
  std::shared_ptr<CPTXSvcCore> engine;
  {
    std::lock_guard guard(m_engineLock);
    engine.swap(m_engine);
  }
  // The engine's teardown frees libraries (the loader's lock): never under the engine's lock.
  engine.reset();
  CQXAPIHelper::Release(FALSE);
  if (g_module == this) g_module = nullptr;
}

CPtxEvtModule* CPtxEvtModule::Get() { return g_module; }

HRESULT CPtxEvtModule::StartService() {
  if (GlobalFindAtomW(kPtxEvtStartAtom) != 0) {
    m_firstStart = 0;
  } else {
    GlobalAddAtomW(kPtxEvtStartAtom);
    m_firstStart = 1;
  }
  const LONG reenable = CheckReenableRegistryFlag(m_firstStart != 0) ? 1 : 0;

  std::shared_ptr<CPTXSvcCore> engine;
  try {
    engine = std::make_shared<CPTXSvcCore>(this);
  } catch (...) {  // out of memory, or a lock the engine could not make
    std::lock_guard guard(m_engineLock);
    m_engine.reset();
    return E_OUTOFMEMORY;
  }
  std::shared_ptr<CPTXSvcCore> previous;
  {
    std::lock_guard guard(m_engineLock);
    previous = std::exchange(m_engine, engine);
  }
  previous.reset();  // outside the lock: destroying an engine waits for nothing, but takes time
  engine->Start(reenable);
  return S_OK;
}

HRESULT CPtxEvtModule::StopService() {
  if (!IsWindowsShuttingDown()) ReleaseSubscribers();
  if (const std::shared_ptr<CPTXSvcCore> engine = GetSvcCore()) engine->Stop();
  return S_OK;
}

std::shared_ptr<CPTXSvcCore> CPtxEvtModule::GetSvcCore() {
  std::lock_guard guard(m_engineLock);
  return m_engine;
}

HRESULT CPtxEvtModule::Advise(IPTXServiceEvent* sink, DWORD* cookie) {
  if (sink == nullptr || cookie == nullptr) return E_INVALIDARG;
  HRESULT hr = S_OK;
  const ATL::CComPtr<IGlobalInterfaceTable> table = GetGlobalTable(&hr);
  if (table == nullptr) return hr;
  DWORD registered = 0;
  hr = table->RegisterInterfaceInGlobal(sink, IID_IPTXServiceEvent, &registered);
  if (FAILED(hr) || registered == 0) return hr;
  std::lock_guard guard(m_subscriberLock);
  if (registered == m_excluded) m_excluded = 0;  // cookies are reused
  *cookie = registered;
  m_subscribers.insert(registered);
  return hr;
}

HRESULT CPtxEvtModule::Unadvise(DWORD cookie) {
  {
    // Only a cookie this module handed out: any other entry of the process's table (a
    // handler's, the test harness's) is not a caller's to revoke.
    std::lock_guard guard(m_subscriberLock);
    if (m_subscribers.erase(cookie) == 0) return E_INVALIDARG;
    if (cookie == m_excluded) m_excluded = 0;
  }
  HRESULT hr = S_OK;
  const ATL::CComPtr<IGlobalInterfaceTable> table = GetGlobalTable(&hr);
  return table != nullptr ? table->RevokeInterfaceFromGlobal(cookie) : hr;
}

void CPtxEvtModule::ExcludeSubscriber(DWORD cookie) {
  std::lock_guard guard(m_subscriberLock);
  m_excluded = m_subscribers.count(cookie) != 0 ? cookie : 0;
}

void CPtxEvtModule::FireSettingsChanged(ULONG mask, DWORD cookie) {
  if (const std::shared_ptr<CPTXSvcCore> engine = GetSvcCore()) {
    engine->FireSettingsChanged(mask, cookie);  // excludes the cookie here, then wakes the utility thread
  } else {
    ExcludeSubscriber(cookie);
  }
}

HRESULT CPtxEvtModule::NotifySettingChanged(ULONG mask) {
  HRESULT hr = S_OK;
  const ATL::CComPtr<IGlobalInterfaceTable> table = GetGlobalTable(&hr);
  if (table == nullptr) return hr;
  // The cookies are copied under the lock and the subscribers called without it: they
  // live in other processes, and one that hangs must not hold up Advise and Unadvise.
  std::vector<DWORD> cookies;
  {
    std::lock_guard guard(m_subscriberLock);
    for (const DWORD cookie : m_subscribers) {
      if (cookie != m_excluded) cookies.push_back(cookie);
    }
  }
  std::vector<DWORD> failed;
  for (const DWORD cookie : cookies) {
    ATL::CComPtr<IPTXServiceEvent> sink;
    hr = table->GetInterfaceFromGlobal(cookie, IID_IPTXServiceEvent, reinterpret_cast<void**>(&sink));
    if (SUCCEEDED(hr)) hr = sink->OnSettingChanged(mask);
    if (FAILED(hr)) failed.push_back(cookie);
  }
  if (!failed.empty()) {
    std::lock_guard guard(m_subscriberLock);
    for (const DWORD cookie : failed) {
      // Gone for good (unless it was unadvised meanwhile).
      if (m_subscribers.erase(cookie) != 0) table->RevokeInterfaceFromGlobal(cookie);
    }
  }
  return hr;
}

void CPtxEvtModule::ReleaseSubscribers() {
  const ATL::CComPtr<IGlobalInterfaceTable> table = GetGlobalTable();
  if (table == nullptr) return;
  std::set<DWORD> cookies;
  {
    std::lock_guard guard(m_subscriberLock);
    cookies.swap(m_subscribers);
  }
  if (IsWindowsShuttingDown()) return;
  for (const DWORD cookie : cookies) {
    ATL::CComPtr<IPTXServiceEvent> sink;
    if (SUCCEEDED(table->GetInterfaceFromGlobal(cookie, IID_IPTXServiceEvent, reinterpret_cast<void**>(&sink)))) {
      sink->OnServiceShutdown();
    }
    table->RevokeInterfaceFromGlobal(cookie);
  }
}

std::set<DWORD> CPtxEvtModule::Subscribers() {
  std::lock_guard guard(m_subscriberLock);
  return m_subscribers;
}

DWORD CPtxEvtModule::ExcludedSubscriber() {
  std::lock_guard guard(m_subscriberLock);
  return m_excluded;
}
