// VARIANTs and SAFEARRAYs on the wire (the layout is described in value_wire.h).
#include "automation/variant_types.h"

#include <com/bstr.h>
#include <com/remoting/interface_table.h>
#include <com/remoting/value_wire.h>
#include <com/safearray.h>
#include <com/variant.h>

#include <cstring>
#include <limits>

namespace plat::com::remoting {

namespace {

// 2 bytes of signscale + 4 of Hi32 + 8 of Lo64, the order WriteDecimal writes them in.
constexpr std::size_t kDecimalBytes = 14;

// Bytes of a number-like element type on the wire; 0 for the others.
std::size_t ScalarBytes(VARTYPE vt) {
  // The five listed types have encodings of their own, so they report 0 even if ValueSize would
  // give them a size. Every other type defers to ValueSize.
  switch (vt) {
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_VARIANT:
      return 0;
    default:
      return plat::com::ValueSize(vt);
  }
}

bool IsObjectType(VARTYPE vt) { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// The element types an array may carry across.
bool CrossesInArray(VARTYPE vt) {
  // A type not listed here whose ValueSize is 0 cannot be an array element, and both the writers
  // and the readers refuse it.
  return ScalarBytes(vt) != 0 || vt == VT_DECIMAL || vt == VT_BSTR || vt == VT_VARIANT || IsObjectType(vt);
}

// The fewest bytes one element of type `vt` takes on the wire (an interface takes at
// least one, see ObjectMarshaller).
std::size_t MinElementBytes(VARTYPE vt) {
  // A nested VARIANT needs at least its two-byte type tag, and a BSTR needs at least its one-byte
  // presence flag. ReadSafeArray uses this lower bound to reject element counts the remaining
  // bytes cannot hold.
  if (const std::size_t bytes = ScalarBytes(vt)) return bytes;
  if (vt == VT_DECIMAL) return kDecimalBytes;
  if (vt == VT_VARIANT) return sizeof(VARTYPE);
  return 1;
}

const IID& ObjectIid(VARTYPE vt) { return vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown; }

// Routes the element's bits through one 64-bit word so that a single WriteNumber call serves 1-,
// 2-, 4- and 8-byte types; `bytes` must not exceed 8.
void WriteScalar(WireWriter& out, const void* value, std::size_t bytes) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, value, bytes);
  WriteNumber(out, bits, bytes);
}

// On a short message ReadNumber yields 0, so the value is zeroed rather than left as it was.
void ReadScalar(WireReader& in, void* value, std::size_t bytes) {
  const std::uint64_t bits = ReadNumber(in, bytes);
  std::memcpy(value, &bits, bytes);
}

void WriteDecimal(WireWriter& out, const DECIMAL& value) {
  out.U16(value.signscale);
  out.U32(value.Hi32);
  out.U64(value.Lo64);
}

// The fields land in locals and are stored only when all three reads succeed, the sign byte holds
// no bit but DECIMAL_NEG, and the scale is at most 28. Otherwise `value` is untouched. Example:
// 0x801C (negative, scale 28) is accepted; 0x001D (scale 29) fails the reader.
void ReadDecimal(WireReader& in, DECIMAL& value) {
  std::uint16_t signscale = 0;
  std::uint32_t high = 0;
  std::uint64_t low = 0;
  in.U16(signscale);
  in.U32(high);
  in.U64(low);
  if (!in.Ok()) return;
  if ((signscale >> 8 & ~DECIMAL_NEG & 0xFF) != 0 || (signscale & 0xFF) > 28) {
    in.Fail();
    return;
  }
  value.signscale = signscale;
  value.Hi32 = high;
  value.Lo64 = low;
}

// Declared ahead because array elements of type VT_VARIANT recurse back into these.
HRESULT WriteVariantAt(WireWriter& out, const VARIANT& value, ObjectMarshaller& marshaller, int depth);
void ReadVariantAt(WireReader& in, VARIANT& value, ObjectMarshaller& marshaller, int depth);

// One element of an array of type `vt` at `element`.
HRESULT WriteElement(WireWriter& out, VARTYPE vt, const BYTE* element, ObjectMarshaller& marshaller, int depth) {
  if (const std::size_t bytes = ScalarBytes(vt)) {
    WriteScalar(out, element, bytes);
    return S_OK;
  }
  switch (vt) {
    case VT_DECIMAL:
      WriteDecimal(out, *reinterpret_cast<const DECIMAL*>(element));
      return S_OK;
    case VT_BSTR:
      WriteBstr(out, *reinterpret_cast<const BSTR*>(element));
      return S_OK;
    case VT_VARIANT:
      return WriteVariantAt(out, *reinterpret_cast<const VARIANT*>(element), marshaller, depth + 1);
    default:
      return marshaller.WriteInterface(out, *reinterpret_cast<IUnknown* const*>(element), ObjectIid(vt));
  }
}

// Failures are recorded on the reader, not returned. ReadSafeArray stops before the next element
// once the reader has failed.
void ReadElement(WireReader& in, VARTYPE vt, BYTE* element, ObjectMarshaller& marshaller, int depth) {
  if (const std::size_t bytes = ScalarBytes(vt)) {
    ReadScalar(in, element, bytes);
    return;
  }
  switch (vt) {
    case VT_DECIMAL:
      ReadDecimal(in, *reinterpret_cast<DECIMAL*>(element));
      return;
    case VT_BSTR:
      ReadBstr(in, *reinterpret_cast<BSTR*>(element));
      return;
    case VT_VARIANT:
      ReadVariantAt(in, *reinterpret_cast<VARIANT*>(element), marshaller, depth + 1);
      return;
    default:
      ReadInterfaceOrFail(in, marshaller, ObjectIid(vt), reinterpret_cast<void**>(element));
      return;
  }
}

// Multiplies the dimensions' element counts and refuses a product that would overflow size_t. A
// zero dimension is allowed and makes the count 0. For example, dimensions of 4 and 5 elements
// give 20.
bool BoundsElementCount(const SAFEARRAYBOUND* bounds, UINT dims, std::size_t& count) {
  count = 1;
  for (UINT d = 0; d < dims; ++d) {
    const std::size_t n = bounds[d].cElements;
    if (n != 0 && count > std::numeric_limits<std::size_t>::max() / n) return false;
    count *= n;
  }
  return true;
}

HRESULT WriteVariantAt(WireWriter& out, const VARIANT& value, ObjectMarshaller& marshaller, int depth) {
  // Depth starts at 0 in WriteVariant and grows only through VT_VARIANT array elements.
  if (depth > kMaxVariantNesting) return E_INVALIDARG;
  const VARTYPE vt = value.vt;
  if (vt & VT_BYREF) return DISP_E_BADVARTYPE;
  if (vt & VT_ARRAY) {
    const VARTYPE base = vt & ~VT_ARRAY;
    VARTYPE held = 0;
    // The array's stored element type must equal the variant's declared base type, which keeps the
    // reader's matching check true. A null array passes and is written as the tag followed by a 0
    // presence byte.
    if (!CrossesInArray(base) || (value.parray != nullptr && (FAILED(SafeArrayGetVartype(value.parray, &held)) ||
                                                              held != base)))
      return DISP_E_BADVARTYPE;
    out.U16(vt);
    return WriteSafeArray(out, value.parray, marshaller, depth);
  }
  if (vt == VT_EMPTY || vt == VT_NULL) {
    out.U16(vt);
    return S_OK;
  }
  // &value.llVal is the start of the value union, so every scalar member is read from the same
  // address, each with its own width.
  if (const std::size_t bytes = ScalarBytes(vt)) {
    out.U16(vt);
    WriteScalar(out, &value.llVal, bytes);
    return S_OK;
  }
  switch (vt) {
    case VT_DECIMAL:
      out.U16(vt);
      WriteDecimal(out, value.decVal);
      return S_OK;
    case VT_BSTR:
      out.U16(vt);
      WriteBstr(out, value.bstrVal);
      return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      out.U16(vt);
      return marshaller.WriteInterface(out, value.punkVal, ObjectIid(vt));
    default:
      return DISP_E_BADVARTYPE;
  }
}

// value.vt is set before each payload is read, and the payload's pointer is nulled first. A failed
// read therefore still leaves a tag that describes whatever was allocated.
void ReadVariantAt(WireReader& in, VARIANT& value, ObjectMarshaller& marshaller, int depth) {
  std::uint16_t vt = 0;
  if (!in.U16(vt)) return;
  if (depth > kMaxVariantNesting || (vt & VT_BYREF)) {
    in.Fail();
    return;
  }
  if (vt & VT_ARRAY) {
    const VARTYPE base = vt & ~VT_ARRAY;
    if (!CrossesInArray(base)) {
      in.Fail();
      return;
    }
    value.vt = vt;
    value.parray = nullptr;
    ReadSafeArray(in, value.parray, marshaller, depth);
    VARTYPE held = 0;
    // Checked again after reading because the array's element type comes from its own header,
    // which may differ from the variant's tag.
    if (value.parray != nullptr && (FAILED(SafeArrayGetVartype(value.parray, &held)) || held != base)) in.Fail();
    return;
  }
  if (vt == VT_EMPTY || vt == VT_NULL) {
    value.vt = vt;
    return;
  }
  if (const std::size_t bytes = ScalarBytes(vt)) {
    value.vt = vt;
    ReadScalar(in, &value.llVal, bytes);
    return;
  }
  switch (vt) {
    // Read into a zeroed local so a failed read stores zeros. vt is set after decVal because a
    // DECIMAL overlays the whole VARIANT, including the vt field.
    case VT_DECIMAL: {
      DECIMAL decimal{};
      ReadDecimal(in, decimal);
      value.decVal = decimal;
      value.vt = VT_DECIMAL;
      return;
    }
    case VT_BSTR:
      value.vt = VT_BSTR;
      value.bstrVal = nullptr;
      ReadBstr(in, value.bstrVal);
      return;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      value.vt = vt;
      ReadInterfaceOrFail(in, marshaller, ObjectIid(vt), reinterpret_cast<void**>(&value.punkVal));
      return;
    default:
      in.Fail();
      return;
  }
}

}  // namespace

