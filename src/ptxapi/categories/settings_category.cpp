/*
 * Handles a settings category from a table: each CategoryProperty gives an id, a kind and a member
 * pointer into CPTXSettings. numbers_ holds one LONG per row at the row's index, and text_ holds
 * the text. Attach runs Load, which copies the settings into these working values under
 * ApiSettingsLock. ReadProperty and WriteProperty touch only the working values, and Save copies
 * them back to m_data, so Save returns FALSE until a non-null Load.
 */
#include "ptxapi/categories/settings_category.h"

// numbers_ has one slot per row, a text row's included, and each slot holds 0 until Load fills it.
CHvFWSettingsCategory::CHvFWSettingsCategory(DWORD mask, std::span<const CategoryProperty> properties)
    : CHvConfig<CPTXSettings>(mask), properties_(properties), numbers_(properties.size(), 0) {}

// Linear search; when ids repeat, the first row wins.
std::optional<std::size_t> CHvFWSettingsCategory::Find(LONG id) const {
  for (std::size_t k = 0; k < properties_.size(); ++k) {
    if (properties_[k].id == id) return k;
  }
  return std::nullopt;
}

std::optional<HRESULT> CHvFWSettingsCategory::ReadProperty(LONG id, VARIANT* value) {
  const auto index = Find(id);
  // nullopt leaves an id outside the table to the caller.
  if (!index) return std::nullopt;
  switch (properties_[*index].kind) {
    case CategoryProperty::Kind::kBoolean:
      PutBoolean(value, numbers_[*index]);
      return S_OK;
    case CategoryProperty::Kind::kInteger:
      PutInteger(value, numbers_[*index]);
      return S_OK;
    case CategoryProperty::Kind::kText:
      return PutText(value, text_);
  }
  // Reached only for a kind outside the enum.
  return std::nullopt;
}

std::optional<LONG> CHvFWSettingsCategory::WriteProperty(LONG id, const VARIANT& value) {
  const auto index = Find(id);
  // Ids outside the table go to the subclass hook, which returns nullopt by default in the
  // subclasses shown.
  if (!index) return WriteOtherProperty(id, value);
  const CategoryProperty& property = properties_[*index];
  switch (property.kind) {
    case CategoryProperty::Kind::kBoolean:
      return TakeBoolean(value, numbers_[*index]);
    case CategoryProperty::Kind::kInteger:
      return TakeInteger(value, numbers_[*index], property.range);
    case CategoryProperty::Kind::kText:
      return TakeText(value, text_);
  }
  return std::nullopt;
}

BOOL CHvFWSettingsCategory::Attach(CPtxApiSettings* settings) {
  if (!CHvConfig<CPTXSettings>::Attach(settings)) return FALSE;
  // When the base Attach fails, nothing is loaded.
  return Load(settings);
}

BOOL CHvFWSettingsCategory::Load(CPTXSettings* settings) {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  // m_data is set even to null, which makes Save return FALSE.
  m_data = settings;
  if (settings == nullptr) return TRUE;
  for (std::size_t k = 0; k < properties_.size(); ++k) {
    const CategoryProperty& property = properties_[k];
    // All text rows share text_, so with more than one the last row read wins.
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
