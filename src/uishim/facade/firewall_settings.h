// CFirewallSettings (coclass FirewallSettings): the settings facade of the suite's HTML
// interface. It keeps no settings of its own: each scripted call reads or writes
// configuration properties of the automation API (config/api_helper.h) and answers by
// setting properties on the script's result object (vtDisp). Row ids of the five lists
// are kept in list caches, each under its own lock; the state lock guards switching the
// firewall.
#pragma once

#include "idl/ptx_service.h"
#include "idl/ptx_shim.h"
#include "uishim/config/api_helper.h"
#include "uishim/facade/list_cache.h"

#include <atlbase.h>
#include <atlcom.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

namespace Tavin {
class Response;
}  // namespace Tavin

namespace uishim {

struct ShimRequest;
struct ShimAnswer;

// The function ids of the failure texts, one per operation.
enum ShimFunction : ULONG {
  kFnGetState = 1,
  kFnGetSecurityLevel = 5,
  kFnSetSecurityLevel = 6,
  kFnGetSmartRecomendations = 7,
  kFnSetSmartRecomendations = 8,
  kFnGetEventLog = 9,
  kFnSetEventLog = 10,
  kFnEditProgram = 13,
  kFnRemovePrograms = 14,
  kFnAddIPAddress = 16,
  kFnEditIPAddress = 17,
  kFnRemoveIPAddresses = 18,
  kFnAddSystemService = 20,
  kFnEditSystemService = 21,
  kFnRemoveSystemServices = 22,
  kFnEditIntrusionDetection = 24,
  kFnEditIPReputation = 26,
  kFnRemoveIPReputation = 27,
  kFnEnableIPReputation = 28,
  kFnGetHips = 29,
  kFnSetHips = 30,
  kFnSetState = 31,
  kFnGetProgramPermissions = 32,
  kFnAddProgram = 33,
  kFnGetIPAddresses = 34,
  kFnGetSystemServices = 35,
  kFnGetIntrusionDetection = 36,
  kFnGetIPReputation = 37,
};

// The source name of the facade's log lines.
inline constexpr WCHAR kLog[] = u"FirewallSettings";

// Facade result codes of its own.
inline constexpr LONG kRowNotCached = 0x06000057;
inline constexpr LONG kServiceListNotFetched = static_cast<LONG>(0x80004005);

class ATL_NO_VTABLE CFirewallSettings
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<CFirewallSettings, &CLSID_FirewallSettings>,
      public ATL::IDispatchImpl<IHvFWSettings, &IID_IHvFWSettings, &LIBID_FwCShimLib, 1, 0>,
      public IHvProtectionCShim,
      public IPTXServiceEvent,
      public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(102)

