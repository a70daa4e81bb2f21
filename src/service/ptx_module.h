// The module of the firewall's service plug-in PTXSvc ("HvPTXSvc"): it starts the engine a
// few seconds after the service reports running, stops it when the service ends, hands
// client calls the engine's interfaces, registers the DLL's classes and installs the
// service into the host the machine uses.
//
// Starting the engine: 5 s after the service's message loop begins (a timer of the
// default timer queue; at once on the service thread when no timer can be had), up to 4
// attempts create the engine's service implementation and call its Start; after a failed
// creation the proxy/stub library and the engine library are registered again and the
// start pauses 1 s. The module's lock is held only to read or change its state, never
// across a creation, a Start or a pause, so that controls and client calls are answered
// while the engine starts (they find no engine yet: E_POINTER). When the service stops,
// a pending start is cancelled; a start under way is told to stop (no further attempt,
// the pause ends at once) and awaited, and the engine it created is stopped.
//
// A client may restart the engine (the test interface stops and starts it again): such
// restarts run one at a time, are refused while the service stops, and a stop waits for
// one under way before it stops the engine, so that no restart starts an engine the
// service has stopped.
#pragma once

#include "service/hvx_dll_service_module.h"

#include "idl/ptx_service.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

inline constexpr WCHAR kPtxAppId[] = u"{E0AD45AD-96C8-4A6A-891F-CFD9781B7C59}";

class CPTXModule : public CHvxDllSharedServiceModuleT<CPTXModule> {
 public:
  DECLARE_LIBID(LIBID_ServiceLib)

  static constexpr int kStartAttempts = 4;
  static constexpr DWORD kStartDelay = 5000;  // ms after the message loop began

  CPTXModule();
  ~CPTXModule() override;

  LPCWSTR GetAppId() override { return kPtxAppId; }

  // Schedules the engine's start. S_OK.
  HRESULT InternalPreMessageLoop() override;
  // Cancels or awaits the start, then stops and releases the engine. S_OK.
  HRESULT InternalPostMessageLoop() override;

  // The start attempts (the start timer's work).
  void StarProc();
  // Registers the library `name` of the product's install folder (its DllRegisterServer);
  // 0 when it cannot be loaded.
  static HRESULT RegisterDll(LPCWSTR name);

  // The engine's interface `iid` for one client call, with a reference for the caller;
  // E_POINTER while there is no engine, else the engine's QueryInterface result.
  HRESULT GetEngineInterface(REFIID iid, void** object);
  // A client call that restarts the engine: `call` gets the engine's interface `iid` and
  // its result is returned. It waits for a restart under way; E_POINTER while there is no
  // engine or the service stops, else as GetEngineInterface.
  HRESULT RestartEngine(REFIID iid, const std::function<HRESULT(void* engine)>& call);
  // Whether the service is stopping (from the post-loop hook to the next run).
  bool IsStopping();
  // Client restarts waiting for the one under way.
  int RestartsWaiting() const { return m_restartsWaiting.load(); }

  // ---- Registration (the DLL's exports) ----------------------------------------------
  // The AppID, the classes and the type library, then the service installed into the
  // host the machine uses. The COM registration's failure, else the host installation's.
  HRESULT RegisterServerAndHost();
  // The service removed from its hosts (a full uninstallation), then the classes and the
  // AppID. The unregistration's result.
  HRESULT UnregisterServerAndHost();
  // Install or uninstall; "user" registers per user. A failed COM registration is rolled
  // back by a full unregistration; a failed host installation is only reported.
  HRESULT Install(BOOL install, LPCWSTR commandLine);

 private:
  struct HandleCloser {
    void operator()(HANDLE handle) const {
      if (handle != nullptr) CloseHandle(handle);
    }
  };
  using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;
  // Counts a restart while it waits for the restart lock.
  struct WaitingRestart {
    explicit WaitingRestart(std::atomic<int>& count) : count_(count) { ++count_; }
    ~WaitingRestart() { --count_; }
    WaitingRestart(const WaitingRestart&) = delete;
    WaitingRestart& operator=(const WaitingRestart&) = delete;

   private:
    std::atomic<int>& count_;
  };

  static void CALLBACK StartTimerProc(PVOID module, BOOLEAN fired);
  // The COM registration alone (AppID script, classes, type library).
  HRESULT RegisterComServer();
  // With the module service host enabled the service moves to it (started there when it
  // ran under the control manager), else it is installed under the control manager.
  // The installation's failure.
  HRESULT InstallIntoHost();

  HANDLE m_hStartTimer = nullptr;  // the start timer until the service stops (under the lock)
  bool m_bStopping = false;        // the service is stopping: no engine may be made (under the lock)
  UniqueHandle m_hStopEvent;       // manual-reset, set while stopping: ends a start's pause
  std::mutex m_restartLock;        // held across a client's restart of the engine; a stop waits for it
  std::atomic<int> m_restartsWaiting{0};  // restarts waiting for m_restartLock
};
