/*
 * Queues alerts, shows them one at a time on a presenter thread, and turns their answer messages
 * into results. AddAlert files an alert by its status and starts a presenter when none runs. The
 * presenter loops through PickNextAlert, ShowCurrentAlert (subscribe to the answer messages,
 * CAlert::ShowAlert, unsubscribe) and ProcessCurrentAlertResult until both lists are empty or the
 * session is inactive. ShowBlockModeAlert pushes the current alert aside and holds m_csBlockMode,
 * which pauses the presenter until its own display ends. m_csQueue guards the two lists,
 * m_pcurrent, m_hShowThread and the presenter handles, and m_csBlocking guards m_pblocking.
 */
#include "alert/alerts/alert_manager.h"

#include "alert/alerts/json_payload.h"
#include "alert/client/message_sender.h"
#include "alert/documents/alert_telemetry.h"
#include "messagebus/client/message_bus_client.h"
#include "shared/logging/logging.h"
#include "shared/util/service_ut_helper.h"

#include <atlbase.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>

namespace {

constexpr char16_t kQueueUnit[] = u"AlertManager";
// How long CloseCurrentAlert waits, in ms, for the current alert's shown event before it closes
// the platform alert.
constexpr DWORD kShownWait = 5000;
// How long the destructor waits, in ms, for each presenter thread to end before closing its
// handle.
constexpr DWORD kPresenterEndWait = 60000;
// Only this prefix's length is used. HandleAlertForApplicationEvent skips that many characters of
// a message name and takes the word up to the last dot.
constexpr std::u16string_view kAnswerPrefix = u"Core.Firewall.";

std::mutex g_hookLock;
// COM's server-process reference functions by default, with no last-release callback. ServerHook
// returns a copy, so the hooks run without g_hookLock held.
CAlertManager::ServerReferenceHook g_serverHook{&CoAddRefServerProcess, &CoReleaseServerProcess, nullptr};

CAlertManager::ServerReferenceHook ServerHook() {
  std::lock_guard guard(g_hookLock);
  return g_serverHook;
}

// Alerts match by key, ignoring case. A null on either side never matches, so a null next alert
// removes nothing.
bool SameKey(const std::shared_ptr<CAlert>& a, const std::shared_ptr<CAlert>& b) {
  return a != nullptr && b != nullptr && _wcsicmp(a->key.c_str(), b->key.c_str()) == 0;
}

// One known answer word: the action id to record, the action text sent with telemetry, and the log
// line.
struct AnswerWord {
  const char16_t* word;
  DWORD actionId;  // 0xFFFFFFFF: none
  const char16_t* actionText;
  const char16_t* log;
};

// Several words share an action id. The NO_ACTION word records 0xFFFFFFFF, the same value
// dwSelectedActionID starts with, so no action is selected.
constexpr AnswerWord kAnswerWords[] = {
    {u"PROGRAM_WANTS_ACCESS_ALLOW_ONCE", PTXP_ACTION_APP_THISTIMEONLY, u"allow once",
     u"In application event handler, set dwSelectedActionID to PTXP_ACTION_APP_THISTIMEONLY."},
    {u"PROGRAM_ALLOWED_ACCESS", PTXP_ACTION_APP_GRANTFULLACCESS, u"allow",
     u"In application event handler, set dwSelectedActionID to PTXP_ACTION_APP_GRANTFULLACCESS."},
    {u"BLOCKED_PROGRAM_WANTS_ACCESS_ALLOW", PTXP_ACTION_APP_GRANTFULLACCESS, u"allow",
     u"In application event handler, set dwSelectedActionID to PTXP_ACTION_APP_GRANTFULLACCESS."},
    {u"PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", PTXP_ACTION_APP_GRANTFULLACCESS, u"allow",
     u"In application event handler, set dwSelectedActionID to PTXP_ACTION_APP_GRANTFULLACCESS."},
    {u"PROGRAM_WANTS_ACCESS_ALLOW_OUTBOUND_ONLY", PTXP_ACTION_APP_GRANTOUTBOUNDONLY, u"allow outbound only",
     u"In application event handler, set dwSelectedActionID to PTXP_ACTION_APP_GRANTOUTBOUNDONLY."},
    {u"BLOCKED_PROGRAM_WANTS_ACCESS_BLOCK", PTXP_ACTION_APP_BLOCK, u"block",
     u"In application event handler, set dwSelectedActionID to PTXP_ACTION_APP_BLOCK."},
    {u"PROGRAM_WANTS_ACCESS_BLOCK", PTXP_ACTION_APP_BLOCK, u"block",
     u"In application event handler, set dwSelectedActionID to PTXP_ACTION_APP_BLOCK."},
    {u"TROJAN_BLOCKED", PTXP_ACTION_APP_BLOCK, u"block",
     u"In application event handler, set dwSelectedActionID to PTXP_ACTION_APP_BLOCK."},
    {u"BLOCKED_PROGRAM_WANTS_ACCESS_NO_ACTION", 0xFFFFFFFF, u"block",
     u"In application event handler, no action taken, not setting dwSelectedActionID to anything."},
};

// Makes each subscription alias unique in the process, so the same message name can be subscribed
// for successive alerts and unsubscribed by alias alone.
std::atomic<unsigned> g_answerAliasCounter{0};

}  // namespace

