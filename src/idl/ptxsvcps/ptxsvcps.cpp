// PTXSvcPS: the proxy/stub library of the firewall service's interfaces (the IPTXService
// family, the subscriber's and the test harness's interfaces).
#include <com/remoting/proxy_stub_library.h>

#include "idl/tables/ptx_service_tables.h"

namespace {
plat::com::remoting::ProxyStubLibrary gLibrary(CLSID_PTXSvcPS, ServiceInterfaceTables());
}  // namespace

PTX_PROXY_STUB_LIBRARY_EXPORTS(gLibrary)
