// Apartments and activation.
//
// A thread joins the single-threaded (STA) or the multithreaded apartment (MTA);
// asking for the other kind while joined gives RPC_E_CHANGED_MODE. A thread that never
// joined may still use COM while any thread of the process is in the MTA (the implicit
// MTA), else calls fail with CO_E_NOTINITIALIZED. Objects of this process are called
// directly from every thread; objects of other processes through proxies
// (com/remoting/marshal.h).
//
// CoGetClassObject looks in turn at the platform's own classes (the Global Interface
// Table, the XML documents), at the class objects registered in the process
// (CoRegisterClassObject; a REGCLS_MULTIPLEUSE registration for a local server also
// serves in-process requests), and at HKCR\CLSID\{clsid}: "InprocServer32" loads the
// library and calls its DllGetClassObject. A local server's class (CLSCTX_LOCAL_SERVER)
// comes from the process that publishes it, as a proxy: a class object registered with
// CLSCTX_LOCAL_SERVER is published on the machine root's channel of its class while it
// is registered and not suspended, for the peers its AppID's "AccessPermission" allows
// (without one: the same user and root). When no process publishes it, the program of
// "LocalServer32" is started with "-Embedding" (detached: it outlives the client) and
// given 30 s of platform time to register the class, else CO_E_SERVER_EXEC_FAILURE. A
// class published elsewhere is reached even without keys of its own. Only when the
// program cannot be started (no such program file, or a service's class: an AppID with
// "LocalService", which the service's own process registers) is the class served
// in-process by the server's library: the service's "ServiceDll", or for a program
// "X.exe" its library "X.dll", when one exists; an in-process server whose AppID has
// "DllSurrogate" (run in a surrogate process at home) serves local requests from its
// own library too. A class without keys gives REGDB_E_CLASSNOTREG; a local server
// without a library CO_E_SERVER_EXEC_FAILURE, a peer its AppID refuses E_ACCESSDENIED.
#pragma once

#include <com/unknown.h>
#include <win32/modules/module.h>

enum COINIT {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum CLSCTX {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_INPROC_SERVER16 = 0x8,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_NO_CODE_DOWNLOAD = 0x400,
  CLSCTX_NO_FAILURE_LOG = 0x4000,
  CLSCTX_DISABLE_AAA = 0x8000,
  CLSCTX_ENABLE_AAA = 0x10000,
  CLSCTX_FROM_DEFAULT_CONTEXT = 0x20000,
  CLSCTX_ACTIVATE_32_BIT_SERVER = 0x40000,
  CLSCTX_ACTIVATE_64_BIT_SERVER = 0x80000,
};
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

enum REGCLS {
  REGCLS_SINGLEUSE = 0,
  REGCLS_MULTIPLEUSE = 1,
  REGCLS_MULTI_SEPARATE = 2,
  REGCLS_SUSPENDED = 4,
  REGCLS_SURROGATE = 8,
};

enum APTTYPE { APTTYPE_CURRENT = -1, APTTYPE_STA = 0, APTTYPE_MTA = 1, APTTYPE_NA = 2, APTTYPE_MAINSTA = 3 };
enum APTTYPEQUALIFIER {
  APTTYPEQUALIFIER_NONE = 0,
  APTTYPEQUALIFIER_IMPLICIT_MTA = 1,
};

struct COSERVERINFO;

HRESULT CoInitialize(LPVOID reserved);
// S_OK for the first call of a thread, S_FALSE for each further one of the same kind
// (each must be balanced by CoUninitialize), RPC_E_CHANGED_MODE for the other kind.
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();
// The calling thread's apartment; CO_E_NOTINITIALIZED outside any.
HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier);

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* server, REFIID riid, LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object);

// Class objects of this process. The cookie is never 0. A local server's registration
// fails with CO_E_OBJISREG while another running process publishes the class (a second
// server program started by a race ends instead of waiting unreachable); a second
// registration of the class in this process serves it in-process only. The process's
// first local-server class also sets the peers its exported objects serve.
HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN object, DWORD context, DWORD flags, LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
HRESULT CoSuspendClassObjects();
HRESULT CoResumeClassObjects();
// The process's server reference count: each returns the new count. The last release
// suspends the class objects (their channels withdrawn), as at home.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

// Libraries kept by COM: CoLoadLibrary loads (auto-free: CoFreeUnusedLibraries may
// free it once its DllCanUnloadNow agrees), CoFreeLibrary gives one load back.
HINSTANCE CoLoadLibrary(LPOLESTR path, BOOL autoFree);
void CoFreeLibrary(HINSTANCE library);
void CoFreeAllLibraries();
void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);

// ProgIDs: HKCR\<progid>\CLSID (with "\CurVer" followed once), and back through
// HKCR\CLSID\{clsid}\ProgID. The text of ProgIDFromCLSID and StringFromCLSID is freed
// with CoTaskMemFree.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
HRESULT CoCreateGuid(GUID* guid);

// The entry points an in-process server exports.
using LPFNGETCLASSOBJECT = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT(STDAPICALLTYPE*)();

namespace plat::com {

// How COM loads, searches and frees the libraries of in-process servers: the system's
// LoadLibraryExW (with LOAD_WITH_ALTERED_SEARCH_PATH), GetProcAddress and FreeLibrary,
// unless a test puts calls of its own that simulate a server library (null puts the
// system's back). The last error tells why a load failed.
struct LibraryCalls {
  HMODULE (*load)(LPCWSTR path);
  FARPROC (*find)(HMODULE module, LPCSTR name);
  BOOL (*free)(HMODULE module);
};
void SetLibraryCalls(const LibraryCalls* calls);

}  // namespace plat::com
