/*
 * Shows one legacy alert through the alert manager client on the message bus and waits for its
 * answer. ShowAlert packs the stored texts, actions and options into a QARN_ALERT_INFO.
 * BuildAlertMessage validates it, turns it into an AlertDefinition with answer messages, sends it,
 * and polls once a second until the alert reaches an end state or must be withdrawn. ShowAlert
 * then waits on the answer event, which MarkAnswered, Withdraw, or a failed or suppressed end
 * signals. SetResult and MarkAnswered may run on the bus's threads; they share the result fields
 * under m_resultLock, and m_displayEnded makes them ignore late answers.
 */
#include "alert/alerts/alert.h"

#include "alert/alerts/alert_manager.h"
#include "alert/documents/alert_definition.h"
#include "alert/documents/alert_info.h"
#include "alert/documents/alert_telemetry.h"
#include "messagebus/client/message_bus_client.h"
#include "messagebus/json/json_formatter.h"
#include "shared/logging/logging.h"
#include "shared/os/localized_string.h"
#include "shared/registry/registry_value.h"
#include "shared/util/ptx_util.h"

#include <cwctype>
#include <string>

namespace {

constexpr char16_t kAlertsUnit[] = u"Alerts";
constexpr DWORD kLanguageIdString = 115;
constexpr DWORD kShowRequestTimeout = 30000;
constexpr DWORD kWaitSlice = 1000;
constexpr DWORD kDefaultInformationalSeconds = 15;

// A text read as a decimal number; 0 when it is none.
DWORD DecimalOf(const std::u16string& text) {
  // Any character outside 0 to 9 gives 0: "42" reads as 42, while "4a" and "" read as 0.
  if (text.empty()) return 0;
  DWORD value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + static_cast<DWORD>(c - u'0');
  }
  return value;
}

std::u16string DecimalText(std::uint64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

const char16_t* SecurityLevelWord(DWORD level) {
  static constexpr const char16_t* kWords[] = {u"open", u"trusting", u"standard", u"secure", u"stealth", u"lockdown"};
  // Levels 0 to 5 name their words, so 2 gives "standard"; higher levels give null.
  return level < 6 ? kWords[level] : nullptr;
}

// Every pending window message of the thread dispatched.
void DispatchPending() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// The informational time-out of the platform's alerts, in seconds (15 when unreadable).
DWORD InformationalSeconds() {
  constexpr char16_t kKey[] = u"SOFTWARE\\Halvex\\Platform\\Alert\\TimeOuts";
  // The value is looked for first as stored plainly, then with kRegValueEnciphered. A read counts
  // only if it is a 4-byte REG_DWORD.
  for (const DWORD flags : {DWORD{0}, kRegValueEnciphered}) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kKey, u"Informational", &type, &value, &size, flags) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
      return value;
  }
  return kDefaultInformationalSeconds;
}

}  // namespace

// A width or height of 0 becomes 300 or 200. Without a given client, one is made over the bus's
// singleton. When neither exists, the client stays null and BuildAlertMessage later fails with
// E_FAIL.
CAlert::CAlert(const char16_t* title, const char16_t* content, const char16_t* details, const char16_t* recommended,
               DWORD priority, DWORD status_, DWORD width, DWORD height,
               std::shared_ptr<JOV::AlertManagerClient> client)
    : m_priority(priority), status(status_), m_width(width != 0 ? width : 300), m_height(height != 0 ? height : 200),
      m_alertManagerClient(std::move(client)) {
  SetTexts(title, content, details, recommended);
  if (m_alertManagerClient == nullptr) {
    auto bus = std::shared_ptr<Tavin::MessageBus>(Tavin::MessageBusClient::getInstance());
    if (bus != nullptr) m_alertManagerClient = std::make_shared<JOV::AlertManagerClient>(std::move(bus));
  }
  if (m_alertManagerClient == nullptr)
    ETW_LOG(4, kAlertsUnit, u"CAlert::CAlert", u"Error: failed to get an instance of the alert manager client.");
  m_action_message_names.reserve(4);
  m_action_payloads.reserve(4);
  // Made once: answer handlers on the bus's threads signal it while the alert lives.
  m_hAnswerEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The creation error of the auto-reset answer event is kept so ShowAlert can return it instead
  // of showing.
  m_answerEventError = m_hAnswerEvent == nullptr ? GetLastError() : 0;
}

