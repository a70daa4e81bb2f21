// The two notices of the alert server: a connection the reputation service blocked
// (ShowSolviqueEvent) and an intrusion the host-intrusion-prevention engine blocked
// (ShowHipsEvent). Each waits for its one answer through a subscription of its own that
// ends with the call.
#include "alert/server/qarn_alter.h"

#include "alert/actions/log_stream.h"
#include "alert/alerts/json_payload.h"
#include "alert/documents/alert_telemetry.h"
#include "alert/server/alert_html.h"
#include "alert/server/server_helpers.h"
#include "idl/ptx_api.h"
#include "shared/logging/logging.h"
#include "shared/net/net_address.h"
#include "shared/os/localized_string.h"
#include "shared/util/service_ut_helper.h"

#include <atlbase.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char16_t kNoticeUnit[] = u"QarnAlter";
constexpr char16_t kSolviqueFunction[] = u"CQarnAlter::ShowSolviqueEvent";
constexpr char16_t kHipsFunction[] = u"CQarnAlter::ShowHipsEvent";
constexpr char16_t kSolviqueKind[] = u"{CCB8E070-688D-4186-BFD1-308378046A62}";
constexpr char16_t kHipsKind[] = u"{AE0D083D-224B-4FF4-BE1B-B127E79B3CF4}";
// Returned by ShowSolviqueEvent after every display, whether or not an answer arrived.
constexpr HRESULT kSolviqueShown = 8;
// The handlers' result for a payload that does not read; nothing is written or sent then.
constexpr DWORD kUnreadablePayload = 0x80000002;
// Request ids passed to CPTXServiceUTHelper::SendResponse by the two answer handlers.
constexpr INT kSolviqueHookRequest = 9;
constexpr INT kHipsHookRequest = 20;
constexpr std::size_t kAddressBuffer = 20;

std::u16string AddressText(const HVFW_SOLVIQUE& event) {
  if (event.dwFamily == 2)
    return Fennrock::FormatString(u"%d.%d.%d.%d", event.dwIP[0], event.dwIP[1], event.dwIP[2], event.dwIP[3]);
  return FormatIpAddress(event.dwIP, static_cast<USHORT>(event.dwFamily));
}

// The four numbers of a dotted address text; all 0 for one that does not read, or for a
// text of 20 characters or more, which its bounded copy refuses through the runtime's
// invalid-parameter handler (a long IPv6 text, say).
void ReadDottedAddress(const std::u16string& text, unsigned long (&numbers)[4]) {
  // Zeroing first means every early exit below leaves all four numbers at 0.
  numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
  // For example, "fe80::1234:5678:9abc:def0" has 25 characters and is refused here, leaving zeros.
  if (text.size() >= kAddressBuffer) {
    _hvInvalidParameterHandler(u"text length < 20", u"ReadDottedAddress", u"notice_alerts.cpp", __LINE__, 0);
    return;
  }
  // The zeroed buffer keeps a terminator after the copied text, since the text is at most 19
  // characters.
  char narrow[kAddressBuffer] = {};
  // Characters outside ASCII become '?', so sscanf stops on them and the numbers stay 0.
  for (std::size_t i = 0; i < text.size(); ++i) narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  unsigned long read[4] = {};
  // All four fields must read: "10.0.0" reads three and leaves zeros, because the partial values
  // sit in `read`, not in `numbers`.
  if (std::sscanf(narrow, "%lu.%lu.%lu.%lu", &read[0], &read[1], &read[2], &read[3]) == 4)
    for (int i = 0; i < 4; ++i) numbers[i] = read[i];
}

// The texts of a host-intrusion parameter array: the signature and the process path;
// false for anything else than a SAFEARRAY of at least two VARIANTs that are texts.
bool ReadHipsParameters(const VARIANT* parameters, std::u16string& signature, std::u16string& processPath) {
  if (parameters == nullptr || parameters->vt != (VT_ARRAY | VT_VARIANT) || parameters->parray == nullptr) return false;
  SAFEARRAY* array = parameters->parray;
  if (SafeArrayGetDim(array) != 1) return false;
  LONG lower = 0;
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) return false;
  // At least two elements must exist (lower 0, upper 1 passes); elements after the second are
  // ignored.
  if (upper - lower + 1 < 2) return false;
  std::u16string* texts[] = {&signature, &processPath};
  for (LONG i = 0; i < 2; ++i) {
    // Declared inside the loop, so the copy SafeArrayGetElement hands back is freed at the end of
    // each pass.
    ATL::CComVariant element;
    LONG index = lower + i;
    if (FAILED(SafeArrayGetElement(array, &index, &element))) return false;
    // A non-text element fails the whole read; a null BSTR becomes an empty text.
    if (element.vt != VT_BSTR) return false;
    *texts[i] = element.bstrVal != nullptr ? element.bstrVal : u"";
  }
  return true;
}

}  // namespace

