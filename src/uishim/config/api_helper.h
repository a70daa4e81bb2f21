// The settings facade's access to the automation API: a fresh configuration root for
// every request (through the suite's elevated surrogate in a guest process, which is
// kept in the Global Interface Table for every thread), the configuration object of a
// category, and the items of a collection. COM must be initialised on the calling
// thread; the module's Global Interface Table is used.
#pragma once

#include "idl/ptx_api.h"

#include <atlbase.h>
#include <windows.h>

#include <vector>

namespace uishim {

using ConfigList = std::vector<ATL::CComPtr<IHvConfig>>;

class CAPIHelper {
 public:
  // The configuration object of a category as VT_DISPATCH in `out` (owned by the caller)
  // and the API's product result in `hrHv` (HVERROR_FAILED when the API was not reached);
  // the HRESULT of the API's GetConfig, or of the step that failed before it.
  static HRESULT CreateApiConfigObject(ULONG categoryId, VARIANT* out, LONG* hrHv);
  // The category object's IHvConfig: E_FAIL when the creation succeeded without an object.
  static HRESULT GetConfigInterface(ULONG categoryId, IHvConfig** config, LONG* hrHv);
  // The items of a collection appended to `list`, in enumeration order. Without `parent`,
  // `id` is a category whose object is a collection; with one, a property of `parent`
  // whose value is a collection. `collection` (may be null) receives the collection.
  // E_UNEXPECTED when the enumerator hands out more than 65,536 items.
  static HRESULT GetConfigCollection(ULONG id, ConfigList& list, IHvFWConfigCollection** collection, LONG* hrHv,
                                     IHvConfig* parent);
  // Drops the surrogate's registration; the next guest request makes a new surrogate.
  static void ReleaseGIT();
};

}  // namespace uishim
