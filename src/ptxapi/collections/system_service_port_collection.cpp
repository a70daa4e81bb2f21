/*
 * Gives a system-service rule's port list its own Apply, which marks the owning rule modified
 * under the collection's lock before applying pending changes. It also provides DetachOwner, which
 * the rule calls when it goes away.
 */
#include "ptxapi/collections/system_service_port_collection.h"

#include "ptxapi/items/system_service_rule.h"

CHvFWSystemServicePortCollection::CHvFWSystemServicePortCollection()
    : CHvFWConfigCollection(PTX_SETTINGS_DIRTY_SERVICEPORTS) {
  SetMaySave(0);
}

STDMETHODIMP CHvFWSystemServicePortCollection::Apply(LONG* plResult) {
  if (plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  if (m_owner != nullptr) m_owner->MarkModified();
  *plResult = ApplyPending();
  return S_OK;
}

void CHvFWSystemServicePortCollection::DetachOwner(bool dropList) {
  Fennrock::CSectionLock lock(m_lock.Get());
  m_owner = nullptr;
  if (dropList) m_data = nullptr;
}
