/*
 * Defines the object map's single class, whose Ping always succeeds. OBJECT_ENTRY_AUTO adds it to
 * the program's ATL object map with no registry script.
 */
#include "test_object.h"

#include <atlcom.h>

namespace {

class ATL_NO_VTABLE CTestServiceObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                         public ATL::CComCoClass<CTestServiceObject, &CLSID_TestServiceObject>,
                                         public ITestPing {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CTestServiceObject)
  COM_INTERFACE_ENTRY(ITestPing)
  END_COM_MAP()

  STDMETHODIMP Ping() override { return S_OK; }
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_TestServiceObject, CTestServiceObject)
