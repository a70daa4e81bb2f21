// CPtxpAPIImpl: the engine library's own handler of the firewall's events, class
// PtxpAPIImpl of PtxEvt, which the suite's event broker hands to every raiser. Events that
// only need recording become records of the suite's report log: blocked inbound packets
// (one record each, written as one list), intrusions and blocked programs. The service's
// start and stop tell the suite that the protection status changed; at the stop the
// kept report-log object is revoked (only forgotten while Windows shuts down). The object
// keeps nothing between calls; calls arrive on the raisers' threads, concurrently.
#pragma once

#include "idl/hvfw_events.h"

#include <atlbase.h>
#include <atlcom.h>

class ATL_NO_VTABLE CPtxpAPIImpl : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                   public ATL::CComCoClass<CPtxpAPIImpl, &CLSID_PtxpAPIImpl>,
                                   public IHvFWBlockedIncomingEvent3,
                                   public IHvFWBlockedOutgoingEvent,
                                   public IHvFWIntrusionDetectedEvent,
                                   public IHvFWServiceEvent,
                                   public IHvFWBlockedIncomingEventIPv6 {
 public:
  // The library's own scripts register the class (CPtxEvtModule).
  DECLARE_NO_REGISTRY()

  BEGIN_COM_MAP(CPtxpAPIImpl)
  COM_INTERFACE_ENTRY(IHvFWBlockedIncomingEvent3)
  COM_INTERFACE_ENTRY(IHvFWBlockedOutgoingEvent)
  COM_INTERFACE_ENTRY(IHvFWIntrusionDetectedEvent)
  COM_INTERFACE_ENTRY(IHvFWServiceEvent)
  COM_INTERFACE_ENTRY(IHvFWBlockedIncomingEventIPv6)
  END_COM_MAP()

  // Turns on the test-automation hook once per process when the test-mode event exists.
  HRESULT FinalConstruct();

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
};
