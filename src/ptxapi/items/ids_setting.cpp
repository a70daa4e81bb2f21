#include "ptxapi/items/ids_setting.h"

#include "ptxapi/templates/value_rules.h"

STDMETHODIMP CHvFWIDSSetting::GetValue(LONG lPropertyID, VARIANT* pvVal, LONG* plResult) {
  if (pvVal == nullptr || plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  VariantInit(pvVal);
  *plResult = HVERROR_SUCCESS;
  if (lPropertyID == HVFW_IDS_ID) PutInteger(pvVal, id_);
  else if (lPropertyID == HVFW_IDS_VALUE) PutInteger(pvVal, value_);
  else *plResult = HVERROR_UNKNOWN_PROPERTY;
  return S_OK;
}

STDMETHODIMP CHvFWIDSSetting::SetValue(LONG lPropertyID, VARIANT vVal, LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  // The id is no property one can set: it answers as an unknown one.
  *plResult = lPropertyID == HVFW_IDS_VALUE ? TakeInteger(vVal, value_) : HVERROR_UNKNOWN_PROPERTY;
  return S_OK;
}

BOOL CHvFWIDSSetting::Load(CIDS* rule) {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  m_data = rule;
  if (rule != nullptr) {
    id_ = static_cast<LONG>(rule->id);
    value_ = static_cast<LONG>(rule->value);
  }
  return TRUE;
}

BOOL CHvFWIDSSetting::Save() {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  if (m_data == nullptr) return FALSE;
  m_data->value = static_cast<DWORD>(value_);
  return TRUE;
}
