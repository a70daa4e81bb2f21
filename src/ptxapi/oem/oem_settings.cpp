/*
 * Maps the OEM property ids to DWORD fields of CPTXSettingsBase through kOemProperties and serves
 * them from three copies. Reads and writes use the OEM copy. SetRuntimeValue carries an accepted
 * write into the runtime copy only while the runtime value still equals the baseline. Apply saves
 * the OEM and runtime copies, then hands off to the attached facade. HVFW_OEM_RESERVED_30 sits
 * outside the table. SetValue and Apply work under m_lock, after checking the read-only flag.
 */
#include "ptxapi/oem/oem_settings.h"

#include "ptxapi/templates/value_rules.h"
#include "shared/logging/logging.h"

#include <array>

namespace {

constexpr WCHAR kOemSettingsLog[] = u"HvFWOEMSettings";

// One field pointer serves the OEM, baseline and runtime copies alike, because all three are
// CPTXSettings objects.
struct OemProperty {
  LONG id;
  bool boolean;  // else an integer
  DWORD CPTXSettingsBase::*field;
};

constexpr std::array<OemProperty, 31> kOemProperties{{
    {HVFW_OEM_BOOT_TIME_PROTECTION, true, &CPTXSettingsBase::bootTimeProtection},
    {HVFW_OEM_SECURITY_LEVEL, false, &CPTXSettingsBase::securityLevel},
    {HVFW_OEM_ALLOW_ICMP, true, &CPTXSettingsBase::allowIcmp},
    {HVFW_OEM_LOG_INTRUSIONS, true, &CPTXSettingsBase::logIds},
    {HVFW_OEM_SMART_RECOMMENDATION, false, &CPTXSettingsBase::smartRecommendation},
    {HVFW_OEM_ENABLE_LOGGING, true, &CPTXSettingsBase::enableLogging},
    {HVFW_OEM_LOG_ICMP, true, &CPTXSettingsBase::logIcmp},
    {HVFW_OEM_LOG_BANNED_IP, true, &CPTXSettingsBase::logBannedIp},
    {HVFW_OEM_LOG_SYSTEM_PORTS, true, &CPTXSettingsBase::logSystemPorts},
    {HVFW_OEM_LOG_UNKNOWN_PORTS, true, &CPTXSettingsBase::logUnknownPorts},
    {HVFW_OEM_ENABLE_FIREWALL, true, &CPTXSettingsBase::enableFirewall},
    {HVFW_OEM_UI_MASK, false, &CPTXSettingsBase::uiMask},
    {HVFW_OEM_PROBLEM_DISABLED, false, &CPTXSettingsBase::probDisabled},
    {HVFW_OEM_PROBLEM_SERVICE, false, &CPTXSettingsBase::probService},
    {HVFW_OEM_ALT_CHECK, false, &CPTXSettingsBase::altCheck},
    {HVFW_OEM_NO_NETWORK_ALERT, false, &CPTXSettingsBase::noNetworkAlert},
    {HVFW_OEM_AUTO_TRUST_NETWORK, false, &CPTXSettingsBase::autoTrustNetwork},
    {HVFW_OEM_SUPPRESS_NEW_NETWORK, true, &CPTXSettingsBase::suppressNewNetwork},
    {HVFW_OEM_PROBLEM_TRUSTING, false, &CPTXSettingsBase::probTrusting},
    {HVFW_OEM_LOG_BLOCKED_APPS, true, &CPTXSettingsBase::logBlockedApp},
    {HVFW_OEM_UDP_TRACKING, true, &CPTXSettingsBase::udpTracking},
    {HVFW_OEM_SHOWOUTBOUNDSYSTEMPORTS, true, &CPTXSettingsBase::showRemotePort},
    {HVFW_OEM_KEEP_USER_SETTINGS, true, &CPTXSettingsBase::keepUserSettings},
    {HVFW_OEM_ENABLE_SOLVIQUE, false, &CPTXSettingsBase::enableSq},
    {HVFW_OEM_SUPPRESS_SOLVIQUE_ALERT, false, &CPTXSettingsBase::suppressSqAlerts},
    {HVFW_OEM_SOLVIQUE_THRESHOLD, false, &CPTXSettingsBase::sqThreshold},
    {HVFW_OEM_DISABLE_CTRL_FOLDER_CHECK, false, &CPTXSettingsBase::disableCtrlFdlChk},
    {HVFW_OEM_HIPS_ENABLED, false, &CPTXSettingsBase::hipsEnabled},
    {HVFW_OEM_HIPS_LEVEL, false, &CPTXSettingsBase::hipsLevel},
    {HVFW_OEM_HIPS_SUPPRESS_ALERT, false, &CPTXSettingsBase::hipsSuppressAlert},
    {HVFW_OEM_WINFW_SYNC, false, &CPTXSettingsBase::enableWinFwSync},
}};

// A linear search by id: the first matching entry wins, and null means the id is not in the table.
const OemProperty* FindOemProperty(LONG id) {
  for (const auto& property : kOemProperties) {
    if (property.id == id) return &property;
  }
  return nullptr;
}

// The DWORD is converted to LONG, so 0xFFFFFFFF reads as -1.
LONG ValueOf(const CPTXSettings& settings, const OemProperty& property) {
  return static_cast<LONG>(settings.*property.field);
}

}  // namespace

// Only the OEM copy is made here; the baseline and runtime copies stay null until SetReadOnly.
CHvFWOEMSettings::CHvFWOEMSettings()
    : CHvConfig<CPTXSettings>(PTX_SETTINGS_DIRTY_GENERAL),
      m_oem(std::make_unique<CPTXSettings>(FALSE, PTX_SETTINGS_OEM, TRUE)) {}

