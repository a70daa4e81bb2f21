// SAFEARRAY: arrays with bounds of any base, owned elements (BSTR, VARIANT, interfaces)
// and a lock count. Element indexes are given first dimension first; the descriptor
// stores the bounds last dimension first, as at home.
#pragma once

#include <com/automation_types.h>

// Null for an element type an array cannot hold or when out of memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// Frees the elements, the data and the descriptor; DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayDestroyData(SAFEARRAY* array);
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* array);
HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** array);
HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** array);
HRESULT SafeArrayAllocData(SAFEARRAY* array);

UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
// Dimensions are numbered from 1; DISP_E_BADINDEX for another number.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);

HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// The address of one element; DISP_E_BADINDEX outside the bounds.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indexes, void** element);
// Copies in or out: a BSTR or VARIANT is duplicated, an interface referenced.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indexes, void* value);
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indexes, void* value);
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
HRESULT SafeArrayCopyData(SAFEARRAY* source, SAFEARRAY* target);
// New bounds for the last dimension (the first in rgsabound); elements cut off are freed,
// new ones are zero.
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* lastBound);
