/*
 * Describes the service library's eleven interfaces, one table each, and hands them out through
 * ServiceInterfaceTables as a fixed array built on its first call. Every Describe call gives the
 * interface, its base and its methods in order, with each parameter's direction. IPTXService alone
 * derives from IDispatch; the rest derive from IUnknown.
 */
#include "idl/tables/ptx_service_tables.h"

#include "idl/ptx_service.h"

using namespace plat::com::remoting;

namespace {

const InterfaceTable& ServiceTable() {
  // With IDispatch's seven slots (IUnknown's three plus four), these ten methods make the 17 slots
  // the registration test expects.
  return Describe<IPTXService, IDispatch,  //
                  Method<&IPTXService::ReloadSettings, In, In>,
                  Method<&IPTXService::SetReenableTime, In>,
                  Method<&IPTXService::RemoveQXPermission, In, In, In>,
                  Method<&IPTXService::Advise, In, Out>,
                  Method<&IPTXService::Unadvise, In>,
                  Method<&IPTXService::GetSettingsXml, Out>,
                  Method<&IPTXService::SetSettingsXml, In, In>,
                  // 18 totals, then 9 arrays.
                  Method<&IPTXService::GetAllTrafficStat, Out, Out, Out, Out, Out, Out, Out, Out, Out, Out, Out, Out,
                         Out, Out, Out, Out, Out, Out, Out, Out, Out, Out, Out, Out, Out, Out, Out>,
                  Method<&IPTXService::GetActiveConnections, Out, Out, Out, Out>,
                  Method<&IPTXService::RestoreDefaults>>("IPTXService");
}

const InterfaceTable& Service2Table() {
  // Three methods on top of IUnknown's three slots: six in all.
  return Describe<IPTXService2, IUnknown,  //
                  Method<&IPTXService2::GetSettings, In, Out>,
                  Method<&IPTXService2::SetSettings, In, In, In>,
                  Method<&IPTXService2::MergeScanResults>>("IPTXService2");
}

const InterfaceTable& Service3Table() {
  // Reuses a method name of IPTXService, here with one In parameter where IPTXService's
  // RestoreDefaults has none.
  return Describe<IPTXService3, IUnknown, Method<&IPTXService3::RestoreDefaults, In>>("IPTXService3");
}

const InterfaceTable& Service4Table() {
  // Eight methods, so 11 slots; only GetApplicationInfo, SetTestInterface and GetTestInterface
  // take parameters.
  return Describe<IPTXService4, IUnknown,  //
                  Method<&IPTXService4::GetApplicationInfo, In, In, Out>,
                  Method<&IPTXService4::ResetSolviqueCache>,
                  Method<&IPTXService4::SaveSolviqueCache>,
                  Method<&IPTXService4::CheckSolviqueIPRules>,
                  Method<&IPTXService4::SendDnsFeedback>,
                  Method<&IPTXService4::EmptyQXCache>,
                  Method<&IPTXService4::SetTestInterface, In>,
                  Method<&IPTXService4::GetTestInterface, Out>>("IPTXService4");
}

const InterfaceTable& Service5Table() {
  return Describe<IPTXService5, IUnknown, Method<&IPTXService5::UpdateHipsContent>>("IPTXService5");
}

const InterfaceTable& Service6Table() {
  // Three parameterless methods.
  return Describe<IPTXService6, IUnknown,  //
                  Method<&IPTXService6::SyncWindowsFirewallRules>,
                  Method<&IPTXService6::CheckExpirations>,
                  Method<&IPTXService6::SubmitDnsFeedback>>("IPTXService6");
}

const InterfaceTable& Service7Table() {
  return Describe<IPTXService7, IUnknown, Method<&IPTXService7::MergeOemSettings>>("IPTXService7");
}

const InterfaceTable& PublicTable() {
  // A single method with four In parameters.
  return Describe<IPTXPublic, IUnknown, Method<&IPTXPublic::UpdateApplicationPermission, In, In, In, In>>(
      "IPTXPublic");
}

const InterfaceTable& ControlTable() {
  // Start, Stop and Ping take no parameters.
  return Describe<IPTXServiceControl, IUnknown,  //
                  Method<&IPTXServiceControl::Start>,
                  Method<&IPTXServiceControl::Stop>,
                  Method<&IPTXServiceControl::Ping>>("IPTXServiceControl");
}

const InterfaceTable& EventTable() {
  // The interface subscribers implement, as ServiceEventListener does; OnSettingChanged receives
  // one In value.
  return Describe<IPTXServiceEvent, IUnknown,  //
                  Method<&IPTXServiceEvent::OnSettingChanged, In>,
                  Method<&IPTXServiceEvent::OnServiceShutdown>>("IPTXServiceEvent");
}

const InterfaceTable& HarnessTable() {
  // GetMode and GetRequest each return one value; SetResponse passes one in.
  return Describe<IPTXServiceUT, IUnknown,  //
                  Method<&IPTXServiceUT::GetMode, Out>,
                  Method<&IPTXServiceUT::GetRequest, Out>,
                  Method<&IPTXServiceUT::SetResponse, In>>("IPTXServiceUT");
}

}  // namespace

std::span<const InterfaceTable* const> ServiceInterfaceTables() {
  // Initialized on the first call; the returned span keeps this order, starting with IPTXService.
  static const InterfaceTable* const tables[] = {
      &ServiceTable(),  &Service2Table(), &Service3Table(), &Service4Table(), &Service5Table(), &Service6Table(),
      &Service7Table(), &PublicTable(),   &ControlTable(),  &EventTable(),    &HarnessTable()};
  return tables;
}
