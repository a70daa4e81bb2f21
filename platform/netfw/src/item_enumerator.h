// IEnumVARIANT over the items of a collection, each handed out as VT_DISPATCH.
#pragma once

#include <atlbase.h>
#include <atlcom.h>
#include <oaidl.h>

#include <memory>
#include <vector>

namespace plat::netfw {

using DispatchItems = std::vector<ATL::CComPtr<IDispatch>>;

class ATL_NO_VTABLE ItemEnumerator : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IEnumVARIANT {
 public:
  BEGIN_COM_MAP(ItemEnumerator)
  COM_INTERFACE_ENTRY(IEnumVARIANT)
  END_COM_MAP()

  // Clones share the items and start where their original stood.
  void Init(std::shared_ptr<const DispatchItems> items, std::size_t position = 0) {
    items_ = std::move(items);
    position_ = position;
  }

  STDMETHODIMP Next(ULONG count, VARIANT* items, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumVARIANT** clone) override;

 private:
  std::shared_ptr<const DispatchItems> items_;
  std::size_t position_ = 0;
};

}  // namespace plat::netfw
