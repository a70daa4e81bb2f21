/*
 * Maps a program rule's property ids to a working copy that Load fills from the settings record
 * under the settings' lock. Save writes the copy back, comparing it against the permission and
 * scope as loaded. A record without an MD5 is hashed after the lock is released, and the hash is
 * filled in only if the record did not change meanwhile.
 */
#include "ptxapi/items/application_rule.h"

#include "ptxapi/templates/value_rules.h"
#include "shared/logging/logging.h"

std::optional<HRESULT> CHvFWApplicationRule::ReadProperty(LONG id, VARIANT* value) {
  switch (id) {
    case HVFW_APPRULE_MD5:
      return PutText(value, md5_);
    case HVFW_APPRULE_PATH:
      return PutText(value, path_);
    case HVFW_APPRULE_PERMISSION:
      PutInteger(value, permission_);
      return S_OK;
    case HVFW_APPRULE_SYSTEM:
      PutBoolean(value, system_);
      return S_OK;
    case HVFW_APPRULE_SOLVIQUE:
      PutInteger(value, enableSq_);
      return S_OK;
    case HVFW_APPRULE_SCOPE:
      PutInteger(value, scope_);
      return S_OK;
    default:
      return std::nullopt;
  }
}

std::optional<LONG> CHvFWApplicationRule::WriteProperty(LONG id, const VARIANT& value) {
  switch (id) {
    case HVFW_APPRULE_MD5:
    case HVFW_APPRULE_SYSTEM:
      // The MD5 comes from hashing the program and the system flag comes from the record; neither
      // is taken from a caller.
      return HVERROR_READ_ONLY;
    case HVFW_APPRULE_PATH:
      return TakeText(value, path_);
    case HVFW_APPRULE_PERMISSION:
      // The user's choice replaces an outside product's, whatever the value's type.
      modified_ = true;
      blockedProcessId_ = 0;
      // Only a nonzero state in the high 16 bits clears the outside permission and its product
      // name. For example, 0x00010002 is cleared and 0x00000002 is kept.
      if ((externalPermission_ >> 16) != 0) {
        ETW_LOG(3, u"HvFWApplicationRule", u"CHvFWApplicationRule::SetValue",
                u"[API] external program permission will cleared for %s", path_);
        externalPermission_ = 0;
        productName_.clear();
      }
      return TakeInteger(value, permission_);
    case HVFW_APPRULE_SOLVIQUE:
      modified_ = true;
      return TakeInteger(value, enableSq_);
    case HVFW_APPRULE_SCOPE:
      modified_ = true;
      return TakeInteger(value, scope_);
    default:
      return std::nullopt;
  }
}

BOOL CHvFWApplicationRule::Load(CPTXAppRule* rule) {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  m_data = rule;
  if (rule == nullptr) return TRUE;
  md5_ = rule->md5Text;
  path_ = rule->path;
  // The loaded permission and scope are the baseline Save uses to decide whether to write the
  // permission.
  permission_ = loadedPermission_ = static_cast<LONG>(rule->permission);
  scope_ = loadedScope_ = static_cast<LONG>(rule->scope);
  enableSq_ = static_cast<LONG>(rule->enableSq);
  system_ = rule->system;
  externalPermission_ = rule->externalPermission;
  productName_ = rule->productName;
  blockedProcessId_ = rule->blockedProcessId;
  modified_ = rule->modified;
  return TRUE;
}

BOOL CHvFWApplicationRule::Save() {
  std::u16string unhashed;  // the path of a rule without an MD5
  {
    Fennrock::CSectionLock guard(ApiSettingsLock());
    CPTXAppRule* const rule = m_data;
    if (rule == nullptr) return FALSE;
    // Example: loaded permission 2 and scope 1. A caller sets only the scope to 3, so the
    // permission (still 2) is written too, and both baselines move to the current values.
    if (permission_ != loadedPermission_ || scope_ != loadedScope_) {
      rule->permission = static_cast<DWORD>(permission_);
      loadedPermission_ = permission_;
    }
    rule->scope = static_cast<DWORD>(scope_);
    loadedScope_ = scope_;
    rule->externalPermission = externalPermission_;
    rule->productName = productName_;
    rule->path = path_;
    rule->system = system_;
    rule->blockedProcessId = blockedProcessId_;
    rule->enableSq = static_cast<DWORD>(enableSq_);
    rule->modified = modified_;
    // A record that already has an MD5 needs no hashing, so Save ends here while still under the
    // lock.
    if (!rule->md5Text.empty()) return TRUE;
    unhashed = rule->path;
  }
  // The program is hashed outside the settings' lock: its file may be large.
  CPTXAppRule hashed;
  hashed.path = unhashed;
  hashed.ComputeHash();
  Fennrock::CSectionLock guard(ApiSettingsLock());
  CPTXAppRule* const rule = m_data;
  // While unlocked, the record may have been hashed or given another path; the new hash is stored
  // only if it still matches.
  if (rule->md5Text.empty() && rule->path == unhashed) {
    rule->md5Hash = hashed.md5Hash;
    rule->md5Text = hashed.md5Text;
  }
  md5_ = rule->md5Text;
  return TRUE;
}
