// CHvFWConfigCollection: a collection of configuration items (IHvFWConfigCollection, with
// IDispatch beside it). Additions and removals wait in the collection's pending lists and
// reach the settings only when the collection is applied:
//   committed members (items), pending additions (added), pending removals (removed; they
//   stay committed until applied). AddItem of a pending removal only cancels it,
//   RemoveItem of a pending addition likewise; RemoveAll makes every committed member a
//   pending removal and drops the earlier pending changes. Apply runs remove-all, the
//   removals, then the additions, and saves the settings; a step that fails stops it with
//   its code, what was applied stays applied and the rest pending.
//
//   L     the settings' list of records the collection mirrors (a vector of owned
//         records); void for the read-only views, whose membership and Apply answer
//         E_NOTIMPL (only Count and enumeration work).
//   Item  the class of the collection's items: only items of that class, attached to the
//         collection's own settings copy, are accepted as members.
//   S     the type of the object that owns the collection (CPtxApiSettings for the rule
//         collections).
#pragma once

#include "idl/ptx_api.h"
#include "ptxapi/templates/api_settings_lock.h"
#include "ptxapi/templates/config_common.h"
#include "ptxapi/templates/config_factory.h"
#include "ptxapi/templates/list_enumerator.h"
#include "ptxapi/templates/mi_dispatch.h"
#include "shared/logging/logging.h"

#include <atlbase.h>
#include <atlcom.h>

#include <algorithm>
#include <deque>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace collection_detail {

template <class L>
struct RecordOf {
  using Type = typename L::value_type::element_type;
};
template <>
struct RecordOf<void> {
  using Type = void;
};

}  // namespace collection_detail

