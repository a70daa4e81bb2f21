/*
 * Implements the SAFEARRAY functions on the heap. A descriptor is one calloc block with a 16-byte
 * prefix in front. Its bounds are stored last dimension first, and the first given index varies
 * fastest in the element data. Feature flags chosen from the element type decide how each slot is
 * released or copied: BSTRs and interfaces are freed or duplicated and referenced, VARIANTs
 * cleared or copied, other types moved as raw bytes. The lock count blocks destroy and redim while
 * data is being accessed.
 */
#include "automation/variant_types.h"

#include <com/bstr.h>
#include <com/safearray.h>
#include <com/variant.h>

#include <cstdlib>
#include <cstring>
#include <limits>

using plat::com::IsValidElementType;
using plat::com::ValueSize;

// A descriptor is preceded by 16 bytes whose last 4 hold the element type
// (FADF_HAVEVARTYPE), as at home.
namespace {

constexpr std::size_t kPrefix = 16;

// SAFEARRAY already holds one bound, so a two-dimensional descriptor needs one extra
// SAFEARRAYBOUND.
std::size_t DescriptorBytes(UINT dims) { return sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND); }

BYTE* PrefixOf(SAFEARRAY* array) { return reinterpret_cast<BYTE*>(array) - kPrefix; }

void StoreVartype(SAFEARRAY* array, VARTYPE vt) {
  const DWORD value = vt;
  // The type goes in the prefix's last four bytes, directly before the descriptor, where
  // SafeArrayGetVartype and SafeArrayCopy find it.
  std::memcpy(PrefixOf(array) + kPrefix - sizeof value, &value, sizeof value);
  array->fFeatures |= FADF_HAVEVARTYPE;
}

USHORT FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_VARIANT;
    case VT_RECORD:
      return FADF_RECORD;
    default:
      return 0;
  }
}

// Elements in all dimensions; 0 also on overflow (checked separately by the callers).
bool CountElements(const SAFEARRAY* array, std::size_t* count) {
  std::size_t total = 1;
  for (UINT d = 0; d < array->cDims; ++d) {
    const std::size_t n = array->rgsabound[d].cElements;
    // Overflow is tested before multiplying. A dimension with zero elements makes the total zero.
    if (n != 0 && total > std::numeric_limits<std::size_t>::max() / n) return false;
    total *= n;
  }
  *count = total;
  return true;
}

std::size_t ElementCount(const SAFEARRAY* array) {
  std::size_t count = 0;
  return CountElements(array, &count) ? count : 0;
}

// Frees what elements [first, first + count) own.
void ReleaseElements(SAFEARRAY* array, std::size_t first, std::size_t count) {
  if (array->pvData == nullptr) return;
  // Slots are zeroed after release, so a later release or destroy sees only null pointers and
  // empty variants.
  auto* data = static_cast<BYTE*>(array->pvData) + first * array->cbElements;
  for (std::size_t i = 0; i < count; ++i, data += array->cbElements) {
    if (array->fFeatures & FADF_BSTR) {
      BSTR text;
      std::memcpy(&text, data, sizeof text);
      SysFreeString(text);
    } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      IUnknown* object;
      std::memcpy(&object, data, sizeof object);
      if (object != nullptr) object->Release();
    } else if (array->fFeatures & FADF_VARIANT) {
      VariantClear(reinterpret_cast<VARIANT*>(data));
    }
    std::memset(data, 0, array->cbElements);
  }
}

// Copies one element's value from `from` into the empty slot `to` (deep for owned
// types).
HRESULT CopyElement(const SAFEARRAY* array, const void* from, void* to) {
  if (array->fFeatures & FADF_BSTR) {
    BSTR text;
    std::memcpy(&text, from, sizeof text);
    BSTR copy = nullptr;
    if (text != nullptr) {
      // Copying by byte length keeps odd byte counts and embedded nulls. A null BSTR stays null.
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
      if (copy == nullptr) return E_OUTOFMEMORY;
    }
    std::memcpy(to, &copy, sizeof copy);
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* object;
    std::memcpy(&object, from, sizeof object);
    if (object != nullptr) object->AddRef();
    std::memcpy(to, &object, sizeof object);
  } else if (array->fFeatures & FADF_VARIANT) {
    // VariantCopy clears its destination first, so the raw slot is initialised before the copy.
    VariantInit(static_cast<VARIANT*>(to));
    return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, array->cbElements);
  }
  return S_OK;
}

