// The process check: which permission a program that asks for network access gets, and
// whether the user must be asked, from its rule in the settings, the application-
// reputation service's verdict, the security level and the suite's components.
#include "engine/threads/application_events.h"

#include "engine/core/ptx_core.h"
#include "idl/hvfw_events.h"
#include "reputation/qxapi_helper.h"
#include "shared/logging/log_names.h"
#include "shared/util/ptx_util.h"

#include <comdef.h>
#include <qxapi/qxapi.h>
#include <win32/text/casefold.h>

namespace {

constexpr DWORD kExternalBySetCommand = 1;  // high 16 bits of "permissionexernal"
constexpr DWORD kAlertApplication = 1;

// Matches the pseudo-process names without regard to case.
bool IsSystemName(const std::u16string& path) {
  return plat::EqualsNoCase(path, u"SYSTEM") || plat::EqualsNoCase(path, u"System Idle Process");
}

// DNS and DHCP ports; a system program on either side of such traffic gets no online lookup.
bool IsServicePort(USHORT port) { return port == 53 || port == 67 || port == 68; }

const char16_t* YesNo(BOOL value) { return value ? u"Yes" : u"No"; }

// What the program's rule says, read under the settings lock.
struct RuleFacts {
  DWORD securityLevel = 0;
  DWORD smartRecommendation = 0;
  bool byMd5 = false;   // a rule with the program's MD5
  bool byPath = false;  // else a rule of the same file with another MD5
  DWORD permission = 0;
  bool system = false;
  DWORD externalPermission = 0;
};

// The settings stay locked through the guard only while this runs. The facts are copied out so the
// lock is not held during the reputation call.
RuleFacts ReadRuleFacts(CPTXCore& engine, const CHvxAppEvent& appEvent) {
  RuleFacts facts;
  CSettingsGuard guard;
  const CPTXSettings& settings = *engine.LockSettings(guard, TRUE);
  facts.securityLevel = settings.securityLevel;
  facts.smartRecommendation = settings.smartRecommendation;
  const CPTXAppRule* found = nullptr;
  // An MD5 match over all rules is tried first; the path match below is used only when no rule has
  // the hash.
  for (const auto& rule : settings.appRules) {
    if (rule->md5Hash == appEvent.md5) {
      found = rule.get();
      facts.byMd5 = true;
      break;
    }
  }
  if (found == nullptr) {
    for (const auto& rule : settings.appRules) {
      if (plat::EqualsNoCase(rule->path, appEvent.path)) {
        found = rule.get();
        facts.byPath = true;
        break;
      }
    }
  }
  if (found != nullptr) {
    facts.permission = found->permission;
    facts.system = found->system != 0;
    facts.externalPermission = found->externalPermission;
  }
  return facts;
}

}  // namespace

