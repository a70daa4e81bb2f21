/*
 * The security category uses the common table for its listed properties, catches three more ids in
 * WriteOtherProperty and replaces Apply. Writing the restore property only sets pendingRestore_;
 * the next Apply then runs RestoreDefaultSettings instead of ApplyValues.
 */
#include "ptxapi/categories/security_settings.h"

#include "ptxapi/categories/restore_defaults.h"

namespace {

using Kind = CategoryProperty::Kind;
using S = CPTXSettingsBase;

constexpr CategoryProperty kSecurityProperties[] = {
    // Levels 1 trusting to 5 lockdown; 0 is taken as well.
    {HVFW_SECURITY_SETTING_LEVEL, Kind::kInteger, &S::securityLevel, nullptr, IntegerRange{0, 5}},
    {HVFW_SECURITY_SETTING_LOG_INTRUSIONS, Kind::kBoolean, &S::logIds},
    {HVFW_SECURITY_SETTING_ALLOW_ICMP, Kind::kBoolean, &S::allowIcmp},
    {HVFW_SECURITY_SETTING_BOOT_TIME_PROTECTION, Kind::kBoolean, &S::bootTimeProtection},
    {HVFW_SECURITY_SETTING_UDP_TRACKING, Kind::kBoolean, &S::udpTracking},
    {HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE, Kind::kInteger, &S::enableSq},
    {HVFW_SECURITY_SETTING_HIPS_ENABLED, Kind::kBoolean, &S::hipsEnabled},
    {HVFW_SECURITY_SETTING_HIPS_LEVEL, Kind::kInteger, &S::hipsLevel},
    {HVFW_SECURITY_SETTING_WINFW_SYNC, Kind::kInteger, &S::enableWinFwSync},
};

}  // namespace

// Both the general and the logging dirty bits are passed to CHvConfig.
CHvFWSecuritySettings::CHvFWSecuritySettings()
    : CHvFWSettingsCategory(PTX_SETTINGS_DIRTY_GENERAL | PTX_SETTINGS_DIRTY_LOGGING, kSecurityProperties) {}

// WriteProperty calls this only for ids missing from the table; nullopt leaves the id unknown to
// this category.
std::optional<LONG> CHvFWSecuritySettings::WriteOtherProperty(LONG id, const VARIANT& value) {
  switch (id) {
    case HVFW_SECURITY_SETTING_RESTORE_DEFAULTS:
      // Only stored here; Apply reads and clears it.
      return TakeBoolean(value, pendingRestore_);
    case HVFW_SECURITY_SETTING_NOTIFY_COOKIE:
      // Only a number is a cookie: a value of another type keeps the one there is.
      if (m_settings != nullptr) {
        if (const std::optional<LONG> cookie = IntegerValue(DereferencedValue(value))) m_settings->NotifyCookie = *cookie;
      }
      // Reports 0 even when no settings copy is attached or the value is not a number.
      return 0;
    case HVFW_SECURITY_SETTING_SAVE_ON_APPLY:
      if (m_settings != nullptr)
        m_settings->SaveOnApply = static_cast<USHORT>(DereferencedValue(value).iVal) == 0xFFFF ? 1 : 0;
      return 0;
    default:
      return std::nullopt;
  }
}

STDMETHODIMP CHvFWSecuritySettings::Apply(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  // The lock covers the check and the clearing of pendingRestore_, so two Apply calls holding
  // m_lock cannot both run one restore.
  Fennrock::CSectionLock lock(m_lock.Get());
  if (pendingRestore_ == 0) {
    *plResult = ApplyValues();
    return S_OK;
  }
  // Cleared before the restore, so a failed restore is not tried again; the next Apply saves the
  // working values instead.
  pendingRestore_ = 0;
  const HRESULT hr = RestoreDefaultSettings();
  *plResult = SUCCEEDED(hr) ? HVERROR_SUCCESS : HVERROR_FAILED;
  return hr;
}
