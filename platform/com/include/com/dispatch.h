// IDispatch and the type information behind it, IEnumVARIANT, and error information.
#pragma once

#include <com/automation_types.h>

// DISPID_VALUE names an object's default member. DISPID_PROPERTYPUT is the named-argument
// identifier of the value being assigned in a property put, and DISPID_NEWENUM is the member that
// returns an enumerator.
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define DISPID_EVALUATE (-5)
#define DISPID_CONSTRUCTOR (-6)
#define DISPID_DESTRUCTOR (-7)
#define DISPID_COLLECT (-8)

// These go in Invoke's flags and may be combined: DISPATCH_METHOD | DISPATCH_PROPERTYGET lets the
// object choose. The values equal INVOKEKIND's.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

// For f(a, b), rgvarg[0] holds b and rgvarg[1] holds a. Named arguments occupy the first
// cNamedArgs entries, with rgdispidNamedArgs[i] naming rgvarg[i]. A property put passes one named
// argument, DISPID_PROPERTYPUT.
struct DISPPARAMS {
  VARIANTARG* rgvarg;  // the arguments in reverse order: the last one first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Invoke fills this when it returns DISP_E_EXCEPTION. Exactly one of wCode and scode is nonzero,
// and a non-null pfnDeferredFillIn fills in the rest on demand. The caller frees the three BSTRs.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};
using LPEXCEPINFO = EXCEPINFO*;

// TKIND_MAX is a count, not a kind.
enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD,
  TKIND_MODULE,
  TKIND_INTERFACE,
  TKIND_DISPATCH,
  TKIND_COCLASS,
  TKIND_ALIAS,
  TKIND_UNION,
  TKIND_MAX
};
// These are single-bit values, the same as the DISPATCH_ flags, so an invoke kind can be tested
// against Invoke's flags.
enum INVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
};
enum FUNCKIND { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum CALLCONV { CC_FASTCALL = 0, CC_CDECL = 1, CC_PASCAL, CC_MACPASCAL, CC_STDCALL, CC_FPFASTCALL, CC_SYSCALL };
enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32, SYS_MAC, SYS_WIN64 };
enum DESCKIND { DESCKIND_NONE = 0, DESCKIND_FUNCDESC, DESCKIND_VARDESC, DESCKIND_TYPECOMP };
enum REGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER, REGKIND_NONE };

#define PARAMFLAG_NONE 0x00
#define PARAMFLAG_FIN 0x01
#define PARAMFLAG_FOUT 0x02
#define PARAMFLAG_FLCID 0x04
#define PARAMFLAG_FRETVAL 0x08
#define PARAMFLAG_FOPT 0x10
#define PARAMFLAG_FHASDEFAULT 0x20

#define TYPEFLAG_FDUAL 0x40
#define TYPEFLAG_FDISPATCHABLE 0x1000
#define TYPEFLAG_FOLEAUTOMATION 0x100

using HREFTYPE = DWORD;

struct ARRAYDESC;
// vt decides which member counts. VT_PTR and VT_SAFEARRAY reach the element's TYPEDESC through
// lptdesc, VT_CARRAY uses lpadesc, and VT_USERDEFINED gives an hreftype for
// ITypeInfo::GetRefTypeInfo.
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;
    ARRAYDESC* lpadesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
};
struct IDLDESC {
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
};
struct PARAMDESCEX;
struct PARAMDESC {
  PARAMDESCEX* pparamdescex;
  USHORT wParamFlags;
};
struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

// GetTypeAttr hands this out and the same ITypeInfo's ReleaseTypeAttr frees it. cFuncs and cVars
// bound the indexes of GetFuncDesc and GetVarDesc, and cImplTypes bounds those of
// GetRefTypeOfImplType.
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};
using LPTYPEATTR = TYPEATTR*;

// lprgelemdescParam has cParams entries, of which the last cParamsOpt are optional, and
// elemdescFunc is the return type. ReleaseFuncDesc frees it.
struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};
using LPFUNCDESC = FUNCDESC*;

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};
using LPTLIBATTR = TLIBATTR*;

struct VARDESC;
struct ITypeComp;
struct ITypeLib;
struct ITypeInfo;

// Clients map names to DISPIDs once with GetIDsOfNames and then call Invoke with those
// identifiers. GetTypeInfoCount gives 0 or 1.
struct IDispatch : IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* count) PURE;
  STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) PURE;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) PURE;
  STDMETHOD(Invoke)(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* exception, UINT* argError) PURE;
};
DECLARE_INTERFACE_IID(IDispatch, "00020400-0000-0000-C000-000000000046")
using LPDISPATCH = IDispatch*;