DWORD CQarnAlter::HandleAlertForSolviqueEvent(CAlert& alert, ULONG* accessLevel,
                                              const std::shared_ptr<Tavin::Message>& message) {
  constexpr char16_t kFunction[] = u"CQarnAlter::HandleAlertForSolviqueEvent";
  const std::u16string name = message->name();
  ETW_LOG(1, kNoticeUnit, kFunction, u"In SQ action handler, received action message '%s'.", name.c_str());
  ETW_LOG(1, kNoticeUnit, kFunction, u"In SQ action handler, raw payload extracted from message: '%s'.",
          message->payload().c_str());
  std::vector<std::u16string> pairs;
  // Four entries mean two members, read as name, value, name, value; ShowSolviqueEvent's payload
  // puts the program at [1] and the address at [3].
  if (!ExtractJSONPayload(message->payload(), pairs) || pairs.size() < 4) {
    ETW_LOG(4, kNoticeUnit, kFunction, u"Error: ExtractJSONPayload failed, cannot process SQ event.");
    return kUnreadablePayload;
  }
  *accessLevel = 3;
  ETW_LOG(1, kNoticeUnit, kFunction, u"In SQ alert handler, setting pdwAccessLevel to: %d", *accessLevel);
  const std::u16string& program = pairs[1];
  const std::u16string& address = pairs[3];
  ETW_LOG(1, kNoticeUnit, kFunction, u"In SQ action handler, app_name is '%s', strIP is '%s'.", program.c_str(),
          address.c_str());
  unsigned long numbers[4];
  ReadDottedAddress(address, numbers);
  ETW_LOG(1, kNoticeUnit, kFunction,
          u"In SQ alert handler, extracted IPv4 into array of ints: dwIP[0]=%lu, dwIP[1]=%lu, dwIP[2]=%lu, dwIP[3]=%lu.",
          numbers[0], numbers[1], numbers[2], numbers[3]);
  ATL::CComVariant first;
  first.vt = VT_UI4;
  first.ulVal = static_cast<ULONG>(numbers[0]);
  // The result (user-closed, id 1) is recorded only when the request succeeds; the alert is marked
  // answered below either way.
  if (SUCCEEDED(CPTXServiceUTHelper::SendResponse(kSolviqueHookRequest, {&first})))
    alert.SetResult(QARN_ALERT_USER_CLOSED, 1);
  SendAlertEvent(u"firewall_alert_risky_connection_blocked_response", alert.m_strAlertKindId,
                 u"Alert Response Received", u"n/a");
  const bool set = alert.MarkAnswered();
  ETW_LOG(1, kNoticeUnit, kFunction, u"In SQ action handler, finished processing message '%s', and SetEvent() returned %s.",
          name.c_str(), set ? u"true" : u"false");
  return 0;
}

DWORD CQarnAlter::HandleAlertForHIPSEvent(CAlert& alert, const std::shared_ptr<Tavin::Message>& message) {
  constexpr char16_t kFunction[] = u"CQarnAlter::HandleAlertForHIPSEvent";
  const std::u16string name = message->name();
  ETW_LOG(1, kNoticeUnit, kFunction, u"In HIPS action handler, received action message '%s'.", name.c_str());
  ETW_LOG(1, kNoticeUnit, kFunction, u"In HIPS action handler, raw payload extracted from message: '%s'.",
          message->payload().c_str());
  std::vector<std::u16string> pairs;
  if (!ExtractJSONPayload(message->payload(), pairs) || pairs.size() < 4) {
    ETW_LOG(4, kNoticeUnit, kFunction, u"Error: ExtractJSONPayload failed, cannot process HIPS event.");
    return kUnreadablePayload;
  }
  // Unlike the reputation answer, the result is set before the request and does not depend on it;
  // the action id is always 0.
  alert.SetResult(QARN_ALERT_USER_CLOSED, 0);
  const std::u16string& program = pairs[1];
  const std::u16string& processPath = pairs[3];
  ETW_LOG(1, kNoticeUnit, kFunction, u"In HIPS action handler, strProgram is '%s' and strProcessPath is '%s'.",
          program.c_str(), processPath.c_str());
  const ATL::CComVariant programValue(program.c_str());
  const ATL::CComVariant pathValue(processPath.c_str());
  // A failed request is only logged; telemetry and MarkAnswered still follow.
  const HRESULT sent = CPTXServiceUTHelper::SendResponse(kHipsHookRequest, {&programValue, &pathValue});
  if (FAILED(sent)) {
    ETW_LOG(4, kNoticeUnit, kFunction,
            u"Failed to set the response to HIPS alert with parameters '%s', '%s'. Error code is %d.", program.c_str(),
            processPath.c_str(), sent);
  } else {
    ETW_LOG(1, kNoticeUnit, kFunction,
            u"Successfully set the response to HIPS alert with the following parameters: '%s', '%s'.", program.c_str(),
            processPath.c_str());
  }
  SendAlertEvent(u"firewall_alert_intrusion_blocked_response", alert.m_strAlertKindId, u"Alert Response Received",
                 u"n/a");
  const bool set = alert.MarkAnswered();
  ETW_LOG(1, kNoticeUnit, kFunction, u"In HIPS action handler, finished processing message '%s', and SetEvent() returned %s.",
          name.c_str(), set ? u"true" : u"false");
  return 0;
}

