// Stand-ins for the marshalling calls until the object exporter lands: nothing crosses,
// every call fails with E_NOTIMPL. Weak, so that the exporter's definitions replace them.
#include <com/remoting/marshal.h>

__attribute__((weak)) HRESULT CoMarshalInterface(IStream*, REFIID, IUnknown*, DWORD, void*, DWORD) { return E_NOTIMPL; }
__attribute__((weak)) HRESULT CoUnmarshalInterface(IStream*, REFIID, void** object) {
  if (object != nullptr) *object = nullptr;
  return E_NOTIMPL;
}
__attribute__((weak)) HRESULT CoReleaseMarshalData(IStream*) { return E_NOTIMPL; }
namespace plat::com::remoting {
__attribute__((weak)) void SetProcessPeerRule(PeerRule) {}
}  // namespace plat::com::remoting
