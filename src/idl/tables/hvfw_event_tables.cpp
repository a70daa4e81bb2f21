/*
 * Describes each firewall event interface, and the two action interfaces beside them, for the
 * remoting library. Each helper builds an InterfaceTable from the interface type, its IUnknown
 * base and each method, with the direction of every argument. FirewallEventInterfaceTables gathers
 * all thirteen tables in one array.
 */
#include "idl/hvfw_events.h"
#include "idl/tables/hvfw_struct_fields.h"
#include "idl/tables/ptx_api_tables.h"

using namespace plat::com::remoting;

namespace {

// SetApplicationPermission takes one input and hands one value back to its caller through the Out
// argument.
const InterfaceTable& ApplicationActionTable() {
  return Describe<IHvFWNetworkApplicationEventAction, IUnknown,
                  Method<&IHvFWNetworkApplicationEventAction::SetApplicationPermission, In, Out>>(
      "IHvFWNetworkApplicationEventAction");
}

const InterfaceTable& NetworkActionTable() {
  return Describe<IHvFWNewNetworkEventAction, IUnknown, Method<&IHvFWNewNetworkEventAction::SetTrusted, In, Out>>(
      "IHvFWNewNetworkEventAction");
}

const InterfaceTable& ApplicationEventTable() {
  return Describe<IHvFWNetworkApplicationEvent, IUnknown,
                  Method<&IHvFWNetworkApplicationEvent::OnApplicationEvent, In, In, In>>(
      "IHvFWNetworkApplicationEvent");
}

// The second argument travels as an input array (InArray<0>) rather than a single value, and the
// IPv6 variant below is described the same way.
const InterfaceTable& BlockedIncomingTable() {
  return Describe<IHvFWBlockedIncomingEvent3, IUnknown,
                  Method<&IHvFWBlockedIncomingEvent3::OnBlockedIncomingEvent3, In, InArray<0>>>(
      "IHvFWBlockedIncomingEvent3");
}

const InterfaceTable& BlockedIncomingIPv6Table() {
  return Describe<IHvFWBlockedIncomingEventIPv6, IUnknown,
                  Method<&IHvFWBlockedIncomingEventIPv6::OnBlockedIncomingEventIPv6, In, InArray<0>>>(
      "IHvFWBlockedIncomingEventIPv6");
}

const InterfaceTable& IntrusionTable() {
  return Describe<IHvFWIntrusionDetectedEvent, IUnknown,
                  Method<&IHvFWIntrusionDetectedEvent::OnBlockedIntrusionEvent, In>>("IHvFWIntrusionDetectedEvent");
}

const InterfaceTable& BlockedOutgoingTable() {
  return Describe<IHvFWBlockedOutgoingEvent, IUnknown,
                  Method<&IHvFWBlockedOutgoingEvent::OnBlockedOutgoingEvent, In>>("IHvFWBlockedOutgoingEvent");
}

// Both arguments are inputs, so nothing flows back to the side that fires the event.
const InterfaceTable& NewNetworkTable() {
  return Describe<IHvFWNewNetworkEvent, IUnknown, Method<&IHvFWNewNetworkEvent::OnNewNetworkEvent, In, In>>(
      "IHvFWNewNetworkEvent");
}

const InterfaceTable& NewNetworkIPv6Table() {
  return Describe<IHvFWNewNetworkEventIPv6, IUnknown,
                  Method<&IHvFWNewNetworkEventIPv6::OnNewNetworkEventIPv6, In, In>>("IHvFWNewNetworkEventIPv6");
}

// The handler may change the access level it is handed.
const InterfaceTable& SolviqueTable() {
  return Describe<IHvFWSolviqueEvent, IUnknown, Method<&IHvFWSolviqueEvent::OnSolviqueEvent, In, InOut>>(
      "IHvFWSolviqueEvent");
}

// The handler may change the action it is handed.
const InterfaceTable& HipsTable() {
  return Describe<IHvFWHipsEvent, IUnknown, Method<&IHvFWHipsEvent::OnHipsEvent, In, InOut>>("IHvFWHipsEvent");
}

// Neither method takes arguments, so each Method entry lists no directions.
const InterfaceTable& ServiceEventTable() {
  return Describe<IHvFWServiceEvent, IUnknown,  //
                  Method<&IHvFWServiceEvent::OnServiceStarted>,
                  Method<&IHvFWServiceEvent::OnServiceStopped>>("IHvFWServiceEvent");
}

const InterfaceTable& SettingsEventTable() {
  return Describe<IHvFWSettingsEvent, IUnknown, Method<&IHvFWSettingsEvent::OnSettingsChanged, In>>(
      "IHvFWSettingsEvent");
}

}  // namespace

std::span<const InterfaceTable* const> FirewallEventInterfaceTables() {
  // As a function-local static, the array is filled once, on the first call, which C++11 makes
  // thread-safe. It lives until the program ends, so the returned span stays valid for callers
  // that keep it.
  static const InterfaceTable* const tables[] = {
      &ApplicationEventTable(), &ApplicationActionTable(), &BlockedIncomingTable(), &BlockedIncomingIPv6Table(),
      &IntrusionTable(),        &BlockedOutgoingTable(),   &NewNetworkTable(),      &NewNetworkIPv6Table(),
      &NetworkActionTable(),    &SolviqueTable(),          &HipsTable(),            &ServiceEventTable(),
      &SettingsEventTable()};
  return tables;
}