STDMETHODIMP CQarnAlter::ShowSolviqueEvent(HVFW_SOLVIQUE* event, ULONG* accessLevel) {
  // `event` is checked before `accessLevel` because the log line below already reads it.
  if (event == nullptr) return E_INVALIDARG;
  const std::u16string path = event->pwszPath != nullptr ? event->pwszPath : u"";
  const std::u16string address = AddressText(*event);
  ETW_LOG(1, kNoticeUnit, kSolviqueFunction, u"PtxAlert received Solvique event for %s to %s", path.c_str(),
          address.c_str());
  if (accessLevel == nullptr) {
    ETW_LOG(4, kNoticeUnit, kSolviqueFunction, u"pdwAccessLevel is NULL");
    return E_INVALIDARG;
  }
  // An inactive session returns S_OK without writing *accessLevel.
  if (!IsSessionActive()) {
    ETW_LOG(4, kNoticeUnit, kSolviqueFunction, u"Session is inactive. User is logging off or switched out.");
    return S_OK;
  }
  if (!HasServices(kSolviqueFunction)) return E_FAIL;

  const std::u16string program = NoticeProgramName(path);
  std::u16string content = AlertText(2101) + u"<br><br>" + AlertText(2102) + u"<br>" + AlertText(2103) + u"<br>" + AlertText(2104) +
                           u"<br>" + AlertText(2201);
  content = FillAlertPlaceholders(content, {{u"%ip%", address, true}, {u"%program%", program, true}});
  std::u16string details = AlertText(2106);
  // The extra detail line is appended only when its text is non-empty.
  if (const std::u16string more = AlertText(2111); !more.empty()) details += u"<br>" + more;

  auto alert = NewAlert(2, 1, 21002, 21003);
  alert->SetTexts(AlertText(2100).c_str(), content.c_str(), details.c_str(), AlertText(2112).c_str());
  alert->key = u"sq:[" + program + u"][" + address + u"]";
  // The single action, id 1, is the default button and, through index 0, the timeout action.
  alert->AddAction(1, AlertText(2109), true);
  alert->m_timeoutActionIndex = 0;
  alert->SetAlertKind(kSolviqueKind, AlertText(2110));
  alert->m_timeout = -1;
  const LONG suppress =
      ReadOemSwitch(HVFW_OEM_SUPPRESS_SOLVIQUE_ALERT, u"HVFW_OEM_SUPPRESS_SOLVIQUE_ALERT", kSolviqueFunction);
  alert->m_app_name = program;
  // The location shown for this alert is the remote address, not the program's path.
  alert->m_app_location = address;
  alert->AddOption(AlertText(kDontShowAgainText), suppress != 0);
  // The instance id must exist before the answer name is built from it.
  if (!RequestInstance(*alert, kSolviqueFunction)) return E_FAIL;

  const std::u16string answer = AnswerMessageName(u"SQ_BLOCK", alert->m_instanceID);
  std::u16string payload;
  ConstructJSONPayload({u"App_name", program, u"Signature", address}, payload);
  ETW_LOG(1, kNoticeUnit, kSolviqueFunction, u"ShowSolviqueEvent: constructed the json payload: '%s'.", payload.c_str());
  alert->m_action_message_names.push_back(answer);
  alert->m_action_payloads.push_back(payload);
  {
    const CallAnswerSubscription subscription(
        m_bus, answer,
        [this, alert = alert.get(), accessLevel](const std::shared_ptr<Tavin::Message>& message) {
          return HandleAlertForSolviqueEvent(*alert, accessLevel, message);
        },
        u"ShowSolviqueEvent", kSolviqueFunction);
    if (!subscription.Subscribed()) return E_FAIL;  // the answer would wake nobody
    // The display's result is ignored; *accessLevel is written only if the handler ran.
    alert->ShowAlert();
  }
  return kSolviqueShown;
}

