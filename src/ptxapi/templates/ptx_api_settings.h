// CPtxApiSettings: the settings copy a configuration root (or application object) reads
// from the firewall service when it is made and shares with every configuration object it
// hands out. Reference counted (interlocked): the root holds one reference, each object
// attached to it another, and the last release deletes it.
//
// Its records belong to it for its whole life. A record leaves its list only into the
// copy's keeping: unlinked by a collection's removal, dropped by a collection's remove-all,
// or made for an item and not yet added, it is parked here and freed with the copy. So an
// item never reaches a freed record, however its collection or another one changed the
// lists. Callers hold ApiSettingsLock() around every list change and every record access.
//
// Saving pushes the settings to the service without undoing what changed elsewhere: the
// service's current settings are fetched and only the parts this copy changed since its
// last successful save (the masks of its applies) are replaced by the copy's; the copy
// itself stays as it was read. When the service cannot be reached (it does not run, runs
// without its engine, or ended during the call), the runtime settings file takes those
// parts the same way and is saved with its backup; when it answers with a failure,
// nothing is saved.
#pragma once

#include "ptxapi/templates/port_entry_lists.h"
#include "shared/base/ptx_ref_count.h"
#include "shared/settings/ptx_settings.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CPtxApiSettings : public CPTXSettings {
 public:
  // Reads the runtime settings through the service now (the file or the defaults when
  // it cannot be reached), with a cookie of 0 and saving on apply; one reference, the
  // caller's.
  static CPtxRefPtr<CPtxApiSettings> Create();

  // Counts after the change; the release that brings the count below 1 deletes the copy.
  LONG AddRef();
  LONG Release();

  // The service subscriber that is not told of this copy's saves.
  std::atomic<LONG> NotifyCookie{0};
  // 0: applies change this copy only, nothing is saved.
  std::atomic<LONG> SaveOnApply{1};

  // ---- changes and their save (ApiSettingsLock held by the caller) -----------------
  // Records that the parts of `mask` (settings change-mask bits) were written into the
  // copy: the next successful save replaces them in the service's settings.
  void MarkChanged(DWORD mask);
  // The parts written since the last successful save.
  DWORD ChangedParts() const;

  // ---- the save (without ApiSettingsLock) ---------------------------------------------
  // Adds `mask` to the changed parts and the change mask, then pushes: the service's
  // settings with the changed parts taken from this copy, sent with `cookie`; or, when the
  // service cannot be reached, the settings file's with them, saved. Answers the failure
  // of the fetch, the push or the file (nothing pushed without the fetch); on success the
  // changed parts are cleared. Saves of one copy run one at a time.
  HRESULT Save(DWORD mask, LONG cookie);

  // ---- records (ApiSettingsLock held by the caller) -----------------------------------
  // Keeps a record that is in no list of the copy; the record's address stays valid for
  // the copy's life.
  template <class R>
  R* Park(std::unique_ptr<R> record);
  // Moves a parked record to the end of `list`. kAlreadyLinked when it is in the list
  // already (it stays once), kForeign when it is neither parked nor in the list.
  enum class LinkResult { kLinked, kAlreadyLinked, kForeign };
  template <class R>
  LinkResult Link(std::vector<std::unique_ptr<R>>& list, R* record);
  // Parks every entry of `list` that holds the record; nothing when none does.
  template <class R>
  void Unlink(std::vector<std::unique_ptr<R>>& list, const R* record);
  // Parks every record of the list and empties it.
  template <class R>
  void UnlinkAll(std::vector<std::unique_ptr<R>>& list);

  // The port entries of a system-service record, made from its lists on the first call
  // and shared by every item of that record since.
  SysPortLists& PortListsOf(const CSystemServicePort& record);
  // A new rule's own port lists become its new record's.
  void AdoptPortLists(const CSystemServicePort& record, std::unique_ptr<SysPortLists> lists);

  // Records parked now (tests).
  std::size_t ParkedCount() const { return parked_.size(); }

 private:
  CPtxApiSettings();
  ~CPtxApiSettings() override = default;

  struct Parked {
    virtual ~Parked() = default;
  };
  template <class R>
  struct ParkedRecord final : Parked {
    explicit ParkedRecord(std::unique_ptr<R> held) : record(std::move(held)) {}
    std::unique_ptr<R> record;
  };

  // This copy's text (UTF-8) with `parts` as its change mask.
  HRESULT TakeChangedText(DWORD parts, std::string& text);

  std::atomic<LONG> refCount_{0};
  DWORD changedParts_ = 0;
  ULONGLONG changes_ = 0;  // marks made so far: a push clears only what it carried
  std::mutex pushLock_;
  std::unordered_map<const void*, std::unique_ptr<Parked>> parked_;
  std::unordered_map<const CSystemServicePort*, std::unique_ptr<SysPortLists>> portLists_;
};

template <class R>
R* CPtxApiSettings::Park(std::unique_ptr<R> record) {
  R* const address = record.get();
  if (address != nullptr) parked_[address] = std::make_unique<ParkedRecord<R>>(std::move(record));
  return address;
}

template <class R>
CPtxApiSettings::LinkResult CPtxApiSettings::Link(std::vector<std::unique_ptr<R>>& list, R* record) {
  const auto found = parked_.find(record);
  if (found == parked_.end()) {
    for (const auto& entry : list) {
      if (entry.get() == record) return LinkResult::kAlreadyLinked;
    }
    return LinkResult::kForeign;
  }
  // Only this type was parked under a record's address.
  list.push_back(std::move(static_cast<ParkedRecord<R>&>(*found->second).record));
  parked_.erase(found);
  return LinkResult::kLinked;
}

template <class R>
void CPtxApiSettings::Unlink(std::vector<std::unique_ptr<R>>& list, const R* record) {
  for (auto entry = list.begin(); entry != list.end();) {
    if (entry->get() != record) {
      ++entry;
      continue;
    }
    Park(std::move(*entry));
    entry = list.erase(entry);
  }
}

template <class R>
void CPtxApiSettings::UnlinkAll(std::vector<std::unique_ptr<R>>& list) {
  for (auto& entry : list) Park(std::move(entry));
  list.clear();
}