// Each presenter reads the hook once at its start to add a reference and again at its end to
// release one.
void CAlertManager::SetServerReferenceHook(const ServerReferenceHook& hook) {
  std::lock_guard guard(g_hookLock);
  g_serverHook = hook;
}

// Built on first use with a null bus, so it takes the message-bus client singleton.
CAlertManager& CAlertManager::GetInstance() {
  static CAlertManager instance;
  return instance;
}

// The session monitor gets an auto-reset event. wtsapi32 is loaded by full system-directory path,
// and if it fails to load, both notification pointers stay null.
CAlertManager::CAlertManager(std::shared_ptr<Tavin::MessageBus> bus)
    : m_wtsMonitor(*this, CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
  m_alertLib.Load();
  WCHAR system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  std::u16string path(system, length);
  // Adds the separator only when it is missing, e.g. "C:\Windows\system32" becomes
  // "C:\Windows\system32\". When GetSystemDirectoryW fails it returns 0, the path stays empty and
  // the bare file name is loaded.
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  m_hWtsApi = LoadLibraryW((path + u"wtsapi32.dll").c_str());
  if (m_hWtsApi != nullptr) {
    m_pfnRegisterSessionNotification = reinterpret_cast<BOOL (*)(HWND, DWORD)>(
        GetProcAddress(m_hWtsApi, "WTSRegisterSessionNotification"));
    m_pfnUnRegisterSessionNotification =
        reinterpret_cast<BOOL (*)(HWND)>(GetProcAddress(m_hWtsApi, "WTSUnRegisterSessionNotification"));
  }
  // If no bus can be had, the manager still runs, but CanShow later refuses every alert with
  // E_FAIL.
  m_bus = bus != nullptr ? std::move(bus) : std::shared_ptr<Tavin::MessageBus>(Tavin::MessageBusClient::getInstance());
  if (m_bus == nullptr)
    ETW_LOG(4, kQueueUnit, u"CAlertManager::CAlertManager", u"Error: failed to get an instance of the message bus.");
}

CAlertManager::~CAlertManager() {
  // The session monitor is stopped first. The presenter handles are then taken out under the lock
  // and waited on without it, because presenters take m_csQueue themselves.
  m_wtsMonitor.Stop();
  std::vector<HANDLE> presenters;
  {
    Fennrock::CSectionLock lock(m_csQueue.Get());
    presenters.swap(m_presenters);
  }
  for (HANDLE presenter : presenters) {
    WaitForSingleObject(presenter, kPresenterEndWait);
    CloseHandle(presenter);
  }
  m_pblocking.reset();
  m_pcurrent.reset();
  m_lstPreferred.clear();
  m_lstAlerts.clear();
  m_bus.reset();
  if (m_hWtsApi != nullptr) FreeLibrary(m_hWtsApi);
  m_alertLib.Unload();
}

