// A system-service rule (an item of category 105) over one system-service port record:
// its texts and switches, and its four port lists as collections of port ranges
// (properties 5 to 8). A new rule keeps port lists of its own until its first save gives
// them to its new record; a loaded rule's collections edit the record's lists, which all
// items of that record share.
#pragma once

#include "ptxapi/collections/system_service_port_collection.h"
#include "ptxapi/templates/collection_item.h"
#include "ptxapi/templates/port_entry_lists.h"
#include "shared/settings/system_service_port.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

class ATL_NO_VTABLE CHvFWSystemServiceRule : public CHvConfigCollectionItem<CSystemServicePort> {
 public:
  CHvFWSystemServiceRule();
  ~CHvFWSystemServiceRule() override;

  // Remembers the settings and makes the four port collections over the rule's own lists.
  BOOL Attach(CPtxApiSettings* settings) override;
  // Takes the record's values; the port collections then edit the record's lists.
  BOOL Load(CSystemServicePort* record) override;
  // Writes the working copy and the port lists into the record and rebuilds its port
  // texts; a new rule's own lists become the record's.
  BOOL Save() override;

  // A port list of the rule changed.
  void MarkModified() { modified_ = true; }

 protected:
  std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) override;
  std::optional<LONG> WriteProperty(LONG id, const VARIANT& value) override;

 private:
  // Drops the rule's own lists, parking them in the settings while they hold entries.
  void ReleaseOwnLists();

  using PortCollection = ATL::CComObject<CHvFWSystemServicePortCollection>;

  std::u16string name_;
  std::u16string category_;
  std::u16string description_;
  std::u16string resourceId_;
  LONG enabled_ = 0;
  LONG forward_ = 0;
  LONG standardOnly_ = 0;
  LONG winFwSync_ = 0;
  std::atomic<bool> modified_{false};
  std::unique_ptr<SysPortLists> ownLists_;  // null once the record holds the lists
  std::array<ATL::CComPtr<PortCollection>, 4> ports_;
};
