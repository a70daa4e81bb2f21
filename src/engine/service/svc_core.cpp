// The service core's events and the settings calls of the service's COM face.
#include "engine/service/svc_core.h"

#include "engine/events/event_actions.h"
#include "engine/suite/qarn_helper.h"
#include "shared/os/os_queries.h"

#include <comdef.h>
#include <winsock2.h>

#include <cstring>

// Passes 1 to the CPTXCore base; the utility thread is handed this object but is not started here.
CPTXSvcCore::CPTXSvcCore(IPtxSubscriberExclusion* subscribers)
    : CPTXCore(1), m_subscribers(subscribers), m_utilThread(*this) {}

CPTXSvcCore::~CPTXSvcCore() = default;

HRESULT CPTXSvcCore::GetApplicationPermission(CPtxAlertRequest& request) {
  HVFW_APPLICATION application{};
  // Copies exactly the size of the event's hash field, so the request's hash must hold at least
  // that many bytes.
  std::memcpy(application.Hash, request.hash.data(), sizeof application.Hash);
  // The local copy gives the event a writable path buffer, which stays valid only for this call.
  std::u16string path = request.path;
  application.pwszPath = path.data();
  application.fwApplicationPermission = request.permission;
  ATL::CComPtr<CHvFWNetworkApplicationEventAction> action = CHvFWNetworkApplicationEventAction::Create();
  const HRESULT hr = m_applicationEvent.OnApplicationEvent(request.promptType, &application, action);
  if (FAILED(hr)) {
    CFireCore::Log(4, u"Failed to call application event handler: 0x%x %s", hr, _com_error(hr).ErrorMessage());
    return hr;
  }
  // The handler answers through the action object; its permission is copied back only when the
  // request waits for an answer.
  if (request.wantsAnswer) request.permission = action->GetPermission();
  return hr;
}

HRESULT CPTXSvcCore::OnNewNetwork(const CPtxNetworkAdapter& adapter, DWORD* trust) {
  HVFW_NETWORK network{};
  // The adapter holds the gateway and masks in host order; the event gets them in network order.
  network.GatewayIP = htonl(adapter.GatewayIp());
  // The mask is taken from the first address of kind 4, at the same index in masks. A missing mask
  // gives 0, and with no such address Mask stays 0.
  for (std::size_t i = 0; i < adapter.addresses.size(); ++i) {
    if (adapter.addresses[i].kind == 4) {
      network.Mask = i < adapter.masks.size() ? htonl(adapter.masks[i]) : 0;
      break;
    }
  }
  std::memcpy(network.MACAddressOfGateway, adapter.gatewayMac, sizeof network.MACAddressOfGateway);
  ATL::CComPtr<CHvFWNewNetworkEventAction> action = CHvFWNewNetworkEventAction::Create();
  const HRESULT hr = m_networkEvent.OnNewNetworkEvent(&network, action);
  if (FAILED(hr)) {
    CFireCore::Log(4, u"New network event handler returned error: 0x%x %s", hr, _com_error(hr).ErrorMessage());
    return hr;
  }
  if (trust != nullptr) *trust = action->GetTrusted();
  return hr;
}

HRESULT CPTXSvcCore::OnSolviqueEvent(const AddressRecord& address, ULONG& accessLevel) {
  HVFW_SOLVIQUE info{};
  info.dwFamily = address.family;
  std::memcpy(info.dwIP, address.address, sizeof info.dwIP);
  const HRESULT hr = m_solviqueEvent.OnSolviqueEvent(&info, &accessLevel);
  // Only access level 2 counts as allowed; every other level counts as blocked, including one the
  // handler left unchanged. The statistics are reported whatever the handler returned.
  ReportIPReputationConnection(accessLevel == 2 ? TRUE : FALSE);
  return hr;
}

void CPTXSvcCore::ReportIPReputationConnection(BOOL allowed) {
  CQarnHelper::ReportStatData(u"TotalIPReputationConnections");
  CQarnHelper::ReportStatData(allowed ? u"TotalIPReputationConnectionsAllowed"
                                      : u"TotalIPReputationConnectionsBlocked");
}

void CPTXSvcCore::LogInboundEvent(const FireCoreTrafficEvent& record) { m_inboundLog.AddEvent(record); }

void CPTXSvcCore::LogOutboundEvent(const BlockedAppEntry& record, ULONGLONG time, DWORD count) {
  // Whether blocked programs are logged is read from the settings at each event.
  m_outboundLog.AddEvent(record, time, IsLogBlockedAppEnabled(), count);
}

