// The new-network alert: whether a network the firewall has not seen is trusted. Each of
// its three buttons sends an answer message of its own ("Core.Firewall.NETWORK_ACTION_"
// + action id + "." + instance), which HandleAlertForNetworkEvent turns into the alert's
// answer, whether the call waits for it or the alert was queued.
#include "alert/server/qarn_alter.h"

#include "alert/actions/alert_actions.h"
#include "alert/server/alert_html.h"
#include "alert/server/server_helpers.h"
#include "messagebus/client/message_bus.h"
#include "shared/logging/logging.h"
#include "shared/net/net_address.h"
#include "shared/os/localized_string.h"
#include "shared/util/service_ut_helper.h"
#include "shared/util/text_utils.h"

#include "alert/alerts/json_payload.h"

#include <cstring>

namespace {

constexpr char16_t kNetworkUnit[] = u"QarnAlter";
constexpr char16_t kNetworkFunction[] = u"CQarnAlter::ShowNetworkAlert";
constexpr char16_t kNetworkKind[] = u"{2BDCA38A-332B-493f-AD2F-C8B6B24AC27E}";
constexpr std::u16string_view kNetworkAnswerPrefix = u"Core.Firewall.NETWORK_ACTION_";
// A bit of `flags`; when it is set, the alert goes to the manager's queue and the call returns at
// once with access level 0, waiting for no answer.
constexpr ULONG kNetworkNoBlock = 0x80;
// The request sent to the service helper before anything is shown; when it succeeds, the network
// is taken as trusted (access level 1) and no alert is displayed.
constexpr INT kNetworkHookRequest = 13;
constexpr DWORD kActionPublic = 0;
constexpr DWORD kActionTrusted = 6;
constexpr DWORD kActionBlocked = 7;
constexpr DWORD kUnreadableAnswer = 0x80000002;

// An address held in network order (its bytes in memory order are the address), dotted.
std::u16string NetworkOrderText(ULONG address) {
  // Only the first sizeof(ULONG) bytes are filled from the address; the rest of the buffer stays
  // zero.
  BYTE bytes[16] = {};
  std::memcpy(bytes, &address, sizeof address);
  return FormatIpAddress(bytes, 2);
}

// For action 6 and instance "a1" this gives "Core.Firewall.NETWORK_ACTION_6.a1", the name
// HandleAlertForNetworkEvent parses back into the id 6.
std::u16string NetworkAnswerName(DWORD actionId, const std::u16string& instance) {
  const std::string id = std::to_string(actionId);
  return std::u16string(kNetworkAnswerPrefix) + std::u16string(id.begin(), id.end()) + u"." + instance;
}

// The access level of a network alert after its display: 0 when it ended without an
// answer (closed, withdrawn or failed); a suppressed alert's default button is answer 2.
ULONG AccessLevelOf(const CAlert& alert, bool answered) {
  if (!answered) return 0;
  // Trusted (6) maps to 1 and Blocked (7) to 3; Public (0), answered with the user-closed reason,
  // falls through to 2, and any other reason gives 0.
  if (alert.dwSelectedActionID == kActionTrusted) return 1;
  if (alert.dwSelectedActionID == kActionBlocked) return 3;
  return alert.dwReason == QARN_ALERT_USER_CLOSED ? 2 : 0;
}

}  // namespace

DWORD CQarnAlter::HandleAlertForNetworkEvent(CAlert& alert, const std::shared_ptr<Tavin::Message>& message) {
  constexpr char16_t kFunction[] = u"CQarnAlter::HandleAlertForNetworkEvent";
  const std::u16string name = message->name();
  ETW_LOG(1, kNetworkUnit, kFunction, u"In network action handler, received action message '%s'.", name.c_str());
  // The last dot ends the id, so an instance text that holds a dot puts that dot inside the id
  // part, and the digit check then refuses the name.
  const auto dot = name.rfind(u'.');
  DWORD actionId = 0;
  // A dot past the prefix's end guarantees at least one digit: "…NETWORK_ACTION_.x" is refused.
  bool read = name.starts_with(kNetworkAnswerPrefix) && dot != std::u16string::npos && dot > kNetworkAnswerPrefix.size();
  for (std::size_t i = kNetworkAnswerPrefix.size(); read && i < dot; ++i) {
    const char16_t c = name[i];
    // The bound is checked before each multiplication, so the id stays at most 999999 and cannot
    // overflow a DWORD; "…_12.x" reads 1, then 12.
    read = c >= u'0' && c <= u'9' && actionId < 100000;
    actionId = actionId * 10 + static_cast<DWORD>(c - u'0');
  }
  std::vector<std::u16string> pairs;
  // The pairs are not used afterwards; the payload only has to read as a JSON object.
  if (!read || !ExtractJSONPayload(message->payload(), pairs)) {
    ETW_LOG(4, kNetworkUnit, kFunction, u"Error: cannot process the network alert's answer '%s'.", name.c_str());
    return kUnreadableAnswer;
  }
  // Every readable answer records the user-closed reason with the clicked id. MarkAnswered's
  // result is only logged, and the handler returns 0 either way.
  alert.SetResult(QARN_ALERT_USER_CLOSED, actionId);
  const bool set = alert.MarkAnswered();
  ETW_LOG(1, kNetworkUnit, kFunction, u"In network action handler, action id %d, SetEvent() returned %s.", actionId,
          set ? u"true" : u"false");
  return 0;
}

