// CAlertManager: the alert program's one object that decides when an alert reaches the
// screen. Queued alerts wait in two lists and are shown one at a time by a presenter
// thread while the session is active; block-mode alerts are shown at once on the
// caller's thread, pushing the presenter's alert aside. The user's answer to an
// application alert arrives as a bus message. The checks made before anything is shown
// are static (foreground_checks.cpp).
#pragma once

#include "alert/alerts/alert.h"
#include "alert/alerts/platform_alert_library.h"
#include "alert/alerts/wts_monitor.h"
#include "messagebus/client/message.h"
#include "messagebus/client/message_bus.h"
#include "shared/base/critical_section.h"

#include <windows.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAlertManager {
 public:
  // How the presenter holds the program's COM server alive: CoAddRefServerProcess and
  // CoReleaseServerProcess in the program; `lastReleased` runs when the presenter gave
  // back the last reference (the program's shutdown). Tests count instead.
  struct ServerReferenceHook {
    ULONG (*addRef)() = nullptr;
    ULONG (*release)() = nullptr;
    void (*lastReleased)() = nullptr;
  };
  static void SetServerReferenceHook(const ServerReferenceHook& hook);

  static CAlertManager& GetInstance();
  // Binds the platform alert library and wtsapi32, takes a bus client (`bus`; null: the
  // process's). Tests make their own managers.
  explicit CAlertManager(std::shared_ptr<Tavin::MessageBus> bus = nullptr);
  virtual ~CAlertManager();
  CAlertManager(const CAlertManager&) = delete;
  CAlertManager& operator=(const CAlertManager&) = delete;

  void AddAlert(const std::shared_ptr<CAlert>& alert);
  // Shows the alert at once; the result of CAlert::ShowAlert, or E_FAIL without a bus
  // client (the answer could not arrive).
  DWORD ShowBlockModeAlert(const std::shared_ptr<CAlert>& alert);
  void CloseCurrentAlert(const std::shared_ptr<CAlert>& next);
  bool IsAlertQueued(const std::shared_ptr<CAlert>& alert);
  static DWORD WINAPI ShowAlertProc(LPVOID manager);
  bool PickNextAlert();
  // Shows m_pcurrent; the alert it showed (empty when there was none).
  std::shared_ptr<CAlert> ShowCurrentAlert();
  // The presenter's alert after its display: its action runs when it was answered. The
  // presenter hands the alert it showed (an answer that lands just before a push aside
  // keeps its action); m_pcurrent is cleared when it is still that alert.
  void ProcessCurrentAlertResult(const std::shared_ptr<CAlert>& shown);
  DWORD HandleAlertForApplicationEvent(const std::shared_ptr<CAlert>& alert,
                                       const std::shared_ptr<Tavin::Message>& message);

  static bool IsFullScreenAppRunning();
  static bool IsFullScreenWindow(HWND window, int depth);
  static bool IsDeskopEnabled();
  static bool IsScreenSaverRunning();
  static bool IsUserAdmin();

  // Whether a presenter thread runs; how many answer subscriptions are held.
  bool IsPresenting();
  std::size_t AnswerSubscriptionCount();

  CPlatformAlertLibrary m_alertLib;
  Fennrock::CCriticalSection m_csBlockMode;
  Fennrock::CCriticalSection m_csQueue;
  HANDLE m_hShowThread = nullptr;
  std::list<std::shared_ptr<CAlert>> m_lstPreferred;
  std::list<std::shared_ptr<CAlert>> m_lstAlerts;
  std::shared_ptr<CAlert> m_pcurrent;
  Fennrock::CCriticalSection m_csBlocking;
  std::shared_ptr<CAlert> m_pblocking;
  HMODULE m_hWtsApi = nullptr;
  BOOL (*m_pfnRegisterSessionNotification)(HWND, DWORD) = nullptr;
  BOOL (*m_pfnUnRegisterSessionNotification)(HWND) = nullptr;
  std::shared_ptr<Tavin::MessageBus> m_bus;
  CPtxpAlertWtsMonitorWnd m_wtsMonitor;

 private:
  // Subscribes to the alert's answer messages; the aliases of what was subscribed.
  std::vector<std::u16string> Subscribe(const std::shared_ptr<CAlert>& alert, const char16_t* function);
  void Unsubscribe(const std::vector<std::u16string>& aliases);
  // The presenter's last step: the reference given back, the program ended when it was
  // the last one.
  static void ReleaseServerReference();
  // Whether `alert` may be shown at all; refused alerts end with E_FAIL.
  bool CanShow(CAlert& alert, const char16_t* function);
  void Present();

  std::mutex m_subscriptionLock;
  std::size_t m_subscriptions = 0;  // guarded by m_subscriptionLock
  std::vector<HANDLE> m_presenters;  // the presenter threads started, waited for at the end; under m_csQueue
};
