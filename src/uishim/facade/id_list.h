// The row ids a script hands to a removal: an array of VARIANTs (also by reference) or a
// script array object ("length", then "0".."n-1"). Any other value is an empty list.
#pragma once

#include <windows.h>

#include <vector>

namespace uishim {

// The most ids a script array may claim.
inline constexpr LONG kMostScriptIds = 65536;

// 0 with the ids appended in order; else the failure (nothing appended): an element that
// is not a number (DISP_E_TYPEMISMATCH), a script array's length below 0 or above
// kMostScriptIds (E_INVALIDARG), or the failure of reading its length or an element.
LONG ReadIdList(const VARIANT& ids, std::vector<LONG>& out);

}  // namespace uishim
