/*
 * Defines the test program's ATL module and the ServerCalculator coclass. The coclass gets its
 * behaviour from CalculatorBehaviour and its IDispatch from the calculator library's type
 * information. OBJECT_ENTRY_AUTO puts it in the object map, and the two entry points pass straight
 * to the module.
 */
#include "test_interfaces.h"

CComTestModule _AtlModule;

namespace {

class ATL_NO_VTABLE CServerCalculator
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<CServerCalculator, &CLSID_ServerCalculator>,
      public ATL::IDispatchImpl<CalculatorBehaviour, &IID_ICalculator, &LIBID_CalculatorLib> {
 public:
  // Registry script resource 102 belongs to this class.
  DECLARE_REGISTRY_RESOURCEID(102)

  BEGIN_COM_MAP(CServerCalculator)
  COM_INTERFACE_ENTRY(ICalculator)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
};

}  // namespace

// Lets the module's DllGetClassObject hand out this class's factory.
OBJECT_ENTRY_AUTO(CLSID_ServerCalculator, CServerCalculator)

HRESULT STDAPICALLTYPE TestDllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return _AtlModule.DllGetClassObject(clsid, riid, object);
}

HRESULT STDAPICALLTYPE TestDllCanUnloadNow() { return _AtlModule.DllCanUnloadNow(); }
