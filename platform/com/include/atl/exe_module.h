// ATL's module of a COM server program: class objects registered while the message loop
// runs, and an orderly end once the last client has gone.
//
// The lock count holds the program's objects alive and its class objects while handed
// out; a client in another process holds them through its proxies, whose references the
// program's exporter gives back when the client releases them or ends.
//
// With delayed shutdown (the default), a monitor thread waits m_dwTimeOut ms after the
// lock count falls to 0, or after the class objects were published when no client comes
// (restarting while new activity arrives), suspends the class
// objects and posts WM_QUIT to the main thread; without it the last Unlock posts WM_QUIT
// at once. The program's command line is given to WinMain (this platform keeps no
// process command line). The activity flag and the shutdown event are shared by the monitor
// and the thread that releases the last reference, hence atomic.
#pragma once

#include <windows.h>

#include <atl/module.h>
#include <win32/text/casefold.h>

#include <atomic>
#include <string_view>

namespace ATL {

// Finds a server switch ("-RegServer", "/UnregServer", ...) among the command line's
// tokens, compared without regard to case.
inline bool AtlHasCommandSwitch(std::u16string_view commandLine, std::u16string_view name) {
  std::size_t i = 0;
  while (i < commandLine.size()) {
    const std::size_t start = commandLine.find_first_of(u"-/", i);
    if (start == std::u16string_view::npos) return false;
    const std::size_t end = commandLine.find_first_of(u" \t-/", start + 1);
    const auto token = commandLine.substr(start + 1, end == std::u16string_view::npos ? end : end - start - 1);
    if (plat::EqualsNoCase(token, name)) return true;
    i = start + 1;
  }
  return false;
}

template <class T>
class CAtlExeModuleT : public CAtlModuleT<T> {
 public:
  CAtlExeModuleT() : m_dwMainThreadID(GetCurrentThreadId()) {}

  static HRESULT InitializeCom() { return CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  static void UninitializeCom() { CoUninitialize(); }

  LONG Lock() override {
    CoAddRefServerProcess();
    return CAtlModuleT<T>::Lock();
  }
  LONG Unlock() override {
    CoReleaseServerProcess();
    const LONG left = CAtlModuleT<T>::Unlock();
    if (left == 0) {
      if (m_bDelayShutdown) {
        m_bActivity = true;
        if (const HANDLE shutdown = m_hEventShutdown.load(); shutdown != nullptr) SetEvent(shutdown);
      } else {
        PostThreadMessageW(m_dwMainThreadID, WM_QUIT, 0, 0);
      }
    }
    return left;
  }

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
        CoSuspendClassObjects();
        if (this->GetLockCount() == 0) break;
      }
    }
    m_hEventShutdown = nullptr;
    CloseHandle(shutdown);
    PostThreadMessageW(m_dwMainThreadID, WM_QUIT, 0, 0);
  }

  // Starts the monitor thread; null when it cannot.
  HANDLE StartMonitor() {
    const HANDLE shutdown = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (shutdown == nullptr) return nullptr;
    m_hEventShutdown = shutdown;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &MonitorProc, this, 0, &id);
    if (thread == nullptr) {
      m_hEventShutdown = nullptr;
      CloseHandle(shutdown);
    }
    return thread;
  }

  HRESULT RegisterClassObjects(DWORD context, DWORD flags) {
    return AtlComModuleRegisterClassObjects(&_AtlComModule, context, flags);
  }
  HRESULT RevokeClassObjects() { return AtlComModuleRevokeClassObjects(&_AtlComModule); }

  HRESULT PreMessageLoop(int) {
    T* self = static_cast<T*>(this);
    HRESULT hr = self->RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) {  // nothing to serve
      m_bDelayShutdown = false;
      return S_OK;
    }
    if (m_bDelayShutdown) {
      HANDLE monitor = StartMonitor();
      if (monitor == nullptr) {
        hr = E_FAIL;
      } else {
        hr = CoResumeClassObjects();
        // Armed at once: a program that no client ever reaches (its client gave up before
        // connecting) ends after the idle time too.
        SetEvent(m_hEventShutdown.load());
        if (FAILED(hr)) WaitForSingleObject(monitor, m_dwTimeOut * 2);
        CloseHandle(monitor);
      }
    } else {
      hr = CoResumeClassObjects();
    }
    if (FAILED(hr)) self->RevokeClassObjects();
    return hr;
  }

  HRESULT PostMessageLoop() {
    const HRESULT hr = static_cast<T*>(this)->RevokeClassObjects();
    if (m_bDelayShutdown) Sleep(m_dwPause);
    return hr;
  }

  void RunMessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  HRESULT Run(int showCommand = 0) {
    T* self = static_cast<T*>(this);
    HRESULT hr = self->PreMessageLoop(showCommand);
    if (hr == S_OK) {
      self->RunMessageLoop();
      hr = self->PostMessageLoop();
    }
    return hr;
  }

  // Registers or unregisters (answering false: nothing to run) for the server switches,
  // else answers true.
  bool ParseCommandLine(LPCWSTR commandLine, HRESULT* result) {
    *result = S_OK;
    const std::u16string_view line = commandLine != nullptr ? commandLine : u"";
    T* self = static_cast<T*>(this);
    if (AtlHasCommandSwitch(line, u"UnregServerPerUser") || AtlHasCommandSwitch(line, u"RegServerPerUser"))
      AtlSetPerUserRegistration(true);
    if (AtlHasCommandSwitch(line, u"UnregServer") || AtlHasCommandSwitch(line, u"UnregServerPerUser")) {
      *result = self->UnregisterServer(TRUE);
      return false;
    }
    if (AtlHasCommandSwitch(line, u"RegServer") || AtlHasCommandSwitch(line, u"RegServerPerUser")) {
      *result = self->RegisterServer(TRUE);
      return false;
    }
    return true;
  }

  // The server run: COM, the command line's switches, the message loop.
  int WinMain(int showCommand, LPCWSTR commandLine = u"") {
    T* self = static_cast<T*>(this);
    HRESULT hr = T::InitializeCom();
    m_bComInitialized = SUCCEEDED(hr);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return hr;
    if (self->ParseCommandLine(commandLine, &hr)) hr = self->Run(showCommand);
    if (m_bComInitialized) T::UninitializeCom();
    m_bComInitialized = false;
    return hr;
  }

  DWORD m_dwMainThreadID;
  std::atomic<HANDLE> m_hEventShutdown{nullptr};  // null while no monitor runs
  DWORD m_dwTimeOut = 5000;
  DWORD m_dwPause = 1000;
  bool m_bDelayShutdown = true;
  std::atomic<bool> m_bActivity{false};
  bool m_bComInitialized = false;

 private:
  static DWORD WINAPI MonitorProc(LPVOID self) {
    static_cast<T*>(self)->MonitorShutdown();
    return 0;
  }
};

}  // namespace ATL