// An alert whose key is already blocking, current or queued is dropped, although it is logged as
// added first. Status 1 goes to the front of the main list, status 2 to the back of the preferred
// list, and any other status to the back of the main list.
void CAlertManager::AddAlert(const std::shared_ptr<CAlert>& alert) {
  if (alert == nullptr) return;
  ETW_LOG(1, kQueueUnit, u"CAlertManager::AddAlert", u"Alert [%s] was added to queue", alert->key.c_str());
  if (IsAlertQueued(alert)) return;
  Fennrock::CSectionLock lock(m_csQueue.Get());
  if (alert->status == 1) m_lstAlerts.push_front(alert);
  else if (alert->status == 2) m_lstPreferred.push_back(alert);
  else m_lstAlerts.push_back(alert);
  // A running presenter will reach the new alert. If CreateThread fails, m_hShowThread stays null
  // and the next AddAlert tries again.
  if (m_hShowThread != nullptr) return;
  // Presenters that have ended are let go.
  std::erase_if(m_presenters, [](HANDLE presenter) {
    // A zero-time wait that returns signalled means that thread has ended.
    if (WaitForSingleObject(presenter, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(presenter);
    return true;
  });
  m_hShowThread = CreateThread(nullptr, 0, &CAlertManager::ShowAlertProc, this, 0, nullptr);
  if (m_hShowThread != nullptr) m_presenters.push_back(m_hShowThread);
}

// The two locks are taken one after the other and never held together.
bool CAlertManager::IsAlertQueued(const std::shared_ptr<CAlert>& alert) {
  {
    Fennrock::CSectionLock lock(m_csBlocking.Get());
    if (SameKey(m_pblocking, alert)) return true;
  }
  Fennrock::CSectionLock lock(m_csQueue.Get());
  if (SameKey(m_pcurrent, alert)) return true;
  for (const auto* list : {&m_lstPreferred, &m_lstAlerts})
    for (const auto& queued : *list)
      if (SameKey(queued, alert)) return true;
  return false;
}

// m_hShowThread is cleared by the presenter itself, under m_csQueue, when it decides to stop.
bool CAlertManager::IsPresenting() {
  Fennrock::CSectionLock lock(m_csQueue.Get());
  return m_hShowThread != nullptr;
}

// The live answer subscriptions: Subscribe adds its successful ones and Unsubscribe subtracts
// them.
std::size_t CAlertManager::AnswerSubscriptionCount() {
  std::lock_guard guard(m_subscriptionLock);
  return m_subscriptions;
}

// Releases the server reference that Present took, after Present has returned.
DWORD WINAPI CAlertManager::ShowAlertProc(LPVOID manager) {
  static_cast<CAlertManager*>(manager)->Present();
  ReleaseServerReference();
  return 0;
}

void CAlertManager::Present() {
  ETW_LOG(1, kQueueUnit, u"CAlertManager::ShowAlertProc", u"in ShowAlertProc()");
  const ServerReferenceHook hook = ServerHook();
  if (hook.addRef != nullptr) hook.addRef();
  // If COM initialisation fails, the presenter stops at once, clearing m_hShowThread under the
  // queue lock.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Whether the presenter stops: decided together with the clearing of m_hShowThread, so
  // that an alert added meanwhile either is seen here or starts a new presenter.
  const auto stopIf = [this](bool stop) {
    if (!stop) return false;
    m_hShowThread = nullptr;
    return true;
  };
  bool stopped = FAILED(com);
  if (stopped) {
    Fennrock::CSectionLock lock(m_csQueue.Get());
    stopIf(true);
  }
  while (!stopped) {
    {
      Fennrock::CSectionLock lock(m_csQueue.Get());
      if (stopIf(!m_wtsMonitor.IsSessionActive())) break;
    }
    // Entering and leaving m_csBlockMode blocks while ShowBlockModeAlert holds it, so a queued
    // alert is never shown next to a block-mode alert. The session is checked again because that
    // wait can be long.
    EnterCriticalSection(&m_csBlockMode.Get());
    LeaveCriticalSection(&m_csBlockMode.Get());
    {
      Fennrock::CSectionLock lock(m_csQueue.Get());
      if (stopIf(!m_wtsMonitor.IsSessionActive())) break;
    }
    // While a full-screen application runs, nothing is picked and the check repeats every second.
    if (IsFullScreenAppRunning()) {
      Sleep(1000);
      continue;
    }
    // Pending main-list alerts loop on at once. When only preferred alerts are left and a
    // full-screen application has appeared, the loop waits 3 s, since PickNextAlert passes over
    // the preferred list then.
    if (PickNextAlert()) ProcessCurrentAlertResult(ShowCurrentAlert());
    {
      Fennrock::CSectionLock lock(m_csQueue.Get());
      if (!m_lstAlerts.empty()) continue;
      if (stopIf(m_lstPreferred.empty())) break;
    }
    if (IsFullScreenAppRunning()) Sleep(3000);
  }
  if (SUCCEEDED(com)) CoUninitialize();
}

void CAlertManager::ReleaseServerReference() {
  const ServerReferenceHook hook = ServerHook();
  // release returns the remaining count, and the last-release callback runs only when that count
  // reaches zero.
  if (hook.release != nullptr && hook.release() == 0 && hook.lastReleased != nullptr) hook.lastReleased();
}

// The preferred list goes first unless a full-screen application runs, then the main list. The
// push-aside mark is cleared so that a requeued alert that was pushed aside is shown in full
// again.
bool CAlertManager::PickNextAlert() {
  Fennrock::CSectionLock lock(m_csQueue.Get());
  if (!IsFullScreenAppRunning() && !m_lstPreferred.empty()) {
    m_pcurrent = m_lstPreferred.front();
    m_lstPreferred.pop_front();
  } else if (!m_lstAlerts.empty()) {
    m_pcurrent = m_lstAlerts.front();
    m_lstAlerts.pop_front();
  } else {
    m_pcurrent.reset();
  }
  if (m_pcurrent != nullptr) m_pcurrent->ClearPushAside();
  return m_pcurrent != nullptr;
}

// Without a bus no answer can arrive. E_FAIL in m_result keeps ProcessCurrentAlertResult from
// running the alert's action.
bool CAlertManager::CanShow(CAlert& alert, const char16_t* function) {
  if (m_bus != nullptr) return true;
  ETW_LOG(4, kQueueUnit, function, u"Alert [%s] is refused: no message bus client to receive its answer.",
          alert.key.c_str());
  alert.m_result = static_cast<DWORD>(E_FAIL);
  return false;
}

// One subscription per answer message name. The alias is the name, "#answer0" and the counter,
// e.g. "X#answer03" for the third subscription in the process. A failed subscription is logged and
// left out, so Unsubscribe only touches live ones. The handler holds the alert by shared_ptr while
// subscribed.
std::vector<std::u16string> CAlertManager::Subscribe(const std::shared_ptr<CAlert>& alert,
                                                     const char16_t* function) {
  std::vector<std::u16string> aliases;
  for (const auto& name : alert->m_action_message_names) {
    const std::u16string alias = name + u"#answer" + std::u16string(1, u'0') +
                                 [] {
                                   const std::string n = std::to_string(++g_answerAliasCounter);
                                   return std::u16string(n.begin(), n.end());
                                 }();
    // Another program's answer is refused before it touches the alert: it neither decides
    // nor keeps the user's answer out.
    const DWORD status = m_bus->subscribe(
        name, alias, JOV::AlertManagerOnly(
                         [this, alert](std::shared_ptr<Tavin::Message> message) {
                           // The alert's own answer handler wins; otherwise the application-alert
                           // handler takes the message.
                           if (alert->m_answerHandler) return alert->m_answerHandler(*alert, message);
                           return HandleAlertForApplicationEvent(alert, message);
                         },
                         u"CAlertManager::HandleAlertForApplicationEvent"));
    if (status == 0) {
      aliases.push_back(alias);
      ETW_LOG(1, kQueueUnit, function, u"ShowApplicationAlert: successfully subscribed to message '%s'", name.c_str());
    } else {
      ETW_LOG(4, kQueueUnit, function,
              u"ShowApplicationAlert: failed to subscribe to message '%s', error code is: %d", name.c_str(), status);
    }
  }
  std::lock_guard guard(m_subscriptionLock);
  m_subscriptions += aliases.size();
  return aliases;
}

void CAlertManager::Unsubscribe(const std::vector<std::u16string>& aliases) {
  for (const auto& alias : aliases) m_bus->unsubscribe(alias);
  std::lock_guard guard(m_subscriptionLock);
  m_subscriptions -= aliases.size();
}

// The alert's m_cs is taken under m_csQueue and held until return, for the whole display.
// CloseCurrentAlert enters and leaves it to wait for the display to end. The queue lock is
// released before ShowAlert so that AddAlert and CloseCurrentAlert are not blocked.
std::shared_ptr<CAlert> CAlertManager::ShowCurrentAlert() {
  constexpr char16_t kFunction[] = u"CAlertManager::ShowCurrentAlert";
  ETW_LOG(1, kQueueUnit, kFunction, u"In CAlertManager::ShowCurrentAlert()");
  std::shared_ptr<CAlert> alert;
  EnterCriticalSection(&m_csQueue.Get());
  alert = m_pcurrent;
  if (alert == nullptr) {
    LeaveCriticalSection(&m_csQueue.Get());
    ETW_LOG(4, kQueueUnit, kFunction, u"Error: in ShowCurrentAlert(), palert is null and it really should not be.");
    return nullptr;
  }
  Fennrock::CSectionLock shown(alert->m_cs.Get());
  if (alert->m_hShownEvent != nullptr) CloseHandle(alert->m_hShownEvent);
  // A fresh auto-reset event for each display; CloseCurrentAlert waits up to kShownWait on it.
  alert->m_hShownEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  LeaveCriticalSection(&m_csQueue.Get());
  if (!CanShow(*alert, kFunction)) return alert;
  alert->SetManager(this);
  const auto aliases = Subscribe(alert, kFunction);
  alert->ShowAlert();
  Unsubscribe(aliases);
  return alert;
}

// The action runs only for m_result 0 with the user-closed reason, so failed and withdrawn
// displays run nothing. It runs under m_csQueue.
void CAlertManager::ProcessCurrentAlertResult(const std::shared_ptr<CAlert>& shown) {
  constexpr char16_t kFunction[] = u"CAlertManager::ProcessCurrentAlertResult";
  ETW_LOG(1, kQueueUnit, kFunction, u"Just entered ProcessCurrentAlertResult()");
  Fennrock::CSectionLock lock(m_csQueue.Get());
  if (shown == nullptr) {
    ETW_LOG(4, kQueueUnit, kFunction,
            u"Error in ProcessCurrentAlertResult(): m_pcurrent.get() is NULL, and it shouldn't be.");
    return;
  }
  if (shown->m_result == 0) {
    ETW_LOG(1, kQueueUnit, kFunction, u"in ProcessCurrentAlertResult, in case ERROR_SUCCESS");
    if (shown->dwReason == QARN_ALERT_USER_CLOSED && shown->m_pAction != nullptr) {
      ETW_LOG(1, kQueueUnit, kFunction, u"in ProcessCurrentAlertResult, in dwReason == QARN_ALERT_USER_CLOSED");
      ETW_LOG(1, kQueueUnit, kFunction, u"in ProcessCurrentAlertResult, before calling onAction");
      // A selected id of 0xFFFFFFFF reaches OnAction as -1.
      shown->m_pAction->OnAction(static_cast<LONG>(shown->dwSelectedActionID));
    }
    ETW_LOG(1, kQueueUnit, kFunction, u"in ProcessCurrentAlertResult, after the switch");
  }
  // m_pcurrent is cleared only if it is still this alert, since CloseCurrentAlert may already have
  // reset it.
  if (m_pcurrent == shown) m_pcurrent.reset();
}

// The current alert is pushed aside and queued copies of this key are removed before the bus
// check, so a refused block-mode alert still ends them. m_csBlockMode is held through the whole
// display, and m_pblocking makes IsAlertQueued treat this key as present.
DWORD CAlertManager::ShowBlockModeAlert(const std::shared_ptr<CAlert>& alert) {
  constexpr char16_t kFunction[] = u"CAlertManager::ShowBlockModeAlert";
  CloseCurrentAlert(alert);
  if (!CanShow(*alert, kFunction)) return alert->m_result;
  Fennrock::CSectionLock blockMode(m_csBlockMode.Get());
  {
    Fennrock::CSectionLock lock(m_csBlocking.Get());
    m_pblocking = alert;
  }
  alert->SetManager(this);
  const auto aliases = Subscribe(alert, kFunction);
  const DWORD result = alert->ShowAlert();
  Unsubscribe(aliases);
  Fennrock::CSectionLock lock(m_csBlocking.Get());
  m_pblocking.reset();
  return result;
}

// Runs under m_csQueue, so the presenter cannot pick a new alert meanwhile. A null next only
// closes the current alert.
void CAlertManager::CloseCurrentAlert(const std::shared_ptr<CAlert>& next) {
  Fennrock::CSectionLock lock(m_csQueue.Get());
  if (m_pcurrent != nullptr) {
    const std::shared_ptr<CAlert> current = m_pcurrent;
    // Pushed aside, its display ends within a second instead of waiting for the user.
    current->PushAside();
    if (current->m_hShownEvent != nullptr) WaitForSingleObject(current->m_hShownEvent, kShownWait);
    ETW_LOG(3, kQueueUnit, u"CAlertManager::CloseCurrentAlert", u"Current alert [%s] has been closed",
            current->key.c_str());
    // The id is swapped to 0 so the platform alert is closed once. Entering and leaving m_cs then
    // waits until ShowCurrentAlert's display has ended.
    m_alertLib.CloseAlert(current->m_dwAlertId.exchange(0));
    EnterCriticalSection(&current->m_cs.Get());
    LeaveCriticalSection(&current->m_cs.Get());
    // An alert of the preferred class goes back to the front unless it was answered.
    if (!SameKey(next, current) && current->status == 2 && !current->m_answered) m_lstPreferred.push_front(current);
    m_pcurrent.reset();
  }
  if (next == nullptr) return;
  for (auto* list : {&m_lstPreferred, &m_lstAlerts})
    list->remove_if([&](const std::shared_ptr<CAlert>& queued) { return SameKey(queued, next); });
}

// For example, "Core.Firewall.TROJAN_BLOCKED.Reply" gives the word "TROJAN_BLOCKED", the text
// between the prefix's 14 characters and the last dot. A last dot at or before index 14 gives an
// empty word, which is unknown. Malformed messages return 0x80000002 and change nothing.
DWORD CAlertManager::HandleAlertForApplicationEvent(const std::shared_ptr<CAlert>& alert,
                                                    const std::shared_ptr<Tavin::Message>& message) {
  constexpr char16_t kFunction[] = u"CAlertManager::HandleAlertForApplicationEvent";
  constexpr DWORD kFailed = 0x80000002;
  const std::u16string name = message->name();
  const std::u16string payload = message->payload();
  ETW_LOG(1, kQueueUnit, kFunction, u"In application event handler, received action message '%s'.", name.c_str());
  ETW_LOG(1, kQueueUnit, kFunction, u"In application event handler, raw payload extracted from message: '%s'.",
          payload.c_str());
  const auto dot = name.rfind(u'.');
  if (dot == std::u16string::npos) {
    ETW_LOG(4, kQueueUnit, kFunction, u"Error: expected but couldn't find a dot in message name '%s'.", name.c_str());
    return kFailed;
  }
  const std::u16string word =
      dot > kAnswerPrefix.size() ? name.substr(kAnswerPrefix.size(), dot - kAnswerPrefix.size()) : std::u16string();
  ETW_LOG(1, kQueueUnit, kFunction, u"In application event handler, action name is '%s'.", word.c_str());
  const auto found = std::find_if(std::begin(kAnswerWords), std::end(kAnswerWords),
                                  [&](const AnswerWord& entry) { return word == entry.word; });
  if (found == std::end(kAnswerWords)) {
    ETW_LOG(4, kQueueUnit, kFunction, u"In application event handler, error: button name '%s' is unknown, bailing out.",
            word.c_str());
    return kFailed;
  }
  // A refused answer leaves the alert's result as it is: any process on the bus may send
  // one, also just after the user's answer, before the waiter has read it.
  std::vector<std::u16string> pairs;
  // The payload must yield at least four values: the second is read as the application name and
  // the fourth as the path.
  if (!ExtractJSONPayload(payload, pairs) || pairs.size() < 4) {
    ETW_LOG(4, kQueueUnit, kFunction, u"Error: ExtractJSONPayload failed, cannot process application event.");
    return kFailed;
  }
  // The result is set only once the message has passed every check, and SetResult ignores it once
  // the first answer has been taken.
  alert->SetResult(QARN_ALERT_USER_CLOSED, found->actionId);
  ETW_LOG(1, kQueueUnit, kFunction, u"%s", found->log);
  const std::u16string& appName = pairs[1];
  const std::u16string& path = pairs[3];
  ETW_LOG(1, kQueueUnit, kFunction, u"In application event handler, strAppName is '%s', strPath is '%s'.",
          appName.c_str(), path.c_str());
  const ATL::CComVariant pathValue(path.c_str());
  // Only the path is sent. A failed send is logged, but the answer still counts.
  const HRESULT sent = CPTXServiceUTHelper::SendResponse(7, {&pathValue});
  if (SUCCEEDED(sent)) {
    ETW_LOG(1, kQueueUnit, kFunction,
            u"Successfully set the response to application alert with the following parameters: '%s'.", path.c_str());
  } else {
    ETW_LOG(4, kQueueUnit, kFunction,
            u"Failed to set the response to application alert with parameters '%s'. Error code is %d.", path.c_str(),
            sent);
  }

  // Telemetry is sent only for alert kinds that have telemetry names. The response event is
  // swapped for the extra-button and trojan variants of this alert.
  if (const auto names = FindAlertTelemetry(alert->m_strAlertKindId)) {
    std::u16string event = names->second;
    if (alert->m_is_showing_extra_button && event == u"firewall_alert_app_ask_allow_response") {
      event = u"firewall_alert_app_ask_allow_extended_response";
      ETW_LOG(1, kQueueUnit, kFunction, u"m_is_showing_extra_button is true, set the event name to %s.", event.c_str());
    }
    if (alert->m_app_alert_is_trojan_alert && event == u"firewall_alert_app_allowed_response") {
      event = u"firewall_alert_trojan_blocked_response";
      ETW_LOG(1, kQueueUnit, kFunction, u"m_app_alert_is_trojan_alert is true, set the event name to %s.",
              event.c_str());
    }
    SendAlertEvent(event, alert->m_strAlertKindId, u"Alert Response Received", found->actionText);
  }

  // The waiter is woken last, after the result, response and telemetry are done. The handler
  // returns 0 even when the event could not be set.
  const bool set = alert->MarkAnswered();
  ETW_LOG(1, kQueueUnit, kFunction, u"In application event handler; processed message '%s', and SetEvent() returned %s.",
          name.c_str(), set ? u"true" : u"false");
  return 0;
}
