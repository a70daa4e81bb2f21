/*
 * Maps an IP rule's property ids to a working copy of its settings record. Load copies the record
 * under the settings' lock, and WriteProperty changes only the copy, except that a new access
 * level is first spread to other rules sharing this rule's MAC. Save writes the copy back, stamps
 * the modification time and rebuilds the binary fields. Times are shown as automation dates
 * through the rule_dates helpers.
 */
#include "ptxapi/items/ip_rule.h"

#include "ptxapi/items/rule_dates.h"
#include "ptxapi/templates/value_rules.h"
#include "shared/logging/logging.h"

#include <cstring>

std::optional<HRESULT> CHvFWIpRule::ReadProperty(LONG id, VARIANT* value) {
  switch (id) {
    case HVFW_IPRULE_ENABLED:
      PutBoolean(value, enabled_);
      return S_OK;
    case HVFW_IPRULE_FROM:
      return PutText(value, from_);
    case HVFW_IPRULE_TO:
      return PutText(value, to_);
    case HVFW_IPRULE_EXPIRATION:
      PutDate(value, ExpirationToDate(expiration_));
      return S_OK;
    case HVFW_IPRULE_DATE_MODIFIED:
      PutDate(value, dateModified_);
      return S_OK;
    case HVFW_IPRULE_DESCRIPTION:
      return PutText(value, description_);
    case HVFW_IPRULE_AUTO_CREATED:
      PutBoolean(value, autoCreated_);
      return S_OK;
    case HVFW_IPRULE_MAC:
      return PutText(value, mac_);
    case HVFW_IPRULE_ACCESS_LEVEL:
      PutInteger(value, accessLevel_);
      return S_OK;
    case HVFW_IPRULE_SOLVIQUE_FLAG:
      PutInteger(value, sqFlag_);
      return S_OK;
    case HVFW_IPRULE_SOLVIQUE_LAST_ACCESS:
      PutDate(value, UnixSecondsToLocalDate(sqDateAccess_));
      return S_OK;
    case HVFW_IPRULE_APP_PATH:
      return PutText(value, appPath_);
    case HVFW_IPRULE_DOMAIN:
      return PutText(value, domain_);
    default:
      return std::nullopt;
  }
}

std::optional<LONG> CHvFWIpRule::WriteProperty(LONG id, const VARIANT& value) {
  switch (id) {
    case HVFW_IPRULE_ENABLED:
      return TakeBoolean(value, enabled_);
    case HVFW_IPRULE_FROM:
      return TakeText(value, from_);
    case HVFW_IPRULE_TO:
      return TakeText(value, to_);
    case HVFW_IPRULE_EXPIRATION: {
      const std::optional<DATE> date = DateValue(value);
      // A value for which DateValue yields no date is accepted as success and leaves the
      // expiration unchanged.
      if (!date) return HVERROR_SUCCESS;
      const std::optional<ULONGLONG> expiration = DateToExpiration(*date);
      if (!expiration) return HVERROR_FAILED;  // no file time holds that date
      expiration_ = *expiration;
      return HVERROR_SUCCESS;
    }
    case HVFW_IPRULE_DESCRIPTION:
      return TakeText(value, description_);
    case HVFW_IPRULE_AUTO_CREATED:
      return TakeBoolean(value, autoCreated_);
    case HVFW_IPRULE_MAC:
      return TakeText(value, mac_);
    case HVFW_IPRULE_ACCESS_LEVEL:
      // The other rules change before this rule's own TakeInteger runs, whatever that call
      // returns; PropagateAccessLevel converts the value itself.
      PropagateAccessLevel(value);
      return TakeInteger(value, accessLevel_);
    case HVFW_IPRULE_SOLVIQUE_FLAG:
      return TakeInteger(value, sqFlag_);
    case HVFW_IPRULE_DATE_MODIFIED:
    case HVFW_IPRULE_SOLVIQUE_LAST_ACCESS:
    case HVFW_IPRULE_APP_PATH:
    case HVFW_IPRULE_DOMAIN:
      // Save writes these back as loaded, except the modification date, which it stamps itself.
      return HVERROR_READ_ONLY;
    default:
      return std::nullopt;
  }
}

void CHvFWIpRule::PropagateAccessLevel(const VARIANT& value) {
  if (m_data == nullptr || m_settings == nullptr) return;
  // The walk changes the shared settings: under their lock, as every other writer.
  Fennrock::CSectionLock guard(ApiSettingsLock());
  const CPTXIPRule& own = *m_data;
  // A rule with no MAC bound shares its level with no other rule.
  if (own.macLength == 0) return;
  bool changed = false;
  for (const auto& rule : m_settings->ipRules) {
    // The whole MAC byte array is compared, not only the first macLength bytes, and the rule
    // itself is skipped.
    if (rule.get() == &own || std::memcmp(rule->macBytes, own.macBytes, sizeof own.macBytes) != 0) continue;
    VARIANT level;
    VariantInit(&level);
    // The value is converted to VT_I4 once for each matching rule. A value that cannot be
    // converted leaves that rule alone, and a VT_I4 result needs no clearing.
    if (FAILED(VariantChangeType(&level, &value, 0, VT_I4))) continue;
    rule->accessLevel = static_cast<DWORD>(level.lVal);
    changed = true;
    ETW_LOG(3, u"HvFWIpRule", u"CHvFWIpRule::SetValue",
            u"[API] Access level %d will be updated for [%s] automatically because it matches current rule's mac "
            u"address %s",
            level.lVal, rule->ToString(), own.macText);
  }
  // The IP category is flagged only when at least one rule took the level.
  if (changed) m_settings->MarkChanged(PTX_SETTINGS_DIRTY_IP);
}

BOOL CHvFWIpRule::Load(CPTXIPRule* rule) {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  m_data = rule;
  // A null record is remembered, but the working copy keeps its last values.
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
  // The modification time is taken at save, replacing the loaded one, and is copied back so a
  // later read shows it.
  rule->dateModified = LocalNow();
  dateModified_ = rule->dateModified;
  rule->ParseTextFields();
  return TRUE;
}