CAlert::~CAlert() {
  if (m_hShownEvent != nullptr) CloseHandle(m_hShownEvent);
  if (m_hAnswerEvent != nullptr) CloseHandle(m_hAnswerEvent);
}

void CAlert::SetTexts(const char16_t* title, const char16_t* content, const char16_t* details,
                      const char16_t* recommended) {
  // Null texts are stored as empty strings.
  m_strTitle = title != nullptr ? title : u"";
  m_strContent = content != nullptr ? content : u"";
  m_strDetails = details != nullptr ? details : u"";
  m_strRecommended = recommended != nullptr ? recommended : u"";
}

void CAlert::SetAlertKind(const std::u16string& kindId, const std::u16string& typeDescription) {
  m_strAlertKindId = kindId;
  m_strTypeDescription = typeDescription;
}

void CAlert::AddAction(DWORD id, const std::u16string& text, bool isDefault) {
  m_actions.push_back({id, text});
  // The default action is also the preselected answer until SetResult changes it.
  if (isDefault) m_dwDefaultActionId = dwSelectedActionID = id;
}

// Options added here carry id 0, which ValidateAlertInfo lets through even with an empty text.
void CAlert::AddOption(const std::u16string& text, bool selected) { m_options.push_back({0, text, selected ? 1u : 0u}); }

void CAlert::SetAction(std::unique_ptr<CAlertAction> action) {
  if (action.get() != m_pAction.get()) m_pAction = std::move(action);
}

void CAlert::SetLinkAction(std::unique_ptr<CAlertAction> action) {
  if (action.get() != m_pLinkAction.get()) m_pLinkAction = std::move(action);
}

// The alert's own manager when one is set, else the process-wide instance.
CAlertManager& CAlert::Manager() const { return m_manager != nullptr ? *m_manager : CAlertManager::GetInstance(); }

bool CAlert::MustWithdraw() const {
  // True when the alert is pushed aside, the session is not active, or the firewall service is
  // known not to run.
  return IsPushedAside() || !Manager().m_wtsMonitor.IsSessionActive() ||
         !CPTXUtil::IsFirewallServiceRunningOrUnknown();
}

void CAlert::Withdraw(const std::shared_ptr<JOV::Alert>& shown) {
  ETW_LOG(3, kAlertsUnit, u"CAlert::ShowAlert", u"Alert [%s] can no longer be answered and is withdrawn.", key.c_str());
  if (shown != nullptr && m_alertManagerClient != nullptr) m_alertManagerClient->deleteAlert(shown);
  // exchange(0) hands the id to CloseAlert only once; later closes in ShowAlert see 0.
  Manager().m_alertLib.CloseAlert(m_dwAlertId.exchange(0));
  {
    std::lock_guard result(m_resultLock);
    // An answer already taken keeps its reason; only an unanswered alert is recorded as closed
    // without answer. Ending the display here makes later SetResult and MarkAnswered calls no-ops.
    if (!m_answered) dwReason = QARN_ALERT_CLOSED_NO_ANSWER;
    m_displayEnded = true;
  }
  // Releases ShowAlert's wait on the answer event.
  if (m_hAnswerEvent != nullptr) SetEvent(m_hAnswerEvent);
}

void CAlert::SetResult(DWORD reason, DWORD selectedActionId) {
  std::lock_guard result(m_resultLock);
  // Results that arrive after the display ended, or after an answer was marked, are dropped, so
  // the first answer wins.
  if (m_displayEnded || m_answered) return;
  dwReason = reason;
  dwSelectedActionID = selectedActionId;
  dwReserved1 = 0;
  dwReserved2 = 0;
}

bool CAlert::MarkAnswered() {
  {
    std::lock_guard result(m_resultLock);
    if (m_displayEnded) {
      ETW_LOG(2, kAlertsUnit, u"CAlert::MarkAnswered", u"Alert [%s] has ended; its late answer is not taken.",
              key.c_str());
      return false;
    }
    m_answered = true;
  }
  // True only if the event exists and was signalled. Once the display has ended, the answer is
  // refused and false is returned.
  return m_hAnswerEvent != nullptr && SetEvent(m_hAnswerEvent);
}

