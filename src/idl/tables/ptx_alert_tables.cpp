#include "idl/ptx_alert.h"
#include "idl/tables/hvfw_struct_fields.h"
#include "idl/tables/ptx_api_tables.h"

using plat::com::remoting::Describe;
using plat::com::remoting::In;
using plat::com::remoting::InOut;
using plat::com::remoting::InterfaceTable;
using plat::com::remoting::Method;
using plat::com::remoting::Out;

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