STDMETHODIMP CQarnAlter::ShowHipsEvent(VARIANT* parameters, ULONG* action) {
  std::u16string signature;
  std::u16string processPath;
  // Both texts must read before any other check, else E_INVALIDARG.
  if (!ReadHipsParameters(parameters, signature, processPath)) return E_INVALIDARG;
  ETW_LOG(1, kNoticeUnit, kHipsFunction, u"Received HIPS event with signature=\"%s\" and processpath=\"%s\"",
          signature.c_str(), processPath.c_str());
  if (!IsSessionActive()) {
    ETW_LOG(4, kNoticeUnit, kHipsFunction, u"Session is inactive. User is logging off or switched out.");
    return S_OK;
  }
  if (!HasServices(kHipsFunction)) return E_FAIL;

  const std::u16string program = NoticeProgramName(processPath);
  std::u16string content =
      AlertText(2121) + u"<br><br>" + AlertText(2122) + u"<br>" + AlertText(2124) + u"<br>" + AlertText(2123);
  content = FillAlertPlaceholders(content, {{u"%signature%", signature, true}, {u"%program%", program, true}});
  auto alert = NewAlert(2, 1, 2131, 2132);
  alert->SetTexts(AlertText(2120).c_str(), content.c_str(), AlertText(2126).c_str(), AlertText(2130).c_str());
  // The key uses the full process path, while the displayed program name comes from
  // NoticeProgramName.
  alert->key = u"hips:[" + signature + u"][" + processPath + u"]";
  alert->SetAlertKind(kHipsKind, AlertText(2128));
  alert->m_timeout = -1;
  alert->AddAction(0, AlertText(2142), true);
  alert->m_timeoutActionIndex = 0;
  const LONG suppress = ReadOemSwitch(HVFW_OEM_HIPS_SUPPRESS_ALERT, u"HVFW_OEM_HIPS_SUPPRESS_ALERT", kHipsFunction);
  alert->m_app_name = program;
  alert->m_app_location = processPath;
  alert->AddOption(AlertText(kDontShowAgainText), suppress != 0);
  if (!RequestInstance(*alert, kHipsFunction)) return E_FAIL;

  const std::u16string answer = AnswerMessageName(u"HIPS_BLOCK", alert->m_instanceID);
  std::u16string payload;
  ConstructJSONPayload({u"Program name", program, u"Process Path", processPath}, payload);
  alert->m_action_message_names.push_back(answer);
  alert->m_action_payloads.push_back(payload);
  ETW_LOG(1, kNoticeUnit, kHipsFunction,
          u"In ShowHIPSEvent, action_message_name is '%s', palert->m_action_message_names.at(0) is '%s'.",
          answer.c_str(), alert->m_action_message_names.at(0).c_str());
  ETW_LOG(1, kNoticeUnit, kHipsFunction, u"ShowHipsEvent: constructed the json payload: '%s'.", payload.c_str());
  DWORD result = 0;
  {
    const CallAnswerSubscription subscription(
        m_bus, answer,
        [this, alert = alert.get()](const std::shared_ptr<Tavin::Message>& message) {
          return HandleAlertForHIPSEvent(*alert, message);
        },
        u"ShowHipsEvent", kHipsFunction);
    if (!subscription.Subscribed()) return E_FAIL;  // the answer would wake nobody
    // Kept outside the braces so the subscription has ended before the result is checked.
    result = alert->ShowAlert();
  }
  if (result != 0) {
    ETW_LOG(4, kNoticeUnit, kHipsFunction, u"QARN Alert returned error: %d", result);
    return HRESULT_FROM_WIN32(result);
  }
  // `action` may be null; it is written only for an answered alert, with the id the handler stored
  // (0).
  if (action != nullptr && alert->HasAnswer()) {
    *action = alert->dwSelectedActionID;
    ETW_LOG(1, kNoticeUnit, kHipsFunction, u"In ShowHipsEvent(), after ShowAlert() returned; setting *pdwAction to %d",
            *action);
  }
  return S_OK;
}
