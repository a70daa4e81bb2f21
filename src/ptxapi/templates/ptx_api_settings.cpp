/*
 * Implements the settings copy's reference count, its change bookkeeping and the per-record port
 * entry lists, which are made on first use and keyed by record address.
 */
#include "ptxapi/templates/ptx_api_settings.h"

#include "ptxapi/templates/api_settings_lock.h"
#include "shared/base/critical_section.h"

CPtxApiSettings::CPtxApiSettings() : CPTXSettings(TRUE, PTX_SETTINGS_RUNTIME, TRUE) {}

CPtxRefPtr<CPtxApiSettings> CPtxApiSettings::Create() {
  // Counted like a COM object: the last Release deletes it.
  return CPtxRefPtr<CPtxApiSettings>::Share(new CPtxApiSettings());
}

LONG CPtxApiSettings::AddRef() { return ++refCount_; }

LONG CPtxApiSettings::Release() {
  const LONG left = --refCount_;
  if (left < 1) delete this;
  return left;
}

void CPtxApiSettings::MarkChanged(DWORD mask) {
  // A zero mask is ignored, so the change counter that Save compares against moves only on real
  // changes.
  if (mask == 0) return;
  changedParts_ |= mask;
  ++changes_;
}

DWORD CPtxApiSettings::ChangedParts() const { return changedParts_; }

SysPortLists& CPtxApiSettings::PortListsOf(const CSystemServicePort& record) {
  auto& lists = portLists_[&record];
  // operator[] inserts an empty slot on the first call; it is filled from the record once and
  // reused after that.
  if (lists == nullptr) lists = SysPortLists::FromRecord(record);
  return *lists;
}

void CPtxApiSettings::AdoptPortLists(const CSystemServicePort& record, std::unique_ptr<SysPortLists> lists) {
  if (lists == nullptr) return;
  auto& held = portLists_[&record];
  // Entries of lists made before may still stand behind items.
  if (held != nullptr) Park(std::move(held));
  held = std::move(lists);
}
