// The firewall's on/off state, the HIPS state and the suite's ignore-firewall property:
// the handlers that build their answers ("Core.Firewall.State", "HIPS.STATUS") themselves.
#include "module/handlers/handler_steps.h"
#include "module/ptxif/ptx_if.h"
#include "module/requests/request_members.h"
#include "module/requests/settings_payloads.h"
#include "uishim/json/json_parser.h"

namespace Tavin {

using namespace handlers;

namespace {

// The name used both for the published state and for the reply to a Refresh request.
constexpr char16_t kStateMessage[] = u"Core.Firewall.State";
// A request under this name is answered with a reply; onPropertyIgnoreFirewallAlert sends one to
// prompt that answer.
constexpr char16_t kRefreshStateMessage[] = u"Core.Firewall.RefreshState";
constexpr char16_t kHipsMessage[] = u"HIPS.STATUS";
constexpr char16_t kPublishFailed[] = u"Failed publish(%s): %ul";
constexpr SettingsManager::Timeout kPropertyTimeout{5000};

}  // namespace

DWORD PtxModuleImpl::change_state(const std::shared_ptr<Message>& message) {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::change_state";
  ETW_LOG(1, kPtxModuleImplSource, kFunction, u"Processing: %s", message->name().c_str());
  JSONParser payload;
  // A payload that is not JSON ends the handler before COM is entered or the firewall is touched.
  if (!payload.parse(message->payload())) return MODULE_STATUS_DATA_ERROR;
  std::u16string state;
  if (!payload.getString(u"state", state)) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"'%s' not found in JSON", u"state");
    return MODULE_STATUS_DATA_ERROR;
  }
  // Letter case is not looked at, as for the other on/off members of the requests.
  const std::optional<bool> on = requests::OnOffText(state);
  // Anything but an on/off word is rejected here, still before COM.
  if (!on) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"'%s' is invalid value must be on/off", u"state");
    return MODULE_STATUS_DATA_ERROR;
  }
  ComInitGuard com;
  // Here a failed EnterCom returns MODULE_STATUS_UNSUCCESSFUL, where hips_state returns
  // MODULE_STATUS_INVALID_PARAMETER for the same failure.
  if (!EnterCom(com, kFunction)) return MODULE_STATUS_UNSUCCESSFUL;
  if (const DWORD status = PtxIf::EnableFirewall(*on); status != MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"EnableFirewall (%d) failed: %lu", *on ? 1 : 0, status);
    return status;
  }
  // With no request the state goes out as a new message, not a reply; its publish status becomes
  // the result even though the firewall has already changed.
  return stateChangeNotify(*on, false, nullptr);
}

DWORD PtxModuleImpl::SetState(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::SetState", MODULE_STATUS_UNSUCCESSFUL,
                                       u"Invalida parameter received in user data.", u"SetState failed: %lu"};
  // Both values go straight to the facade; nothing is published here.
  return RunRequest<CSetStatePayload>(*message, kTexts, [this](CSetStatePayload& payload) -> std::optional<DWORD> {
    ATL::CComVariant state = FlagArgument();
    ATL::CComVariant reenable = NumberArgument();
    if (!ReadArguments<CSetStatePayload>(
            payload, {{&CSetStatePayload::GetFWState, &state}, {&CSetStatePayload::GetReEnableTime, &reenable}}))
      return std::nullopt;
    return PtxIf::SetFirewallState(state, reenable, m_HvFwSettings);
  });
}

DWORD PtxModuleImpl::refresh_state(const std::shared_ptr<Message>& message) {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::refresh_state";
  ComInitGuard com;
  if (!BeginWork(com, kFunction, *message)) return MODULE_STATUS_UNSUCCESSFUL;
  bool on = false;
  // A failed read returns before anything is published.
  if (const DWORD status = PtxIf::GetFirewallState(on); status != MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"GetFirewallState failed: %lu", status);
    return status;
  }
  // Asked for the state: answered; told that the protection changed: announced.
  return stateChangeNotify(on, false, message->name() == kRefreshStateMessage ? message : nullptr);
}

DWORD PtxModuleImpl::stateChangeNotify(bool on, bool error, const std::shared_ptr<Message>& request) {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::stateChangeNotify";
  ETW_LOG(3, kPtxModuleImplSource, kFunction, u"Publishing: %s ", kStateMessage);
  JSONParser state;
  // For example, on true with m_offByUser false gives state "on", off_by_user false and error
  // false.
  state.setString(u"state", on ? u"on" : u"off");
  state.setBool(u"off_by_user", m_offByUser.load());
  state.setBool(u"error", error);
  const std::u16string text = state.serialize();
  ETW_LOG(1, kPtxModuleImplSource, kFunction, u"Publishing Message '%s', Data '%s'", kStateMessage, text.c_str());
  // A given request gets a reply built from it; without one, a fresh message goes out under the
  // same name.
  const std::shared_ptr<Message> answer = request ? request->createReply(kStateMessage, moduleName(), text)
                                                  : createMessage(kStateMessage, moduleName(), text);
  const DWORD status = publish(answer);
  if (status != MODULE_STATUS_SUCCESS) ETW_LOG(4, kPtxModuleImplSource, kFunction, kPublishFailed, kStateMessage, status);
  return status;
}

DWORD PtxModuleImpl::onPropertyIgnoreFirewallAlert(const std::u16string& propertyName) {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::onPropertyIgnoreFirewallAlert";
  ETW_LOG(1, kPtxModuleImplSource, kFunction, u"Processing property: %s", propertyName.c_str());
  // The client is loaded once, and a null client is handled like a failed read.
  const std::shared_ptr<SettingsManagerClient> client = m_settingsManager.load();
  std::u16string value;
  if (!client || !client->getProperty(propertyName, value, kPropertyTimeout)) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"Error: failed to retrieve property '%s' value.", propertyName.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  JSONParser property;
  if (!property.parse(value)) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"Error: parsing property '%s' value.", propertyName.c_str());
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  bool ignore = false;
  if (!property.getBool(u"ignore_firewall", ignore)) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"Error getting the right value for %s", u"ignore_firewall");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  // Stored before the refresh request goes out, so the state built in answer carries the new
  // off_by_user.
  m_offByUser.store(ignore);
  // The module's own subscription answers it with a fresh state.
  publish(createMessage(kRefreshStateMessage, moduleName(), u""));
  // publish's status is not checked; success is reported once the property has been read.
  return MODULE_STATUS_SUCCESS;
}

DWORD PtxModuleImpl::hips_state(const std::shared_ptr<Message>& message) {
  constexpr char16_t kFunction[] = u"Tavin::PtxModuleImpl::hips_state";
  ComInitGuard com;
  if (!EnterCom(com, kFunction)) return MODULE_STATUS_INVALID_PARAMETER;
  bool enabled = false;
  if (const DWORD status = PtxIf::GetHipsState(enabled); status != MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction, u"GetHipsState failed: %lu", status);
    return status;
  }
  // The reply body is one of two fixed JSON texts.
  const DWORD status = publish(message->createReply(
      kHipsMessage, moduleName(), enabled ? u"{\"hips.enabled\":true}" : u"{\"hips.enabled\":false}"));
  if (status != MODULE_STATUS_SUCCESS) {
    ETW_LOG(4, kPtxModuleImplSource, kFunction, kPublishFailed, kHipsMessage, status);
    return status;
  }
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Tavin
