// PtxApiPS: the proxy/stub library of the automation API's configuration interfaces, the
// firewall's event and action interfaces and the alert server's interfaces.
#include <com/remoting/proxy_stub_library.h>

#include "idl/tables/ptx_api_tables.h"

namespace {
plat::com::remoting::ProxyStubLibrary gLibrary(CLSID_PtxApiPS, ApiInterfaceTables());
}  // namespace

PTX_PROXY_STUB_LIBRARY_EXPORTS(gLibrary)
