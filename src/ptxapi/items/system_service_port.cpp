/*
 * Edits one packed port-range entry of a service's port list. Load unpacks the low and high 16
 * bits into the first and last port, WriteProperty takes new values bounded by kPorts, and Save
 * packs them back, each under the settings' lock.
 */
#include "ptxapi/items/system_service_port.h"

#include "ptxapi/templates/value_rules.h"

namespace {

// A port outside 0-65535 would be cut to 16 bits in the entry (70000 standing for 4464).
constexpr IntegerRange kPorts{0, 0xFFFF};

}  // namespace

std::optional<HRESULT> CHvFWSystemServicePort::ReadProperty(LONG id, VARIANT* value) {
  if (id != HVFW_SYSPORT_FIRST && id != HVFW_SYSPORT_LAST) return std::nullopt;
  PutInteger(value, id == HVFW_SYSPORT_FIRST ? first_ : last_);
  return S_OK;
}

std::optional<LONG> CHvFWSystemServicePort::WriteProperty(LONG id, const VARIANT& value) {
  if (id != HVFW_SYSPORT_FIRST && id != HVFW_SYSPORT_LAST) return std::nullopt;
  return TakeInteger(value, id == HVFW_SYSPORT_FIRST ? first_ : last_, kPorts);
}

BOOL CHvFWSystemServicePort::Load(DWORD* entry) {
  Fennrock::CSectionLock guard(ApiSettingsLock());
  m_data = entry;
  if (entry != nullptr) {
    // Example: entry 0x1F900050 loads as first port 80 (0x0050) and last port 8080 (0x1F90).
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
