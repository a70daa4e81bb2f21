// A proxy/stub library: a shared library that holds the interface tables of some
// interfaces and registers itself as their proxy/stub, so that every process can
// marshal them. HKCR\Interface\{iid}\ProxyStubClsid32 names the library's class, whose
// InprocServer32 is the library; the library's class object answers IInterfaceTables.
//
// The library defines one ProxyStubLibrary (static storage, in an unnamed namespace)
// and its four exports with the macro below:
//
//   namespace {
//   plat::com::remoting::ProxyStubLibrary gLibrary(CLSID_FooPS, FooInterfaceTables());
//   }
//   PTX_PROXY_STUB_LIBRARY_EXPORTS(gLibrary)
#pragma once

#include <com/remoting/interface_table.h>

#include <atomic>
#include <span>

namespace plat::com::remoting {

// The library's class object. Each reference to it keeps the library loaded
// (DllCanUnloadNow), as the proxies and stubs made from its tables need the library.
class ProxyStubLibrary final : public IInterfaceTables {
 public:
  ProxyStubLibrary(const CLSID& clsid, std::span<const InterfaceTable* const> tables);
  ProxyStubLibrary(const ProxyStubLibrary&) = delete;
  ProxyStubLibrary& operator=(const ProxyStubLibrary&) = delete;

  // IUnknown and IInterfaceTables; E_NOINTERFACE for anything else.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetTable(REFIID iid, const InterfaceTable** table) override;

  // DllGetClassObject: this object for the library's class, else CLASS_E_CLASSNOTAVAILABLE.
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);
  // DllCanUnloadNow: S_OK while nobody holds the class object.
  HRESULT CanUnloadNow() const;
  // DllRegisterServer: per table HKCR\Interface\{iid} (default: the interface's name) with
  // "ProxyStubClsid32" (default: the library's class) and "NumMethods" (default: the
  // slot count); HKCR\CLSID\{class}\InprocServer32 (default: the library's own path,
  // "ThreadingModel" "Both").
  HRESULT RegisterServer() const;
  // DllUnregisterServer: removes the class's key, and each interface's key that still
  // names this class (another library or type library may have taken it over since).
  HRESULT UnregisterServer() const;

 private:
  CLSID clsid_;
  std::span<const InterfaceTable* const> tables_;
  std::atomic<ULONG> references_{0};
};

}  // namespace plat::com::remoting

// The exports of a proxy/stub library, forwarded to its ProxyStubLibrary object.
#define PTX_PROXY_STUB_LIBRARY_EXPORTS(library)                                  \
  STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {          \
    return (library).GetClassObject(clsid, iid, object);                         \
  }                                                                              \
  STDAPI DllCanUnloadNow() { return (library).CanUnloadNow(); }                  \
  STDAPI DllRegisterServer() { return (library).RegisterServer(); }              \
  STDAPI DllUnregisterServer() { return (library).UnregisterServer(); }
