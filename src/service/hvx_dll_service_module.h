// The module template of a DLL service run by one of the maker's shared service hosts.
//
// The host calls ServiceMain on a thread of its own, which becomes the service thread for
// the run. The module keeps the service's status and reports it either to the service
// control manager (through the handler it registers) or to the status object the host
// hands over (SetHostStatusObject); it handles the control codes (HandlerEx), registers
// the DLL's COM classes as local-server class objects of the host process while the
// service runs, runs a message loop on the service thread and calls the concrete
// module's two hooks (IHvxDllServiceModule) before and after that loop. A stop request
// is a WM_QUIT posted to the service thread. The module can run again after a run.
//
// Exit codes of ServiceMain: 1114 before anything is known; 160 bad arguments or a name
// too long; the registry's code when the AppID cannot be opened; 1213 a service name
// other than the AppID's "LocalService"; 1060 not a service; 1068 COM cannot be
// initialised; after a completed run 0xDEADBEEF (stopped for a system shutdown) or
// 0xDEADBABE (stopped otherwise). A run that fails after the service reported a state
// reports it stopped, with the exit code, before ServiceMain returns.
//
// The concrete module T derives from CHvxDllSharedServiceModuleT<T, ...>, implements the
// hooks (InternalPreMessageLoop, InternalPostMessageLoop, GetAppId) and keeps its engine
// pointer in m_pEngine under the sync policy's critical section.
#pragma once

#include "service/hvx_dll_module.h"
#include "shared/util/wexa_host.h"

#include "idl/ptx_service.h"

#include <atlcom.h>
#include <strsafe.h>
#include <wexa/wexa.h>
#include <win32/text/casefold.h>

#include <atomic>

// Exit codes of a completed run.
inline constexpr DWORD kHvxExitSystemShutdown = 0xDEADBEEF;
inline constexpr DWORD kHvxExitStopped = 0xDEADBABE;

template <class T, class TSync = CHvxServiceSyncPolicy, class TShared = CHvxSharedServicePolicy>
class CHvxDllServiceModuleT : public CHvxDllModuleT<T>, public IHvxDllServiceModule, public TSync {
 public:
  static constexpr std::size_t kServiceNameLength = 256;

  CHvxDllServiceModuleT() {
    InitializeCriticalSection(&m_csStatus);
    ResetServiceStatus();
  }
  ~CHvxDllServiceModuleT() override {
    if (m_pHostStatus != nullptr) m_pHostStatus->Release();
    DeleteCriticalSection(&m_csStatus);
  }

  // ---- IHvxDllServiceModule: the framework's part --------------------------------------
  BYTE IsSystemShutdown() override { return m_bSystemShutdown ? 1 : 0; }
  LPWSTR GetServiceName() override { return m_szServiceName; }
  LPCWSTR GetAppId() override = 0;

  // ---- The module lock ---------------------------------------------------------------------
  // At 0: outside idle-shutdown mode the service thread is told to quit (the service ends
  // with its last lock); in idle-shutdown mode the idle monitor is woken.
  LONG Unlock() override {
    const LONG left = ATL::CAtlDllModuleT<T>::Unlock();
    if (left == 0) {
      if (!m_bDelayShutdown) {
        PostThreadMessageW(m_dwThreadID, WM_QUIT, 0, 0);
      } else {
        m_bActivity = true;
        const HANDLE shutdown = m_hEventShutdown.load();
        if (shutdown != nullptr) SetEvent(shutdown);
      }
    }
    return left;
  }

  // ---- The framework's virtual operations --------------------------------------------------
  // No status handle, not a service, idle-shutdown mode, no activity, COM not initialised
  // here; status all zero but the type and SERVICE_STOPPED. The host's status object is
  // given back.
  virtual void ResetServiceStatus() {
    m_hServiceStatus = nullptr;
    m_bService = FALSE;
    m_bDelayShutdown = true;
    m_bActivity = false;
    m_bComInitialized = false;
    m_status = SERVICE_STATUS{};
    m_status.dwServiceType = TShared::kServiceType;
    m_status.dwCurrentState = SERVICE_STOPPED;
    SetHostStatusObject(nullptr);
  }

  virtual BOOL IsStatusTransitionAllowed(DWORD newState) {
    return HvxIsStatusTransitionAllowed(m_status.dwCurrentState, newState) ? TRUE : FALSE;
  }

