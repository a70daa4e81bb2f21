// CAlert: one alert of the alert program. The alert server fills in its texts, buttons,
// options and answer messages; ShowAlert turns them into a request to the suite's alert
// manager and waits, in slices of at most a second of the platform clock, until the user
// has answered or the alert has ended otherwise.
//
// An alert that can no longer be answered is withdrawn from the alert manager and ends
// closed without an answer (dwReason QARN_ALERT_CLOSED_NO_ANSWER, result 0): when the
// firewall service no longer runs, the session is inactive or the alert was pushed aside
// (PushAside, by a block-mode alert).
#pragma once

#include "alert/actions/alert_actions.h"
#include "alert/client/alert.h"
#include "alert/client/alert_manager_client.h"
#include "shared/base/critical_section.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAlertManager;

namespace Tavin {
class Message;
}

// dwReason of the result block.
inline constexpr DWORD QARN_ALERT_USER_CLOSED = 0;
inline constexpr DWORD QARN_ALERT_CLOSED_NO_ANSWER = 1;

struct QARN_ALERT_ACTION {
  DWORD id;
  const char16_t* text;
};

struct QARN_ALERT_OPTION {
  DWORD id;
  const char16_t* text;
  DWORD selected;
};

// What ShowAlert hands to validation and to BuildAlertMessage.
struct QARN_ALERT_INFO {
  const char16_t* alertKindId = nullptr;  // both null unless both are set
  const char16_t* typeDescription = nullptr;
  const char16_t* languageId = nullptr;
  DWORD priority = 0;
  DWORD status = 0;
  DWORD width = 0;
  const char16_t* title = nullptr;
  const char16_t* appId = u"PTX";
  const char16_t* details = nullptr;
  const char16_t* content = nullptr;
  const char16_t* recommended = nullptr;
  DWORD actionCount = 0;
  DWORD defaultActionId = 0;
  const QARN_ALERT_ACTION* actions = nullptr;
  DWORD optionCount = 0;
  const QARN_ALERT_OPTION* options = nullptr;
  const char16_t* detailLinkText = nullptr;
  DWORD detailLinkType = 0;
  const char16_t* detailLinkContext = nullptr;
};

class CAlert {
 public:
  struct Action {
    DWORD id;
    std::u16string text;
  };
  struct Option {
    DWORD id;
    std::u16string text;
    DWORD selected;
  };

  // Width 0 becomes 300, height 0 becomes 200. `client`: the alert-manager client to use;
  // null makes one on the process's bus.
  CAlert(const char16_t* title, const char16_t* content, const char16_t* details, const char16_t* recommended,
         DWORD priority, DWORD status, DWORD width, DWORD height,
         std::shared_ptr<JOV::AlertManagerClient> client = nullptr);
  virtual ~CAlert();
  CAlert(const CAlert&) = delete;
  CAlert& operator=(const CAlert&) = delete;

  void SetTexts(const char16_t* title, const char16_t* content, const char16_t* details, const char16_t* recommended);
  void SetAlertKind(const std::u16string& kindId, const std::u16string& typeDescription);
  void AddAction(DWORD id, const std::u16string& text, bool isDefault);
  void AddOption(const std::u16string& text, bool selected);
  void SetAction(std::unique_ptr<CAlertAction> action);
  void SetLinkAction(std::unique_ptr<CAlertAction> action);
  std::u16string GetKey() const { return key; }

  // 0 when shown and answered (or withdrawn), else an error code.
  DWORD ShowAlert();
  static bool ValidateAlertInfo(const QARN_ALERT_INFO* info);
  DWORD BuildAlertMessage(const QARN_ALERT_INFO* info, DWORD timeout, DWORD* alertId);
  bool AddExtraFieldsToMessageContext(const std::u16string& definition, std::u16string& context) const;

