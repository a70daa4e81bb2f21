/*
 * Exposes an intrusion-detection record as two integer properties, id and value. The working copy
 * is filled by Load under the settings' lock and written back by Save.
 */
#include "ptxapi/items/ids_setting.h"

#include "ptxapi/templates/value_rules.h"

std::optional<HRESULT> CHvFWIDSSetting::ReadProperty(LONG id, VARIANT* value) {
  if (id != HVFW_IDS_ID && id != HVFW_IDS_VALUE) return std::nullopt;
  PutInteger(value, id == HVFW_IDS_ID ? id_ : value_);
  return S_OK;
}

std::optional<LONG> CHvFWIDSSetting::WriteProperty(LONG id, const VARIANT& value) {
  if (id != HVFW_IDS_VALUE) return std::nullopt;
  return TakeInteger(value, value_);
}

BOOL CHvFWIDSSetting::Load(CIDS* rule) {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  m_data = rule;
  // A null record is still remembered and the working copy keeps its last values, so a later Save
  // returns FALSE.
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
