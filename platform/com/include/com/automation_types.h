// The data types of OLE Automation with their home layouts: BSTR, VARIANT (24 bytes),
// DECIMAL, CY, SAFEARRAY.
//
// A BSTR points at UTF-16 text that a 32-bit byte length precedes and a NUL follows; a
// null BSTR is the empty text. Members of VARIANT and DECIMAL are reached as at home
// (v.vt, v.lVal, v.decVal.Lo64).
#pragma once

#include <com/unknown.h>
#include <win32/threads/time.h>
#include <win32/base/types.h>

using OLECHAR = WCHAR;
using BSTR = OLECHAR*;
using LPBSTR = BSTR*;
using VARTYPE = unsigned short;
using VARIANT_BOOL = short;
using SCODE = LONG;
using DISPID = LONG;
using MEMBERID = DISPID;

// True is -1, with all sixteen bits set, so a stored 1 equals neither constant.
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

// The low twelve bits (VT_TYPEMASK) name the base type, and VT_VECTOR, VT_ARRAY and VT_BYREF are
// flags ORed on top. For example, VT_BYREF | VT_I4 is 0x4003, and masking it with VT_TYPEMASK
// gives back 3.
enum VARENUM {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_INT_PTR = 37,
  VT_UINT_PTR = 38,
  VT_FILETIME = 64,
  VT_BLOB = 65,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_ILLEGAL = 0xffff,
  VT_ILLEGALMASKED = 0x0fff,
  VT_TYPEMASK = 0x0fff,
};

// Automation currency is a 64-bit integer holding the amount times ten thousand, so 1.5 is stored
// as 15000. Lo and Hi view the same bits as the low and high halves.
union CY {
  struct {
    ULONG Lo;
    LONG Hi;
  };
  LONGLONG int64;
};
using CURRENCY = CY;

// The value is the 96-bit magnitude Hi32:Mid32:Lo32 divided by ten to the power scale, and it is
// negative when sign is DECIMAL_NEG. For example, 1.25 is Lo64 125 with scale 2. Lo64 overlays
// Lo32 and Mid32.
struct DECIMAL {
  USHORT wReserved;
  union {
    struct {
      BYTE scale;  // powers of ten the 96-bit value is divided by (0 to 28)
      BYTE sign;   // DECIMAL_NEG or 0
    };
    USHORT signscale;
  };
  ULONG Hi32;
  union {
    struct {
      ULONG Lo32;
      ULONG Mid32;
    };
    ULONGLONG Lo64;
  };
};
using LPDECIMAL = DECIMAL*;
#define DECIMAL_NEG (static_cast<BYTE>(0x80))
// Clears magnitude, scale and sign but not wReserved, so used on a VARIANT's decVal it leaves vt
// intact.
#define DECIMAL_SETZERO(dec) ((dec).Lo64 = 0, (dec).Hi32 = 0, (dec).signscale = 0)

struct IDispatch;
struct IRecordInfo;
struct SAFEARRAY;

struct tagVARIANT {
  union {
    struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        tagVARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        DECIMAL* pdecVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        struct {
          PVOID pvRecord;
          IRecordInfo* pRecInfo;
        } brecVal;
      };
    };
    // decVal's wReserved sits where vt is, so storing a whole DECIMAL overwrites vt, and
    // VT_DECIMAL must be set after the value.
    DECIMAL decVal;
  };
};
using VARIANT = tagVARIANT;
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;
// Twenty-four bytes holds only with 8-byte pointers, since brecVal's two pointers follow the
// 8-byte header.
static_assert(sizeof(VARIANT) == 24 && sizeof(DECIMAL) == 16);

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
using LPSAFEARRAYBOUND = SAFEARRAYBOUND*;

// rgsabound really holds cDims entries, so an array is allocated past the declared size. pvData is
// the element storage and cLocks counts the current locks.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];  // the last dimension first, as at home
};
using LPSAFEARRAY = SAFEARRAY*;

// These bits of fFeatures tell how the array's memory is owned and what kind of element it holds,
// which decides how its elements are released.
#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

// Accessors of the home headers.
#define V_VT(v) ((v)->vt)
// Gives the masked bit, 0x4000 or 0, not a boolean 1; likewise V_ISARRAY gives 0x2000 or 0.
#define V_ISBYREF(v) (V_VT(v) & VT_BYREF)
#define V_ISARRAY(v) (V_VT(v) & VT_ARRAY)
#define V_UI1(v) ((v)->bVal)
#define V_I2(v) ((v)->iVal)
#define V_UI2(v) ((v)->uiVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I8(v) ((v)->llVal)
#define V_UI8(v) ((v)->ullVal)
#define V_INT(v) ((v)->intVal)
#define V_UINT(v) ((v)->uintVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_CY(v) ((v)->cyVal)
#define V_DATE(v) ((v)->date)
#define V_BSTR(v) ((v)->bstrVal)
#define V_BSTRREF(v) ((v)->pbstrVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_ERROR(v) ((v)->scode)
#define V_BOOL(v) ((v)->boolVal)
#define V_ARRAY(v) ((v)->parray)
#define V_DECIMAL(v) ((v)->decVal)
#define V_VARIANTREF(v) ((v)->pvarVal)
#define V_BYREF(v) ((v)->byref)
#define V_I4REF(v) ((v)->plVal)
