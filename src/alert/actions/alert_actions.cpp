/*
 * Carries out the answers to alerts. The application action turns the chosen action id into a
 * permission and sets it on the program's rule through CAPIHelper, then logs the outcome under the
 * action's name. The two link actions open a community page or the network help topic through the
 * community_links functions.
 */
#include "alert/actions/alert_actions.h"

#include "alert/actions/community_links.h"
#include "idl/ptx_api.h"
#include "shared/logging/logging.h"
#include "shared/util/api_helper.h"
#include "shared/util/format_string.h"
#include "shared/util/hex_bytes.h"

#include <atlbase.h>

namespace {

constexpr char16_t kActionUnit[] = u"AlertAction";

// The permission an action id applies; -1 for none.
LONG PermissionOf(LONG actionId) {
  // Ids 1 to 4 map to permissions 2, 1, 3 and 0. Any other id, LEARNMORE (5) included, yields -1,
  // so OnAction sets nothing for it.
  switch (actionId) {
    case PTXP_ACTION_APP_GRANTFULLACCESS: return 2;
    case PTXP_ACTION_APP_GRANTOUTBOUNDONLY: return 1;
    case PTXP_ACTION_APP_THISTIMEONLY: return 3;
    case PTXP_ACTION_APP_BLOCK: return 0;
    default: return -1;
  }
}

}  // namespace

std::u16string CAlertApplicationAction::GetActionName(LONG actionId) {
  switch (actionId) {
    case PTXP_ACTION_APP_GRANTFULLACCESS: return u"PTXP_ACTION_APP_GRANTFULLACCESS";
    case PTXP_ACTION_APP_GRANTOUTBOUNDONLY: return u"PTXP_ACTION_APP_GRANTOUTBOUNDONLY";
    case PTXP_ACTION_APP_THISTIMEONLY: return u"PTXP_ACTION_APP_THISTIMEONLY";
    case PTXP_ACTION_APP_BLOCK: return u"PTXP_ACTION_APP_BLOCK";
    case PTXP_ACTION_APP_LEARNMORE: return u"PTXP_ACTION_APP_LEARNMORE";
    default: return Fennrock::FormatString(u"Invalid action: %d", actionId);
  }
}

HRESULT CAlertApplicationAction::OnAction(LONG actionId) {
  constexpr char16_t kFunction[] = u"CAlertApplicationAction::OnAction";
  ETW_LOG(1, kActionUnit, kFunction, u"In CAlertApplicationAction::OnAction().");
  HRESULT hr = S_OK;
  LONG result = 0;
  const LONG permission = PermissionOf(actionId);
  // Id 0 takes no action: nothing is sent and hr stays S_OK.
  if (actionId == 0) {
    ETW_LOG(3, kActionUnit, kFunction, u"No action will be taken for current alert.");
  } else if (permission >= 0) {
    // The permission travels as a VT_INT variant. The API's own error code lands in result, and
    // HvApiCallFailed weighs it together with hr below.
    ATL::CComVariant value;
    value.vt = VT_INT;
    value.intVal = permission;
    hr = CAPIHelper::SetApplicationPermission(m_strPath.c_str(), value, &result);
  } else {
    ETW_LOG(3, kActionUnit, kFunction, u"Unknown action id: %d", actionId);
  }
  const std::u16string name = GetActionName(actionId);
  if (!HvApiCallFailed(hr, result)) {
    ETW_LOG(3, kActionUnit, kFunction, u"Action %s was applied to application %s", name.c_str(), m_strPath.c_str());
  } else {
    ETW_LOG(4, kActionUnit, kFunction, u"Failed to apply action %s to application %s, hr = 0x%x, hverror = %d", name.c_str(),
            m_strPath.c_str(), hr, result);
  }
  return hr;
}

// The 16 digest bytes become their hexadecimal text, which the community links carry.
CAlertLinkActionAppInfo::CAlertLinkActionAppInfo(std::u16string path, const BYTE (&md5)[16])
    : m_strPath(std::move(path)), m_strMd5(HexText(md5, sizeof md5)) {}

HRESULT CAlertLinkActionAppInfo::OnAction(LONG linkType) {
  std::u16string link;
  // Link types other than 1 and 2 leave link empty, so nothing opens; the answer is S_OK either
  // way.
  if (linkType == 1) link = GetCommunityFeedbackLink(m_strMd5);
  if (linkType == 2) link = GetCommunityInfoLink(m_strMd5);
  if (!link.empty()) OpenUrlInBrowser(link);
  return S_OK;
}

HRESULT CAlertLinkActionNetwork::OnAction(LONG linkType) {
  if (linkType == 4) ShowFirewallHelpTopic();
  return S_OK;
}
