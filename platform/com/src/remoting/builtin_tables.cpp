// The interfaces every process marshals without a proxy/stub library: IClassFactory and
// IDispatch (whose type information stays where it is: GetTypeInfo fails with
// E_NOTIMPL across processes).
#include <com/remoting/interface_table.h>

namespace plat::com::remoting {

namespace detail {

const InterfaceTable& DispatchInterfaceTable() {
  return Describe<IDispatch, IUnknown,                                                      //
                  Method<&IDispatch::GetTypeInfoCount, Out>,                                //
                  Method<&IDispatch::GetTypeInfo, In, In, Out>,                             //
                  Method<&IDispatch::GetIDsOfNames, In, InArrayOf<2, StringCodec>, In, In, OutArray<2>>,
                  Method<&IDispatch::Invoke, In, In, In, In, In, OptionalOut, OptionalOut, OptionalOut>>(
      "IDispatch");
}

}  // namespace detail

namespace {

const InterfaceTable& ClassFactoryTable() {
  return Describe<IClassFactory, IUnknown,                                //
                  Method<&IClassFactory::CreateInstance, detail::NoAggregation, In, OutIid<1>>,  //
                  Method<&IClassFactory::LockServer, In>>("IClassFactory");
}

}  // namespace

std::span<const InterfaceTable* const> BuiltInInterfaceTables() {
  static const InterfaceTable* const tables[] = {&ClassFactoryTable(), &detail::DispatchInterfaceTable()};
  return tables;
}

}  // namespace plat::com::remoting
