// The arrays of the firewall service's answers: one-dimensional SAFEARRAYs in VARIANTs,
// read element by element after their element type is checked. Each reader answers
// E_UNEXPECTED for a VARIANT that is not such an array of the expected type.
#pragma once

#include <atlbase.h>
#include <oaidl.h>

#include <string>
#include <vector>

HRESULT ReadUI8Array(const VARIANT& value, std::vector<ULONGLONG>& elements);
HRESULT ReadUI4Array(const VARIANT& value, std::vector<ULONG>& elements);
HRESULT ReadTextArray(const VARIANT& value, std::vector<std::u16string>& elements);
HRESULT ReadVariantArray(const VARIANT& value, std::vector<ATL::CComVariant>& elements);
