/*
 * Implements the PTX service module. The pre-loop hook queues a one-shot timer that calls
 * StarProc, which creates and starts the engine over several attempts. The post-loop hook sets the
 * stop flag and event, cancels or awaits that start and any client restart, and then stops and
 * releases the engine. CSyncLock guards m_pEngine, m_bStopping and m_hStartTimer, and
 * m_restartLock lets restarts and the stop run one at a time. Install registers the COM server and
 * puts the service into the Wexa host or under the control manager.
 */
#include "service/ptx_module.h"

#include "service/ptx_service_install.h"
#include "service/ptx_service_typelib.h"
#include "shared/logging/logging.h"
#include "shared/util/ptx_data_path.h"
#include "shared/util/wexa_host.h"

#include <comdef.h>
#include <win32/text/casefold.h>

#include <string>

PTX_TYPE_LIBRARY(DescribeServiceLibrary)

namespace {

constexpr WCHAR kLogFile[] = u"PTXModule.cpp";

}  // namespace

CPTXModule::CPTXModule()
    : m_hStopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CPTXModule::~CPTXModule() {
  // INVALID_HANDLE_VALUE makes the deletion wait for a callback that is running.
  if (m_hStartTimer != nullptr) DeleteTimerQueueTimer(nullptr, m_hStartTimer, INVALID_HANDLE_VALUE);
  if (m_pEngine != nullptr) m_pEngine->Release();
}

HRESULT CPTXModule::InternalPreMessageLoop() {
  ETW_LOG(3, kLogFile, u"CPTXModule::InternalPreMessageLoop", u"----> CPTXModule::InternalPreMessageLoop entered");
  BOOL queued = FALSE;
  {
    CSyncLock lock(*this);
    m_bStopping = false;
    ResetEvent(m_hStopEvent.get());
    queued = CreateTimerQueueTimer(&m_hStartTimer, nullptr, &StartTimerProc, this, kStartDelay, 0, WT_EXECUTEDEFAULT);
    // On failure the handle is cleared, so the post-loop hook does not delete a timer that was
    // never made.
    if (!queued) m_hStartTimer = nullptr;
  }
  if (!queued) {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    ETW_LOG(4, kLogFile, u"CPTXModule::InternalPreMessageLoop",
            u"Failed to queue timer event for PTXModule start proc: 0x%x %s", hr, _com_error(hr).ErrorMessage());
    // Without a timer the start runs right here on the service thread, so this hook returns only
    // after its attempts end.
    StarProc();
  }
  ETW_LOG(3, kLogFile, u"CPTXModule::InternalPreMessageLoop", u"<---- CPTXModule::InternalPreMessageLoop leaving");
  return S_OK;
}

void CALLBACK CPTXModule::StartTimerProc(PVOID module, BOOLEAN /*fired*/) {
  static_cast<CPTXModule*>(module)->StarProc();
}

bool CPTXModule::IsStopping() {
  CSyncLock lock(*this);
  return m_bStopping;
}

void CPTXModule::StarProc() {
  IUnknown* previous = nullptr;
  {
    CSyncLock lock(*this);
    if (m_bStopping) return;  // the service stopped while this start waited for the lock
    previous = m_pEngine;
    m_pEngine = nullptr;
  }
  // An engine left from an earlier run is released outside the lock.
  if (previous != nullptr) previous->Release();

  // Joins the multithreaded apartment; it is uninitialised at the end only when this call
  // succeeded, keeping the calls balanced.
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IPTXServiceControl* engine = nullptr;
  // IsStopping is checked under the lock before each attempt, so a stop between attempts ends the
  // loop with no engine.
  for (int attempt = 0; attempt < kStartAttempts && !IsStopping(); ++attempt) {
    const HRESULT hr = CoCreateInstance(CLSID_PTXServiceImpl, nullptr, CLSCTX_ALL, IID_IPTXServiceControl,
                                        reinterpret_cast<void**>(&engine));
    if (SUCCEEDED(hr) && engine != nullptr) {
      // The result of Start is only logged; the engine is kept whether or not it started.
      const HRESULT started = engine->Start();
      ETW_LOG(3, kLogFile, u"CPTXModule::StarProc", u"Service Control was started with hr = 0x%x", started);
      break;
    }
    engine = nullptr;
    ETW_LOG(4, kLogFile, u"CPTXModule::StarProc", u"Failed to create Service Control object with hr = 0x%x with retry %d",
            hr, attempt);
    // Registers the proxy/stub and event libraries again before the next attempt; their results
    // are ignored.
    RegisterDll(u"PTXSvcPS.dll");
    RegisterDll(u"PTXEvt.dll");
    WaitForSingleObject(m_hStopEvent.get(), m_dwPause);  // a stop ends the pause
  }
  {
    CSyncLock lock(*this);
    m_pEngine = engine;  // a stop under way stops it once this start has returned
  }
  if (SUCCEEDED(initialised)) CoUninitialize();
}

