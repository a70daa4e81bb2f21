// The remoting tests' proxy/stub library.
#include "remoting_ps.h"

#include <com/remoting/interface_table.h>

namespace {

using namespace plat::com::remoting;

class Tables final : public IInterfaceTables {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    *object = iid == IID_IUnknown || iid == IID_IInterfaceTables ? this : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  // A static object: counting references gains nothing.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTable(REFIID iid, const InterfaceTable** table) override {
    *table = nullptr;
    if (iid != IID_ITestFromLibrary) return E_NOINTERFACE;
    *table = &Describe<ITestFromLibrary, IUnknown, Method<&ITestFromLibrary::Twice, In, Out>>("ITestFromLibrary");
    return S_OK;
  }
};

Tables gTables;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  *object = nullptr;
  if (clsid != CLSID_RemotingTestPS) return CLASS_E_CLASSNOTAVAILABLE;
  return gTables.QueryInterface(riid, object);
}

// Unloading is always allowed: the runtime keeps what it took the tables from.
STDAPI DllCanUnloadNow() { return S_OK; }
