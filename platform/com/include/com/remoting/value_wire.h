// The byte form of the values that need more than a fixed width: BSTRs, wide strings,
// VARIANTs with their SAFEARRAYs, and IDispatch's DISPPARAMS and EXCEPINFO.
//
//   BSTR       u8 present (0: the null BSTR), then the byte length and the bytes
//   string     u8 present (0: null), then the UTF-16 units up to the NUL (a NUL-terminated
//              LPWSTR; a string read is allocated with CoTaskMemAlloc)
//   VARIANT    u16 vt, then the value: nothing for VT_EMPTY/VT_NULL; 1, 2, 4 or 8 bytes
//              for numbers, VT_BOOL, VT_ERROR, VT_DATE, VT_CY; VT_DECIMAL as u16 sign and
//              scale, u32 high, u64 low; a BSTR; an interface (through the
//              ObjectMarshaller); VT_ARRAY|type a SAFEARRAY
//   SAFEARRAY  u8 present, u16 element type, u16 dimensions, each dimension (first
//              first) as u32 elements and u32 lower bound, then the elements in storage
//              order (the first index varies fastest)
//
// Writers return S_OK or why the value cannot cross (DISP_E_BADVARTYPE for a VT_BYREF
// VARIANT or a type that does not cross). Readers fill a zeroed value and fail the reader
// on bad input; what they allocated before failing stays in the value for the matching
// Free.
#pragma once

#include <com/dispatch.h>
#include <com/remoting/wire.h>

namespace plat::com::remoting {

class ObjectMarshaller;

// How deep VARIANTs may nest through arrays of VARIANTs.
inline constexpr int kMaxVariantNesting = 16;

void WriteBstr(WireWriter& out, BSTR text);
void ReadBstr(WireReader& in, BSTR& text);

void WriteString(WireWriter& out, const WCHAR* text);
void ReadString(WireReader& in, WCHAR*& text);
void FreeString(WCHAR*& text);

// Reads an interface the peer wrote (see ObjectMarshaller); on failure *object is null
// and `in` failed.
void ReadInterfaceOrFail(WireReader& in, ObjectMarshaller& marshaller, REFIID iid, void** object);

HRESULT WriteVariant(WireWriter& out, const VARIANT& value, ObjectMarshaller& marshaller);
void ReadVariant(WireReader& in, VARIANT& value, ObjectMarshaller& marshaller);

HRESULT WriteSafeArray(WireWriter& out, SAFEARRAY* array, ObjectMarshaller& marshaller, int depth = 0);
void ReadSafeArray(WireReader& in, SAFEARRAY*& array, ObjectMarshaller& marshaller, int depth = 0);

// DISPPARAMS: u32 count and the arguments (VARIANTs, last first as they are held), u32
// count and the named arguments' DISPIDs. The arrays read are CoTaskMemAlloc'ed.
HRESULT WriteDispParams(WireWriter& out, const DISPPARAMS& params, ObjectMarshaller& marshaller);
void ReadDispParams(WireReader& in, DISPPARAMS& params, ObjectMarshaller& marshaller);
void FreeDispParams(DISPPARAMS& params);

// EXCEPINFO: u16 code, the source, description and help file as BSTRs, u32 help context,
// u32 scode. A deferred fill-in is run before writing.
void CompleteExcepInfo(EXCEPINFO& info);
void WriteExcepInfo(WireWriter& out, const EXCEPINFO& info);
void ReadExcepInfo(WireReader& in, EXCEPINFO& info);
void FreeExcepInfo(EXCEPINFO& info);

// RPC_X_BAD_STUB_DATA as an HRESULT: what a call whose bytes do not decode gives.
HRESULT BadStubData();

}  // namespace plat::com::remoting
