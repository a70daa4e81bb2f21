// A server library with one class, Probe, whose Answer is 42.
#include "com_probe.h"

#include <atlcom.h>

namespace {

class CProbeModule : public ATL::CAtlDllModuleT<CProbeModule> {};
// The one module instance that both exported functions forward to.
CProbeModule gModule;

class ATL_NO_VTABLE CProbe : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                             public ATL::CComCoClass<CProbe, &CLSID_Probe>,
                             public IProbe {
 public:
  // This library writes no registry entries for the class.
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CProbe)
  COM_INTERFACE_ENTRY(IProbe)
  END_COM_MAP()

  STDMETHODIMP Answer(LONG* answer) override {
    *answer = 42;
    return S_OK;
  }
};

}  // namespace

// Adds CProbe to the module's object map, so DllGetClassObject can return its class factory.
OBJECT_ENTRY_AUTO(CLSID_Probe, CProbe)

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return gModule.DllGetClassObject(clsid, riid, object);
}

// Defers to the module, which reports whether objects or locks are still outstanding.
STDAPI DllCanUnloadNow() { return gModule.DllCanUnloadNow(); }
