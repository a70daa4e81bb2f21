#include "ptxapi/categories/settings_category.h"

CHvFWSettingsCategory::CHvFWSettingsCategory(DWORD mask, std::span<const CategoryProperty> properties)
    : CHvConfig<CPTXSettings>(mask), properties_(properties), numbers_(properties.size(), 0) {}

std::optional<std::size_t> CHvFWSettingsCategory::Find(LONG id) const {
  for (std::size_t k = 0; k < properties_.size(); ++k) {
    if (properties_[k].id == id) return k;
  }
  return std::nullopt;
}

STDMETHODIMP CHvFWSettingsCategory::GetValue(LONG lPropertyID, VARIANT* pvVal, LONG* plResult) {
  if (pvVal == nullptr || plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  VariantInit(pvVal);
  const auto index = Find(lPropertyID);
  if (!index) {
    *plResult = HVERROR_UNKNOWN_PROPERTY;
    return S_OK;
  }
  *plResult = HVERROR_SUCCESS;
  switch (properties_[*index].kind) {
    case CategoryProperty::Kind::kBoolean:
      PutBoolean(pvVal, numbers_[*index]);
      break;
    case CategoryProperty::Kind::kInteger:
      PutInteger(pvVal, numbers_[*index]);
      break;
    case CategoryProperty::Kind::kText:
      if (FAILED(PutText(pvVal, text_))) *plResult = HVERROR_FAILED;
      break;
  }
  return S_OK;
}

STDMETHODIMP CHvFWSettingsCategory::SetValue(LONG lPropertyID, VARIANT vVal, LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  const auto index = Find(lPropertyID);
  if (!index) {
    *plResult = SetOtherValue(lPropertyID, vVal).value_or(HVERROR_UNKNOWN_PROPERTY);
    return S_OK;
  }
  const CategoryProperty& property = properties_[*index];
  switch (property.kind) {
    case CategoryProperty::Kind::kBoolean:
      *plResult = TakeBoolean(vVal, numbers_[*index]);
      break;
    case CategoryProperty::Kind::kInteger:
      *plResult = TakeInteger(vVal, numbers_[*index], property.range);
      break;
    case CategoryProperty::Kind::kText:
      *plResult = TakeText(vVal, text_);
      break;
  }
  return S_OK;
}

BOOL CHvFWSettingsCategory::Attach(CPtxApiSettings* settings) {
  if (!CHvConfig<CPTXSettings>::Attach(settings)) return FALSE;
  return Load(settings);
}

BOOL CHvFWSettingsCategory::Load(CPTXSettings* settings) {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  m_data = settings;
  if (settings == nullptr) return TRUE;
  for (std::size_t k = 0; k < properties_.size(); ++k) {
    const CategoryProperty& property = properties_[k];
    if (property.kind == CategoryProperty::Kind::kText) text_ = settings->*property.text;
    else numbers_[k] = static_cast<LONG>(settings->*property.number);
  }
  return TRUE;
}

BOOL CHvFWSettingsCategory::Save() {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  if (m_data == nullptr) return FALSE;
  for (std::size_t k = 0; k < properties_.size(); ++k) {
    const CategoryProperty& property = properties_[k];
    if (property.kind == CategoryProperty::Kind::kText) m_data->*property.text = text_;
    else m_data->*property.number = static_cast<DWORD>(numbers_[k]);
  }
  return TRUE;
}
