#include "ptxapi/traffic/application_traffic.h"

#include "ptxapi/templates/value_rules.h"
#include "shared/logging/logging.h"

STDMETHODIMP CHvFWApplicationTraffic::GetValue(LONG lPropertyID, VARIANT* pvVal, LONG* plResult) {
  if (pvVal == nullptr || plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  VariantInit(pvVal);
  HRESULT hr = S_OK;
  switch (lPropertyID) {
    case HVFW_APPTRAFFIC_PATH:
      hr = PutText(pvVal, path_);
      *plResult = SUCCEEDED(hr) ? HVERROR_SUCCESS : HVERROR_FAILED;
      return S_OK;
    case 1:
      hr = PutDispatch(pvVal, checks_);
      break;
    case 2:
      hr = PutDispatch(pvVal, hours_);
      break;
    default:
      *plResult = HVERROR_UNKNOWN_PROPERTY;
      return S_OK;
  }
  *plResult = SUCCEEDED(hr) ? HVERROR_SUCCESS : HVERROR_FAILED;
  return hr;
}

void CHvFWApplicationTraffic::SetApplication(const CTrafficStatData::Application& application) {
  path_ = application.path;
  checks_ = MakeTrafficList(application.checks);
  hours_ = MakeTrafficList(application.hours);
}

STDMETHODIMP CHvFWActiveConnection::GetValue(LONG lPropertyID, VARIANT* pvVal, LONG* plResult) {
  if (pvVal == nullptr || plResult == nullptr) return E_INVALIDARG;
  Fennrock::CSectionLock lock(m_lock.Get());
  VariantInit(pvVal);
  HRESULT made = S_OK;
  switch (lPropertyID) {
    case HVFW_CONNECTION_APPLICATION:
      made = PutText(pvVal, connection_.processName);
      break;
    case HVFW_CONNECTION_REMOTE_ADDRESS:
      made = PutText(pvVal, connection_.remoteAddress);
      break;
    case HVFW_CONNECTION_PORT:
      PutInteger(pvVal, static_cast<LONG>(connection_.port));
      break;
    case HVFW_CONNECTION_LISTENING:
      PutBoolean(pvVal, connection_.listening != 0 ? 1 : 0);
      break;
    default:
      *plResult = HVERROR_UNKNOWN_PROPERTY;
      return S_OK;
  }
  *plResult = SUCCEEDED(made) ? HVERROR_SUCCESS : HVERROR_FAILED;
  return S_OK;
}

HRESULT CHvFWApplicationTrafficCollection::FinalConstruct() {
  CTrafficStatData snapshot;
  CPTXSvcHelper::GetAllTrafficStat(snapshot);  // logs its failure; the snapshot stays empty
  Fennrock::CSectionLock lock(m_lock.Get());
  ClearMembers();
  for (const CTrafficStatData::Application& application : snapshot.applications) {
    ATL::CComPtr<ATL::CComObject<CHvFWApplicationTraffic>> item;
    if (FAILED(CreateConfigObject(item))) break;
    item->SetApplication(application);
    AppendMember(item);
  }
  return S_OK;
}

HRESULT CHvFWActiveConnectionCollection::FinalConstruct() {
  Fennrock::CSectionLock lock(m_lock.Get());
  ClearMembers();
  std::vector<CPTXSvcHelper::Connection> connections;
  const HRESULT hr = CPTXSvcHelper::GetActiveConnections(connections);
  if (FAILED(hr)) {
    ETW_LOG(4, u"HvFWActiveConnectionCollection", u"CHvFWActiveConnectionCollection::FinalConstruct",
            u"Failed getting active connections from service, hr=0x%x", hr);
    return S_OK;
  }
  for (const CPTXSvcHelper::Connection& connection : connections) {
    ATL::CComPtr<ATL::CComObject<CHvFWActiveConnection>> item;
    if (FAILED(CreateConfigObject(item))) break;
    item->SetConnection(connection);
    AppendMember(item);
  }
  return S_OK;
}
