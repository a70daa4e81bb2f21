// Bind contexts and the monikers the product binds:
//
//   "clsid:<clsid>"                    the class object
//   "new:<clsid>"                      a new instance
//   "Session:Console!<class or new>"   the same, run as the console session's user
//   "Elevation:Administrator!new:<clsid>" and "Elevation:Highest!..." run elevated
//
// The class identifier may stand with or without braces. One machine has one user, so
// running as the session's user or elevated changes nothing, except that binding a
// session moniker fails with CO_E_RUNAS_LOGON_FAILURE when nobody is logged on at the
// console: the machine setting "console_user" set to an empty text. A bind waits for a
// local server's program no longer than the bind options' dwTickCountDeadline (a tick
// count of the platform clock; 0: no deadline of its own), else MK_E_EXCEEDEDDEADLINE.
#pragma once

#include <com/activation.h>
#include <com/stream.h>

struct BIND_OPTS {
  DWORD cbStruct;
  DWORD grfFlags;
  DWORD grfMode;
  DWORD dwTickCountDeadline;
};
struct BIND_OPTS2 : BIND_OPTS {
  DWORD dwTrackFlags;
  DWORD dwClassContext;
  LCID locale;
  COSERVERINFO* pServerInfo;
};
struct BIND_OPTS3 : BIND_OPTS2 {
  HWND hwnd;
};
using LPBIND_OPTS = BIND_OPTS*;

enum MKSYS {
  MKSYS_NONE = 0,
  MKSYS_GENERICCOMPOSITE = 1,
  MKSYS_FILEMONIKER = 2,
  MKSYS_ANTIMONIKER = 3,
  MKSYS_ITEMMONIKER = 4,
  MKSYS_POINTERMONIKER = 5,
  MKSYS_CLASSMONIKER = 7,
  MKSYS_OBJREFMONIKER = 8,
  MKSYS_SESSIONMONIKER = 9,
  MKSYS_LUAMONIKER = 10,
};
#define MK_S_REDUCED_TO_SELF _HRESULT_TYPEDEF_(0x000401E2L)

struct IRunningObjectTable;
struct IEnumString;
struct IEnumMoniker;

struct IBindCtx : IUnknown {
  STDMETHOD(RegisterObjectBound)(IUnknown* object) PURE;
  STDMETHOD(RevokeObjectBound)(IUnknown* object) PURE;
  STDMETHOD(ReleaseBoundObjects)() PURE;
  STDMETHOD(SetBindOptions)(BIND_OPTS* options) PURE;
  STDMETHOD(GetBindOptions)(BIND_OPTS* options) PURE;
  STDMETHOD(GetRunningObjectTable)(IRunningObjectTable** table) PURE;
  STDMETHOD(RegisterObjectParam)(LPOLESTR key, IUnknown* object) PURE;
  STDMETHOD(GetObjectParam)(LPOLESTR key, IUnknown** object) PURE;
  STDMETHOD(EnumObjectParam)(IEnumString** keys) PURE;
  STDMETHOD(RevokeObjectParam)(LPOLESTR key) PURE;
};
DECLARE_INTERFACE_IID(IBindCtx, "0000000E-0000-0000-C000-000000000046")
using LPBC = IBindCtx*;

struct IMoniker : IPersistStream {
  STDMETHOD(BindToObject)(IBindCtx* context, IMoniker* left, REFIID riid, void** object) PURE;
  STDMETHOD(BindToStorage)(IBindCtx* context, IMoniker* left, REFIID riid, void** object) PURE;
  STDMETHOD(Reduce)(IBindCtx* context, DWORD howFar, IMoniker** left, IMoniker** reduced) PURE;
  STDMETHOD(ComposeWith)(IMoniker* right, BOOL onlyIfNotGeneric, IMoniker** composite) PURE;
  STDMETHOD(Enum)(BOOL forward, IEnumMoniker** monikers) PURE;
  STDMETHOD(IsEqual)(IMoniker* other) PURE;
  STDMETHOD(Hash)(DWORD* hash) PURE;
  STDMETHOD(IsRunning)(IBindCtx* context, IMoniker* left, IMoniker* newlyRunning) PURE;
  STDMETHOD(GetTimeOfLastChange)(IBindCtx* context, IMoniker* left, FILETIME* time) PURE;
  STDMETHOD(Inverse)(IMoniker** inverse) PURE;
  STDMETHOD(CommonPrefixWith)(IMoniker* other, IMoniker** prefix) PURE;
  STDMETHOD(RelativePathTo)(IMoniker* other, IMoniker** path) PURE;
  STDMETHOD(GetDisplayName)(IBindCtx* context, IMoniker* left, LPOLESTR* name) PURE;
  STDMETHOD(ParseDisplayName)(IBindCtx* context, IMoniker* left, LPOLESTR name, ULONG* eaten,
                              IMoniker** out) PURE;
  STDMETHOD(IsSystemMoniker)(DWORD* kind) PURE;
};
DECLARE_INTERFACE_IID(IMoniker, "0000000F-0000-0000-C000-000000000046")
using LPMONIKER = IMoniker*;

HRESULT CreateBindCtx(DWORD reserved, LPBC* context);
// MK_E_SYNTAX (and *eaten at the first character not understood) for another text.
HRESULT MkParseDisplayName(LPBC context, LPCOLESTR name, ULONG* eaten, LPMONIKER* moniker);
HRESULT MkParseDisplayNameEx(IBindCtx* context, LPCWSTR name, ULONG* eaten, IMoniker** moniker);
HRESULT CreateClassMoniker(REFCLSID clsid, IMoniker** moniker);
// Parses and binds in one call, with the bind options given (null: the defaults).
HRESULT CoGetObject(LPCWSTR name, BIND_OPTS* options, REFIID riid, void** object);