  // The whole service life on the calling thread; returns when the service has stopped.
  virtual HRESULT ServiceMain(DWORD argc, LPWSTR* argv, DWORD* exitCode) {
    if (!HVX_CHECK(4, ATL::_pAtlModule != nullptr, true)) return E_POINTER;
    if (!HVX_CHECK(4, exitCode != nullptr, true)) return E_INVALIDARG;
    *exitCode = ERROR_DLL_INIT_FAILED;
    WCHAR name[MAX_PATH] = {};
    if (argc >= 1) {
      if (!HVX_CHECK(4, argv != nullptr && argv[0] != nullptr, true)) return E_INVALIDARG;
      if (!HVX_CHECK(5, StringCchCopyW(name, MAX_PATH, argv[0]), S_OK)) return ERROR_BAD_ARGUMENTS;
    }
    *exitCode = Init(name);
    if (*exitCode == 0 && m_bService) *exitCode = Start(argc, argv);
    if (!HVX_CHECK(4, *exitCode, 0)) {
      ReportFailedRun(*exitCode);
      return E_ABORT;
    }
    *exitCode = IsSystemShutdown() ? kHvxExitSystemShutdown : kHvxExitStopped;
    return S_OK;
  }

  // ---- Control requests ------------------------------------------------------------------
  // The control handler registered with the control manager (the host that reports
  // status calls HandleControl instead). Always NO_ERROR.
  static DWORD WINAPI HandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID /*context*/) {
    return static_cast<T*>(ATL::_pAtlModule)->HandleControl(control, eventType, eventData);
  }

  // Stop and shutdown end the run; a session change pings the engine; anything else
  // (pause, continue, interrogate, ...) does nothing.
  DWORD HandleControl(DWORD control, DWORD /*eventType*/, LPVOID /*eventData*/) {
    switch (control) {
      case SERVICE_CONTROL_SHUTDOWN:
        m_bSystemShutdown = true;
        Stop();
        break;
      case SERVICE_CONTROL_STOP:
        Stop();
        break;
      case SERVICE_CONTROL_SESSIONCHANGE:
        PingEngine();
        break;
      default:
        break;
    }
    return NO_ERROR;
  }

  // ---- What the hosts set before they call ServiceMain ---------------------------------
  // Marks the module as a service (both hosts do so before ServiceMain).
  void SetIsService(BOOL service) { m_bService = service; }
  // With an object, status reports go to it (its third operation) instead of the control
  // manager, and the module keeps a reference until the stopped report; null undoes it.
  void SetHostStatusObject(Wexa::IServiceContext* hostStatus) {
    if (hostStatus != nullptr) hostStatus->AddRef();
    Wexa::IServiceContext* const previous = m_pHostStatus;
    m_pHostStatus = hostStatus;
    m_bHostReportsStatus = hostStatus != nullptr ? TRUE : FALSE;
    if (previous != nullptr) previous->Release();
  }

  // Registers the control handler when the control manager is told the status and none is
  // registered yet (the state becomes start pending first), then reports running unless
  // the service runs already.
  void RegisterAndReportRunning() {
    BindServiceThread();  // a stop asked for once running is seen must reach this thread's loop
    const CStatusLock lock(*this);
    if (!m_bHostReportsStatus && m_hServiceStatus == nullptr) {
      m_status.dwCurrentState = SERVICE_START_PENDING;
      m_hServiceStatus = RegisterServiceCtrlHandlerExW(m_szServiceName, &T::HandlerEx, nullptr);
      if (!HVX_CHECK(4, m_hServiceStatus != nullptr, true, GetLastError())) return;
    }
    m_status.dwWin32ExitCode = NO_ERROR;
    if (m_status.dwCurrentState != SERVICE_RUNNING) ReportServiceStatus(SERVICE_RUNNING);
  }

  // A run in the module service host: status goes to the host's context object and the
  // module stays locked for the run; the exit code is not the host's concern.
  void RunInModuleHost(Wexa::IServiceContext* hostContext, DWORD argc, LPWSTR* argv) {
    SetHostStatusObject(hostContext);
    SetIsService(TRUE);
    RegisterAndReportRunning();
    this->Lock();
    DWORD exitCode = 0;
    ServiceMain(argc, argv, &exitCode);
    this->Unlock();
  }

  BOOL IsRunning() const { return m_bRunning.load() ? TRUE : FALSE; }
  SERVICE_STATUS CurrentStatus() {
    const CStatusLock lock(*this);
    return m_status;
  }

  DWORD m_dwTimeOut = 5000;  // idle monitor period, ms
  DWORD m_dwPause = 1000;    // pause after revocation in idle-shutdown mode, ms

 protected:
  // Reports a new state: the transition must be allowed; the checkpoint counts repeated
  // reports of one state; running accepts stop, shutdown and session changes; a stopped
  // report resets the status afterwards.
  void ReportServiceStatus(DWORD state) {
    if (!HVX_CHECK(2, m_bService.load(), TRUE)) return;
    const CStatusLock lock(*this);
    if (IsStatusTransitionAllowed(state)) {
      m_status.dwCheckPoint = state == m_status.dwCurrentState ? m_status.dwCheckPoint + 1 : 0;
      m_status.dwCurrentState = state;
      if (state == SERVICE_STOPPED) HVX_CHECK(4, m_status.dwWin32ExitCode, 0);
      if (state == SERVICE_RUNNING)
        m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_SESSIONCHANGE;
      if (m_bHostReportsStatus) {
        if (m_pHostStatus != nullptr) m_pHostStatus->SetServiceStatus(&m_status);
      } else if (m_hServiceStatus != nullptr && !SetServiceStatus(m_hServiceStatus, &m_status)) {
        const DWORD error = GetLastError();
        HVX_CHECK(4, FALSE, TRUE, m_status.dwServiceType, m_status.dwCurrentState, m_status.dwControlsAccepted,
                  m_status.dwWin32ExitCode, m_status.dwServiceSpecificExitCode, m_status.dwCheckPoint,
                  m_status.dwWaitHint, error);
      }
      if (state == SERVICE_STOPPED) ResetServiceStatus();
    }
  }

  // Records the service thread, copies the name and checks the AppID: 0 to go on as a
  // service; not a service, the whole run as a plain local server and its result.
  DWORD Init(LPCWSTR name) {
    BindServiceThread();
    m_bSystemShutdown = false;
    if (!HVX_CHECK(5, StringCchCopyW(m_szServiceName, kServiceNameLength, name), S_OK)) return ERROR_BAD_ARGUMENTS;

    HKEY appIds = nullptr;
    HKEY appId = nullptr;
    LSTATUS result = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID", 0, KEY_READ, &appIds);
    if (result == ERROR_SUCCESS) result = RegOpenKeyExW(appIds, GetAppId(), 0, KEY_READ, &appId);
    std::u16string localService;
    if (result == ERROR_SUCCESS) {
      if (IsWexaHostEnabled()) {
        m_bService = TRUE;
      } else {
        if (ReadLocalService(appId, localService)) m_bService = TRUE;
        HVX_CHECK(2, m_bService.load(), TRUE);
        if (m_bService) {
          if (!plat::EqualsNoCase(m_szServiceName, localService)) result = ERROR_INVALID_SERVICENAME;
        } else {
          result = static_cast<LSTATUS>(RunMessageLoop());
        }
      }
    }
    HVX_CHECK(4, result, 0, std::u16string_view(m_szServiceName), std::u16string_view(localService));
    if (appId != nullptr) RegCloseKey(appId);
    if (appIds != nullptr) RegCloseKey(appIds);
    return static_cast<DWORD>(result);
  }

  // Runs a service: handler and running report, COM in the multithreaded apartment, the
  // message loop (its result the stopped report's exit code), the stopped report.
  DWORD Start(DWORD argc, LPWSTR* argv) {
    if (!m_bService) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (!HVX_CHECK(4, argc != 0 && argv != nullptr, true)) return ERROR_BAD_ARGUMENTS;
    RegisterAndReportRunning();
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
      // Only a host that joined COM otherwise (the runtime's) lets the run go on.
      if (!HVX_CHECK(4, hr == RPC_E_CHANGED_MODE && GetModuleHandleW(u"Mscoree.dll") != nullptr, true, hr))
        return ERROR_SERVICE_DEPENDENCY_FAIL;
    } else {
      m_bComInitialized = true;
    }
    m_bDelayShutdown = false;
    const HRESULT loop = RunMessageLoop();
    {
      const CStatusLock lock(*this);
      m_status.dwWin32ExitCode = static_cast<DWORD>(loop);
    }
    if (m_bService && m_bComInitialized) {
      CoUninitialize();
      m_bComInitialized = false;
    }
    ReportServiceStatus(SERVICE_STOPPED);
    return ERROR_SUCCESS;
  }

  // The class objects, the loop until WM_QUIT, revocation and the post-loop hook: the
  // pre-loop failure when there was one, else the post-loop hook's result.
  HRESULT RunMessageLoop() {
    const HRESULT pre = PreMessageLoop();
    if (HVX_CHECK(4, SUCCEEDED(pre), true, pre)) {
      RegisterAndReportRunning();
      m_bRunning = true;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      m_bRunning = false;
    }
    const HRESULT revoked = RevokeClassObjects();
    if (m_bDelayShutdown) Sleep(m_dwPause);
    HVX_CHECK(4, revoked, S_OK);
    const HRESULT post = InternalPostMessageLoop();
    HVX_CHECK(4, SUCCEEDED(post), true, post);
    const HRESULT result = FAILED(pre) ? pre : post;
    HVX_CHECK(4, result, S_OK);
    return result;
  }

  // Registers the object map's class objects suspended, starts the idle monitor in
  // idle-shutdown mode, resumes them, then calls the pre-loop hook. With nothing to
  // register the module leaves idle-shutdown mode and resumes nothing.
  HRESULT PreMessageLoop() {
    HRESULT hr = ATL::AtlComModuleRegisterClassObjects(&ATL::_AtlComModule, CLSCTX_LOCAL_SERVER,
                                                       REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
    if (!HVX_CHECK(4, SUCCEEDED(hr), true, hr)) return hr;
    if (hr == S_FALSE) {
      m_bDelayShutdown = false;
    } else {
      if (m_bDelayShutdown) {
        const HANDLE monitor = StartMonitor();
        if (monitor == nullptr) {
          hr = E_FAIL;
        } else {
          hr = CoResumeClassObjects();
          if (!HVX_CHECK(4, hr, S_OK)) {
            SetEvent(m_hEventShutdown.load());
            WaitForSingleObject(monitor, m_dwTimeOut * 2);
          }
          CloseHandle(monitor);
        }
      } else {
        hr = CoResumeClassObjects();
        HVX_CHECK(4, hr, S_OK);
      }
      if (FAILED(hr)) {
        HVX_CHECK(4, RevokeClassObjects(), S_OK);
        return hr;
      }
    }
    hr = InternalPreMessageLoop();
    HVX_CHECK(4, SUCCEEDED(hr), true, hr);
    return hr;
  }

  // Revokes every registered class object in map order; the first failure stops.
  HRESULT RevokeClassObjects() { return ATL::AtlComModuleRevokeClassObjects(&ATL::_AtlComModule); }

  WCHAR m_szServiceName[kServiceNameLength] = {};
  SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
  SERVICE_STATUS m_status{};
  std::atomic<BOOL> m_bService{FALSE};  // set by the hosts and the service thread, read by controls
  std::atomic<DWORD> m_dwThreadID{0};
  std::atomic<HANDLE> m_hEventShutdown{nullptr};  // null while none exists
  std::atomic<bool> m_bDelayShutdown{true};
  std::atomic<bool> m_bActivity{false};
  bool m_bComInitialized = false;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bSystemShutdown{false};
  BOOL m_bHostReportsStatus = FALSE;
  Wexa::IServiceContext* m_pHostStatus = nullptr;
  IUnknown* m_pEngine = nullptr;  // the concrete module's, under the sync policy's lock

 private:
  // Records the calling thread as the service thread and makes its message queue: a
  // WM_QUIT posted to a thread that has no queue yet, or to the thread of an earlier run,
  // is lost, and the loop would never end.
  void BindServiceThread() {
    m_dwThreadID = GetCurrentThreadId();
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  }

  // A stop request: stop pending with a wait hint of 10 s, then WM_QUIT to the service
  // thread.
  void Stop() {
    {
      const CStatusLock lock(*this);
      m_status.dwWaitHint = 10000;
      ReportServiceStatus(SERVICE_STOP_PENDING);
    }
    HVX_CHECK(4, PostThreadMessageW(m_dwThreadID, WM_QUIT, 0, 0), TRUE, GetLastError());
  }

  void PingEngine() {
    IPTXServiceControl* control = nullptr;
    {
      typename TSync::CSyncLock lock(*this);
      if (m_pEngine != nullptr)
        m_pEngine->QueryInterface(IID_IPTXServiceControl, reinterpret_cast<void**>(&control));
    }
    if (control == nullptr) return;
    control->Ping();
    control->Release();
  }

  // A run that ends with an exit code after the service reported a state reports it
  // stopped with that code, so that no host is left believing it runs.
  void ReportFailedRun(DWORD exitCode) {
    const CStatusLock lock(*this);
    if (!m_bService || m_status.dwCurrentState == SERVICE_STOPPED) return;
    if (!m_bHostReportsStatus && m_hServiceStatus == nullptr) return;
    m_status.dwWin32ExitCode = exitCode;
    ReportServiceStatus(SERVICE_STOPPED);
  }

  // The idle monitor's thread; null when it cannot be had.
  HANDLE StartMonitor() {
    if (m_hEventShutdown.load() == nullptr) {
      const HANDLE created = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!HVX_CHECK(4, created != nullptr, true, GetLastError())) return nullptr;
      m_hEventShutdown = created;
    }
    const HANDLE thread = CreateThread(nullptr, 0, &MonitorProc, this, 0, nullptr);
    HVX_CHECK(4, thread != nullptr, true, GetLastError());
    return thread;
  }

  static DWORD WINAPI MonitorProc(LPVOID self) {
    static_cast<CHvxDllServiceModuleT*>(self)->MonitorShutdown();
    return 0;
  }

  // Waits for the lock count to fall to 0, then for the idle time-out without new
  // activity; suspends the class objects and, when still nobody holds the module, tells
  // the service thread to quit.
  void MonitorShutdown() {
    const HANDLE shutdown = m_hEventShutdown.load();
    for (;;) {
      WaitForSingleObject(shutdown, INFINITE);
      DWORD wait;
      do {
        m_bActivity = false;
        wait = WaitForSingleObject(shutdown, m_dwTimeOut);
      } while (wait == WAIT_OBJECT_0);
      if (!m_bActivity && this->GetLockCount() == 0) {
        HVX_CHECK(4, CoSuspendClassObjects(), S_OK);
        if (this->GetLockCount() == 0) break;
      }
    }
    m_hEventShutdown = nullptr;
    HVX_CHECK(4, CloseHandle(shutdown), TRUE, GetLastError());
    PostThreadMessageW(m_dwThreadID, WM_QUIT, 0, 0);
  }

  // Holds the status (the critical section is recursive) for a scope.
  class CStatusLock {
   public:
    explicit CStatusLock(CHvxDllServiceModuleT& module) : m_module(module) { EnterCriticalSection(&module.m_csStatus); }
    ~CStatusLock() { LeaveCriticalSection(&m_module.m_csStatus); }
    CStatusLock(const CStatusLock&) = delete;
    CStatusLock& operator=(const CStatusLock&) = delete;

   private:
    CHvxDllServiceModuleT& m_module;
  };

  CRITICAL_SECTION m_csStatus{};  // the status, changed by the service thread and the handler
};

// The export "HvDllGetClassObject" of a service module: the module's one factory for
// "IServiceFactory" (any letter case; no reference added); 87 for a missing name or out
// pointer or one that already holds an object, 50 for any other name.
inline DWORD HvxGetServiceFactory(LPCWSTR name, void** object, Wexa::IServiceFactory& factory) {
  if (name == nullptr || object == nullptr || *object != nullptr) return ERROR_INVALID_PARAMETER;
  if (!plat::EqualsNoCase(name, u"IServiceFactory")) return ERROR_NOT_SUPPORTED;
  *object = &factory;
  return ERROR_SUCCESS;
}

// The module of a service that shares its host's process; what the hosts call.
template <class T, class TSync = CHvxServiceSyncPolicy, class TShared = CHvxSharedServicePolicy>
class CHvxDllSharedServiceModuleT : public CHvxDllServiceModuleT<T, TSync, TShared> {};