  BEGIN_COM_MAP(CFirewallSettings)
  COM_INTERFACE_ENTRY(IHvFWSettings)
  COM_INTERFACE_ENTRY2(IDispatch, IHvFWSettings)
  COM_INTERFACE_ENTRY(IHvProtectionCShim)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  CFirewallSettings() = default;
  ~CFirewallSettings();

  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- IHvFWSettings --------------------------------------------------------------
  STDMETHODIMP SetCallback(IDispatch* pdispCallback) override;
  STDMETHODIMP GetState(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP GetDrawerList(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP GetReenablePeriods(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP as_SetState(VARIANT vbOn, VARIANT vReenable, VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP GetSecurityLevel(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP SetSecurityLevel(VARIANT pvLevel, VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP GetSmartRecomendations(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP SetSmartRecomendations(VARIANT vbShowSmartRecos, VARIANT vbAutomatic, VARIANT vbEnableProtStartup,
                                      VARIANT vbAllowIcmp, VARIANT vbEnableUdp, VARIANT vtDisp,
                                      LONG* plResult) override;
  STDMETHODIMP GetEventLog(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP SetEventLog(VARIANT vbEnable, VARIANT vbBlockedProgs, VARIANT vbIcmpPings,
                           VARIANT vbBannedIpAddActivity, VARIANT vbSystemPortEvents, VARIANT vbIdsEvents,
                           VARIANT vbUnknownPortEvents, VARIANT vbDoNotLogOnPort, VARIANT vsPort, VARIANT vtDisp,
                           LONG* plResult) override;
  STDMETHODIMP as_GetProgramPermissions(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP as_AddProgram(VARIANT vsFilePath, VARIANT vlPermission, VARIANT vScope, VARIANT vlIPReputation,
                             VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP EditProgram(VARIANT vProgramId, VARIANT vlPermission, VARIANT vScope, VARIANT vlIPReputation,
                           VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP RemovePrograms(VARIANT vProgramId, VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP as_GetIPAddresses(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP AddIPAddress(VARIANT vNotes, VARIANT vType, VARIANT vStartAddress, VARIANT vEndAddress,
                            VARIANT vTrust, VARIANT vEpiresIn, VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP EditIPAddress(VARIANT vIPId, VARIANT vNotes, VARIANT vType, VARIANT vStartAddress,
                             VARIANT vEndAddress, VARIANT vTrust, VARIANT vEpiresIn, VARIANT vtDisp,
                             LONG* plResult) override;
  STDMETHODIMP RemoveIPAddresses(VARIANT vIPId, VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP as_GetSystemServices(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP AddSystemService(VARIANT vName, VARIANT vEnable, VARIANT vCategory, VARIANT vTcpLocal,
                                VARIANT vUdpLocal, VARIANT vTcpRemote, VARIANT vUdpRemote, VARIANT vNotes,
                                VARIANT vNetworkType, VARIANT vFwdPortActivity, VARIANT vtDisp,
                                LONG* plResult) override;
  STDMETHODIMP EditSystemService(VARIANT vSytemServiceID, VARIANT vName, VARIANT vEnable, VARIANT vCategory,
                                 VARIANT vTcpLocal, VARIANT vUdpLocal, VARIANT vTcpRemote, VARIANT vUdpRemote,
                                 VARIANT vNotes, VARIANT vNetworkType, VARIANT vFwdPortActivity, VARIANT vtDisp,
                                 LONG* plResult) override;
  STDMETHODIMP RemoveSystemServices(VARIANT vSytemServiceID, VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP as_GetIntrusionDetection(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP EditIntrusionDetection(VARIANT vIntrusionID, VARIANT vDetect, VARIANT vtDisp,
                                      LONG* plResult) override;
  STDMETHODIMP ResetToDefaults(LONG* plResult) override;
  STDMETHODIMP IsResetToDefaults(VARIANT_BOOL* pbIsDefault) override;
  STDMETHODIMP IsRemotePortVisible(VARIANT_BOOL* pbIsVisible) override;
  STDMETHODIMP as_GetIPReputation(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP EditIPReputation(VARIANT vIPId, VARIANT vBlockConnections, VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP RemoveIPReputation(VARIANT vIPId, VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP EnableIPReputation(VARIANT vEnable, VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP GetHips(VARIANT vtDisp, LONG* plResult) override;
  STDMETHODIMP SetHips(VARIANT vbHipsEnable, VARIANT viHipsLevels, VARIANT vtDisp, LONG* plResult) override;

  // ---- IHvProtectionCShim -----------------------------------------------------------
  STDMETHODIMP TakeAction(LPWSTR pwszProtectionTypeID, ULONG dwProblemID, ULONG dwActionID) override;
  STDMETHODIMP GetProblemDescription(LPWSTR, ULONG, tagPROT_PROBLEM_DESCRIPTION*) override { return E_NOTIMPL; }
  STDMETHODIMP GetProtectionTypeDescription(LPWSTR, tagPROT_TYPE_DESCRIPTION*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAlertNotificationDescription(LPWSTR, ULONG, tagPROT_ALERT_PROPS*) override { return E_NOTIMPL; }
  STDMETHODIMP IsConfigured(LPWSTR, LONG*) override { return E_NOTIMPL; }

  // ---- IPTXServiceEvent (not reachable through QueryInterface) ---------------------
  STDMETHODIMP OnSettingChanged(ULONG mask) override;
  STDMETHODIMP OnServiceShutdown() override { return S_OK; }

  // ---- ISupportErrorInfo -----------------------------------------------------------
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- shared routines ---------------------------------------------------------------
  // The category's property; the first failing HRESULT or 0.
  static HRESULT GetConfigValue(ULONG category, LONG property, VARIANT* out, LONG* hrHv);
  // Sets the property on a fresh configuration object and applies it; the HRESULT of the
  // last call made. `value` is cleared in every case.
  static HRESULT SetConfigValue(ULONG category, LONG property, VARIANT* value, LONG* hrHv);
  // "successful" = true on the result object; 0.
  static LONG NotifySuccess(const VARIANT& vtDisp);
  // The failure report on the result object: the text logged, "successful" = false,
  // "bstrErrorMessage" = the text; 0.
  static LONG Format_Error(ULONG functionId, HRESULT hr, LONG hrHv, const VARIANT& vtDisp);
  // The same text for a callback: success = false, message = the text; 0.
  static LONG Format_Error(ULONG functionId, HRESULT hr, LONG hrHv, VARIANT* success, VARIANT* message);
  // Switches the firewall on or off; without its service, through the application object.
  static HRESULT EnableFirewall(const VARIANT& enable, LONG* hrHv);
  // Publishes the response on the message bus under its name, from "PtxModule"; a failure
  // is logged, never reported.
  static void postResponse(Tavin::Response& response);

  // ---- procedures of the queued methods, on the task runner's threads ----------------
  // as_SetState's: switches the firewall as the request asks and tells the callback
  // ("NotifyState"); the status of that call, or without a callback the switch's HRESULT.
  static ULONG SetStateProc(CFirewallSettings* owner, ShimRequest& request, IDispatch* callback);
  // The list procedures and the added program (lists/): each rebuilds its list's cache
  // under its list's lock and tells the callback ("NotifyProgramList", "NotifyAddProgram",
  // "NotifyIPAddresses", "NotifySystemServices", "NotifyIntrusionDetections",
  // "NotifyIPReputation"), or without one publishes the list's response (the intrusion
  // detections tell nobody); the callback's status, else 0.
  static ULONG ProgramPermissionListProc(CFirewallSettings* owner, IDispatch* callback);
  static ULONG AddProgramProc(CFirewallSettings* owner, ShimRequest& request, IDispatch* callback);
  static ULONG IPAddressListProc(CFirewallSettings* owner, IDispatch* callback);
  static ULONG SystemServicesListProc(CFirewallSettings* owner, IDispatch* callback);
  static ULONG IntrusionDetectionListProc(CFirewallSettings* owner, IDispatch* callback);
  static ULONG IPReputationListProc(CFirewallSettings* owner, IDispatch* callback);

  // The list caches and their locks (the task runner fills the caches).
  ListCache& Cache(ShimList list) { return caches_[static_cast<std::size_t>(list)]; }
  ATL::CComAutoCriticalSection& ListLock(ShimList list);
  ATL::CComAutoCriticalSection& StateLock() { return stateLock_; }
  // The registered callback (null while none).
  ATL::CComPtr<IDispatch> Callback();

 private:
  // A queued operation's entry: the request (the owner and copies of `inputs`) handed to
  // the runner with the registered callback, the result 0 and the script told of success.
  HRESULT QueueOperation(ULONG (*proc)(void*, IDispatch*), const ShimAnswer& answer,
                         std::initializer_list<const VARIANT*> inputs, const VARIANT& vtDisp, LONG* plResult);
  // A list's row-id removals (RemovePrograms and its three siblings).
  HRESULT RemoveRows(ShimList list, ULONG functionId, const char16_t* function, const char16_t* text,
                     const VARIANT& ids, const VARIANT& vtDisp, LONG* plResult);
  // The item of a row id under the list's lock; null (the failure reported) when the
  // cache holds none.
  IHvConfig* CachedRow(ShimList list, ULONG functionId, LONG rowId, const VARIANT& vtDisp, LONG* plResult);
  // A row edit's writes: a failure they answer (its HRESULT, the code in the result)
  // ends the edit before the row is applied; nothing goes on to the Apply.
  using RowWrites = std::function<std::optional<HRESULT>(IHvConfig* item)>;
  // The frame of every row edit: under the list's lock, the cached row (else the "not
  // cached" failure), the writes, then the row's Apply; the script is told the failure
  // or the success.
  void EditRow(ShimList list, ULONG functionId, LONG rowId, const RowWrites& writes, const VARIANT& vtDisp,
               LONG* plResult);
  // A row's one switch edited (EditIntrusionDetection, EditIPReputation): the row id and the
  // flag taken, the call logged with both under `function`, the value `value` makes of the
  // flag written to `property`.
  HRESULT EditRowSwitch(ShimList list, ULONG functionId, const char16_t* function, const char16_t* text,
                        const VARIANT& vId, const VARIANT& vFlag, LONG property, ATL::CComVariant (*value)(bool on),
                        const VARIANT& vtDisp, LONG* plResult);
  // The IP-rule checks before an add or an edit (0, or codes 1 to 4); may rewrite the
  // addresses. `rowId` 0: an add.
  LONG ValidateIPRule(bool singleForm, ATL::CComVariant& first, ATL::CComVariant& last, ULONG rowId);
  HRESULT CreateIPRule(const VARIANT& notes, const VARIANT& first, const VARIANT& last, LONG accessLevel,
                       LONG expiresInDays, ATL::CComPtr<IHvConfig>& item, LONG* hrHv);
  // The writes a system-service rule's add and edit share: the plain values' results are
  // not tested; a port list that fails to be rebuilt stops the writes with its failure.
  HRESULT WriteServiceRule(IHvConfig* item, const ATL::CComVariant* inputs, LONG* hrHv);

  std::array<ListCache, kShimListCount> caches_;
  ATL::CComPtr<IDispatch> callback_;
  ATL::CComAutoCriticalSection programsLock_;
  ATL::CComAutoCriticalSection stateLock_;
  ATL::CComAutoCriticalSection ipAddressesLock_;
  ATL::CComAutoCriticalSection systemServicesLock_;
  ATL::CComAutoCriticalSection intrusionDetectionLock_;
  ATL::CComAutoCriticalSection ipReputationLock_;
};

}  // namespace uishim