DWORD CAlert::ShowAlert() {
  constexpr char16_t kFunction[] = u"CAlert::ShowAlert";
  // Every pointer placed in info below refers to these locals or to members, so info is valid only
  // within this call.
  const std::u16string languageId = LoadLocalizedString(kLanguageIdString);
  std::vector<QARN_ALERT_ACTION> actions;
  for (const auto& action : m_actions) actions.push_back({action.id, action.text.c_str()});
  std::vector<QARN_ALERT_OPTION> options;
  for (const auto& option : m_options) options.push_back({option.id, option.text.c_str(), option.selected});
  QARN_ALERT_INFO info;
  // Kind and type description are passed only together; if either is empty, neither is set.
  if (!m_strAlertKindId.empty() && !m_strTypeDescription.empty()) {
    info.alertKindId = m_strAlertKindId.c_str();
    info.typeDescription = m_strTypeDescription.c_str();
  }
  info.languageId = languageId.c_str();
  info.priority = m_priority;
  info.status = status;
  info.width = m_width;
  info.title = m_strTitle.c_str();
  info.details = m_strDetails.c_str();
  info.content = m_strContent.c_str();
  info.recommended = m_strRecommended.c_str();
  info.actionCount = static_cast<DWORD>(actions.size());
  info.defaultActionId = m_dwDefaultActionId;
  info.actions = actions.empty() ? nullptr : actions.data();
  info.optionCount = static_cast<DWORD>(options.size());
  info.options = options.empty() ? nullptr : options.data();

  m_result = 0;
  if (m_hAnswerEvent == nullptr) {
    // Without the answer event there is no way to wait, so the alert is not shown. The creation
    // error, or ERROR_INVALID_HANDLE, is returned instead.
    m_result = m_answerEventError != 0 ? m_answerEventError : static_cast<DWORD>(ERROR_INVALID_HANDLE);
  } else {
    ResetEvent(m_hAnswerEvent);  // an answer of an earlier display is no answer to this one
    {
      std::lock_guard result(m_resultLock);
      // The three flags are cleared under the lock that SetResult and MarkAnswered take, so this
      // display accepts answers again.
      m_answered = false;
      m_suppressed = false;
      m_displayEnded = false;
    }
    ETW_LOG(1, kAlertsUnit, kFunction, u"Showing alert [%s]", key.c_str());
    DWORD alertId = 0;
    // Blocks until the alert reaches an end state or is withdrawn.
    m_result = BuildAlertMessage(&info, static_cast<DWORD>(m_timeout), &alertId);
    ETW_LOG(1, kAlertsUnit, kFunction, u"In ShowAlert(), BuildAlertMessage() returned %ld.", m_result);
    // m_hShownEvent is signalled here, once the send has returned, and again just before ShowAlert
    // returns.
    if (m_hShownEvent != nullptr) SetEvent(m_hShownEvent);
    if (m_result != 0) {
      ETW_LOG(4, kAlertsUnit, kFunction, u"Alert [%s] returned error: %d", key.c_str(), m_result);
    } else {
      for (;;) {
        // Waits at most a second for the answer event and also wakes on any input, so window
        // messages keep flowing. A wait failure ends the loop like an answer does.
        const DWORD waited = MsgWaitForMultipleObjects(1, &m_hAnswerEvent, FALSE, kWaitSlice, QS_ALLINPUT);
        if (waited == WAIT_OBJECT_0 || waited == WAIT_FAILED) break;
        const bool fullScreen = CAlertManager::IsFullScreenAppRunning();
        // Withdrawal is skipped while a full-screen program runs. In that case, or during a screen
        // saver, only the displayed alert is closed and the wait goes on.
        if (!fullScreen && MustWithdraw()) {
          Withdraw(m_shownAlert);
          break;
        }
        if (fullScreen || CAlertManager::IsScreenSaverRunning()) Manager().m_alertLib.CloseAlert(m_dwAlertId.exchange(0));
        DispatchPending();
      }
      ETW_LOG(1, kAlertsUnit, kFunction, u"Alert [%s] was closed with result: %d", key.c_str(), m_result);
    }
    {
      std::lock_guard result(m_resultLock);
      // From here on, late answers are refused.
      m_displayEnded = true;
    }
    m_shownAlert.reset();
  }
  if (m_hShownEvent != nullptr) SetEvent(m_hShownEvent);
  return m_result;
}