void CPtxApplicationEvents::CheckProcess(CHvxAppEvent& appEvent) {
  const BOOL inbound = appEvent.inbound;
  const RuleFacts facts = ReadRuleFacts(*m_engine, appEvent);
  DWORD smartRecommendation = facts.smartRecommendation;
  // The local lookup follows the setting; the online one may be turned off below.
  const BOOL localLookup = smartRecommendation != 0;
  BOOL onlineLookup = smartRecommendation != 0;
  BOOL addToAlerter = TRUE;
  BOOL needAlert = TRUE;
  DWORD permission = 0;
  BOOL changed = FALSE;
  BOOL external = FALSE;
  BOOL outboundOnlyRule = FALSE;
  BOOL isSystem = IsSystemName(appEvent.path);
  DWORD prompt = 0;

  if (facts.byMd5) {
    appEvent.preExists = TRUE;
    if (facts.system) isSystem = TRUE;
    // Only the high 16 bits are compared; any other value falls through to the rule's own
    // permission.
    if ((facts.externalPermission >> 16) == kExternalBySetCommand) {
      // Another product set it and the user has not changed it since: the user decides.
      external = TRUE;
    } else {
      // This compares the whole permission value, while the check below looks only at its low
      // byte.
      outboundOnlyRule = facts.permission == PERMISSION_OUTBOUND_ONLY;
      const DWORD low = facts.permission & 0xFF;
      // The rule decides without an alert for block-or-ask or full access, and for outbound-only
      // when the traffic is outbound. Inbound traffic under an outbound-only rule still needs an
      // alert.
      if (low == PERMISSION_BLOCK_OR_ASK || low == PERMISSION_FULL || (low == PERMISSION_OUTBOUND_ONLY && !inbound)) {
        permission = facts.permission;
        needAlert = FALSE;
      }
      // With the force flag, the online lookup is off and the program goes to the alerter only if
      // an alert is still needed.
      if ((facts.permission & FLAG_FORCE_DECIDER) != 0) {
        onlineLookup = FALSE;
        addToAlerter = addToAlerter && needAlert;
      }
    }
  } else if (facts.byPath) {
    // Same path but another hash: treated as a changed program, with its permission left for the
    // checks below.
    appEvent.preExists = TRUE;
    changed = TRUE;
    prompt |= PROMPT_TYPE_CHANGED;
    if (facts.system) isSystem = TRUE;
  }

  if (isSystem && (IsServicePort(appEvent.remotePort) || IsServicePort(appEvent.localPort))) {
    onlineLookup = FALSE;
    m_engine->CFireCore::Log(3,
                             u"[Process Check] Online lookup will be disabled for system application %s(pid:%d, "
                             u"md5:%s) for %s traffic of remote port %d and local port %d",
                             appEvent.path, appEvent.pid, appEvent.md5Text, inbound ? u"inbound" : u"outbound",
                             appEvent.remotePort, appEvent.localPort);
  }
  // Lowering 2 to 1 means an ALLOW verdict below only adds the recommended flag and grants
  // nothing.
  if (external && smartRecommendation == 2) smartRecommendation = 1;

  const ULONGLONG started = GetTickCount64();
  DWORD qx = 0;
  const HRESULT hr = CQXAPIHelper::GetApplicationPermission(
      appEvent.path.c_str(), &qx, localLookup, onlineLookup, appEvent.md5Text.empty() ? nullptr : appEvent.md5Text.c_str());
  // A failed lookup is only logged; processing continues with whatever qx then holds.
  if (FAILED(hr)) {
    m_engine->CFireCore::Log(4, u"[Process Check] Failed to get QX permission: 0x%x %s", hr,
                             _com_error(hr).ErrorMessage());
  }
  BOOL isMetroApp = FALSE;
  // A program with no verdict that runs as an app container is treated as allowed.
  if (qx == 0 && CPTXUtil::IsAppContainerProcess(static_cast<DWORD>(appEvent.pid))) {
    isMetroApp = TRUE;
    qx = HVQX_APP_ALLOW;
  }
  const ULONGLONG taken = GetTickCount64() - started;

  if (!external) {
    // Deny or exploit wins over signed and always sends the program to the alerter, even after a
    // force flag cleared that. An external rule skips both branches.
    if ((qx & (HVQX_APP_DENY | HVQX_APP_EXPLOIT)) != 0) {
      prompt |= PROMPT_TYPE_TROJANED;
      permission = PERMISSION_BLOCK_OR_ASK;
      needAlert = FALSE;
      addToAlerter = TRUE;
    } else if ((qx & (HVQX_APP_HALVEX | HVQX_APP_SIGNED)) != 0) {
      prompt |= PROMPT_TYPE_RECOMMENDED | PROMPT_TYPE_SIGNED;
      permission = PERMISSION_FULL;
      needAlert = FALSE;
    }
  }
  // Example: ALLOW with setting 2 and no outbound-only rule gives full access without an alert.
  if ((qx & HVQX_APP_ALLOW) != 0 && smartRecommendation == 2) {
    prompt |= PROMPT_TYPE_RECOMMENDED;
    if (!outboundOnlyRule) {
      permission = PERMISSION_FULL;
      needAlert = FALSE;
    }
  } else if ((qx & HVQX_APP_ALLOW) != 0 && smartRecommendation == 1) {
    prompt |= PROMPT_TYPE_RECOMMENDED;
  }
  if (smartRecommendation != 0 && (qx & HVQX_APP_QUESTION) != 0) prompt |= PROMPT_TYPE_QUESTIONABLE;

  const BOOL learningMode = m_engine->IsLearningModeOn();
  const BOOL reputation = m_engine->IsSqLookupEnabled();
  const BOOL qvo = IsQvoInstalled();
  const BOOL noFolderCheck = m_engine->IsCtrlFdlCheckDisabled();
  const BOOL controlled = IsInControlledFolder(appEvent.path);

  // The security-level-1 fallback applies only when nothing above decided and an alert would
  // otherwise be raised. Example: qvo installed, inbound traffic and reputation off leaves the
  // alert in place.
  if (permission == 0 && facts.securityLevel == 1 && needAlert && !external) {
    const BOOL trusted = controlled || learningMode;
    if (inbound && outboundOnlyRule) {
      needAlert = TRUE;
    } else if (trusted) {
      permission = PERMISSION_FULL;
      needAlert = FALSE;
    } else if (qvo && (!inbound || reputation)) {
      permission = (reputation ? PERMISSION_FULL : PERMISSION_OUTBOUND_ONLY) | FLAG_FORCE_DECIDER;
      needAlert = FALSE;
    }
  }

  // Flags are added after the decision, so they describe its final state.
  if (!needAlert) prompt |= AUTOPROMPT_TYPE_AUTOADDEDADDED;
  if (inbound) prompt |= PROMPT_TYPE_INBOUND;
  // A changed program also gets the signed flag.
  if (changed) prompt |= PROMPT_TYPE_SIGNED;
  // No verdict while lookups are on is flagged as unknown.
  if (smartRecommendation != 0 && qx == 0) prompt |= PROMPT_TYPE_UNKNOWN;
  if (external) prompt |= PROMPT_TYPE_QUESTIONABLE;

  appEvent.qxPermission = qx;
  appEvent.permission = permission;
  appEvent.promptFlags = prompt;
  appEvent.needAlert = needAlert;
  m_engine->CFireCore::Log(
      3,
      u"[Process Check] %s granted for %s(pid:%d, md5:%s)(%s), QX=%s, prompt=%s, NeedAlert=%s, AddToAlerter=%s, "
      u"changed=%s, pre-exists=%s, sl=%d, dcf=%d, lm=%d, qvo=%d, sq=%d, external=%d, isMetroApp=%d, time taken: %d ms",
      GetPermissionName(permission), appEvent.path, appEvent.pid, appEvent.md5Text, inbound ? u"inbound" : u"outbound",
      CQXAPIHelper::PermissionToString(qx), GetPromptTypeNames(static_cast<WORD>(prompt)), YesNo(needAlert),
      YesNo(addToAlerter), YesNo(changed), YesNo(appEvent.preExists), facts.securityLevel, noFolderCheck, learningMode,
      qvo, reputation, external, isMetroApp, static_cast<DWORD>(taken));

  // An alerted program gets no action here; the alerter receives it undecided.
  if (needAlert) {
    m_engine->Alerter().AddAlert(&appEvent, kAlertApplication);
    return;
  }
  appEvent.action = PermissionToFireAction(permission, inbound, appEvent.mayAskAgain);
  // addToAlerter starts TRUE, so an automatic decision still reaches the alerter unless a
  // force-decider rule with no alert cleared it.
  if (addToAlerter) m_engine->Alerter().AddAlert(&appEvent, kAlertApplication);
}