HRESULT ElementAddress(SAFEARRAY* array, const LONG* indexes, BYTE** element) {
  std::size_t offset = 0;
  std::size_t stride = 1;
  for (UINT i = 0; i < array->cDims; ++i) {
    // indexes[0] pairs with the last stored bound, which is the first dimension, and gets stride
    // 1. With bounds 2 by 3 given left first and zero lower bounds, indexes (1, 2) give offset 1 +
    // 2 × 2 = 5.
    const SAFEARRAYBOUND& bound = array->rgsabound[array->cDims - 1 - i];
    const long long position = static_cast<long long>(indexes[i]) - bound.lLbound;
    // Positions use 64-bit arithmetic, so an index below a large lower bound cannot wrap.
    if (position < 0 || position >= static_cast<long long>(bound.cElements)) return DISP_E_BADINDEX;
    offset += static_cast<std::size_t>(position) * stride;
    stride *= bound.cElements;
  }
  *element = static_cast<BYTE*>(array->pvData) + offset * array->cbElements;
  return S_OK;
}

SAFEARRAY* CreateWithBounds(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* boundsLeftFirst) {
  // Zero dimensions, VT_RECORD and element types IsValidElementType rejects produce no array.
  if (dims == 0 || !IsValidElementType(vt) || vt == VT_RECORD) return nullptr;
  SAFEARRAY* array = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(vt, dims, &array))) return nullptr;
  // Bounds arrive leftmost first and are stored reversed.
  for (UINT i = 0; i < dims; ++i) array->rgsabound[dims - 1 - i] = boundsLeftFirst[i];
  if (FAILED(SafeArrayAllocData(array))) {
    SafeArrayDestroyDescriptor(array);
    return nullptr;
  }
  return array;
}

}  // namespace

HRESULT SafeArrayAllocDescriptor(UINT dims, SAFEARRAY** array) {
  // cDims is 16 bits wide, which limits dims to 65535.
  if (array == nullptr || dims == 0 || dims > 65535) return E_INVALIDARG;
  // The 16-byte prefix is allocated and zeroed together with the descriptor, and the caller gets
  // the address just past it.
  auto* block = static_cast<BYTE*>(std::calloc(1, kPrefix + DescriptorBytes(dims)));
  if (block == nullptr) return E_OUTOFMEMORY;
  *array = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  (*array)->cDims = static_cast<USHORT>(dims);
  return S_OK;
}

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT dims, SAFEARRAY** array) {
  const HRESULT hr = SafeArrayAllocDescriptor(dims, array);
  if (FAILED(hr)) return hr;
  (*array)->fFeatures = FeaturesOf(vt);
  (*array)->cbElements = static_cast<ULONG>(ValueSize(vt));
  StoreVartype(*array, vt);
  return S_OK;
}

HRESULT SafeArrayAllocData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  std::size_t count = 0;
  // Dividing by cbElements + 1 keeps count × cbElements in range and never divides by zero for a
  // zero element size.
  if (!CountElements(array, &count) || count > std::numeric_limits<std::size_t>::max() / (array->cbElements + 1))
    return E_OUTOFMEMORY;
  // At least one byte is allocated, so an empty array still has non-null data.
  array->pvData = std::calloc(count != 0 ? count : 1, array->cbElements != 0 ? array->cbElements : 1);
  return array->pvData != nullptr ? S_OK : E_OUTOFMEMORY;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (bounds == nullptr) return nullptr;
  return CreateWithBounds(vt, dims, bounds);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  const SAFEARRAYBOUND bound{elements, lowerBound};
  return CreateWithBounds(vt, 1, &bound);
}

HRESULT SafeArrayDestroyData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // A locked array is left untouched. Otherwise the elements are released, but memory marked auto,
  // static or embedded is not freed here.
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(array, 0, ElementCount(array));
  if (!(array->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED))) {
    std::free(array->pvData);
    array->pvData = nullptr;
  }
  return S_OK;
}

HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  // The block starts at the prefix, so that is the address to free.
  std::free(PrefixOf(array));
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  const HRESULT hr = SafeArrayDestroyData(array);
  if (FAILED(hr)) return hr;
  return SafeArrayDestroyDescriptor(array);
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array != nullptr ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array != nullptr ? array->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  // A stored type wins. Without one, the type is inferred from the ownership flags, and a plain
  // value array then has no known type.
  if (array->fFeatures & FADF_HAVEVARTYPE) {
    DWORD value = 0;
    std::memcpy(&value, PrefixOf(array) + kPrefix - sizeof value, sizeof value);
    *vt = static_cast<VARTYPE>(value);
  } else if (array->fFeatures & FADF_BSTR) {
    *vt = VT_BSTR;
  } else if (array->fFeatures & FADF_UNKNOWN) {
    *vt = VT_UNKNOWN;
  } else if (array->fFeatures & FADF_DISPATCH) {
    *vt = VT_DISPATCH;
  } else if (array->fFeatures & FADF_VARIANT) {
    *vt = VT_VARIANT;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // cLocks is 16 bits wide, so 65535 is the highest count.
  if (array->cLocks == 0xFFFF) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // Access takes a lock that SafeArrayUnaccessData must undo before destroy or redim can run.
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indexes, void** element) {
  if (array == nullptr || indexes == nullptr || element == nullptr) return E_INVALIDARG;
  BYTE* address = nullptr;
  const HRESULT hr = ElementAddress(array, indexes, &address);
  if (SUCCEEDED(hr)) *element = address;
  return hr;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indexes, void* value) {
  if (array == nullptr || indexes == nullptr || value == nullptr) return E_INVALIDARG;
  BYTE* element = nullptr;
  const HRESULT hr = ElementAddress(array, indexes, &element);
  if (FAILED(hr)) return hr;
  // The element is copied deep into value, which the caller then owns.
  return CopyElement(array, element, value);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indexes, void* value) {
  if (array == nullptr || indexes == nullptr) return E_INVALIDARG;
  BYTE* element = nullptr;
  HRESULT hr = ElementAddress(array, indexes, &element);
  if (FAILED(hr)) return hr;
  // Texts and interfaces are given as themselves, other values by address.
  const bool byItself = (array->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) != 0;
  if (!byItself && value == nullptr) return E_INVALIDARG;
  BYTE fresh[sizeof(VARIANT)] = {};
  // The new value is first built in a side buffer. A failed copy then leaves the old element in
  // place, and the old one is released only after the copy succeeds.
  hr = CopyElement(array, byItself ? static_cast<const void*>(&value) : value, fresh);
  if (FAILED(hr)) return hr;
  // The element's linear index is recovered from its address so that only this slot is released.
  const std::size_t index = static_cast<std::size_t>(element - static_cast<BYTE*>(array->pvData)) / array->cbElements;
  ReleaseElements(array, index, 1);
  std::memcpy(element, fresh, array->cbElements);
  return S_OK;
}

HRESULT SafeArrayCopyData(SAFEARRAY* source, SAFEARRAY* target) {
  if (source == nullptr || target == nullptr || source->cDims != target->cDims ||
      source->cbElements != target->cbElements)
    return E_INVALIDARG;
  for (UINT d = 0; d < source->cDims; ++d)
    if (source->rgsabound[d].cElements != target->rgsabound[d].cElements) return E_INVALIDARG;
  const std::size_t count = ElementCount(source);
  // Only element counts per dimension are compared, not lower bounds. The target's current
  // elements are released before being overwritten.
  ReleaseElements(target, 0, count);
  auto* from = static_cast<const BYTE*>(source->pvData);
  auto* to = static_cast<BYTE*>(target->pvData);
  for (std::size_t i = 0; i < count; ++i) {
    const HRESULT hr = CopyElement(source, from + i * source->cbElements, to + i * source->cbElements);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (source == nullptr) return S_OK;
  SAFEARRAY* fresh = nullptr;
  HRESULT hr = SafeArrayAllocDescriptor(source->cDims, &fresh);
  if (FAILED(hr)) return hr;
  // Copying the prefix carries the stored element type. The storage flags are cleared because the
  // copy owns heap data and may be resized.
  std::memcpy(PrefixOf(fresh), PrefixOf(source), kPrefix);
  fresh->fFeatures = source->fFeatures & ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE);
  fresh->cbElements = source->cbElements;
  std::memcpy(fresh->rgsabound, source->rgsabound, source->cDims * sizeof(SAFEARRAYBOUND));
  hr = SafeArrayAllocData(fresh);
  if (SUCCEEDED(hr)) hr = SafeArrayCopyData(source, fresh);
  if (FAILED(hr)) {
    // SafeArrayDestroy releases any elements already copied along with the descriptor.
    SafeArrayDestroy(fresh);
    return hr;
  }
  *copy = fresh;
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* lastBound) {
  if (array == nullptr || lastBound == nullptr) return E_INVALIDARG;
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  if (array->fFeatures & FADF_FIXEDSIZE) return E_INVALIDARG;
  const std::size_t oldCount = ElementCount(array);
  std::size_t newCount = 0;
  // rgsabound[0] is the last dimension as given, the slowest-varying one, so changing it only adds
  // or removes elements at the end of the data.
  const SAFEARRAYBOUND saved = array->rgsabound[0];
  array->rgsabound[0] = *lastBound;
  if (!CountElements(array, &newCount)) {
    array->rgsabound[0] = saved;
    return E_OUTOFMEMORY;
  }
  // Elements beyond the new count are released before the block shrinks.
  if (newCount < oldCount) ReleaseElements(array, newCount, oldCount - newCount);
  void* data = std::realloc(array->pvData, (newCount != 0 ? newCount : 1) * array->cbElements);
  if (data == nullptr) {
    array->rgsabound[0] = saved;
    return E_OUTOFMEMORY;
  }
  // New slots are zeroed, which means null BSTRs and interfaces and empty VARIANTs.
  if (newCount > oldCount)
    std::memset(static_cast<BYTE*>(data) + oldCount * array->cbElements, 0, (newCount - oldCount) * array->cbElements);
  array->pvData = data;
  return S_OK;
}
