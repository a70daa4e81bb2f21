#include "ptxapi/items/system_service_port.h"

#include "ptxapi/templates/value_rules.h"

namespace {

// A port outside 0-65535 would be cut to 16 bits in the entry (70000 standing for 4464).
constexpr IntegerRange kPorts{0, 0xFFFF};

}  // namespace

STDMETHODIMP CHvFWSystemServicePort::GetValue(LONG lPropertyID, VARIANT* pvVal, LONG* plResult) {
  if (pvVal == nullptr || plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  VariantInit(pvVal);
  *plResult = HVERROR_SUCCESS;
  if (lPropertyID == HVFW_SYSPORT_FIRST) PutInteger(pvVal, first_);
  else if (lPropertyID == HVFW_SYSPORT_LAST) PutInteger(pvVal, last_);
  else *plResult = HVERROR_UNKNOWN_PROPERTY;
  return S_OK;
}

STDMETHODIMP CHvFWSystemServicePort::SetValue(LONG lPropertyID, VARIANT vVal, LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  if (lPropertyID == HVFW_SYSPORT_FIRST) *plResult = TakeInteger(vVal, first_, kPorts);
  else if (lPropertyID == HVFW_SYSPORT_LAST) *plResult = TakeInteger(vVal, last_, kPorts);
  else *plResult = HVERROR_UNKNOWN_PROPERTY;
  return S_OK;
}

BOOL CHvFWSystemServicePort::Load(DWORD* entry) {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  m_data = entry;
  if (entry != nullptr) {
    first_ = static_cast<LONG>(*entry & 0xFFFF);
    last_ = static_cast<LONG>(*entry >> 16);
  }
  return TRUE;
}

BOOL CHvFWSystemServicePort::Save() {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  if (m_data == nullptr) return FALSE;
  *m_data = static_cast<DWORD>(last_) << 16 | (static_cast<DWORD>(first_) & 0xFFFF);
  return TRUE;
}
