// CHvConfig: a scriptable configuration object (IHvConfig, with IDispatch beside it) over
// a record of type T, with the common Apply: the object's values go into the record, and
// the settings are saved with the object's change mask while the object and the settings
// copy allow it. Each class says which properties it has (ReadProperty, WriteProperty);
// GetValue and SetValue check the arguments, hold the object's lock and answer an id the
// class does not have with HVERROR_UNKNOWN_PROPERTY (GetValue: VT_EMPTY).
#pragma once

#include "idl/ptx_api.h"
#include "ptxapi/templates/api_settings_lock.h"
#include "ptxapi/templates/config_common.h"
#include "ptxapi/templates/mi_dispatch.h"

#include <atlbase.h>
#include <atlcom.h>

#include <optional>

template <class T>
class ATL_NO_VTABLE CHvConfig : public IMIDispatchImpl<IHvConfig>,
                                public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                public CHvConfigCommon<T> {
 public:
  BEGIN_COM_MAP(CHvConfig)
  COM_INTERFACE_ENTRY(IHvConfig)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP GetValue(LONG lPropertyID, VARIANT* pvVal, LONG* plResult) override {
    if (pvVal == nullptr || plResult == nullptr) return E_INVALIDARG;
    Fennrock::CSectionLock lock(this->m_lock.Get());
    VariantInit(pvVal);
    const std::optional<HRESULT> made = ReadProperty(lPropertyID, pvVal);
    if (!made) {
      *plResult = HVERROR_UNKNOWN_PROPERTY;
      return S_OK;
    }
    // A value that cannot be made: its failure, with nothing handed out.
    if (FAILED(*made)) VariantClear(pvVal);
    *plResult = SUCCEEDED(*made) ? HVERROR_SUCCESS : HVERROR_FAILED;
    return SUCCEEDED(*made) ? S_OK : *made;
  }

  STDMETHODIMP SetValue(LONG lPropertyID, VARIANT vVal, LONG* plResult) override {
    if (plResult == nullptr) return E_INVALIDARG;
    Fennrock::CSectionLock lock(this->m_lock.Get());
    *plResult = WriteProperty(lPropertyID, vVal).value_or(HVERROR_UNKNOWN_PROPERTY);
    return S_OK;
  }

  STDMETHODIMP Apply(LONG* plResult) override {
    if (plResult == nullptr) return E_INVALIDARG;
    Fennrock::CSectionLock lock(this->m_lock.Get());
    *plResult = ApplyValues();
    return S_OK;
  }

  DWORD Mask() const { return m_mask; }

 protected:
  explicit CHvConfig(DWORD mask) : m_mask(mask) {}

  // Under the object's lock. The property `id` into a VARIANT the caller initialised:
  // the result of making the value; nothing when the class has no such property.
  virtual std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) = 0;
  // A new value of the property `id` into the working copy (value rules of value_rules.h):
  // the product result; nothing when the class has no such property.
  virtual std::optional<LONG> WriteProperty(LONG id, const VARIANT& value) = 0;

  // Under the object's lock: Save, then the save of the settings. The product result.
  LONG ApplyValues() {
    CPtxApiSettings* const settings = this->m_settings;
    if (this->Save() && settings != nullptr) {
      Fennrock::CSectionLock guard(ApiSettingsLock());
      settings->MarkChanged(m_mask);
    }
    if (settings == nullptr || this->m_maySave == 0 || settings->SaveOnApply == 0) return HVERROR_SUCCESS;
    return FAILED(settings->Save(m_mask, settings->NotifyCookie)) ? HVERROR_FAILED : HVERROR_SUCCESS;
  }

  // The settings parts a save of this object's changes carries.
  const DWORD m_mask;
};