bool CAlert::ValidateAlertInfo(const QARN_ALERT_INFO* info) {
  constexpr char16_t kFunction[] = u"CAlert::ValidateAlertInfo";
  const auto empty = [](const char16_t* text) { return text == nullptr || text[0] == 0; };
  // Checks run in order, and the first failure logs and returns false. A default id that matches
  // no action is only a warning.
  if (empty(info->languageId)) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"The language ID is NULL or empty. Leave function");
    return false;
  }
  if (info->width == 0) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"The alert width is invalid. Leave function");
    return false;
  }
  if (empty(info->title)) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"The alert title is NULL or empty. Leave function");
    return false;
  }
  if (empty(info->content)) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"The alert default content is NULL or empty. Leave function");
    return false;
  }
  if (info->actionCount > 0 && info->actions == nullptr) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"The action count >0, but action array is empty. Leave function");
    return false;
  }
  bool defaultFound = false;
  for (DWORD i = 0; i < info->actionCount; ++i) {
    if (empty(info->actions[i].text)) {
      ETW_LOG(4, kAlertsUnit, kFunction, u"The display string of action[%d] is NULL or empty", i);
      return false;
    }
    defaultFound = defaultFound || info->actions[i].id == info->defaultActionId;
  }
  if (!defaultFound)
    ETW_LOG(2, kAlertsUnit, kFunction, u"The default action ID is not within current available actions");
  if (info->optionCount > 0 && info->options == nullptr) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"The option count >0, but option array is empty. Leave function");
    return false;
  }
  for (DWORD i = 0; i < info->optionCount; ++i) {
    const QARN_ALERT_OPTION& option = info->options[i];
    if (!empty(option.text)) continue;
    // Only options with empty text reach this point. Ids 1 to 1000 and ids above 1000 both fail,
    // so only id 0 may go without text.
    if (option.id >= 1 && option.id <= 1000) {
      ETW_LOG(4, kAlertsUnit, kFunction, u"The option ID %d is not predefined", option.id);
      return false;
    }
    if (option.id > 1000) {
      ETW_LOG(4, kAlertsUnit, kFunction, u"The display string of option[%d] is NULL or empty", i);
      return false;
    }
  }
  return true;
}

bool CAlert::HasAnswerMessages(const QARN_ALERT_INFO& info) const {
  // Button i needs name and payload i, and the time-out action needs its own index. So 3 buttons
  // with time-out index 0 need 3 entries, and 1 button with index 2 also needs 3.
  const std::size_t needed = std::max<std::size_t>(info.actionCount, std::size_t{m_timeoutActionIndex} + 1);
  return m_action_message_names.size() >= needed && m_action_payloads.size() >= needed;
}

LONG CAlert::DefinitionTimeout(DWORD priority, DWORD timeout) const {
  // Priority 1 always gets -1, which BuildAlertMessage passes on as all-ones seconds. Otherwise
  // the given milliseconds are used, or the registry's informational seconds times 1000, so 15
  // gives 15000.
  if (priority == 1) return -1;
  if (timeout != 0) return static_cast<LONG>(timeout);
  return static_cast<LONG>(InformationalSeconds() * 1000);
}

