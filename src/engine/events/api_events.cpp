#include "engine/events/api_events.h"

CPtxApiApplicatioEvent::CPtxApiApplicatioEvent()
    : CPtxApiEventBase(u"Application Event", u"{E16DB5F0-13E8-4536-ACA7-FC340AF64A2A}") {}
HRESULT CPtxApiApplicatioEvent::OnApplicationEvent(USHORT promptType, HVFW_APPLICATION* application,
                                                   IHvFWNetworkApplicationEventAction* action) {
  return Fire([&](IHvFWNetworkApplicationEvent* h) { return h->OnApplicationEvent(promptType, application, action); });
}

CPtxApiHipsEvent::CPtxApiHipsEvent() : CPtxApiEventBase(u"Hips Event", u"{348416E2-0A3E-483B-80BC-7C6858DC40FD}") {}
HRESULT CPtxApiHipsEvent::OnHipsEvent(VARIANT* parameters, ULONG* action) {
  return Fire([&](IHvFWHipsEvent* h) { return h->OnHipsEvent(parameters, action); });
}

CPtxApiIncomingEvent3::CPtxApiIncomingEvent3()
    : CPtxApiEventBase(u"Blocked Incoming Event 3", u"{F8C46E6E-FB7F-41e6-91D8-8383D072B027}") {}
HRESULT CPtxApiIncomingEvent3::OnBlockedIncomingEvent3(ULONG count, HVFW_EVENT_BLOCKED3* records) {
  return Fire([&](IHvFWBlockedIncomingEvent3* h) { return h->OnBlockedIncomingEvent3(count, records); });
}

CPtxApiIncomingEventIPv6::CPtxApiIncomingEventIPv6()
    : CPtxApiEventBase(u"Blocked Incoming Event IPv6", u"{6AF5EAB4-794C-4982-BF83-03946F117CD6}") {}
HRESULT CPtxApiIncomingEventIPv6::OnBlockedIncomingEventIPv6(ULONG count, HVFW_EVENT_BLOCKED_IPV6* records) {
  return Fire([&](IHvFWBlockedIncomingEventIPv6* h) { return h->OnBlockedIncomingEventIPv6(count, records); });
}

CPtxApiIntrusionEvent::CPtxApiIntrusionEvent()
    : CPtxApiEventBase(u"Intrusion Event", u"{3C1E000D-CAAB-467c-9E94-863FA0D187DE}") {}
HRESULT CPtxApiIntrusionEvent::OnBlockedIntrusionEvent(HVFW_EVENT_BLOCKED* intrusion) {
  return Fire([&](IHvFWIntrusionDetectedEvent* h) { return h->OnBlockedIntrusionEvent(intrusion); });
}

CPtxApiNetworkEvent::CPtxApiNetworkEvent()
    : CPtxApiEventBase(u"New Network Event", u"{054C57AD-E41D-447c-A7E4-04780F74F0EC}") {}
HRESULT CPtxApiNetworkEvent::OnNewNetworkEvent(HVFW_NETWORK* network, IHvFWNewNetworkEventAction* action) {
  return Fire([&](IHvFWNewNetworkEvent* h) { return h->OnNewNetworkEvent(network, action); });
}

CPtxApiOutgoingEvent::CPtxApiOutgoingEvent()
    : CPtxApiEventBase(u"Blocked Outgoing Event", u"{28A69DCA-188E-4b07-9642-CCCC37159903}") {}
HRESULT CPtxApiOutgoingEvent::OnBlockedOutgoingEvent(HVFW_BLOCKED_APPLICATION* application) {
  return Fire([&](IHvFWBlockedOutgoingEvent* h) { return h->OnBlockedOutgoingEvent(application); });
}

CPtxApiServiceEvent::CPtxApiServiceEvent()
    : CPtxApiEventBase(u"Service Event", u"{E35FEDB5-F4F7-4643-B4D1-B217205253E7}") {}
HRESULT CPtxApiServiceEvent::OnServiceStarted() {
  return Fire([](IHvFWServiceEvent* h) { return h->OnServiceStarted(); });
}
HRESULT CPtxApiServiceEvent::OnServiceStopped() {
  return Fire([](IHvFWServiceEvent* h) { return h->OnServiceStopped(); });
}

CPtxApiSettingsEvent::CPtxApiSettingsEvent()
    : CPtxApiEventBase(u"Settings Event", u"{98E7ACAC-B2AA-4d75-B3E1-A06D34951429}") {}
HRESULT CPtxApiSettingsEvent::OnSettingsChanged(ULONG mask) {
  return Fire([&](IHvFWSettingsEvent* h) { return h->OnSettingsChanged(mask); }, TRUE);
}

CPtxApiSolviqueEvent::CPtxApiSolviqueEvent()
    : CPtxApiEventBase(u"Solvique Event", u"{ED21B84F-727F-479f-92F6-1E7CBABFB5CB}") {}
HRESULT CPtxApiSolviqueEvent::OnSolviqueEvent(HVFW_SOLVIQUE* info, ULONG* accessLevel) {
  return Fire([&](IHvFWSolviqueEvent* h) { return h->OnSolviqueEvent(info, accessLevel); });
}
