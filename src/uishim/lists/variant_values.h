// Values of rule items read as what they stand for, whatever type the automation API
// gave them: a number, a flag or a text. A value that does not convert counts as 0,
// false or "".
#pragma once

#include "idl/ptx_api.h"

#include <atlbase.h>
#include <oleauto.h>

#include <string>

namespace uishim {

LONG VariantNumber(const VARIANT& value);
bool VariantFlag(const VARIANT& value);
std::u16string VariantText(const VARIANT& value);

// One property of an item as read, with the read's HRESULT and product result.
struct ItemValue {
  ATL::CComVariant value;
  HRESULT hr = S_OK;
  LONG hrHv = 0;
  bool Succeeded() const;
};
ItemValue ReadItem(IHvConfig* item, LONG property);

// An item's properties read one after the other until a read fails: from then on nothing
// more is read (each later read gives VT_EMPTY) and the failure stays, its product result
// in `hrHv`.
class ItemReads {
 public:
  ItemReads(IHvConfig* item, LONG* hrHv) : item_(item), hrHv_(hrHv) {}
  ATL::CComVariant operator()(LONG property);
  bool Failed() const { return HvApiCallFailed(hr_, *hrHv_); }
  HRESULT Result() const { return hr_; }

 private:
  IHvConfig* item_;
  LONG* hrHv_;
  HRESULT hr_ = S_OK;
};

}  // namespace uishim