DWORD CAlert::BuildAlertMessage(const QARN_ALERT_INFO* info, DWORD timeout, DWORD* alertId) {
  constexpr char16_t kFunction[] = u"CAlert::BuildAlertMessage";
  if (info == nullptr) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"pAlertInfo is NULL");
    return ERROR_INVALID_PARAMETER;
  }
  if (!ValidateAlertInfo(info)) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"Failed to validate pAlertInfo structure");
    return ERROR_INVALID_PARAMETER;
  }
  // Every button, and the time-out and dismissal actions, send an answer message.
  if (!HasAnswerMessages(*info)) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"An action or the time-out action has no answer message. Leave function");
    return ERROR_INVALID_PARAMETER;
  }
  *alertId = 0;
  const LONG timeoutMs = DefinitionTimeout(info->priority, timeout);

  // The short and long descriptions repeat the content and details texts.
  JOV::AlertDefinition definition;
  definition.title = info->title;
  definition.status = static_cast<LONG>(info->status);
  definition.langid = info->languageId;
  definition.detailscontent = info->details;
  definition.defaultcontent = info->content;
  definition.shortdescription = info->content;
  definition.longdescription = info->details;
  definition.recommendedtext = info->recommended;
  definition.appid = info->appId;
  definition.timeout = timeoutMs;
  definition.width = static_cast<LONG>(info->width);
  definition.legacy = true;
  definition.typedescription = info->typeDescription != nullptr ? info->typeDescription : u"";
  definition.SuppressAlertByDefault = m_SuppressAlertByDefault;
  // The same message answers both the time-out and the dismissal.
  const JOV::AlertMessage timeoutAction{m_action_message_names[m_timeoutActionIndex],
                                        m_action_payloads[m_timeoutActionIndex]};
  definition.timeoutactions = {timeoutAction};
  definition.dismissalactions = {timeoutAction};
  for (DWORD i = 0; i < info->actionCount; ++i) {
    JOV::AlertButton button;
    button.id = DecimalText(info->actions[i].id);
    button.text = info->actions[i].text;
    button.defaultmessage = {m_action_message_names[i], m_action_payloads[i]};
    // Button ids are the action ids as decimal text, so 3 becomes "3". The button whose id equals
    // the default id is marked default.
    button.default_ = info->actions[i].id == info->defaultActionId;
    definition.actions.push_back(std::move(button));
  }
  for (DWORD i = 0; i < info->optionCount; ++i)
    definition.options.push_back(
        {DecimalText(info->options[i].id), info->options[i].text, info->options[i].selected != 0});

  std::u16string context;
  // When the context cannot be built, the failure is logged and the alert is still sent, with an
  // empty context.
  if (AddExtraFieldsToMessageContext(definition.toJson(), context)) {
    ETW_LOG(1, kAlertsUnit, kFunction, u"Extra fields were added to the message context.");
  } else {
    ETW_LOG(4, kAlertsUnit, kFunction, u"Failed to add extra fields to the message context.");
  }

  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"Failed to get current process session id. Using 0.");
    session = 0;
  }
  // -1 becomes all-ones seconds. Other values are milliseconds cut to whole seconds, so 15500
  // gives 15.
  const LONG timeoutSeconds =
      timeoutMs == -1 ? static_cast<LONG>(0xFFFFFFFF) : static_cast<LONG>(static_cast<DWORD>(timeoutMs) / 1000);
  JOV::AlertInfo messageContext(info->alertKindId != nullptr ? info->alertKindId : u"",
                                static_cast<LONG>(info->priority), u"RQN", {u"Legacy"}, std::move(context),
                                timeoutSeconds, static_cast<LONG>(session));
  messageContext.instanceId = m_instanceID;

  std::shared_ptr<JOV::Alert> shown;
  if (m_alertManagerClient != nullptr)
    m_alertManagerClient->showAlert(shown, m_instanceID, messageContext, kShowRequestTimeout);
  if (shown == nullptr) {
    if (m_hAnswerEvent != nullptr) SetEvent(m_hAnswerEvent);
    ETW_LOG(4, kAlertsUnit, kFunction, u"Error: showAlert() failed and returned nullptr.");
    return static_cast<DWORD>(E_FAIL);
  }
  m_shownAlert = shown;
  // Known from now on, so that the alert can be closed while it waits.
  *alertId = DecimalOf(m_instanceID);
  m_dwAlertId = *alertId;

  // The end state, looked for once a second; an alert nobody can answer any more is
  // withdrawn instead of waited for.
  LONG state = shown->state();
  while (!JOV::IsFinalAlertState(state)) {
    state = shown->waitForState(kWaitSlice);
    if (JOV::IsFinalAlertState(state)) break;
    if (MustWithdraw()) {
      Withdraw(shown);
      break;
    }
  }
  // An alert withdrawn before reaching an end state is labelled "Success" for telemetry.
  const std::u16string label = JOV::IsFinalAlertState(state) ? AlertEndLabel(state) : u"Success";
  // Failed and suppressed ends release ShowAlert's wait at once, with m_suppressed recording which
  // one it was. A dismissed end does not signal, leaving the answer event to its other signallers.
  if (state == JOV::kAlertFailed || state == JOV::kAlertSuppressed) {
    m_suppressed = state == JOV::kAlertSuppressed;
    ETW_LOG(4, kAlertsUnit, kFunction,
            u"showAlert() for alert %s completed with state %d (result '%s'), setting event so that PtxAlert closes.",
            key.c_str(), state, label.c_str());
    if (m_hAnswerEvent != nullptr) SetEvent(m_hAnswerEvent);
  } else if (state == JOV::kAlertDismissed) {
    ETW_LOG(1, kAlertsUnit, kFunction, u"showAlert() alert completed with state %d (Dismissed), NOT setting event.",
            state);
  } else if (JOV::IsFinalAlertState(state)) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"showAlert() alert returned unexpected end state %d, NOT setting event.",
            state);
  }

  // Telemetry goes out only for kinds FindAlertTelemetry knows. The first of its names is the
  // event, replaced for the extended ask alert or for a trojan alert.
  if (const auto names = FindAlertTelemetry(m_strAlertKindId)) {
    std::u16string event = names->first;
    if (m_is_showing_extra_button && event == u"firewall_alert_app_ask_allow") {
      event = u"firewall_alert_app_ask_allow_extended";
      ETW_LOG(1, kAlertsUnit, kFunction,
              u"m_is_showing_extra_button is true, set the event name to PTX_ALERT_UNIQUEID_APP_ASK_ALLOW_REQUEST_EXTENDED.");
    }
    if (m_app_alert_is_trojan_alert && event == u"firewall_alert_app_allowed") {
      event = u"firewall_alert_trojan_blocked";
      ETW_LOG(1, kAlertsUnit, kFunction,
              u"m_app_alert_is_trojan_alert is true, set the event name to PTX_ALERT_UNIQUEID_TROJAN_BLOCKED_REQUEST.");
    }
    SendAlertEvent(event, m_strAlertKindId, u"Alert Requested", label);
  }
  return 0;
}