template <class L, class Item, class S = CPtxApiSettings>
class ATL_NO_VTABLE CHvFWConfigCollection : public IMIDispatchImpl<IHvFWConfigCollection>,
                                            public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                            public CHvConfigCommon<L> {
 public:
  using Record = typename collection_detail::RecordOf<L>::Type;
  using Members = std::deque<ATL::CComPtr<IHvConfig>>;
  static constexpr bool kReadOnly = std::is_void_v<L>;

  BEGIN_COM_MAP(CHvFWConfigCollection)
  COM_INTERFACE_ENTRY(IHvFWConfigCollection)
  COM_INTERFACE_ENTRY(IHvCollection)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // ---- IHvCollection ------------------------------------------------------------------
  STDMETHODIMP get__NewEnum(IUnknown** enumerator) override {
    if (enumerator == nullptr) return E_INVALIDARG;
    Fennrock::CSectionLock lock(this->m_lock.Get());
    const std::unordered_set<IHvConfig*> dropped = Pointers(removed_);
    CConfigListEnumerator::Snapshot snapshot;
    snapshot.reserve(items_.size() + added_.size());
    for (const auto& member : items_) {
      if (dropped.count(member.p) == 0) snapshot.push_back(member);
    }
    snapshot.insert(snapshot.end(), added_.begin(), added_.end());
    *enumerator = CConfigListEnumerator::Create(std::move(snapshot));
    return S_OK;
  }

  STDMETHODIMP AddItem(VARIANT value, LONG* plResult) override {
    return ChangeMembership(value, plResult, [this](const ATL::CComPtr<IHvConfig>& member) {
      removeAll_ = 0;
      if (EraseAll(removed_, member) == 0) added_.push_back(member);
    });
  }

  STDMETHODIMP RemoveItem(VARIANT value, LONG* plResult) override {
    return ChangeMembership(value, plResult,
                            [this](const ATL::CComPtr<IHvConfig>& member) { PendRemovalOf(member); });
  }

  STDMETHODIMP RemoveAll(LONG* plResult) override {
    if constexpr (kReadOnly) return E_NOTIMPL;
    if (plResult == nullptr) return E_INVALIDARG;
    Fennrock::CSectionLock lock(this->m_lock.Get());
    added_.clear();
    removeAll_ = 1;
    removed_ = items_;
    *plResult = HVERROR_SUCCESS;
    return S_OK;
  }

  STDMETHODIMP Apply(LONG* plResult) override {
    if constexpr (kReadOnly) return E_NOTIMPL;
    if (plResult == nullptr) return E_INVALIDARG;
    Fennrock::CSectionLock lock(this->m_lock.Get());
    *plResult = ApplyPending();
    return S_OK;
  }

  STDMETHODIMP Count(LONG* plCount) override {
    if (plCount == nullptr) return E_INVALIDARG;
    Fennrock::CSectionLock lock(this->m_lock.Get());
    *plCount = static_cast<LONG>(items_.size() + added_.size()) - static_cast<LONG>(removed_.size());
    return S_OK;
  }

  // ---- IHvFWConfigCollection --------------------------------------------------------
  STDMETHODIMP CreateNew(VARIANT* ppDisp, LONG* plResult) override {
    if constexpr (kReadOnly) return E_NOTIMPL;
    if (ppDisp == nullptr || plResult == nullptr) return E_INVALIDARG;
    Fennrock::CSectionLock lock(this->m_lock.Get());
    *plResult = HVERROR_FAILED;
    ATL::CComPtr<ATL::CComObject<Item>> item;
    if (FAILED(CreateConfigObject(item))) {
      LogOutOfMemory(u"::CreateNew");
      return S_OK;
    }
    item->SetMaySave(0);
    item->Attach(this->m_settings);
    VariantClear(ppDisp);
    ppDisp->vt = VT_DISPATCH;
    ppDisp->pdispVal = static_cast<IDispatch*>(item.Detach());
    *plResult = HVERROR_SUCCESS;
    return S_OK;
  }

  // ---- the settings ---------------------------------------------------------------------
  // Remembers the settings (with a reference) and loads the collection from their list of
  // the collection's kind, when it has one.
  BOOL Attach(CPtxApiSettings* settings) override {
    if constexpr (kReadOnly) {
      return TRUE;
    } else {
      if (!CHvConfigCommon<L>::Attach(settings)) return FALSE;
      L* const list = KindList(*settings);
      return list != nullptr ? Load(list) : TRUE;
    }
  }

  // One committed member per record of the list, in its order, each loaded from its
  // record. FALSE, keeping the members made so far, when an item cannot be made.
  BOOL Load(L* list) override {
    if constexpr (kReadOnly) {
      return TRUE;
    } else {
      Fennrock::CSectionLock lock(this->m_lock.Get());
      this->m_data = list;
      items_.clear();
      if (list == nullptr) return TRUE;
      std::vector<Record*> records;
      {
        Fennrock::CSectionLock guard(ApiSettingsLock());
        records.reserve(list->size());
        for (const auto& record : *list) records.push_back(record.get());
      }
      for (Record* record : records) {
        ATL::CComPtr<ATL::CComObject<Item>> item;
        if (FAILED(CreateConfigObject(item))) {
          LogOutOfMemory(u"::Load");
          return FALSE;
        }
        item->Attach(this->m_settings);
        item->Load(record);
        items_.push_back(static_cast<IHvConfig*>(item.p));
      }
      return TRUE;
    }
  }

  void SetOwner(S* owner) {
    Fennrock::CSectionLock lock(this->m_lock.Get());
    m_owner = owner;
  }

 protected:
  explicit CHvFWConfigCollection(DWORD mask) : m_mask(mask) {}

  // The settings' list this collection mirrors; null when the owner hands it in.
  virtual L* KindList(CPtxApiSettings&) { return nullptr; }
  // The class's name in its log lines.
  virtual const WCHAR* LogName() const { return u"CHvFWConfigCollection"; }

  // ---- the settings operations (under the collection's lock) ----------------------------
  // The member's record (made now when it has none) appended to the list.
  virtual HRESULT AddToSettings(IHvConfig* member, LONG* plResult) {
    if constexpr (!kReadOnly) {
      Item* const item = dynamic_cast<Item*>(member);
      Record* const record = item != nullptr ? item->GetData(TRUE) : nullptr;
      *plResult = HVERROR_FAILED;
      if (record == nullptr || this->m_data == nullptr) return S_OK;
      {
        Fennrock::CSectionLock guard(ApiSettingsLock());
        if (this->m_settings->Link(*this->m_data, record) == CPtxApiSettings::LinkResult::kForeign) return S_OK;
      }
      if (Item::kSavesWhenAdded) item->SetMaySave(1);
      *plResult = HVERROR_SUCCESS;
    }
    return S_OK;
  }
  // The member's record taken out of the list (kept by the settings).
  virtual HRESULT RemoveFromSettings(IHvConfig* member, LONG* plResult) {
    if constexpr (!kReadOnly) {
      Item* const item = dynamic_cast<Item*>(member);
      Record* const record = item != nullptr ? item->GetData(FALSE) : nullptr;
      *plResult = HVERROR_FAILED;
      if (record == nullptr) return S_OK;
      if (this->m_data != nullptr) {
        Fennrock::CSectionLock guard(ApiSettingsLock());
        this->m_settings->Unlink(*this->m_data, record);
      }
      *plResult = HVERROR_SUCCESS;
    }
    return S_OK;
  }
  // Every record taken out of the list (kept by the settings).
  virtual HRESULT RemoveAllFromSettings(LONG* plResult) {
    if constexpr (!kReadOnly) {
      if (this->m_data != nullptr) {
        Fennrock::CSectionLock guard(ApiSettingsLock());
        this->m_settings->UnlinkAll(*this->m_data);
      }
      *plResult = HVERROR_SUCCESS;
    }
    return S_OK;
  }

  // The pending changes applied, then the settings saved when the collection may: the
  // product result. Under the collection's lock.
  LONG ApplyPending() {
    bool changed = false;
    LONG result = HVERROR_FAILED;
    if (removeAll_ != 0) {
      const HRESULT hr = RemoveAllFromSettings(&result);
      if (Failed(hr, result)) return result;
      changed = true;
      removeAll_ = 0;
      items_.clear();
      removed_.clear();
    }
    while (!removed_.empty()) {
      const ATL::CComPtr<IHvConfig> member = removed_.front();
      const HRESULT hr = RemoveFromSettings(member, &result);
      if (Failed(hr, result)) return result;
      changed = true;
      EraseAll(items_, member);
      removed_.pop_front();
    }
    while (!added_.empty()) {
      const ATL::CComPtr<IHvConfig> member = added_.front();
      const HRESULT hr = AddToSettings(member, &result);
      if (Failed(hr, result)) return result;
      changed = true;
      items_.push_back(member);
      added_.pop_front();
    }
    this->Save();
    CPtxApiSettings* const settings = this->m_settings;
    if (settings == nullptr) return HVERROR_SUCCESS;
    if (changed) {
      Fennrock::CSectionLock guard(ApiSettingsLock());
      settings->MarkChanged(m_mask);
    }
    if (this->m_maySave == 0 || settings->SaveOnApply == 0) return HVERROR_SUCCESS;
    return FAILED(settings->Save(m_mask, settings->NotifyCookie)) ? HVERROR_FAILED : HVERROR_SUCCESS;
  }

  // The member a value names: an object of the collection's item class attached to its
  // settings, passed as VT_DISPATCH or VT_UNKNOWN (also by reference, or inside a
  // VT_VARIANT reference). Null otherwise, with the HRESULT to answer in `answer`.
  ATL::CComPtr<IHvConfig> Resolve(const VARIANT& value, HRESULT& answer) const {
    answer = S_OK;
    const VARIANT& v = value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal != nullptr ? *value.pvarVal : value;
    IUnknown* object = nullptr;
    switch (v.vt) {
      case VT_DISPATCH:
        object = v.pdispVal;
        break;
      case VT_UNKNOWN:
        object = v.punkVal;
        break;
      case VT_BYREF | VT_DISPATCH:
        object = v.ppdispVal != nullptr ? *v.ppdispVal : nullptr;
        break;
      case VT_BYREF | VT_UNKNOWN:
        object = v.ppunkVal != nullptr ? *v.ppunkVal : nullptr;
        break;
      default:
        return nullptr;
    }
    if (object == nullptr) return nullptr;
    ATL::CComPtr<IHvConfig> member;
    answer = object->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&member));
    if (FAILED(answer)) return nullptr;
    const Item* const item = dynamic_cast<const Item*>(member.p);
    if (item == nullptr || item->Settings() != this->m_settings) return nullptr;
    return member;
  }

  // RemoveItem's change of the pending lists: a pending addition is cancelled, else a
  // removal is pending.
  void PendRemoval(const ATL::CComPtr<IHvConfig>& member) {
    if (EraseAll(added_, member) == 0) removed_.push_back(member);
  }
  // What RemoveItem does with a member (under the collection's lock).
  virtual void PendRemovalOf(const ATL::CComPtr<IHvConfig>& member) { PendRemoval(member); }

  // The members of a read-only view, made while it is filled.
  void ClearMembers() { items_.clear(); }
  void AppendMember(IHvConfig* member) { items_.push_back(member); }

  const Members& Committed() const { return items_; }

  const DWORD m_mask;
  S* m_owner = nullptr;

 private:
  // AddItem and RemoveItem: `change` applied to the member the value names.
  template <class Change>
  HRESULT ChangeMembership(const VARIANT& value, LONG* plResult, Change&& change) {
    if constexpr (kReadOnly) return E_NOTIMPL;
    if (plResult == nullptr) return E_INVALIDARG;
    Fennrock::CSectionLock lock(this->m_lock.Get());
    *plResult = HVERROR_FAILED;
    HRESULT answer = S_OK;
    const ATL::CComPtr<IHvConfig> member = Resolve(value, answer);
    if (member == nullptr) return answer;
    change(member);
    *plResult = HVERROR_SUCCESS;
    return S_OK;
  }

  void LogOutOfMemory(const WCHAR* method) const {
    const std::u16string function = std::u16string(LogName()) + method;
    ETW_LOG(4, u"HvFWConfigCollection", function.c_str(), u"Out of memory");
  }

  static bool Failed(HRESULT hr, LONG result) { return hr != S_OK || (result & HVERROR_FAILURE_MASK) != 0; }

  static std::size_t EraseAll(Members& members, IHvConfig* member) {
    const auto before = members.size();
    members.erase(std::remove_if(members.begin(), members.end(), [&](const auto& m) { return m.p == member; }),
                  members.end());
    return before - members.size();
  }

  static std::unordered_set<IHvConfig*> Pointers(const Members& members) {
    std::unordered_set<IHvConfig*> pointers;
    for (const auto& member : members) pointers.insert(member.p);
    return pointers;
  }

  Members items_;
  Members added_;
  Members removed_;
  LONG removeAll_ = 0;
};
