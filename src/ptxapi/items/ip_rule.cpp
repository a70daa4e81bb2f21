#include "ptxapi/items/ip_rule.h"

#include "ptxapi/items/rule_dates.h"
#include "ptxapi/templates/value_rules.h"
#include "shared/logging/logging.h"

#include <cstring>

STDMETHODIMP CHvFWIpRule::GetValue(LONG lPropertyID, VARIANT* pvVal, LONG* plResult) {
  if (pvVal == nullptr || plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  VariantInit(pvVal);
  HRESULT made = S_OK;
  switch (lPropertyID) {
    case HVFW_IPRULE_ENABLED:
      PutBoolean(pvVal, enabled_);
      break;
    case HVFW_IPRULE_FROM:
      made = PutText(pvVal, from_);
      break;
    case HVFW_IPRULE_TO:
      made = PutText(pvVal, to_);
      break;
    case HVFW_IPRULE_EXPIRATION:
      PutDate(pvVal, ExpirationToDate(expiration_));
      break;
    case HVFW_IPRULE_DATE_MODIFIED:
      PutDate(pvVal, dateModified_);
      break;
    case HVFW_IPRULE_DESCRIPTION:
      made = PutText(pvVal, description_);
      break;
    case HVFW_IPRULE_AUTO_CREATED:
      PutBoolean(pvVal, autoCreated_);
      break;
    case HVFW_IPRULE_MAC:
      made = PutText(pvVal, mac_);
      break;
    case HVFW_IPRULE_ACCESS_LEVEL:
      PutInteger(pvVal, accessLevel_);
      break;
    case HVFW_IPRULE_SOLVIQUE_FLAG:
      PutInteger(pvVal, sqFlag_);
      break;
    case HVFW_IPRULE_SOLVIQUE_LAST_ACCESS:
      PutDate(pvVal, UnixSecondsToLocalDate(sqDateAccess_));
      break;
    case HVFW_IPRULE_APP_PATH:
      made = PutText(pvVal, appPath_);
      break;
    case HVFW_IPRULE_DOMAIN:
      made = PutText(pvVal, domain_);
      break;
    default:
      *plResult = HVERROR_UNKNOWN_PROPERTY;
      return S_OK;
  }
  *plResult = SUCCEEDED(made) ? HVERROR_SUCCESS : HVERROR_FAILED;
  return S_OK;
}

STDMETHODIMP CHvFWIpRule::SetValue(LONG lPropertyID, VARIANT vVal, LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  switch (lPropertyID) {
    case HVFW_IPRULE_ENABLED:
      *plResult = TakeBoolean(vVal, enabled_);
      break;
    case HVFW_IPRULE_FROM:
      *plResult = TakeText(vVal, from_);
      break;
    case HVFW_IPRULE_TO:
      *plResult = TakeText(vVal, to_);
      break;
    case HVFW_IPRULE_EXPIRATION: {
      *plResult = HVERROR_SUCCESS;
      const std::optional<DATE> date = DateValue(vVal);
      if (!date) break;
      const std::optional<ULONGLONG> expiration = DateToExpiration(*date);
      if (expiration) expiration_ = *expiration;
      else *plResult = HVERROR_FAILED;  // no file time holds that date
      break;
    }
    case HVFW_IPRULE_DESCRIPTION:
      *plResult = TakeText(vVal, description_);
      break;
    case HVFW_IPRULE_AUTO_CREATED:
      *plResult = TakeBoolean(vVal, autoCreated_);
      break;
    case HVFW_IPRULE_MAC:
      *plResult = TakeText(vVal, mac_);
      break;
    case HVFW_IPRULE_ACCESS_LEVEL:
      PropagateAccessLevel(vVal);
      *plResult = TakeInteger(vVal, accessLevel_);
      break;
    case HVFW_IPRULE_SOLVIQUE_FLAG:
      *plResult = TakeInteger(vVal, sqFlag_);
      break;
    case HVFW_IPRULE_DATE_MODIFIED:
    case HVFW_IPRULE_SOLVIQUE_LAST_ACCESS:
    case HVFW_IPRULE_APP_PATH:
    case HVFW_IPRULE_DOMAIN:
      *plResult = HVERROR_READ_ONLY;
      break;
    default:
      *plResult = HVERROR_UNKNOWN_PROPERTY;
      break;
  }
  return S_OK;
}

void CHvFWIpRule::PropagateAccessLevel(const VARIANT& value) {
  if (m_data == nullptr || m_settings == nullptr) return;
  // The walk changes the shared settings: under their lock, as every other writer.
  Fennrock::CSectionLock guard(ApiSettingsLock());
  const CPTXIPRule& own = *m_data;
  if (own.macLength == 0) return;
  bool changed = false;
  for (const auto& rule : m_settings->ipRules) {
    if (rule.get() == &own || std::memcmp(rule->macBytes, own.macBytes, sizeof own.macBytes) != 0) continue;
    VARIANT level;
    VariantInit(&level);
    if (FAILED(VariantChangeType(&level, &value, 0, VT_I4))) continue;
    rule->accessLevel = static_cast<DWORD>(level.lVal);
    changed = true;
    ETW_LOG(3, u"HvFWIpRule", u"CHvFWIpRule::SetValue",
            u"[API] Access level %d will be updated for [%s] automatically because it matches current rule's mac "
            u"address %s",
            level.lVal, rule->ToString(), own.macText);
  }
  if (changed) m_settings->MarkChanged(PTX_SETTINGS_DIRTY_IP);
}

BOOL CHvFWIpRule::Load(CPTXIPRule* rule) {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  m_data = rule;
  if (rule == nullptr) return TRUE;
  enabled_ = rule->enabled;
  from_ = rule->fromText;
  to_ = rule->toText;
  expiration_ = rule->expiration;
  dateModified_ = rule->dateModified;
  description_ = rule->description;
  autoCreated_ = rule->autoCreated;
  mac_ = rule->macText;
  accessLevel_ = static_cast<LONG>(rule->accessLevel);
  sqFlag_ = static_cast<LONG>(rule->sqFlag);
  sqDateAccess_ = rule->sqDateAccess;
  appPath_ = rule->appPath;
  domain_ = rule->domain;
  return TRUE;
}

BOOL CHvFWIpRule::Save() {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  CPTXIPRule* const rule = m_data;
  if (rule == nullptr) return FALSE;
  rule->enabled = enabled_;
  rule->expiration = expiration_;
  rule->description = description_;
  rule->autoCreated = autoCreated_;
  rule->accessLevel = static_cast<DWORD>(accessLevel_);
  rule->fromText = from_;
  rule->toText = to_;
  rule->macText = mac_;
  rule->sqFlag = static_cast<DWORD>(sqFlag_);
  rule->sqDateAccess = sqDateAccess_;
  rule->appPath = appPath_;
  rule->domain = domain_;
  rule->dateModified = LocalNow();
  dateModified_ = rule->dateModified;
  rule->ParseTextFields();
  return TRUE;
}
