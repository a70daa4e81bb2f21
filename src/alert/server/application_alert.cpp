// The application alert: the access prompt (blocking, or queued in gaming mode and for
// the no-block flag) and the three notices (trojan blocked, blocked the first time,
// program allowed), which are queued and answer nothing.
#include "alert/server/qarn_alter.h"

#include "alert/actions/alert_actions.h"
#include "alert/actions/community_links.h"
#include "alert/server/alert_html.h"
#include "alert/server/server_helpers.h"
#include "shared/logging/log_names.h"
#include "shared/logging/logging.h"
#include "shared/os/localized_string.h"
#include "shared/util/api_helper.h"
#include "shared/util/application_info.h"
#include "shared/util/hex_bytes.h"
#include "shared/util/service_ut_helper.h"

#include <atlbase.h>
#include <comdef.h>

namespace {

constexpr char16_t kAppUnit[] = u"QarnAlter";
constexpr char16_t kAppFunction[] = u"CQarnAlter::ShowApplicationAlert";

// Prompt-type bit for the first-blocked notice. When it is set, the default button carries the
// block action. When it is clear, the program is taken as already on the blocked list and the
// button takes no action.
constexpr USHORT kPromptNotInBlockList = 0x0800;

// Alert kinds: the application kind for the trojan and allowed notices, the blocked kind for the
// first-blocked notice, and the prompt kind (also used as its own label) for the access prompt.
constexpr char16_t kAppKind[] = u"{AF0BF12E-EC26-4b36-8646-4566778F94B8}";
constexpr char16_t kBlockedKind[] = u"DE42A025-970B-45d7-A04B-180DCB4D3908";
constexpr char16_t kPromptKind[] = u"3DFF80CB-CE48-4519-A57E-C05A8D79375D";
// Time-out given to a notice that is queued because the hook request failed.
constexpr LONG kNoticeTimeout = 15000;
// Request number sent to the test-automation hook with the program's path. When the hook accepts
// it, nothing is shown.
constexpr INT kAppHookRequest = 7;
// The allow text appended in most recommendation cases and in the first-blocked notice.
constexpr UINT kRecommendAllow = 21115;

// Values written to *permission; PermissionOfAnswer maps each button's action id to one of them.
constexpr ULONG kPermBlock = 0;
constexpr ULONG kPermOutboundOnly = 1;
constexpr ULONG kPermFull = 2;
constexpr ULONG kPermOnce = 3;

// A recommendation: its text id (the line and the payload word) and the text appended.
struct Recommendation {
  // Zero means no recommendation line. The id is also the key looked up in the recommendation map.
  DWORD id = 0;
  UINT text = 0;
};

// What a variant writes besides its buttons.
struct VariantTexts {
  UINT title = 0;
  UINT heading = 0;
  UINT details = 0;
  UINT recommended = 0;
  Recommendation recommendation;
};

enum class Variant { Trojan, FirstBlocked, Allowed, Prompt };

// The bits are checked in this order, so trojan wins over first-blocked, which wins over
// auto-added. With none of them set the alert is the access prompt. Example: trojan and
// first-blocked bits both set give Trojan.
Variant VariantOf(USHORT promptType) {
  if (promptType & PROMPT_TYPE_TROJANED) return Variant::Trojan;
  if (promptType & PROMPT_TYPE_FIRSTTIMEBLOCKED) return Variant::FirstBlocked;
  if (promptType & AUTOPROMPT_TYPE_AUTOADDEDADDED) return Variant::Allowed;
  return Variant::Prompt;
}

// Each button appends to three parallel lists: the action, its answer message name (from the word
// and the alert's instance id), and the payload. Index i in each list belongs to the same button,
// so all three must stay in step.
void AddButton(CAlert& alert, DWORD id, UINT text, bool isDefault, const char16_t* word,
               const std::u16string& payload) {
  alert.AddAction(id, AlertText(text), isDefault);
  alert.m_action_message_names.push_back(AnswerMessageName(word, alert.m_instanceID));
  alert.m_action_payloads.push_back(payload);
}

// The program-allowed notice's texts and recommendation.
VariantTexts AllowedTexts(USHORT promptType, LONG level) {
  const bool changed = (promptType & PROMPT_TYPE_CHANGED) != 0;
  VariantTexts texts;
  // The title is always 21111; whether the program changed, and the level, choose the other three
  // texts. Example: a new, unsigned, unrecommended program at level 1 takes the second branch
  // (21125, 21610, 21611). A new signed program at any level takes the first.
  if (!changed && ((promptType & (PROMPT_TYPE_RECOMMENDED | PROMPT_TYPE_SIGNED)) != 0 || level != 1)) {
    texts = {21111, 21112, 21612, 21613, {}};
  } else if (!changed) {
    texts = {21111, 21125, 21610, 21611, {}};
  } else if (level == 1) {
    texts = {21111, 21150, 21604, 21605, {}};
  } else {
    texts = {21111, 21123, 21606, 21607, {}};
  }
  // Signed is tested before recommended: a signed program gets id 21109, with the allow text only
  // if it is also recommended. At level 1, unknown and questionable programs keep the allow text
  // but get id 0, so no recommendation line is written.
  if (promptType & PROMPT_TYPE_SIGNED) {
    texts.recommendation = {21109, (promptType & PROMPT_TYPE_RECOMMENDED) ? kRecommendAllow : 0u};
  } else if (promptType & PROMPT_TYPE_RECOMMENDED) {
    texts.recommendation = {21109, kRecommendAllow};
  } else if (promptType & PROMPT_TYPE_UNKNOWN) {
    texts.recommendation = {level == 1 ? 0u : 21149u, kRecommendAllow};
  } else if (promptType & PROMPT_TYPE_QUESTIONABLE) {
    texts.recommendation = {level == 1 ? 0u : 21110u, kRecommendAllow};
  }
  return texts;
}

// The access prompt's texts (by direction and age) and recommendation.
VariantTexts PromptTexts(USHORT promptType) {
  const bool changed = (promptType & PROMPT_TYPE_CHANGED) != 0;
  // Changed programs get title 21622 and new ones 21105; the inbound bit picks the heading set.
  // Example: a changed inbound program gives 21622, 21131, 21614, 21615.
  const UINT title = changed ? 21622 : 21105;
  VariantTexts texts;
  if (promptType & PROMPT_TYPE_INBOUND) {
    texts = changed ? VariantTexts{title, 21131, 21614, 21615, {}} : VariantTexts{title, 21124, 21616, 21617, {}};
  } else {
    texts = changed ? VariantTexts{title, 21113, 21618, 21619, {}} : VariantTexts{title, 21106, 21620, 21621, {}};
  }
  // Only the unknown case replaces the allow text, with 21114. With none of the three bits set,
  // the recommendation stays empty.
  if (promptType & PROMPT_TYPE_RECOMMENDED) texts.recommendation = {21109, kRecommendAllow};
  else if (promptType & PROMPT_TYPE_UNKNOWN) texts.recommendation = {21149, 21114};
  else if (promptType & PROMPT_TYPE_QUESTIONABLE) texts.recommendation = {21110, kRecommendAllow};
  return texts;
}

// The smart-recommendation setting as its payload word.
std::u16string SmartRecommendationWord() {
  LONG value = 0;
  LONG result = 0;
  const HRESULT hr = CAPIHelper::GetSmartRecommendation(&value, &result);
  // A failed query is reported as off instead of keeping whatever the call wrote. Values outside
  // 0–2 become "error" below.
  if (HvApiCallFailed(hr, result)) {
    ETW_LOG(4, kAppUnit, kAppFunction,
            u"PTXP API failed to return smart recommendation setting: error=0x%x[%s], hverror=%d", hr,
            _com_error(hr).ErrorMessage(), result);
    value = 0;
  }
  switch (value) {
    case 0: return u"off";
    case 1: return u"display_only";
    case 2: return u"on";
    default:
      ETW_LOG(4, kAppUnit, kAppFunction,
              u"Error: smart recommendation does not match any of the allowed/expected values; current value is %ld.",
              value);
      return u"error";
  }
}

LONG SecurityLevel() {
  // Level 2 is the fallback both before the call and after a failure, so a failed query never
  // supplies the level.
  LONG level = 2;
  LONG result = 0;
  const HRESULT hr = CAPIHelper::GetSecurityLevel(&level, &result);
  if (HvApiCallFailed(hr, result)) {
    ETW_LOG(4, kAppUnit, kAppFunction, u"PTXP API failed to return security level: error=0x%x[%s], hverror=%d", hr,
            _com_error(hr).ErrorMessage(), result);
    level = 2;
  }
  return level;
}

std::u16string DecimalText(LONG value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// The permission of an answered (or closed) access prompt, logged. A prompt the alert
// manager suppressed takes its default button; one that ended without an answer (closed,
// withdrawn, or failed by the alert manager) allows once.
ULONG PermissionOfAnswer(const CAlert& alert, bool answered) {
  // Only an alert the user closed with an answer maps its button. Every other ending allows once.
  if (alert.dwReason != QARN_ALERT_USER_CLOSED || !answered) {
    ETW_LOG(2, kAppUnit, kAppFunction, u"Alert was closed for unknown reason: %d", alert.dwReason);
    return kPermOnce;
  }
  const char16_t* prefix = u"In ShowApplicationAlert(), showed block mode alert, setting pAppPerm to ";
  switch (alert.dwSelectedActionID) {
    case PTXP_ACTION_APP_GRANTFULLACCESS:
      ETW_LOG(1, kAppUnit, kAppFunction, u"%sHVFW_APPLICATION_PERMISSION_ALLOWSERVERACCESS.", prefix);
      return kPermFull;
    case PTXP_ACTION_APP_GRANTOUTBOUNDONLY:
      ETW_LOG(1, kAppUnit, kAppFunction, u"%sHVFW_APPLICATION_PERMISSION_ALLOWOUTBOUNDONLY.", prefix);
      return kPermOutboundOnly;
    case PTXP_ACTION_APP_THISTIMEONLY:
      ETW_LOG(1, kAppUnit, kAppFunction, u"%sHVFW_APPLICATION_PERMISSION_ALLOWONCE.", prefix);
      return kPermOnce;
    case PTXP_ACTION_APP_BLOCK:
      ETW_LOG(1, kAppUnit, kAppFunction, u"%sHVFW_APPLICATION_PERMISSION_BLOCKACCESS.", prefix);
      return kPermBlock;
    // Unrecognised action ids, including 0, also allow once.
    default:
      ETW_LOG(2, kAppUnit, kAppFunction, u"Alert returned unrecognizable action id: %d", alert.dwSelectedActionID);
      return kPermOnce;
  }
}

}  // namespace

STDMETHODIMP CQarnAlter::ShowApplicationAlert(USHORT promptType, HVFW_ALERT_APPLICATION* application,
                                              ULONG* permission) {
  // Both the record and the out parameter are required; nothing is logged or shown without them.
  if (application == nullptr || permission == nullptr) return E_INVALIDARG;
  std::u16string name = application->pwszName != nullptr ? application->pwszName : u"";
  const std::u16string path = application->pwszPath != nullptr ? application->pwszPath : u"";
  // Name fallback order: the supplied name, then the display name read for the path, then the
  // path's last component. Example: "C:\Apps\tool.exe" with neither gives "tool.exe"; a path with
  // no backslash is used whole.
  if (name.empty()) {
    std::u16string longPath;
    std::u16string company;
    GetAppAlertDisplayInfo(path.c_str(), name, longPath, company);
  }
  if (name.empty()) {
    const auto slash = path.rfind(u'\\');
    name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  }
  ETW_LOG(1, kAppUnit, kAppFunction, u"PtxAlert received application event: %s %s",
          GetPromptTypeNames(promptType).c_str(), path.c_str());

  // An inactive session cannot show a prompt, so the connection is allowed once and no permission
  // is stored.
  if (!IsSessionActive()) {
    ETW_LOG(4, kAppUnit, kAppFunction, u"Session is inactive. User is logging off or switched out. Allow application once.");
    *permission = kPermOnce;
    return S_OK;
  }
  if (!HasServices(kAppFunction)) return E_FAIL;

  const LONG level = SecurityLevel();
  auto alert = NewAlert(2, 1, 21000, 21001);
  alert->key = u"app:" + path;
  // The call fails when no instance is granted; AddButton builds every answer message name from
  // the instance id.
  if (!RequestInstance(*alert, kAppFunction)) return E_FAIL;

  std::u16string payload;
  // A failed payload is only logged; the payload as it was left still goes to every button.
  if (!ConstructJSONPayload({u"App_name", name, u"Path", path}, payload))
    ETW_LOG(4, kAppUnit, kAppFunction, u"Error: failed to construct json payload: ConstructJSONPayload returned false.");
  ETW_LOG(1, kAppUnit, kAppFunction, u"ShowApplicationAlert: constructed the json payload: '%s'.", payload.c_str());

  const Variant variant = VariantOf(promptType);
  VariantTexts texts;
  // True for every notice. Only the access prompt can set it false, which means it blocks the
  // caller until answered.
  bool queued = true;
  switch (variant) {
    case Variant::Trojan:
      alert->status = 2;
      texts = {21101, 21102, 21600, 21601, {}};
      alert->SetAlertKind(kAppKind, AlertText(21013));
      // The trojan notice has a single block button, which is also its default action.
      AddButton(*alert, PTXP_ACTION_APP_BLOCK, 21195, false, u"TROJAN_BLOCKED", payload);
      alert->m_dwDefaultActionId = PTXP_ACTION_APP_BLOCK;
      alert->m_app_alert_is_trojan_alert = true;
      break;
    case Variant::FirstBlocked: {
      const bool admin = CAlertManager::IsUserAdmin();
      // Non-administrators get heading 21194 and one close button with no action. Administrators
      // get a default block or no-action button, an allow-full-access button and the
      // don't-show-again option. The recommendation id is 0, so only the allow text is appended.
      texts = {21190, admin ? 21191u : 21194u, 21602, 21603, {0, kRecommendAllow}};
      alert->SetAlertKind(kBlockedKind, AlertText(21016));
      if (!admin) {
        AddButton(*alert, 0, 21195, false, u"BLOCKED_PROGRAM_WANTS_ACCESS_NO_ACTION", payload);
        break;
      }
      if (promptType & kPromptNotInBlockList) {
        AddButton(*alert, PTXP_ACTION_APP_BLOCK, 21193, true, u"BLOCKED_PROGRAM_WANTS_ACCESS_BLOCK", payload);
        ETW_LOG(1, kAppUnit, kAppFunction,
                u"ShowApplicationAlert: added button for action PTX_ACTION_MESSAGE_BLOCKED_PROGRAM_WANTS_ACCESS_BLOCK");
      } else {
        AddButton(*alert, 0, 21193, true, u"BLOCKED_PROGRAM_WANTS_ACCESS_NO_ACTION", payload);
        ETW_LOG(1, kAppUnit, kAppFunction,
                u"ShowApplicationAlert: added button for action PTX_ACTION_MESSAGE_BLOCKED_PROGRAM_WANTS_ACCESS_NO_ACTION; "
                u"program should be already in the blocked programs list.");
      }
      AddButton(*alert, PTXP_ACTION_APP_GRANTFULLACCESS, 21192, false, u"BLOCKED_PROGRAM_WANTS_ACCESS_ALLOW", payload);
      alert->AddOption(AlertText(kDontShowAgainText), false);
      break;
    }
    case Variant::Allowed:
      alert->m_priority = 3;
      texts = AllowedTexts(promptType, level);
      alert->SetAlertKind(kAppKind, AlertText(21013));
      AddButton(*alert, 0, 21195, false, u"PROGRAM_ALLOWED_ACCESS", payload);
      alert->m_dwDefaultActionId = 0;
      alert->m_app_alert_is_trojan_alert = false;
      // The don't-show-again option starts checked according to the OEM setting, and the notice is
      // suppressed by default.
      alert->AddOption(AlertText(kDontShowAgainText), CAPIHelper::GetOEMSetting());
      alert->m_SuppressAlertByDefault = true;
      break;
    case Variant::Prompt: {
      texts = PromptTexts(promptType);
      alert->SetAlertKind(kPromptKind, kPromptKind);
      alert->m_smart_recommendation = SmartRecommendationWord();
      alert->m_security_level = DecimalText(level);
      alert->m_app_type = (promptType & PROMPT_TYPE_CHANGED) ? u"changed" : u"new";
      alert->m_app_action = (promptType & PROMPT_TYPE_INBOUND) ? u"incoming" : u"outgoing";
      // In full-screen mode or with the no-block flag, the prompt is queued and the caller gets
      // allow once immediately, so the allow-once button is left out.
      queued = CAlertManager::IsFullScreenAppRunning() || (promptType & PROMPT_TYPE_NOBLOCK) != 0;
      AddButton(*alert, PTXP_ACTION_APP_BLOCK, 21122, false, u"PROGRAM_WANTS_ACCESS_BLOCK", payload);
      if (!queued)
        AddButton(*alert, PTXP_ACTION_APP_THISTIMEONLY, 21121, false, u"PROGRAM_WANTS_ACCESS_ALLOW_ONCE", payload);
      // Security levels above 2 add the outbound-only button.
      if (level > 2) {
        AddButton(*alert, PTXP_ACTION_APP_GRANTOUTBOUNDONLY, 21120, false, u"PROGRAM_WANTS_ACCESS_ALLOW_OUTBOUND_ONLY",
                  payload);
        alert->m_is_showing_extra_button = true;
      }
      // Time-out and dismissal take the last button, allow always.
      alert->m_timeoutActionIndex = static_cast<BYTE>(alert->m_actions.size());
      AddButton(*alert, PTXP_ACTION_APP_GRANTFULLACCESS, 21119, true, u"PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", payload);
      break;
    }
  }

  // The content: heading, the program's links, the recommendation.
  std::u16string content = AlertText(texts.heading) + u"<br><br>" + AlertText(variant == Variant::FirstBlocked ? 21196 : 21117) +
                           u"<br>";
  // The prompt writes no recommendation line, only the appended text. The notices write the line
  // when the id is set. Example: a signed, recommended, allowed program gets 21146 and 21109, then
  // the allow text.
  if (variant != Variant::Prompt && texts.recommendation.id != 0)
    content += AlertText(21146) + AlertText(texts.recommendation.id) + u"<br>";
  content += AlertText(texts.recommendation.text);

  const auto& words = GetRecommendationMap();
  // The recommendation word is looked up by the same id. A miss only logs a warning and leaves the
  // word unset.
  if (const auto word = words.find(texts.recommendation.id); word != words.end()) {
    alert->m_halvex_recommendation = word->second;
  } else {
    ETW_LOG(2, kAppUnit, kAppFunction,
            u"Warning: halvex_recommendation '%d' not found in the map. This is not an error if called for alerts other "
            u"than Alert 01 (non-Trojan type) and Alert 03.",
            texts.recommendation.id);
  }

  // The program's hash bytes as hex text, which identify it in both community links.
  const std::u16string md5 = HexText(application->Hash, sizeof application->Hash);
  // Only the name is escaped, after its tags are stripped; the two link values are the server's
  // own markup and go in unescaped. All three are filled in one pass.
  content = FillAlertPlaceholders(content, {{u"%appname%", StripHtmlTags(name), true},
                                            {u"%id_tell%", GetCommunityFeedbackLink(md5), false},
                                            {u"%id_info%", GetCommunityInfoLink(md5), false}});
  alert->SetTexts(AlertText(texts.title).c_str(), content.c_str(), AlertText(texts.details).c_str(),
                  AlertText(texts.recommended).c_str());
  alert->SetLinkAction(std::make_unique<CAlertLinkActionAppInfo>(path, application->Hash));
  alert->m_app_name = name;
  alert->m_app_location = path;

  // The path as a VARIANT, the single argument of the hook request.
  const ATL::CComVariant pathValue(path.c_str());
  // A queued prompt answers allow once now. An application action holding the path and prompt type
  // is attached before the alert is queued.
  if (variant == Variant::Prompt && queued) {
    ETW_LOG(1, kAppUnit, kAppFunction, u"Gaming mode or NOBLOCK flag detected, queue the alert");
    *permission = kPermOnce;
    alert->SetAction(std::make_unique<CAlertApplicationAction>(path, CLSID_QarnAlter, promptType));
    ETW_LOG(1, kAppUnit, kAppFunction, u"In ShowApplicationAlert(), blockCallShouldBeQueued is true, calling AddAlert().");
    Manager().AddAlert(alert);
    return S_OK;
  }
  // Notices return S_OK at once. They are queued, with the notice time-out, only when the hook
  // request fails.
  if (variant != Variant::Prompt) {
    if (FAILED(CPTXServiceUTHelper::SendResponse(kAppHookRequest, {&pathValue}))) {
      alert->m_timeout = kNoticeTimeout;
      alert->SetAction(std::make_unique<CAlertApplicationAction>(path, CLSID_QarnAlter, promptType));
      ETW_LOG(1, kAppUnit, kAppFunction, u"In ShowApplicationAlert(), non-blocking call, calling AddAlert().");
      Manager().AddAlert(alert);
    }
    return S_OK;
  }

  bool answered = true;
  // When the hook accepts the request, the prompt is recorded as closed by the user with allow
  // once, and nothing is shown.
  if (SUCCEEDED(CPTXServiceUTHelper::SendResponse(kAppHookRequest, {&pathValue}))) {
    alert->dwReason = QARN_ALERT_USER_CLOSED;
    alert->dwSelectedActionID = PTXP_ACTION_APP_THISTIMEONLY;
  } else {
    ETW_LOG(1, kAppUnit, kAppFunction, u"In ShowApplicationAlert(), calling ShowBlockModeAlert().");
    // Blocks until the prompt ends. A non-zero result sets allow once and returns that error as an
    // HRESULT.
    const DWORD result = Manager().ShowBlockModeAlert(alert);
    if (result != 0) {
      ETW_LOG(4, kAppUnit, kAppFunction, u"QARN Alert returned error: %d for alert:\r\n%s", result, alert->key.c_str());
      *permission = kPermOnce;
      return HRESULT_FROM_WIN32(result);
    }
    // A prompt that ended without an answer maps to allow once in PermissionOfAnswer.
    answered = alert->HasAnswer();
  }
  *permission = PermissionOfAnswer(*alert, answered);
  ETW_LOG(3, kAppUnit, kAppFunction, u"Action %s was taken for application %s, access granted: %s",
          CAlertApplicationAction::GetActionName(static_cast<LONG>(alert->dwSelectedActionID)).c_str(), path.c_str(),
          GetPermissionName(*permission).c_str());
  return S_OK;
}
