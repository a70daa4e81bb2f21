/*
 * Hands one program's traffic details to script through IDispatch. Create fills a new COM object
 * once with the texts and a copy of the connections, and the getters then copy those fields out as
 * BSTRs or VARIANTs. The indexed getters go through ConnectionAt, which turns the script's VARIANT
 * index into a checked position. NumberAt then picks the port or listening field by pointer to
 * member.
 */
#include "uishim/traffic/app_traffic.h"

#include "uishim/facade/script_inputs.h"

namespace uishim {
namespace {

HRESULT CopyText(const std::u16string& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT CPtxpWebAppTraffic::Create(std::u16string name, std::u16string path, std::u16string graphUrl,
                                   std::u16string iconUrl, std::vector<TrafficConnection> connections,
                                   IDispatch** made) {
  ATL::CComObject<CPtxpWebAppTraffic>* object = nullptr;
  if (FAILED(ATL::CComObject<CPtxpWebAppTraffic>::CreateInstance(&object)) || object == nullptr) return E_OUTOFMEMORY;
  // CreateInstance leaves the reference count at zero, and held takes the first reference so the
  // object is freed if it goes out of scope. The cast picks the IDispatch reached through
  // IPtxpWebAppTraffic.
  ATL::CComPtr<IDispatch> held(static_cast<IPtxpWebAppTraffic*>(object));
  object->m_name = std::move(name);
  object->m_path = std::move(path);
  object->m_graphUrl = std::move(graphUrl);
  object->m_iconUrl = std::move(iconUrl);
  object->m_connections = std::move(connections);
  *made = held.Detach();
  return S_OK;
}

STDMETHODIMP CPtxpWebAppTraffic::get_Name(BSTR* name) { return CopyText(m_name, name); }
STDMETHODIMP CPtxpWebAppTraffic::get_Path(BSTR* path) { return CopyText(m_path, path); }
STDMETHODIMP CPtxpWebAppTraffic::get_TrafficGraph(BSTR* url) { return CopyText(m_graphUrl, url); }
STDMETHODIMP CPtxpWebAppTraffic::get_Icon(BSTR* url) { return CopyText(m_iconUrl, url); }

STDMETHODIMP CPtxpWebAppTraffic::get_Connections(VARIANT* count) {
  if (count == nullptr) return E_POINTER;
  VariantInit(count);
  count->vt = VT_UI8;
  count->ullVal = m_connections.size();
  return S_OK;
}

HRESULT CPtxpWebAppTraffic::ConnectionAt(const VARIANT& index, const TrafficConnection** connection) const {
  ATL::CComVariant number;
  if (FAILED(CoerceInput(index, VT_I4, number))) return DISP_E_TYPEMISMATCH;
  // The sign is tested before the cast so that -1 cannot wrap to a huge size_t. With three
  // connections, indexes 0 to 2 pass and 3 gives E_INVALIDARG.
  if (number.lVal < 0 || static_cast<std::size_t>(number.lVal) >= m_connections.size()) return E_INVALIDARG;
  *connection = &m_connections[static_cast<std::size_t>(number.lVal)];
  return S_OK;
}

HRESULT CPtxpWebAppTraffic::NumberAt(const VARIANT& index, LONG TrafficConnection::*member, VARIANT* number) const {
  if (number == nullptr) return E_POINTER;
  const TrafficConnection* connection = nullptr;
  if (const HRESULT hr = ConnectionAt(index, &connection); FAILED(hr)) return hr;
  VariantInit(number);
  number->vt = VT_INT;
  // Here member is &TrafficConnection::port or &TrafficConnection::listening, so one body serves
  // both getters.
  number->intVal = connection->*member;
  return S_OK;
}

STDMETHODIMP CPtxpWebAppTraffic::get_Port(VARIANT vIndex, VARIANT* port) {
  return NumberAt(vIndex, &TrafficConnection::port, port);
}

STDMETHODIMP CPtxpWebAppTraffic::get_Listening(VARIANT vIndex, VARIANT* listening) {
  return NumberAt(vIndex, &TrafficConnection::listening, listening);
}

STDMETHODIMP CPtxpWebAppTraffic::get_RemoteIP(VARIANT vIndex, BSTR* address) {
  if (address == nullptr) return E_POINTER;
  const TrafficConnection* connection = nullptr;
  if (const HRESULT hr = ConnectionAt(vIndex, &connection); FAILED(hr)) return hr;
  return CopyText(connection->remoteAddress, address);
}

}  // namespace uishim