  // Marks the alert as pushed aside (CAlertManager::CloseCurrentAlert): a ShowAlert in
  // progress withdraws it within a second of the platform clock.
  void PushAside() { m_pushedAside.store(true); }
  bool IsPushedAside() const { return m_pushedAside.load(); }
  // Made current again after a push aside (CAlertManager::PickNextAlert).
  void ClearPushAside() { m_pushedAside.store(false); }
  // Set by the answer handler before it signals the answer.
  std::atomic<bool> m_answered{false};
  // Set when the alert manager suppressed the alert: it ends at once with its result block
  // unchanged, so that its default button stands as the answer.
  std::atomic<bool> m_suppressed{false};
  // Whether the display ended with an answer: the user's, or the default button's of a
  // suppressed alert (a failed or withdrawn display has none).
  bool HasAnswer() const { return m_answered.load() || m_suppressed.load(); }
  // The answer handlers run on the bus thread while ShowAlert waits on another, and a
  // withdrawal writes the result too: the result fields are written through these two,
  // which take nothing once the display has ended (answered and woken, withdrawn or ended
  // by the alert manager), so what the caller reads after ShowAlert stays as it ended.
  // The result of an answer: closed by the user with the selected action; the first answer
  // taken stands (a later one, as another process may send, changes nothing).
  void SetResult(DWORD reason, DWORD selectedActionId);
  // What every answer handler ends with: the alert answered and its waiter woken; whether
  // the answer event was set.
  bool MarkAnswered();
  // Whether the manager's platform alert library closes the alert: the manager that shows
  // it sets itself (null: CAlertManager::GetInstance()).
  void SetManager(CAlertManager* manager) { m_manager = manager; }

  Fennrock::CCriticalSection m_cs;
  std::atomic<DWORD> m_dwAlertId{0};
  std::u16string m_strTitle;
  std::u16string m_strContent;
  std::u16string m_strDetails;
  std::u16string m_strRecommended;
  std::vector<Action> m_actions;
  std::vector<Option> m_options;
  std::unique_ptr<CAlertAction> m_pLinkAction;
  DWORD m_dwDefaultActionId = 0xFFFFFFFF;
  DWORD m_priority;
  DWORD status;
  DWORD m_width;
  DWORD m_height;
  LONG m_timeout = -1;
  DWORD dwReason = QARN_ALERT_USER_CLOSED;
  DWORD dwSelectedActionID = 0xFFFFFFFF;
  DWORD dwReserved1 = 0;
  std::uint64_t dwReserved2 = 0;
  DWORD m_result = 0;
  std::u16string m_strAlertKindId;
  std::u16string m_strTypeDescription;
  std::u16string key;
  std::unique_ptr<CAlertAction> m_pAction;
  HANDLE m_hAnswerEvent = nullptr;  // auto-reset, for the alert's life
  HANDLE m_hShownEvent = nullptr;
  std::u16string m_instanceID;
  std::vector<std::u16string> m_action_message_names;
  std::vector<std::u16string> m_action_payloads;
  BYTE m_timeoutActionIndex = 0;
  // How the alert manager takes an answer message of this alert; unset: as the answer to
  // an application alert (CAlertManager::HandleAlertForApplicationEvent).
  std::function<DWORD(CAlert&, const std::shared_ptr<Tavin::Message>&)> m_answerHandler;
  std::shared_ptr<JOV::AlertManagerClient> m_alertManagerClient;
  std::u16string m_app_name = u"app_name";
  std::u16string m_app_location = u"app_location";
  std::u16string m_app_action = u"app_action";
  std::u16string m_app_type = u"app_type";
  std::u16string m_security_level = u"security_level";
  std::u16string m_smart_recommendation = u"smart_recommendation";
  std::u16string m_halvex_recommendation = u"halvex_recommendation";
  bool m_SuppressAlertByDefault = false;
  bool m_is_showing_extra_button = false;
  bool m_app_alert_is_trojan_alert = false;

 private:
  CAlertManager& Manager() const;
  // Whether the alert can no longer be answered: the service stopped, the session
  // inactive, or pushed aside.
  bool MustWithdraw() const;
  // Takes the alert back from the alert manager and the platform library and ends its
  // wait closed without an answer.
  void Withdraw(const std::shared_ptr<JOV::Alert>& shown);
  // The time-out in ms for the definition (-1 none).
  LONG DefinitionTimeout(DWORD priority, DWORD timeout) const;
  // Whether every action and the time-out index have an answer message name and payload.
  bool HasAnswerMessages(const QARN_ALERT_INFO& info) const;

  CAlertManager* m_manager = nullptr;
  std::atomic<bool> m_pushedAside{false};
  std::shared_ptr<JOV::Alert> m_shownAlert;  // while ShowAlert waits for the answer
  // Orders the result fields' writes between the answer handlers and ShowAlert.
  std::mutex m_resultLock;
  bool m_displayEnded = false;  // under m_resultLock
  DWORD m_answerEventError = 0;
};
