// A collection of the firewall (rules, applications, open ports, services): a copy of the
// items it was made from, counted and enumerated; each item is handed out as a new object
// of class ItemObject made from its copy.
#pragma once

#include "item_enumerator.h"
#include "stand_in.h"

#include <memory>
#include <string>
#include <vector>

namespace plat::netfw {

template <class Interface, class Item, class ItemObject, class ItemInterface>
class ATL_NO_VTABLE ItemCollection : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                     public VtableOnly<Interface> {
 public:
  BEGIN_COM_MAP(ItemCollection)
  COM_INTERFACE_ENTRY(Interface)
  COM_INTERFACE_ENTRY2(IDispatch, Interface)
  END_COM_MAP()

  // `name` names the interface in the calls tests make fail ("INetFwRules"); `owner` the
  // item the collection belongs to (a service's ports), empty for none.
  void Init(std::u16string name, std::vector<Item> items, std::u16string owner = {}) {
    name_ = std::move(name);
    items_ = std::move(items);
    owner_ = std::move(owner);
  }

  STDMETHODIMP get_Count(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    const HRESULT hr = Injected(name_ + u"::get_Count", owner_);
    if (FAILED(hr)) return hr;
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }

  STDMETHODIMP get__NewEnum(IUnknown** enumerator) override {
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = nullptr;
    HRESULT hr = Injected(name_ + u"::get__NewEnum", owner_);
    if (FAILED(hr)) return hr;
    auto objects = std::make_shared<DispatchItems>();
    for (const Item& item : items_) {
      ATL::CComPtr<ItemInterface> object;
      hr = NewObject<ItemObject>(&object, item);
      if (FAILED(hr)) return hr;
      objects->emplace_back(static_cast<IDispatch*>(object.p));
    }
    return NewObject<ItemEnumerator>(enumerator, std::shared_ptr<const DispatchItems>(std::move(objects)));
  }

 private:
  std::u16string name_;
  std::u16string owner_;
  std::vector<Item> items_;
};

}  // namespace plat::netfw
