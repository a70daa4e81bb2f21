// The configuration objects of the categories a configuration root hands out (GetConfig),
// made new on each call and attached to the root's settings copy.
#pragma once

#include "ptxapi/templates/ptx_api_settings.h"

#include <atlbase.h>

#include <optional>

// A new object of the category, attached to `settings`, with the caller's reference in
// `object`: the result of its creation; nothing for an id that is no category. The OEM
// settings (115) come read-only.
std::optional<HRESULT> CreateCategoryObject(LONG categoryId, CPtxApiSettings* settings,
                                            ATL::CComPtr<IUnknown>& object);
