// One item of a list of the firewall (a rule, an application, an open port, a service): a
// copy of its state reached through `Interface`. Its getters answer what the state holds
// unless a test made the call fail for the item's name ("INetFwRule::get_Name(Allow Ping)").
#pragma once

#include "stand_in.h"

#include <string_view>

namespace plat::netfw {

template <class Interface, class State>
class ATL_NO_VTABLE ItemObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                 public VtableOnly<Interface> {
 public:
  BEGIN_COM_MAP(ItemObject)
  COM_INTERFACE_ENTRY(Interface)
  COM_INTERFACE_ENTRY2(IDispatch, Interface)
  END_COM_MAP()

  void Init(const State& state) { state_ = state; }

 protected:
  HRESULT Get(const char16_t* call, std::u16string_view value, BSTR* out) const {
    return GetText(call, state_.name, value, out);
  }
  HRESULT Get(const char16_t* call, bool value, VARIANT_BOOL* out) const {
    return GetFlag(call, state_.name, value, out);
  }
  template <class Number>
  HRESULT Get(const char16_t* call, LONG value, Number* out) const {
    return GetNumber(call, state_.name, value, out);
  }

  State state_;
};

// A lookup the stand-in does not offer: no item, E_NOTIMPL.
template <class Item>
HRESULT NoItem(Item** item) {
  if (item != nullptr) *item = nullptr;
  return E_NOTIMPL;
}

}  // namespace plat::netfw