struct ITypeInfo : IUnknown {
  STDMETHOD(GetTypeAttr)(TYPEATTR** attributes) PURE;
  STDMETHOD(GetTypeComp)(ITypeComp** comp) PURE;
  STDMETHOD(GetFuncDesc)(UINT index, FUNCDESC** description) PURE;
  STDMETHOD(GetVarDesc)(UINT index, VARDESC** description) PURE;
  // names[0] is the member's own name and the parameter names follow, up to maxNames; count tells
  // how many were filled.
  STDMETHOD(GetNames)(MEMBERID id, BSTR* names, UINT maxNames, UINT* count) PURE;
  STDMETHOD(GetRefTypeOfImplType)(UINT index, HREFTYPE* ref) PURE;
  STDMETHOD(GetImplTypeFlags)(UINT index, INT* flags) PURE;
  STDMETHOD(GetIDsOfNames)(LPOLESTR* names, UINT count, MEMBERID* ids) PURE;
  STDMETHOD(Invoke)(PVOID instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* exception, UINT* argError) PURE;
  STDMETHOD(GetDocumentation)(MEMBERID id, BSTR* name, BSTR* docString, DWORD* helpContext,
                              BSTR* helpFile) PURE;
  STDMETHOD(GetDllEntry)(MEMBERID id, INVOKEKIND kind, BSTR* dllName, BSTR* name, WORD* ordinal) PURE;
  STDMETHOD(GetRefTypeInfo)(HREFTYPE ref, ITypeInfo** info) PURE;
  STDMETHOD(AddressOfMember)(MEMBERID id, INVOKEKIND kind, PVOID* address) PURE;
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, PVOID* object) PURE;
  STDMETHOD(GetMops)(MEMBERID id, BSTR* mops) PURE;
  STDMETHOD(GetContainingTypeLib)(ITypeLib** lib, UINT* index) PURE;
  STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* attributes) PURE;
  STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC* description) PURE;
  STDMETHOD_(void, ReleaseVarDesc)(VARDESC* description) PURE;
};
DECLARE_INTERFACE_IID(ITypeInfo, "00020401-0000-0000-C000-000000000046")
using LPTYPEINFO = ITypeInfo*;

struct ITypeLib : IUnknown {
  STDMETHOD_(UINT, GetTypeInfoCount)() PURE;
  STDMETHOD(GetTypeInfo)(UINT index, ITypeInfo** info) PURE;
  STDMETHOD(GetTypeInfoType)(UINT index, TYPEKIND* kind) PURE;
  STDMETHOD(GetTypeInfoOfGuid)(REFGUID guid, ITypeInfo** info) PURE;
  STDMETHOD(GetLibAttr)(TLIBATTR** attributes) PURE;
  STDMETHOD(GetTypeComp)(ITypeComp** comp) PURE;
  // An index of -1 documents the library itself rather than one of its types.
  STDMETHOD(GetDocumentation)(INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) PURE;
  STDMETHOD(IsName)(LPOLESTR name, ULONG hash, BOOL* found) PURE;
  STDMETHOD(FindName)(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids, USHORT* found) PURE;
  STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* attributes) PURE;
};
DECLARE_INTERFACE_IID(ITypeLib, "00020402-0000-0000-C000-000000000046")
using LPTYPELIB = ITypeLib*;

struct IEnumVARIANT : IUnknown {
  // Returns S_FALSE when fewer than count items remained, with fetched telling how many were
  // written.
  STDMETHOD(Next)(ULONG count, VARIANT* items, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumVARIANT** clone) PURE;
};
DECLARE_INTERFACE_IID(IEnumVARIANT, "00020404-0000-0000-C000-000000000046")

struct IErrorInfo : IUnknown {
  STDMETHOD(GetGUID)(GUID* guid) PURE;
  STDMETHOD(GetSource)(BSTR* source) PURE;
  STDMETHOD(GetDescription)(BSTR* description) PURE;
  STDMETHOD(GetHelpFile)(BSTR* helpFile) PURE;
  STDMETHOD(GetHelpContext)(DWORD* helpContext) PURE;
};
DECLARE_INTERFACE_IID(IErrorInfo, "1CF2B120-547D-101B-8E65-08002B2BD119")

struct ICreateErrorInfo : IUnknown {
  STDMETHOD(SetGUID)(REFGUID guid) PURE;
  STDMETHOD(SetSource)(LPOLESTR source) PURE;
  STDMETHOD(SetDescription)(LPOLESTR description) PURE;
  STDMETHOD(SetHelpFile)(LPOLESTR helpFile) PURE;
  STDMETHOD(SetHelpContext)(DWORD helpContext) PURE;
};
DECLARE_INTERFACE_IID(ICreateErrorInfo, "22F03340-547D-101B-8E65-08002B2BD119")

struct ISupportErrorInfo : IUnknown {
  // S_OK means methods of riid set error information when they fail, so the caller may fetch it
  // with GetErrorInfo.
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) PURE;
};
DECLARE_INTERFACE_IID(ISupportErrorInfo, "DF0B3D60-548F-101B-8E65-08002B2BD119")

// The calling thread's error object: SetErrorInfo replaces it (null clears it);
// GetErrorInfo hands it over and clears it, S_FALSE when there is none.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);
// The new object is filled through ICreateErrorInfo, then queried for IErrorInfo and handed to
// SetErrorInfo.
HRESULT CreateErrorInfo(ICreateErrorInfo** info);
