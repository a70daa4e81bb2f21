// The script's result object (vtDisp): properties set by name. A name the object does
// not know is skipped; a vtDisp that holds no object receives nothing.
#pragma once

#include <atlbase.h>

namespace uishim {

// Puts `value` under `name` (by reference for an object, an array or a reference).
void PutResult(const VARIANT& vtDisp, LPCOLESTR name, const VARIANT& value);
void PutResultBool(const VARIANT& vtDisp, LPCOLESTR name, bool value);

}  // namespace uishim
