// The interfaces every process marshals without a proxy/stub library: IClassFactory,
// IDispatch (whose type information stays where it is: GetTypeInfo fails with
// E_NOTIMPL across processes) and IEnumVARIANT.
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

// What a collection's _NewEnum hands out. Next fills the first `fetched` of the `count`
// VARIANTs asked for (the others stay empty); the caller may pass no `fetched`.
const InterfaceTable& EnumVariantTable() {
  return Describe<IEnumVARIANT, IUnknown,                                      //
                  Method<&IEnumVARIANT::Next, In, OutArray<0>, detail::OptionalOut>,  //
                  Method<&IEnumVARIANT::Skip, In>,                             //
                  Method<&IEnumVARIANT::Reset>,                                //
                  Method<&IEnumVARIANT::Clone, Out>>("IEnumVARIANT");
}

}  // namespace

std::span<const InterfaceTable* const> BuiltInInterfaceTables() {
  static const InterfaceTable* const tables[] = {&ClassFactoryTable(), &detail::DispatchInterfaceTable(),
                                                 &EnumVariantTable()};
  return tables;
}

}  // namespace plat::com::remoting