HRESULT CPTXModule::RegisterDll(LPCWSTR name) {
  std::u16string path = PtxDataFilePath(nullptr, kPtxInstallFolder);
  path += u"\\";
  path += name;
  const HINSTANCE library = CoLoadLibrary(path.data(), FALSE);
  // A library that cannot be loaded counts as S_OK, so the attempts go on.
  if (library == nullptr) return S_OK;
  HRESULT hr = S_OK;
  using RegisterFn = HRESULT(STDAPICALLTYPE*)();
  const auto registerServer = reinterpret_cast<RegisterFn>(GetProcAddress(library, "DllRegisterServer"));
  if (registerServer != nullptr) {
    hr = registerServer();
    ETW_LOG(3, kLogFile, u"CPTXModule::RegisterDll", u"DllRegisterServer of %s returned 0x%x", path.c_str(), hr);
  } else {
    hr = HRESULT_FROM_WIN32(GetLastError());
    ETW_LOG(4, kLogFile, u"CPTXModule::RegisterDll", u"Failed to get pointer of DllRegisterServer from %s with error 0x%x",
            path.c_str(), hr);
  }
  CoFreeLibrary(library);
  return hr;
}

HRESULT CPTXModule::InternalPostMessageLoop() {
  ETW_LOG(2, kLogFile, u"CPTXModule::InternalPostMessageLoop", u"----> CPTXModule::InternalPostMessageLoop entered");
  HANDLE timer = nullptr;
  {
    CSyncLock lock(*this);
    // Set under the lock because StarProc and RestartEngine read it under the same lock.
    m_bStopping = true;
    SetEvent(m_hStopEvent.get());
    timer = m_hStartTimer;
    m_hStartTimer = nullptr;
  }
  // A timer that has not fired is cancelled (no engine is made, no stop sent); a start
  // under way sees the stop and is awaited, and so is a client's restart of the engine
  // (no new one begins now).
  if (timer != nullptr) DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
  { const std::lock_guard restartEnded(m_restartLock); }

  IUnknown* engine = nullptr;
  {
    CSyncLock lock(*this);
    engine = m_pEngine;
    // A reference of its own keeps the engine alive across Stop, which runs outside the lock.
    if (engine != nullptr) engine->AddRef();
  }
  if (engine != nullptr) {
    IPTXServiceControl* control = nullptr;
    if (SUCCEEDED(engine->QueryInterface(IID_IPTXServiceControl, reinterpret_cast<void**>(&control)))) {
      control->Stop();
      control->Release();
    }
    IUnknown* stored = nullptr;
    {
      CSyncLock lock(*this);
      // m_pEngine is cleared under the lock and its reference released outside it, then the
      // reference taken above is released.
      stored = m_pEngine;
      m_pEngine = nullptr;
    }
    if (stored != nullptr) stored->Release();
    engine->Release();
  }
  ETW_LOG(2, kLogFile, u"CPTXModule::InternalPostMessageLoop", u"<---- CPTXModule::InternalPostMessageLoop leaving");
  return S_OK;
}

