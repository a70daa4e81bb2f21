/*
 * Binds each event kind to its display name and event id, and forwards each firing method's
 * arguments unchanged to the handler through the base's Fire. Fire returns the handler's HRESULT,
 * or the failure of finding a handler. Each lambda runs on the firing thread before Fire returns,
 * so the arguments it captures by reference are still live when it runs. The handler writes
 * out-parameters such as `action` or `accessLevel` straight into the caller's storage.
 */
#include "engine/events/api_events.h"

#include "engine/events/event_ids.h"

// The display name appears only in the base's log lines about a missing handler or broker; the id
// is what the broker is asked for.
CPtxApiApplicatioEvent::CPtxApiApplicatioEvent() : CPtxApiEventBase(u"Application Event", kApplicationEventId) {}
HRESULT CPtxApiApplicatioEvent::OnApplicationEvent(USHORT promptType, HVFW_APPLICATION* application,
                                                   IHvFWNetworkApplicationEventAction* action) {
  return Fire([&](IHvFWNetworkApplicationEvent* h) { return h->OnApplicationEvent(promptType, application, action); });
}

CPtxApiHipsEvent::CPtxApiHipsEvent() : CPtxApiEventBase(u"Hips Event", kHipsEventId) {}
HRESULT CPtxApiHipsEvent::OnHipsEvent(VARIANT* parameters, ULONG* action) {
  // `action` is the caller's own ULONG, and whatever the handler stores there is what the caller
  // reads after Fire returns; when no handler is found it keeps the value the caller set.
  return Fire([&](IHvFWHipsEvent* h) { return h->OnHipsEvent(parameters, action); });
}

CPtxApiIncomingEvent3::CPtxApiIncomingEvent3()
    : CPtxApiEventBase(u"Blocked Incoming Event 3", kBlockedIncoming3EventId) {}
// `count` and `records` pass through as they are; the inbound log raises this with a count of 1
// and a single record.
HRESULT CPtxApiIncomingEvent3::OnBlockedIncomingEvent3(ULONG count, HVFW_EVENT_BLOCKED3* records) {
  return Fire([&](IHvFWBlockedIncomingEvent3* h) { return h->OnBlockedIncomingEvent3(count, records); });
}

CPtxApiIncomingEventIPv6::CPtxApiIncomingEventIPv6()
    : CPtxApiEventBase(u"Blocked Incoming Event IPv6", kBlockedIncomingIPv6EventId) {}
HRESULT CPtxApiIncomingEventIPv6::OnBlockedIncomingEventIPv6(ULONG count, HVFW_EVENT_BLOCKED_IPV6* records) {
  return Fire([&](IHvFWBlockedIncomingEventIPv6* h) { return h->OnBlockedIncomingEventIPv6(count, records); });
}

CPtxApiIntrusionEvent::CPtxApiIntrusionEvent() : CPtxApiEventBase(u"Intrusion Event", kIntrusionEventId) {}
HRESULT CPtxApiIntrusionEvent::OnBlockedIntrusionEvent(HVFW_EVENT_BLOCKED* intrusion) {
  return Fire([&](IHvFWIntrusionDetectedEvent* h) { return h->OnBlockedIntrusionEvent(intrusion); });
}

CPtxApiNetworkEvent::CPtxApiNetworkEvent() : CPtxApiEventBase(u"New Network Event", kNewNetworkEventId) {}
HRESULT CPtxApiNetworkEvent::OnNewNetworkEvent(HVFW_NETWORK* network, IHvFWNewNetworkEventAction* action) {
  return Fire([&](IHvFWNewNetworkEvent* h) { return h->OnNewNetworkEvent(network, action); });
}

CPtxApiOutgoingEvent::CPtxApiOutgoingEvent() : CPtxApiEventBase(u"Blocked Outgoing Event", kBlockedOutgoingEventId) {}
HRESULT CPtxApiOutgoingEvent::OnBlockedOutgoingEvent(HVFW_BLOCKED_APPLICATION* application) {
  return Fire([&](IHvFWBlockedOutgoingEvent* h) { return h->OnBlockedOutgoingEvent(application); });
}

CPtxApiServiceEvent::CPtxApiServiceEvent() : CPtxApiEventBase(u"Service Event", kServiceEventId) {}
HRESULT CPtxApiServiceEvent::OnServiceStarted() {
  // Both service notifications share one cached handler, so whichever fires first does the broker
  // lookup for both; these lambdas capture nothing.
  return Fire([](IHvFWServiceEvent* h) { return h->OnServiceStarted(); });
}
HRESULT CPtxApiServiceEvent::OnServiceStopped() {
  return Fire([](IHvFWServiceEvent* h) { return h->OnServiceStopped(); });
}

CPtxApiSettingsEvent::CPtxApiSettingsEvent() : CPtxApiEventBase(u"Settings Event", kSettingsEventId) {}
HRESULT CPtxApiSettingsEvent::OnSettingsChanged(ULONG mask) {
  return Fire([&](IHvFWSettingsEvent* h) { return h->OnSettingsChanged(mask); }, TRUE);
}

CPtxApiSolviqueEvent::CPtxApiSolviqueEvent() : CPtxApiEventBase(u"Solvique Event", kSolviqueEventId) {}
HRESULT CPtxApiSolviqueEvent::OnSolviqueEvent(HVFW_SOLVIQUE* info, ULONG* accessLevel) {
  return Fire([&](IHvFWSolviqueEvent* h) { return h->OnSolviqueEvent(info, accessLevel); });
}
