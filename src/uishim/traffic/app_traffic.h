// CPtxpWebAppTraffic: one program with live connections as the traffic monitor hands it
// to the page: its name, path, the URLs of its traffic graph and icon, and a copy of its
// connections. Filled once when made; it outlives the monitor's later updates.
#pragma once

#include "idl/ptx_shim.h"
#include "uishim/traffic/traffic_records.h"

#include <atlbase.h>
#include <atlcom.h>

#include <string>
#include <vector>

namespace uishim {

class ATL_NO_VTABLE CPtxpWebAppTraffic
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::IDispatchImpl<IPtxpWebAppTraffic, &IID_IPtxpWebAppTraffic, &LIBID_FwCShimLib, 1, 0> {
 public:
  BEGIN_COM_MAP(CPtxpWebAppTraffic)
  COM_INTERFACE_ENTRY(IPtxpWebAppTraffic)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // A new object holding the texts and connections; E_OUTOFMEMORY when it cannot be made.
  static HRESULT Create(std::u16string name, std::u16string path, std::u16string graphUrl, std::u16string iconUrl,
                        std::vector<TrafficConnection> connections, IDispatch** made);

  STDMETHODIMP get_Name(BSTR* name) override;
  STDMETHODIMP get_Path(BSTR* path) override;
  STDMETHODIMP get_TrafficGraph(BSTR* url) override;
  STDMETHODIMP get_Icon(BSTR* url) override;
  // The number of connections, VT_UI8.
  STDMETHODIMP get_Connections(VARIANT* count) override;
  // The connection's port or listening flag (VT_INT) and remote address; an index that
  // does not convert to an integer DISP_E_TYPEMISMATCH, one outside the connections
  // E_INVALIDARG.
  STDMETHODIMP get_Port(VARIANT vIndex, VARIANT* port) override;
  STDMETHODIMP get_Listening(VARIANT vIndex, VARIANT* listening) override;
  STDMETHODIMP get_RemoteIP(VARIANT vIndex, BSTR* address) override;

 private:
  // The connection at the index, or the failure.
  HRESULT ConnectionAt(const VARIANT& index, const TrafficConnection** connection) const;
  // The connection's `member` as a VT_INT, with ConnectionAt's failures.
  HRESULT NumberAt(const VARIANT& index, LONG TrafficConnection::*member, VARIANT* number) const;

  std::u16string m_name;
  std::u16string m_path;
  std::u16string m_graphUrl;
  std::u16string m_iconUrl;
  std::vector<TrafficConnection> m_connections;
};

}  // namespace uishim