STDMETHODIMP CQarnAlter::ShowNetworkAlert(ULONG flags, HVFW_NETWORK* network, ULONG* accessLevel) {
  ETW_LOG(1, kNetworkUnit, kNetworkFunction, u"PtxAlert received new network event");
  if (network == nullptr || accessLevel == nullptr) return E_INVALIDARG;
  // An inactive session returns S_OK without writing *accessLevel.
  if (!IsSessionActive()) {
    ETW_LOG(4, kNetworkUnit, kNetworkFunction, u"Session is inactive. User is logging off or switched out.");
    return S_OK;
  }
  if (!HasServices(kNetworkFunction)) return E_FAIL;

  const std::u16string gateway = NetworkOrderText(network->GatewayIP);
  const std::u16string mask = NetworkOrderText(network->Mask);
  const std::u16string mac = FormatMacAddress(network->MACAddressOfGateway, sizeof network->MACAddressOfGateway);
  std::u16string content = LoadLocalizedString(21201) + u"<br><br>" + LoadLocalizedString(21204) + u"<br>" +
                           LoadLocalizedString(21205) + u"<br>" + LoadLocalizedString(21206);
  const std::u16string choice = LoadLocalizedString(21210);
  if (!choice.empty()) content += u"<br><br>" + choice;
  // The three address texts come from the caller and carry true; the fixed "4" carries false.
  content = FillAlertPlaceholders(content, {{u"%gatewatip%", gateway, true},
                                            {u"%mask%", mask, true},
                                            {u"%macaddress%", mac, true},
                                            {u"%id_netsel%", u"4", false}});

  auto alert = NewAlert(2, 1, 21002, 21003);
  alert->SetTexts(LoadLocalizedString(21200).c_str(), content.c_str(), LoadLocalizedString(21608).c_str(),
                  LoadLocalizedString(21609).c_str());
  alert->key = u"net:[" + gateway + u"][" + mask + u"][" + mac + u"]";
  // The instance id must exist before the button loop, since each answer name ends with it.
  if (!RequestInstance(*alert, kNetworkFunction)) return E_FAIL;
  std::u16string payload;
  ConstructJSONPayload({u"Gateway", gateway, u"MAC", mac}, payload);
  // Index 0 (Public) is the default button and the timeout action chosen below. Each action gets
  // its own answer name and the same payload, which keeps the three lists parallel by index.
  const std::pair<DWORD, UINT> buttons[] = {{kActionPublic, 21208}, {kActionTrusted, 21203}, {kActionBlocked, 21211}};
  for (const auto& [id, text] : buttons) {
    alert->AddAction(id, LoadLocalizedString(text), id == kActionPublic);
    alert->m_action_message_names.push_back(NetworkAnswerName(id, alert->m_instanceID));
    alert->m_action_payloads.push_back(payload);
  }
  alert->m_timeoutActionIndex = 0;
  alert->m_answerHandler = &CQarnAlter::HandleAlertForNetworkEvent;
  alert->SetAlertKind(kNetworkKind, LoadLocalizedString(21015));
  alert->m_timeout = -1;
  alert->SetLinkAction(std::make_unique<CAlertLinkActionNetwork>(*network));
  // The don't-show-again box starts checked when the configured network alert option is non-zero.
  alert->AddOption(LoadLocalizedString(kDontShowAgainText), GetNetworkAlertOption() != 0);

  // The queued alert is handed to the manager, and the caller gets 0 now; no answer subscription
  // is made on this path.
  if (flags & kNetworkNoBlock) {
    ETW_LOG(1, kNetworkUnit, kNetworkFunction, u"Non-block mode detected, queue the alert");
    *accessLevel = 0;
    alert->SetAction(std::make_unique<CAlertNewNetworkAction>(*network, CLSID_QarnAlter));
    Manager().AddAlert(alert);
    return S_OK;
  }

  bool answered = true;
  // With the hook request answered, the alert is recorded as a Trusted answer without being shown,
  // so AccessLevelOf returns 1.
  if (SUCCEEDED(CPTXServiceUTHelper::SendResponse(kNetworkHookRequest, {}))) {
    alert->dwReason = QARN_ALERT_USER_CLOSED;
    alert->dwSelectedActionID = kActionTrusted;
  } else {
    std::vector<std::unique_ptr<CallAnswerSubscription>> answers;
    // One subscription per answer name, three in all. Each lambda holds a raw pointer, which stays
    // valid because `alert` outlives the subscriptions.
    for (const auto& name : alert->m_action_message_names) {
      answers.push_back(std::make_unique<CallAnswerSubscription>(
          m_bus, name,
          [alert = alert.get()](const std::shared_ptr<Tavin::Message>& message) {
            return HandleAlertForNetworkEvent(*alert, message);
          },
          u"ShowNetworkAlert", kNetworkFunction));
    }
    // Without every answer's subscription the user's click would wake nobody and the call
    // would wait for ever.
    for (const auto& subscription : answers) {
      if (!subscription->Subscribed()) return E_FAIL;
    }
    const DWORD result = alert->ShowAlert();
    // Ends the subscriptions as soon as the display returns, before the answer is read.
    answers.clear();
    // A display error becomes the call's HRESULT and leaves *accessLevel unwritten.
    if (result != 0) {
      ETW_LOG(4, kNetworkUnit, kNetworkFunction, u"QARN Alert returned error: %d", result);
      return HRESULT_FROM_WIN32(result);
    }
    answered = alert->HasAnswer();
  }
  *accessLevel = AccessLevelOf(*alert, answered);
  ETW_LOG(3, kNetworkUnit, kNetworkFunction, u"Network access received: %d", *accessLevel);
  return S_OK;
}
