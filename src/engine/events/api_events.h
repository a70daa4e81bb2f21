// The events the engine raises to the suite's handlers, one class per kind with its
// display name, its event id (as the broker knows it, letter case included) and its
// firing method.
#pragma once

#include "engine/events/api_event_base.h"

#include "idl/hvfw_events.h"

// The outbound log raises this with a first-block prompt; the handler can answer through the
// action object passed with it.
class CPtxApiApplicatioEvent : public CPtxApiEventBase<IHvFWNetworkApplicationEvent> {
 public:
  CPtxApiApplicatioEvent();
  HRESULT OnApplicationEvent(USHORT promptType, HVFW_APPLICATION* application,
                             IHvFWNetworkApplicationEventAction* action);
};

class CPtxApiHipsEvent : public CPtxApiEventBase<IHvFWHipsEvent> {
 public:
  CPtxApiHipsEvent();
  HRESULT OnHipsEvent(VARIANT* parameters, ULONG* action);
};

// Carries an IPv4 block with the program's path and MD5 text; the inbound log raises it for each
// IPv4 block that is not an intrusion.
class CPtxApiIncomingEvent3 : public CPtxApiEventBase<IHvFWBlockedIncomingEvent3> {
 public:
  CPtxApiIncomingEvent3();
  HRESULT OnBlockedIncomingEvent3(ULONG count, HVFW_EVENT_BLOCKED3* records);
};

// The IPv6 counterpart carries the addresses but no path or hash; IPv6 intrusions raise no event
// at all.
class CPtxApiIncomingEventIPv6 : public CPtxApiEventBase<IHvFWBlockedIncomingEventIPv6> {
 public:
  CPtxApiIncomingEventIPv6();
  HRESULT OnBlockedIncomingEventIPv6(ULONG count, HVFW_EVENT_BLOCKED_IPV6* records);
};

// Raised only for IPv4 intrusions; dwExCode carries the IDS rule number instead of the 0 that
// other blocks get.
class CPtxApiIntrusionEvent : public CPtxApiEventBase<IHvFWIntrusionDetectedEvent> {
 public:
  CPtxApiIntrusionEvent();
  HRESULT OnBlockedIntrusionEvent(HVFW_EVENT_BLOCKED* intrusion);
};

class CPtxApiNetworkEvent : public CPtxApiEventBase<IHvFWNewNetworkEvent> {
 public:
  CPtxApiNetworkEvent();
  HRESULT OnNewNetworkEvent(HVFW_NETWORK* network, IHvFWNewNetworkEventAction* action);
};

// Raised only for blocks whose direction is outbound, and only when the caller asks for reports.
class CPtxApiOutgoingEvent : public CPtxApiEventBase<IHvFWBlockedOutgoingEvent> {
 public:
  CPtxApiOutgoingEvent();
  HRESULT OnBlockedOutgoingEvent(HVFW_BLOCKED_APPLICATION* application);
};

// Start and stop share one event id and one handler.
class CPtxApiServiceEvent : public CPtxApiEventBase<IHvFWServiceEvent> {
 public:
  CPtxApiServiceEvent();
  HRESULT OnServiceStarted();
  HRESULT OnServiceStopped();
};

// Silent when no handler exists.
class CPtxApiSettingsEvent : public CPtxApiEventBase<IHvFWSettingsEvent> {
 public:
  CPtxApiSettingsEvent();
  HRESULT OnSettingsChanged(ULONG mask);
};

class CPtxApiSolviqueEvent : public CPtxApiEventBase<IHvFWSolviqueEvent> {
 public:
  CPtxApiSolviqueEvent();
  HRESULT OnSolviqueEvent(HVFW_SOLVIQUE* info, ULONG* accessLevel);
};
