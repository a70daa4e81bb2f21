#include "idl/ptx_alert.h"
#include "idl/tables/hvfw_struct_fields.h"
#include "idl/tables/ptx_api_tables.h"

using namespace plat::com::remoting;

// The permission, access level and action the engine hands the alert server are preset
// to the answer it falls back on; a method that decides nothing leaves them as they were.
namespace {

const InterfaceTable& AlertTable() {
  return Describe<IQarnAlter, IDispatch,  //
                  Method<&IQarnAlter::ShowMessageBox, In, In, In, Out>,
                  Method<&IQarnAlter::ShowApplicationAlert, In, In, InOut>,
                  Method<&IQarnAlter::ShowNetworkAlert, In, In, InOut>,
                  Method<&IQarnAlter::Reserved>>("IQarnAlter");
}

const InterfaceTable& Alert2Table() {
  return Describe<IQarnAlter2, IUnknown, Method<&IQarnAlter2::ShowSolviqueEvent, In, InOut>>("IQarnAlter2");
}

const InterfaceTable& Alert3Table() {
  return Describe<IQarnAlter3, IUnknown, Method<&IQarnAlter3::ShowHipsEvent, In, InOut>>("IQarnAlter3");
}

}  // namespace

std::span<const InterfaceTable* const> AlertInterfaceTables() {
  static const InterfaceTable* const tables[] = {&AlertTable(), &Alert2Table(), &Alert3Table()};
  return tables;
}