HRESULT CPTXModule::GetEngineInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  CSyncLock lock(*this);
  // Also E_POINTER before the delayed start has stored an engine.
  if (m_pEngine == nullptr) return E_POINTER;
  return m_pEngine->QueryInterface(iid, object);
}

HRESULT CPTXModule::RestartEngine(REFIID iid, const std::function<HRESULT(void* engine)>& call) {
  {
    CSyncLock lock(*this);
    if (m_bStopping || m_pEngine == nullptr) return E_POINTER;  // not worth waiting for
  }
  // The restart ends, and the engine's reference goes, however the call ends (also by an
  // exception).
  const std::lock_guard restart = [this] {
    // Counted as waiting only while blocked on m_restartLock; the count drops as soon as the lock
    // is held.
    const WaitingRestart waiting(m_restartsWaiting);
    return std::lock_guard(m_restartLock);
  }();
  ATL::CComPtr<IUnknown> engine;
  void* iface = nullptr;
  {
    CSyncLock lock(*this);
    // Checked again after the wait, since a stop may have begun meanwhile.
    if (m_bStopping || m_pEngine == nullptr) return E_POINTER;
    const HRESULT hr = m_pEngine->QueryInterface(iid, &iface);
    if (FAILED(hr)) return hr;
    // CComPtr owns the QueryInterface reference and releases it after `call` returns.
    engine.Attach(static_cast<IUnknown*>(iface));
  }
  // Runs with the restart lock held, so a stop waits for it to finish.
  return call(iface);
}

HRESULT CPTXModule::RegisterComServer() {
  HRESULT hr = UpdateRegistryFromResource(101, TRUE);
  if (SUCCEEDED(hr)) hr = ATL::_AtlComModule.RegisterServer(TRUE);
  if (FAILED(hr)) ETW_LOG(4, kLogFile, u"DllRegisterServer", u"Failed to register dll server: 0x%X", hr);
  return hr;
}

HRESULT CPTXModule::RegisterServerAndHost() {
  const HRESULT registered = RegisterComServer();
  const HRESULT installed = InstallIntoHost();
  // Both steps always run; a COM failure takes precedence over the install result.
  return FAILED(registered) ? registered : installed;
}

HRESULT CPTXModule::InstallIntoHost() {
  HRESULT installed = S_OK;
  if (IsWexaHostEnabled()) {
    PTX_SERVICE_RUN_STATE wasRunning{};
    CPTXServiceInstaller::UninstallService(&wasRunning);
    // The control-manager service is removed first and its running state passed on to the Wexa
    // service; the Win32 code is turned into an HRESULT.
    installed = HRESULT_FROM_WIN32(static_cast<DWORD>(CreatePTXWexaService(wasRunning.dwWasRunning)));
  } else {
    DeletePTXWexaService();
    installed = CPTXServiceInstaller::InstallService();
  }
  return installed;
}

HRESULT CPTXModule::UnregisterServerAndHost() {
  CPTXServiceInstaller::UninstallService(nullptr);
  if (IsWexaHostEnabled()) DeletePTXWexaService();
  HRESULT hr = ATL::_AtlComModule.UnregisterServer(TRUE);
  if (SUCCEEDED(hr)) hr = UpdateRegistryFromResource(101, FALSE);
  return hr;
}

HRESULT CPTXModule::Install(BOOL install, LPCWSTR commandLine) {
  // A case-insensitive "user" switches ATL to per-user registration for both install and
  // uninstall.
  if (commandLine != nullptr && plat::EqualsNoCase(commandLine, u"user")) ATL::AtlSetPerUserRegistration(true);
  if (!install) return UnregisterServerAndHost();
  const HRESULT registered = RegisterComServer();
  const HRESULT installed = InstallIntoHost();
  if (FAILED(registered)) {
    UnregisterServerAndHost();  // only a failed COM registration: a full removal deletes the product key
    return registered;
  }
  return installed;
}
