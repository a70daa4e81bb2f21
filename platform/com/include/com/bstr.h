// BSTR allocation. Texts may hold NULs; lengths come from the prefix, not the text.
#pragma once

#include <com/automation_types.h>

// A copy of a NUL-terminated text; null for a null text.
BSTR SysAllocString(const OLECHAR* text);
// `length` code units copied from `text` (zeros when `text` is null).
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `bytes` bytes copied from `bytes` (zeros when null); an odd byte length is kept.
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);
// Replace *target by a new copy; FALSE (target kept) when out of memory.
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
