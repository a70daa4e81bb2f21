// The connection names: the network connections folder's connections, through its manager
// class, while "netshell.dll" (whose call frees their properties) is loaded.
#include "uishim/netinfo/connection_info.h"
#include "uishim/netinfo/netinfo_support.h"

#include "shared/logging/logging.h"

#include <atlbase.h>
#include <netcon.h>

namespace uishim {

int CConnectionInfo::AddConnectionName(AdapterMap& map) {
  // It is declared before the COM pointers, so it is destroyed after them; freeProperties comes
  // from this module.
  const netinfo::LibraryHandle library(LoadLibraryW(u"netshell.dll"));
  if (!library) return 0;
  auto* const freeProperties = netinfo::Export<decltype(NcFreeNetconProperties)>(library, "NcFreeNetconProperties");
  if (freeProperties == nullptr) return 0;

  ATL::CComPtr<INetConnectionManager> manager;
  // Only an out-of-process server is allowed, and code download is forbidden.
  HRESULT hr = manager.CoCreateInstance(CLSID_ConnectionManager, nullptr,
                                        CLSCTX_LOCAL_SERVER | CLSCTX_NO_CODE_DOWNLOAD);
  if (FAILED(hr)) {
    ETW_LOG(4, u"ConnectionInfo", u"CConnectionInfo::AddConnectionName",
            u"Failed to create instance of CLSID_ConnectionManager with error 0x%x", static_cast<unsigned>(hr));
    return 1;
  }
  ATL::CComPtr<IEnumNetConnection> connections;
  hr = manager->EnumConnections(NCME_DEFAULT, &connections);
  if (FAILED(hr) || !connections) {
    ETW_LOG(4, u"ConnectionInfo", u"CConnectionInfo::AddConnectionName",
            u"IEnumNetConnection::EnumConnections returned error 0x%x", static_cast<unsigned>(hr));
    return 1;
  }
  for (;;) {
    ATL::CComPtr<INetConnection> connection;
    ULONG fetched = 0;
    // Anything but S_OK, including S_FALSE at the end, stops the loop. The pointer is fresh on
    // each pass, which releases the previous connection.
    if (connections->Next(1, &connection, &fetched) != S_OK || fetched == 0 || !connection) break;
    NETCON_PROPERTIES* properties = nullptr;
    // A connection whose properties cannot be read is skipped, and nothing is freed for it.
    if (FAILED(connection->GetProperties(&properties)) || properties == nullptr) continue;
    // Connections with no record under their GUID are ignored, but their properties are still
    // freed below.
    if (ConnectionInfoRecord* record = netinfo::RecordOf(map, properties->guidId))
      record->connectionName = properties->pszwName != nullptr ? properties->pszwName : u"";
    freeProperties(properties);
  }
  // Reaching here returns 1 even if no connection matched.
  return 1;
}

}  // namespace uishim