std::optional<HRESULT> CHvFWOEMSettings::ReadProperty(LONG id, VARIANT* value) {
  // Property 30 always reads as 0, whatever was written to it.
  if (id == HVFW_OEM_RESERVED_30) {
    PutInteger(value, 0);
    return S_OK;
  }
  const OemProperty* property = FindOemProperty(id);
  // nullopt tells the caller that the id is not one this object serves.
  if (property == nullptr || m_oem == nullptr) return std::nullopt;
  if (property->boolean) PutBoolean(value, ValueOf(*m_oem, *property));
  else PutInteger(value, ValueOf(*m_oem, *property));
  return S_OK;
}

std::optional<LONG> CHvFWOEMSettings::WriteProperty(LONG id, const VARIANT& value) {
  if (id == HVFW_OEM_RESERVED_30) return TakeInteger(value, m_reserved30);
  const OemProperty* property = FindOemProperty(id);
  if (property == nullptr || m_oem == nullptr) return std::nullopt;
  // The conversion starts from the current value. The field is then written back from number
  // whether or not result reports a failure.
  LONG number = ValueOf(*m_oem, *property);
  const LONG result = property->boolean ? TakeBoolean(value, number) : TakeInteger(value, number);
  (*m_oem).*property->field = static_cast<DWORD>(number);
  return result;
}

STDMETHODIMP CHvFWOEMSettings::SetValue(LONG lPropertyID, VARIANT vVal, LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  // The flag is checked before the lock is taken.
  if (IsReadOnly()) {
    *plResult = HVERROR_READ_ONLY;
    return S_OK;
  }
  Fennrock::CSectionLock lock(m_lock.Get());
  *plResult = WriteProperty(lPropertyID, vVal).value_or(HVERROR_UNKNOWN_PROPERTY);
  // A result with no bits in HVERROR_FAILURE_MASK counts as success. Only then, and not for
  // property 30, which has no table entry, is the runtime copy considered.
  if ((*plResult & HVERROR_FAILURE_MASK) == 0 && lPropertyID != HVFW_OEM_RESERVED_30) SetRuntimeValue(lPropertyID);
  return S_OK;
}

void CHvFWOEMSettings::SetRuntimeValue(LONG id) {
  const OemProperty* property = FindOemProperty(id);
  // Before SetReadOnly the baseline and runtime copies are null, so a write stays in the OEM copy
  // only.
  if (property == nullptr || m_oem == nullptr || m_baseline == nullptr || m_runtime == nullptr) return;
  const LONG current = ValueOf(*m_runtime, *property);
  const LONG original = ValueOf(*m_baseline, *property);
  const LONG wanted = ValueOf(*m_oem, *property);
  // For example, with a baseline of 2, a runtime value of 2 and a write of 3, the runtime copy
  // becomes 3. If the runtime value were 1, the user changed it, so it stays 1 and the rejection
  // is logged.
  if (original == current) {
    ETW_LOG(3, kOemSettingsLog, u"CHvFWOEMSettings::SetRuntimeValue",
            u"API-OEM set accepted: id=%d, current value=%d, value being set=%d", id, current, wanted);
    (*m_runtime).*property->field = static_cast<DWORD>(wanted);
  } else {
    ETW_LOG(3, kOemSettingsLog, u"CHvFWOEMSettings::SetRuntimeValue",
            u"API-OEM set rejected: id=%d, current value=%d, original value=%d, value being set=%d", id, current,
            original, wanted);
  }
}

STDMETHODIMP CHvFWOEMSettings::Apply(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  if (IsReadOnly()) {
    *plResult = HVERROR_READ_ONLY;
    return S_OK;
  }
  ATL::CComPtr<IHvFW> facade;
  {
    Fennrock::CSectionLock lock(m_lock.Get());
    constexpr DWORD kParts = PTX_SETTINGS_DIRTY_GENERAL | PTX_SETTINGS_DIRTY_LOGGING;
    // Both saves are always attempted. A missing copy counts as E_POINTER, so Apply before
    // SetReadOnly reports HVERROR_FAILED.
    const HRESULT written = m_oem != nullptr ? m_oem->Save(kParts, 0, FALSE) : E_POINTER;
    const HRESULT pushed = m_runtime != nullptr ? m_runtime->Save(kParts, 0, FALSE) : E_POINTER;
    *plResult = FAILED(written) || FAILED(pushed) ? HVERROR_FAILED : HVERROR_SUCCESS;
    // The facade is copied under the lock so that its UpdateData can run after the lock is
    // released.
    facade = m_facade;
  }
  // The facade's notification of the service runs outside the object's lock.
  return facade != nullptr ? facade->UpdateData(plResult) : S_OK;
}

void CHvFWOEMSettings::SetReadOnly() {
  Fennrock::CSectionLock lock(m_lock.Get());
  // A missing OEM copy is only logged; both other copies are still made. Each call replaces them
  // with fresh reads.
  if (m_oem == nullptr)
    ETW_LOG(4, kOemSettingsLog, u"CHvFWOEMSettings::SetReadOnly", u"Out of memory");
  // The baseline is read at this call, so it holds the file while the OEM copy keeps any edits
  // already made.
  m_baseline = std::make_unique<CPTXSettings>(FALSE, PTX_SETTINGS_OEM, TRUE);
  m_runtime = std::make_unique<CPTXSettings>(TRUE, PTX_SETTINGS_RUNTIME, TRUE);
}

void CHvFWOEMSettings::AttachFacade(IHvFW* facade) {
  Fennrock::CSectionLock lock(m_lock.Get());
  m_facade = facade;
}
