#include "ptxapi/items/application_rule.h"

#include "ptxapi/templates/value_rules.h"
#include "shared/logging/logging.h"

STDMETHODIMP CHvFWApplicationRule::GetValue(LONG lPropertyID, VARIANT* pvVal, LONG* plResult) {
  if (pvVal == nullptr || plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  VariantInit(pvVal);
  HRESULT made = S_OK;
  switch (lPropertyID) {
    case HVFW_APPRULE_MD5:
      made = PutText(pvVal, md5_);
      break;
    case HVFW_APPRULE_PATH:
      made = PutText(pvVal, path_);
      break;
    case HVFW_APPRULE_PERMISSION:
      PutInteger(pvVal, permission_);
      break;
    case HVFW_APPRULE_SYSTEM:
      PutBoolean(pvVal, system_);
      break;
    case HVFW_APPRULE_SOLVIQUE:
      PutInteger(pvVal, enableSq_);
      break;
    case HVFW_APPRULE_SCOPE:
      PutInteger(pvVal, scope_);
      break;
    default:
      *plResult = HVERROR_UNKNOWN_PROPERTY;
      return S_OK;
  }
  *plResult = SUCCEEDED(made) ? HVERROR_SUCCESS : HVERROR_FAILED;
  return S_OK;
}

STDMETHODIMP CHvFWApplicationRule::SetValue(LONG lPropertyID, VARIANT vVal, LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  switch (lPropertyID) {
    case HVFW_APPRULE_MD5:
    case HVFW_APPRULE_SYSTEM:
      *plResult = HVERROR_READ_ONLY;
      break;
    case HVFW_APPRULE_PATH:
      *plResult = TakeText(vVal, path_);
      break;
    case HVFW_APPRULE_PERMISSION:
      // The user's choice replaces an outside product's, whatever the value's type.
      modified_ = true;
      blockedProcessId_ = 0;
      if ((externalPermission_ >> 16) != 0) {
        ETW_LOG(3, u"HvFWApplicationRule", u"CHvFWApplicationRule::SetValue",
                u"[API] external program permission will cleared for %s", path_);
        externalPermission_ = 0;
        productName_.clear();
      }
      *plResult = TakeInteger(vVal, permission_);
      break;
    case HVFW_APPRULE_SOLVIQUE:
      modified_ = true;
      *plResult = TakeInteger(vVal, enableSq_);
      break;
    case HVFW_APPRULE_SCOPE:
      modified_ = true;
      *plResult = TakeInteger(vVal, scope_);
      break;
    default:
      *plResult = HVERROR_UNKNOWN_PROPERTY;
      break;
  }
  return S_OK;
}

BOOL CHvFWApplicationRule::Load(CPTXAppRule* rule) {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  m_data = rule;
  if (rule == nullptr) return TRUE;
  md5_ = rule->md5Text;
  path_ = rule->path;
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
    if (!rule->md5Text.empty()) return TRUE;
    unhashed = rule->path;
  }
  // The program is hashed outside the settings' lock: its file may be large.
  CPTXAppRule hashed;
  hashed.path = unhashed;
  hashed.ComputeHash();
  Fennrock::CSectionLock guard(ApiSettingsLock());
  CPTXAppRule* const rule = m_data;
  if (rule->md5Text.empty() && rule->path == unhashed) {
    rule->md5Hash = hashed.md5Hash;
    rule->md5Text = hashed.md5Text;
  }
  md5_ = rule->md5Text;
  return TRUE;
}
