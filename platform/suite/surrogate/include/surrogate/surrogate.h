// The suite's elevated surrogate: a helper class that finds the surrogate serving a
// process, and the surrogate, which creates COM objects in the suite's elevated process
// for callers that run with fewer rights (a guest account). Only the first method of
// each interface is used by the product.
#pragma once

#include <objbase.h>
#include <unknwn.h>

struct IHvSurrogate : IUnknown {
  // Creates an object of `clsid` (any context) and hands it out as `riid`.
  STDMETHOD(CreateInstance)(REFCLSID clsid, REFIID riid, void** object) PURE;
};
DECLARE_INTERFACE_IID(IHvSurrogate, "55A5222C-119C-4C11-A0FC-197985395FCA")

struct IHvSurrogateHelper : IUnknown {
  // The surrogate that serves the process `processId`: an object answering IHvSurrogate.
  STDMETHOD(GetSurrogate)(DWORD processId, IUnknown** surrogate) PURE;
};
DECLARE_INTERFACE_IID(IHvSurrogateHelper, "8652BE3F-EB78-463B-8E28-2D2BD58A74F2")

class CoHvSurrogateHelper;
DECLARE_CLASS_CLSID(CoHvSurrogateHelper, "20966775-18A4-4299-B8E3-772C336B52A7")
