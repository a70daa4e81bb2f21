// CPtxpAPIImpl: the engine library's own handler of the firewall's events, class
// PtxpAPIImpl of PtxEvt, which the suite's event broker hands to every raiser.
//
// Events that need the user become alerts of the alert program (its alert object is
// made for each event in the interactive console session and the call waits for the
// answer, as long as the program keeps saying that it runs the call: alert_calls.h):
// a program asking for the network, a new network on Windows before 6.1, a
// risky connection and a host intrusion. The suite's general settings may switch the
// program notices, the new-network alert and the risky-connection alert off; any failure
// to ask them shows the alert. Without the alert program every event keeps the raiser's
// own value (an application stays at allow once).
//
// Events that only need recording become records of the suite's report log: blocked
// inbound packets (one record each, written as one list), intrusions, blocked programs
// and host intrusions that ask for it. The service's start and stop tell the suite that
// the protection status changed; at the stop the kept report-log object is revoked (only
// forgotten while Windows shuts down). The object keeps nothing between calls; calls
// arrive on the raisers' threads, concurrently.
#pragma once

#include "idl/hvfw_events.h"
#include "idl/ptx_alert.h"
#include "idl/quorvant_event.h"

#include <atlbase.h>
#include <atlcom.h>

#include <string>

class ATL_NO_VTABLE CPtxpAPIImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                   public ATL::CComCoClass<CPtxpAPIImpl, &CLSID_PtxpAPIImpl>,
                                   public IHvFWBlockedIncomingEvent3,
                                   public IHvFWBlockedOutgoingEvent,
                                   public IHvFWIntrusionDetectedEvent,
                                   public IHvFWNetworkApplicationEvent,
                                   public IHvFWNewNetworkEvent,
                                   public IHvFWServiceEvent,
                                   public IHvFWBlockedIncomingEventIPv6,
                                   public IHvFWNewNetworkEventIPv6,
                                   public IHvFWSolviqueEvent,
                                   public IHvFWHipsEvent,
                                   public IHvQuorvantEvent {
 public:
  // The library's own scripts register the class (CPtxEvtModule).
  DECLARE_NO_REGISTRY()

  BEGIN_COM_MAP(CPtxpAPIImpl)
  COM_INTERFACE_ENTRY(IHvFWBlockedIncomingEvent3)
  COM_INTERFACE_ENTRY(IHvFWBlockedOutgoingEvent)
  COM_INTERFACE_ENTRY(IHvFWIntrusionDetectedEvent)
  COM_INTERFACE_ENTRY(IHvFWNetworkApplicationEvent)
  COM_INTERFACE_ENTRY(IHvFWNewNetworkEvent)
  COM_INTERFACE_ENTRY(IHvFWServiceEvent)
  COM_INTERFACE_ENTRY(IHvFWBlockedIncomingEventIPv6)
  COM_INTERFACE_ENTRY(IHvFWNewNetworkEventIPv6)
  COM_INTERFACE_ENTRY(IHvFWSolviqueEvent)
  COM_INTERFACE_ENTRY(IHvFWHipsEvent)
  COM_INTERFACE_ENTRY(IHvQuorvantEvent)
  END_COM_MAP()

  // Turns on the test-automation hook once per process when the test-mode event exists.
  HRESULT FinalConstruct();

  // ---- events that need the user --------------------------------------------------------
  // Asks the alert program about the program (unless the general settings switch the
  // notice off: then the action gets allow once) and hands its permission to the action.
  // A failed alert leaves the action as it was. S_OK.
  STDMETHODIMP OnApplicationEvent(USHORT promptType, HVFW_APPLICATION* application,
                                  IHvFWNetworkApplicationEventAction* action) override;
  // The network's access level, handed to the action as 10 + level: from Windows' own
  // category of the network on 6.1 and later or when the settings say never to ask,
  // else from the user; Work when neither says. S_OK, or the alert object's failure.
  STDMETHODIMP OnNewNetworkEvent(HVFW_NETWORK* network, IHvFWNewNetworkEventAction* action) override;
  // Nothing. S_OK.
  STDMETHODIMP OnNewNetworkEventIPv6(HVFW_NETWORK_IPV6* network, IHvFWNewNetworkEventAction* action) override;
  // Tells the user of a risky connection (unless switched off); the user's access level
  // replaces the caller's. The first failing step's HRESULT, else S_OK.
  STDMETHODIMP OnSolviqueEvent(HVFW_SOLVIQUE* info, ULONG* accessLevel) override;
  // Writes the host intrusion's record when it asks for it, then tells the user; the
  // user's action replaces the caller's. The first failing step's HRESULT, else S_OK.
  STDMETHODIMP OnHipsEvent(VARIANT* parameters, ULONG* action) override;
  // Has the firewall service empty the application-reputation cache; its HRESULT.
  STDMETHODIMP OnQuorvantEvent(VARIANT* parameters) override;

  // ---- events that only need recording ----------------------------------------------------
  // One inbound record per packet, in array order, written as one list. S_OK whatever
  // the report gave.
  STDMETHODIMP OnBlockedIncomingEvent3(ULONG count, HVFW_EVENT_BLOCKED3* records) override;
  STDMETHODIMP OnBlockedIncomingEventIPv6(ULONG count, HVFW_EVENT_BLOCKED_IPV6* records) override;
  // The intrusion's record; the report's HRESULT.
  STDMETHODIMP OnBlockedIntrusionEvent(HVFW_EVENT_BLOCKED* intrusion) override;
  // The blocked program's record; the report's HRESULT.
  STDMETHODIMP OnBlockedOutgoingEvent(HVFW_BLOCKED_APPLICATION* application) override;
  STDMETHODIMP OnServiceStarted() override;
  STDMETHODIMP OnServiceStopped() override;

  // The report part of a host-intrusion event: the record of `parameters` written when
  // its report-to-log flag is set (a failure logged). The report's HRESULT, S_OK when
  // nothing was to be written.
  static HRESULT ReportHipsEvent(const VARIANT* parameters);

  // ---- the alert program and the suite's settings ----------------------------------------
  // A new alert object of the alert program in the interactive console session (bound
  // with a deadline 5000 ms ahead); directly on Windows 2000. CO_E_RUNAS_LOGON_FAILURE
  // when nobody is logged on at the console; every failure is logged and returned.
  static HRESULT CreatePtxAlert(IQarnAlter** alert);
  // Whether the suite's general settings let the alert `alertId` show; true on every
  // failure to ask them. `displayName` names the alert in the log.
  static bool ShouldShowAlert(LPCWSTR alertId, LPCWSTR displayName);

  // ---- the network categories Windows keeps -------------------------------------------------
  // The access level Windows' category gives the network of the gateway MAC (8 bytes),
  // looked up under the managed and then the unmanaged signatures; -1 when not found.
  static LONG GetNetworkAccessCategory(const BYTE* mac);
  // The level of the first network under `signaturesKey` whose gateway MAC text is
  // `macText` (ignoring case) and whose profile has a category.
  static bool GetNetworkCategory(const std::u16string& macText, LPCWSTR signaturesKey, LONG* level);
  // The level of the profile's category (public: Public; private: Work when only the
  // home-group "Work" locations list the profile, else Home; any other: Work).
  static bool GetNetworkProfileCategory(const std::u16string& profileGuid, LONG* level);
};
