// The network names: the Network List Manager's connected networks and the adapters of
// their connections.
#include "uishim/netinfo/connection_info.h"
#include "uishim/netinfo/netinfo_support.h"

#include "shared/logging/check_ret.h"

#include <atlbase.h>
#include <netlistmgr.h>

namespace uishim {
namespace {

// "[ComError: 0x%x] [file: %s, line: %d] " logged for a failed call.
void LogComError(HRESULT hr, std::source_location where = std::source_location::current()) {
  CheckRet_Write(CheckRetComErrorPrefix(hr, where));
}

// Gives the records of the network's connections the network's name.
void NameConnectionsOf(INetwork* network, AdapterMap& map) {
  ATL::CComBSTR name;
  HRESULT hr = network->GetName(&name);
  if (FAILED(hr)) return LogComError(hr);
  ATL::CComPtr<IEnumNetworkConnections> connections;
  hr = network->GetNetworkConnections(&connections);
  if (FAILED(hr) || !connections) return LogComError(hr);
  for (;;) {
    ATL::CComPtr<INetworkConnection> connection;
    ULONG fetched = 0;
    if (connections->Next(1, &connection, &fetched) != S_OK || fetched == 0 || !connection) break;
    GUID adapter{};
    hr = connection->GetAdapterId(&adapter);
    if (FAILED(hr)) {
      LogComError(hr);
      continue;
    }
    if (ConnectionInfoRecord* record = netinfo::RecordOf(map, adapter))
      record->networkName = name.m_str != nullptr ? name.m_str : u"";
  }
}

}  // namespace

bool CConnectionInfo::AddNetworkNames(AdapterMap& map) {
  ATL::CComPtr<INetworkListManager> manager;
  HRESULT hr = manager.CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) {
    LogComError(hr);
    return false;
  }
  ATL::CComPtr<IEnumNetworks> networks;
  hr = manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, &networks);
  if (FAILED(hr) || !networks) {
    LogComError(hr);
    return false;
  }
  for (;;) {
    ATL::CComPtr<INetwork> network;
    ULONG fetched = 0;
    if (networks->Next(1, &network, &fetched) != S_OK || fetched == 0 || !network) break;
    NameConnectionsOf(network, map);
  }
  return true;
}

}  // namespace uishim
