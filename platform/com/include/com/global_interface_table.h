// The Global Interface Table: interfaces registered under a cookie and fetched on any
// thread. One table per process (CLSID_StdGlobalInterfaceTable); a registration holds a
// reference until it is revoked.
#pragma once

#include <com/unknown.h>

struct IGlobalInterfaceTable : IUnknown {
  STDMETHOD(RegisterInterfaceInGlobal)(IUnknown* object, REFIID riid, DWORD* cookie) PURE;
  STDMETHOD(RevokeInterfaceFromGlobal)(DWORD cookie) PURE;
  STDMETHOD(GetInterfaceFromGlobal)(DWORD cookie, REFIID riid, void** object) PURE;
};
DECLARE_INTERFACE_IID(IGlobalInterfaceTable, "00000146-0000-0000-C000-000000000046")

class StdGlobalInterfaceTable;
DECLARE_CLASS_CLSID(StdGlobalInterfaceTable, "00000323-0000-0000-C000-000000000046")
