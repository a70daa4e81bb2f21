/*
 * Builds one interface table for each of the automation API's five configuration interfaces and
 * hands them out as a fixed array. Each Describe call names the interface, its base and its
 * methods in order, with the direction of every parameter. ApiConfigInterfaceTables takes the
 * address of each returned table once, on its first call.
 */
#include "idl/ptx_api.h"
#include "idl/tables/ptx_api_tables.h"

using namespace plat::com::remoting;

namespace {

const InterfaceTable& ConfigTable() {
  // Three methods after IUnknown's three slots, six in all; GetValue's two Out parameters follow
  // its single In.
  return Describe<IHvConfig, IUnknown,  //
                  Method<&IHvConfig::GetValue, In, Out, Out>,
                  Method<&IHvConfig::SetValue, In, In, Out>,
                  Method<&IHvConfig::Apply, Out>>("IHvConfig");
}

const InterfaceTable& CollectionTable() {
  // Six methods, each ending in an Out parameter.
  return Describe<IHvCollection, IUnknown,  //
                  Method<&IHvCollection::get__NewEnum, Out>,
                  Method<&IHvCollection::AddItem, In, Out>,
                  Method<&IHvCollection::RemoveItem, In, Out>,
                  Method<&IHvCollection::RemoveAll, Out>,
                  Method<&IHvCollection::Apply, Out>,
                  Method<&IHvCollection::Count, Out>>("IHvCollection");
}

const InterfaceTable& ConfigCollectionTable() {
  // Repeats IHvCollection's six methods in the same order, then adds CreateNew with two Out
  // parameters.
  return Describe<IHvFWConfigCollection, IUnknown,  //
                  Method<&IHvFWConfigCollection::get__NewEnum, Out>,
                  Method<&IHvFWConfigCollection::AddItem, In, Out>,
                  Method<&IHvFWConfigCollection::RemoveItem, In, Out>,
                  Method<&IHvFWConfigCollection::RemoveAll, Out>,
                  Method<&IHvFWConfigCollection::Apply, Out>,
                  Method<&IHvFWConfigCollection::Count, Out>,
                  Method<&IHvFWConfigCollection::CreateNew, Out, Out>>("IHvFWConfigCollection");
}

const InterfaceTable& ConfigCategoryTable() {
  return Describe<IHvConfigCategory, IUnknown, Method<&IHvConfigCategory::GetConfig, In, Out, Out>>(
      "IHvConfigCategory");
}

const InterfaceTable& FirewallTable() {
  return Describe<IHvFW, IUnknown,  //
                  Method<&IHvFW::GetConfig, In, Out, Out>,
                  Method<&IHvFW::Enable, Out>,
                  Method<&IHvFW::Disable, Out>,
                  Method<&IHvFW::UpdateOEM, Out>,
                  Method<&IHvFW::UpdateData, Out>>("IHvFW");
}

}  // namespace

std::span<const InterfaceTable* const> ApiConfigInterfaceTables() {
  // Initialized once, on the first call; later calls return the same five pointers in this order.
  static const InterfaceTable* const tables[] = {&ConfigTable(), &CollectionTable(), &ConfigCollectionTable(),
                                                 &ConfigCategoryTable(), &FirewallTable()};
  return tables;
}
