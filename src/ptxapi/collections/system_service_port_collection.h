// The port ranges of one port list of a system-service rule (a property of the rule):
// its members edit the list's entries, and the rule carries them into the settings when
// it is applied. Its own Apply marks the rule modified and never saves the settings.
#pragma once

#include "ptxapi/items/system_service_port.h"
#include "ptxapi/templates/config_collection.h"
#include "ptxapi/templates/port_entry_lists.h"

class CHvFWSystemServiceRule;

class ATL_NO_VTABLE CHvFWSystemServicePortCollection
    : public CHvFWConfigCollection<PortEntryList, CHvFWSystemServicePort, CHvFWSystemServiceRule> {
 public:
  CHvFWSystemServicePortCollection();

  // Marks the owning rule modified (also when nothing is pending or the apply fails),
  // then applies the pending changes to the list.
  STDMETHODIMP Apply(LONG* plResult) override;

  // The owning rule goes: no rule is marked any more, and with `dropList` (the list was
  // the rule's own) the list is no longer reached either.
  void DetachOwner(bool dropList);

 protected:
  const WCHAR* LogName() const override { return u"CHvFWSystemServicePortCollection"; }
};