// Once the reader has failed, the marshaller is never reached and the out-pointer is just nulled.
// If ReadInterface fails, the pointer is nulled again in case the marshaller wrote one.
void ReadInterfaceOrFail(WireReader& in, ObjectMarshaller& marshaller, REFIID iid, void** object) {
  *object = nullptr;
  if (in.Ok() && FAILED(marshaller.ReadInterface(in, iid, object))) {
    *object = nullptr;
    in.Fail();
  }
}

HRESULT WriteVariant(WireWriter& out, const VARIANT& value, ObjectMarshaller& marshaller) {
  return WriteVariantAt(out, value, marshaller, 0);
}

// Initialising first makes an unreadable type tag leave VT_EMPTY.
void ReadVariant(WireReader& in, VARIANT& value, ObjectMarshaller& marshaller) {
  VariantInit(&value);
  ReadVariantAt(in, value, marshaller, 0);
}

// The layout is a presence byte, the element type, the dimension count, then each dimension's
// count and lower bound, then the elements in memory order at cbElements strides.
HRESULT WriteSafeArray(WireWriter& out, SAFEARRAY* array, ObjectMarshaller& marshaller, int depth) {
  if (array == nullptr) {
    out.U8(0);
    return S_OK;
  }
  VARTYPE vt = 0;
  if (FAILED(SafeArrayGetVartype(array, &vt)) || !CrossesInArray(vt)) return DISP_E_BADVARTYPE;
  const UINT dims = array->cDims;
  std::size_t count = 0;
  if (dims == 0 || !BoundsElementCount(array->rgsabound, dims, count)) return E_INVALIDARG;
  out.U8(1);
  out.U16(vt);
  out.U16(static_cast<std::uint16_t>(dims));
  for (UINT d = 0; d < dims; ++d) {
    // rgsabound stores dimensions in reverse of the order SafeArrayCreate takes them. They are
    // written reversed so the reader can pass its list straight to SafeArrayCreate.
    const SAFEARRAYBOUND& bound = array->rgsabound[dims - 1 - d];
    out.U32(bound.cElements);
    // A negative lower bound travels as its two's-complement bits, and the reader casts it back to
    // LONG.
    out.U32(static_cast<std::uint32_t>(bound.lLbound));
  }
  const auto* data = static_cast<const BYTE*>(array->pvData);
  for (std::size_t i = 0; i < count; ++i) {
    const HRESULT hr = WriteElement(out, vt, data + i * array->cbElements, marshaller, depth);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void ReadSafeArray(WireReader& in, SAFEARRAY*& array, ObjectMarshaller& marshaller, int depth) {
  array = nullptr;
  bool present = false;
  if (!ReadPresence(in, present) || !present) return;
  std::uint16_t vt = 0;
  std::uint16_t dims = 0;
  in.U16(vt);
  in.U16(dims);
  // Each dimension needs 8 bytes, so a dimension count the rest of the message cannot hold is
  // refused before the bounds vector is sized from it.
  if (!CrossesInArray(vt) || dims == 0 || dims * 2 * sizeof(std::uint32_t) > in.Left()) {
    in.Fail();
    return;
  }
  std::vector<SAFEARRAYBOUND> bounds(dims);
  for (auto& bound : bounds) {
    std::uint32_t lower = 0;
    // Example of the wrap check below: lower bound 0x7FFFFFFF with 2 elements would put the last
    // index at 2^31, past LONG's maximum.
    in.U32(bound.cElements);
    in.U32(lower);
    bound.lLbound = static_cast<LONG>(lower);
    // Every index of a dimension is a LONG: the upper bound must not wrap.
    if (std::int64_t{bound.lLbound} + bound.cElements - 1 > std::numeric_limits<LONG>::max()) in.Fail();
  }
  std::size_t count = 0;
  // As many elements as the bytes left can describe, and no more memory than a message.
  if (!in.Ok() || !BoundsElementCount(bounds.data(), dims, count) || count > in.Left() / MinElementBytes(vt) ||
      count > kMaxMessageBytes / plat::com::ValueSize(vt)) {
    in.Fail();
    return;
  }
  // The array is created only after every header check, so a refused header allocates nothing.
  array = SafeArrayCreate(vt, dims, bounds.data());
  if (array == nullptr) {
    in.Fail();
    return;
  }
  auto* data = static_cast<BYTE*>(array->pvData);
  // The loop stops at the first failed element, and the partly filled array is still handed back
  // in `array`.
  for (std::size_t i = 0; i < count && in.Ok(); ++i) ReadElement(in, vt, data + i * array->cbElements, marshaller, depth);
}

}  // namespace plat::com::remoting