bool CAlert::AddExtraFieldsToMessageContext(const std::u16string& definition, std::u16string& context) const {
  constexpr char16_t kFunction[] = u"CAlert::AddExtraFieldsToMessageContext";
  Tavin::JSONFormatter document;
  if (!document.parse(definition)) {
    ETW_LOG(4, kAlertsUnit, kFunction, u"Error parsing the payload in JSON format.");
    return false;
  }
  ETW_LOG(1, kAlertsUnit, kFunction, u"AddExtraFieldsToMessageContext(): JSON payload parsed successfully.");
  // A field that still holds its own name, such as "app_type" in m_app_type, counts as unset and
  // is left out. app_name and app_location are always written.
  const auto set = [](const std::u16string& value, const char16_t* name) { return value != name; };
  document.setString(u"app_name", m_app_name);
  document.setString(u"app_location", m_app_location);
  if (set(m_app_action, u"app_action")) document.setString(u"app_action", m_app_action);
  if (set(m_app_type, u"app_type")) document.setString(u"app_type", m_app_type);
  if (set(m_security_level, u"security_level")) {
    // The stored level is decimal text mapped to a word, so "3" gives "secure". Text that is not a
    // number reads as 0; a number above 5 is logged and written as an empty word.
    const char16_t* word = SecurityLevelWord(DecimalOf(m_security_level));
    if (word == nullptr)
      ETW_LOG(4, kAlertsUnit, kFunction,
              u"Error, security level has none of the expected and allowed values; current value is '%s'",
              m_security_level.c_str());
    document.setString(u"security_level", word != nullptr ? word : u"");
  }
  if (set(m_smart_recommendation, u"smart_recommendation"))
    document.setString(u"smart_recommendation", m_smart_recommendation);
  if (set(m_halvex_recommendation, u"halvex_recommendation"))
    document.setString(u"halvex_recommendation", m_halvex_recommendation);
  // On success, context holds the whole definition plus the extra fields. On a parse failure it is
  // left untouched.
  context = document.toString();
  ETW_LOG(1, kAlertsUnit, kFunction,
          u"Extra fields: app_name='%s', app_location='%s', app_action='%s', app_type='%s', security_level='%s', "
          u"smart_recommendation='%s', halvex_recommendation='%s'.",
          m_app_name.c_str(), m_app_location.c_str(), m_app_action.c_str(), m_app_type.c_str(),
          m_security_level.c_str(), m_smart_recommendation.c_str(), m_halvex_recommendation.c_str());
  return true;
}