void CPTXSvcCore::RequestWindowsFirewallCheck(BOOL turnOn) { m_utilThread.RequestWindowsFirewallCheck(turnOn); }

void CPTXSvcCore::ResetApplicationEventHandlers() {
  // The handlers are reset with revoke TRUE, except while Windows is shutting down, when FALSE is
  // passed.
  const BOOL revoke = IsWindowsShuttingDown() ? FALSE : TRUE;
  m_applicationEvent.ResetHandler(revoke);
  m_solviqueEvent.ResetHandler(revoke);
}

void CPTXSvcCore::ResetLogEventHandlers() {
  const BOOL revoke = IsWindowsShuttingDown() ? FALSE : TRUE;
  m_inboundLog.ResetEventHandlers(revoke);
  m_outboundLog.ResetEventHandlers(revoke);
}

void CPTXSvcCore::ResetNetworkEventHandler() { m_networkEvent.ResetHandler(IsWindowsShuttingDown() ? FALSE : TRUE); }

void CPTXSvcCore::OnHipsEvent(const CHipsEvent& event) {
  // The four elements follow the order CSHvLogInfoHips reads: signature, process path, the
  // report-to-log flag (1 when IDS logging is on), and last the signature id as VT_UI4.
  SAFEARRAYBOUND bound{4, 0};
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
  // Without the array no event is raised and nothing is logged.
  if (array == nullptr) return;
  _variant_t values[4] = {_variant_t(event.signatureName.c_str()), _variant_t(event.process.c_str()),
                          _variant_t(static_cast<LONG>(IsLogIdsEnabled() ? 1 : 0)), _variant_t()};
  values[3].vt = VT_UI4;
  values[3].ulVal = static_cast<ULONG>(event.signatureId);
  // SafeArrayPutElement copies each VARIANT, so the _variant_t locals release only their own
  // copies.
  for (LONG i = 0; i < 4; ++i) SafeArrayPutElement(array, &i, &values[i]);
  VARIANT parameters;
  VariantInit(&parameters);
  parameters.vt = VT_ARRAY | VT_VARIANT;
  parameters.parray = array;
  ULONG action = 0;
  const HRESULT hr = m_hipsEvent.OnHipsEvent(&parameters, &action);
  // VariantClear destroys the array together with the copies it holds.
  VariantClear(&parameters);
  if (FAILED(hr)) {
    CFireCore::Log(4, u"OnHipsEvent handler returned error 0x%x for event %s:%s", hr, event.process.c_str(),
                   event.signatureName.c_str());
  }
}

void CPTXSvcCore::FireSettingsChanged(ULONG mask) { FireSettingsChanged(mask, 0); }

void CPTXSvcCore::FireSettingsChanged(ULONG mask, DWORD cookie) {
  // The subscriber is excluded before the mask is queued for the utility thread; a cookie of 0 is
  // passed on as well.
  if (m_subscribers != nullptr) m_subscribers->ExcludeSubscriber(cookie);
  m_utilThread.FireSettingsChanged(mask);
}

// The value ReloadSettings returns is used as the change mask.
void CPTXSvcCore::ReloadSettingsAndNotify(DWORD cookie) { FireSettingsChanged(ReloadSettings(TRUE), cookie); }

HRESULT CPTXSvcCore::SetSettings(const WCHAR* xml, DWORD cookie) {
  ETW_LOG(1, u"PTXSvcCore", u"CPTXSvcCore::SetSettings", u"Received request to update settings from xml");
  bool wasActive = false;
  bool isActive = false;
  DWORD mask = 0;
  {
    // The firewall's on state is read before and after the XML is applied under one lock, so the
    // comparison sees only this change.
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    wasActive = settings.GetEnableFirewall();
    settings.ReadFromXml(xml, false);
    isActive = settings.GetEnableFirewall();
    mask = settings.dirtyMask;
    RebuildSettingsCaches();
  }
  // The wake and the announcement happen only after the guard's scope has ended.
  SetEvent(WakeEvent());
  FireSettingsChanged(mask, cookie);
  if (wasActive != isActive) CQarnHelper::ReportProtectionStatusChanged();
  return S_OK;
}

HRESULT CPTXSvcCore::GetSettingsXml(BSTR* xml) {
  CSettingsGuard guard;
  CPTXSettings& settings = *LockSettings(guard, TRUE);
  settings.UpdateSettingsXml();
  *xml = SysAllocString(settings.GetXml());
  return *xml == nullptr ? E_OUTOFMEMORY : S_OK;
}
