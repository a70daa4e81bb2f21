/*
 * Builds the read-only traffic and connection views from one service answer, taken in each
 * collection's FinalConstruct. The program collection asks for all traffic statistics and the
 * connection collection asks for the active connections. Each entry becomes an item appended in
 * the service's order. SetApplication or SetConnection copies the entry into its item, and
 * ReadProperty later answers reads from that copy, returning nullopt for an id it does not know. A
 * failed service read leaves the collection empty, but FinalConstruct still returns S_OK, so the
 * object is created either way.
 */
#include "ptxapi/traffic/application_traffic.h"

#include "ptxapi/templates/value_rules.h"
#include "shared/logging/logging.h"

// Any id other than the three handled ones returns nullopt.
std::optional<HRESULT> CHvFWApplicationTraffic::ReadProperty(LONG id, VARIANT* value) {
  switch (id) {
    case HVFW_APPTRAFFIC_PATH:
      return PutText(value, path_);
    case 1:
      return PutDispatch(value, checks_);
    case 2:
      return PutDispatch(value, hours_);
    default:
      return std::nullopt;
  }
}

// Each series collection is built once, here, so every later read returns the same collection
// object.
void CHvFWApplicationTraffic::SetApplication(const CTrafficStatData::Application& application) {
  path_ = application.path;
  checks_ = MakeTrafficList(application.checks);
  hours_ = MakeTrafficList(application.hours);
}

std::optional<HRESULT> CHvFWActiveConnection::ReadProperty(LONG id, VARIANT* value) {
  switch (id) {
    case HVFW_CONNECTION_APPLICATION:
      return PutText(value, connection_.processName);
    case HVFW_CONNECTION_REMOTE_ADDRESS:
      return PutText(value, connection_.remoteAddress);
    case HVFW_CONNECTION_PORT:
      PutInteger(value, static_cast<LONG>(connection_.port));
      return S_OK;
    case HVFW_CONNECTION_LISTENING:
      // Any non-zero listening value comes back as 1.
      PutBoolean(value, connection_.listening != 0 ? 1 : 0);
      return S_OK;
    default:
      return std::nullopt;
  }
}

HRESULT CHvFWApplicationTrafficCollection::FinalConstruct() {
  CTrafficStatData snapshot;
  // The return value is not checked; on failure, snapshot.applications stays empty and no item is
  // made.
  CPTXSvcHelper::GetAllTrafficStat(snapshot);  // logs its failure; the snapshot stays empty
  Fennrock::CSectionLock lock(m_lock.Get());
  // Drops any earlier members, so the collection holds only this snapshot's items.
  ClearMembers();
  for (const CTrafficStatData::Application& application : snapshot.applications) {
    ATL::CComPtr<ATL::CComObject<CHvFWApplicationTraffic>> item;
    // A failed item creation ends the fill, and the items already appended are kept.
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
    // Returning S_OK lets construction succeed with an empty view after the failure is logged.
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
