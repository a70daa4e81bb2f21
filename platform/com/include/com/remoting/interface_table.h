// Interfaces described once, as tables from which generic proxies and stubs are made.
//
// A table lists the methods of one interface in vtable-slot order with the direction of
// each parameter; the parameter types come from the method's own C++ signature. From it
// the platform makes the vtable of a proxy (each entry a generic function that writes
// the call's in-arguments, sends the call and reads back the HRESULT and the
// out-arguments) and the invoker of a stub (which reads the in-arguments, calls the real
// object and writes the results). Nothing is written by hand per interface.
//
// Describing an interface (in a source file of the library that holds its tables):
//
//   const InterfaceTable& kServiceTable = Describe<IPTXService2, IUnknown,
//       Method<&IPTXService2::GetSettings, In, Out>,
//       Method<&IPTXService2::SetSettings, In, In, In>,
//       Method<&IPTXService2::MergeScanResults>>("IPTXService2");
//
// - The second argument is the base that the platform marshals itself: IUnknown, or
//   IDispatch for dual interfaces (whose four methods then come first). Methods that an
//   interface inherits from another described interface are listed again (their slots
//   come from the member pointers, and a table out of slot order fails to build).
// - Directions, one per parameter:
//     In         a value (integers, BOOL, HRESULT, ULONGLONG, GUID/REFIID, BSTR, VARIANT,
//                an interface pointer) or a pointer to one or to a described struct
//     Out        a pointer the callee fills (integers, BSTR*, VARIANT*, IFoo**, struct*)
//     InOut      both
//     InArray<N>, OutArray<N>, InOutArray<N>
//                a pointer to a run of values or described structs whose length is
//                parameter N (zero-based, an integer passed In)
//     OutIid<N>  a void** filled with an interface whose IID is parameter N
//     InString, OutString, InOutString
//                a WCHAR* (or WCHAR** filled by the callee) that is a NUL-terminated
//                string from the task allocator (LPWSTR, LPOLESTR) rather than a BSTR:
//                a WCHAR* or WCHAR** marked In, Out or InOut is a BSTR, a const WCHAR*
//                passed In a string
// - A struct that crosses is described by specialising StructFields<T> (see below).
#pragma once

#include <com/remoting/wire.h>
#include <com/unknown.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plat::com::remoting {

// What generic proxies and stubs ask of the remoting runtime: interface pointers among
// the arguments cross as references to objects that stay where they live.
class ObjectMarshaller {
 public:
  // Writes `object` (null allowed) as the interface `iid` for the peer, in one byte or
  // more (decoders bound counts of interfaces by the bytes left).
  virtual HRESULT WriteInterface(WireWriter& out, IUnknown* object, REFIID iid) = 0;
  // Reads an interface the peer wrote: *object is a proxy (or the object itself, when
  // it lives in this process), with a reference for the caller; null for null.
  virtual HRESULT ReadInterface(WireReader& in, REFIID iid, void** object) = 0;
  // Gives back what the interfaces written to `out` at `fromOffset` or later hold, for a
  // message that will never reach the peer (a later argument failed, or it was not sent).
  virtual void Abandon(const WireWriter& out, std::size_t fromOffset) = 0;

 protected:
  ~ObjectMarshaller() = default;
};

// The runtime's side of one interface proxy.
class ProxyContext {
 public:
  // The proxy's IUnknown: its identity is the remote object's.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // Sends the call of method `slot` with the in-arguments in `request` and waits for
  // the reply, whose bytes (the method's HRESULT, then its out-arguments) land in
  // `reply`. S_OK when a reply came; else why none did (RPC_S_SERVER_UNAVAILABLE as an
  // HRESULT, RPC_E_DISCONNECTED, RPC_E_CALL_REJECTED ...), which the proxy returns.
  // `sent` is cleared when the request surely never reached the peer: then the proxy gives
  // back the interfaces written into it (ObjectMarshaller::Abandon). It stays set whenever
  // the peer may have read the request, even if no reply came.
  virtual HRESULT Call(std::uint32_t slot, const WireWriter& request, std::vector<std::uint8_t>& reply, bool& sent) = 0;
  virtual ObjectMarshaller& Marshaller() = 0;

 protected:
  ~ProxyContext() = default;
};

// What an interface pointer to a proxy points at. The vtable entries take the proxy as
// their `this`.
struct InterfaceProxy {
  const void* const* vtable;
  ProxyContext* context;
};

struct InterfaceTable {
  IID iid;
  const char* name;
  // Slots in all, IUnknown's three (and IDispatch's four) included.
  std::uint32_t slotCount;
  // `slotCount` entries for the vtable of this interface's proxies (IUnknown's three
  // forward to the ProxyContext).
  const void* const* proxyVtable;
  // Runs the call of `slot` (3 or more) on `object`, a pointer of this interface: reads
  // the in-arguments from `in` (which must then be wholly read), calls, and writes the
  // method's HRESULT and out-arguments to `out`. S_OK when the call was made (whatever
  // it returned); RPC_X_BAD_STUB_DATA (as an HRESULT) when `in` was bad, and then the
  // object was not called; RPC_S_PROCNUM_OUT_OF_RANGE for a slot the table lacks.
  HRESULT (*invoke)(void* object, std::uint32_t slot, WireReader& in, WireWriter& out, ObjectMarshaller& marshaller);
};

// The tables the platform always has: IClassFactory, IDispatch (whose GetTypeInfo
// gives E_NOTIMPL across processes: type information does not cross), IEnumVARIANT.
std::span<const InterfaceTable* const> BuiltInInterfaceTables();

// The class object of a proxy/stub library answers this interface with its tables.
struct IInterfaceTables : IUnknown {
  // The library's table for `iid`; E_NOINTERFACE when it has none.
  STDMETHOD(GetTable)(REFIID iid, const InterfaceTable** table) PURE;
};
DECLARE_INTERFACE_IID(IInterfaceTables, "5B0E2C8A-7F3D-4E61-9A2B-3C4D5E6F7A81")

// ---- Describing interfaces (the templates below this line are defined in
// com/remoting/interface_table_impl.h, included at the end) ----

struct In {};
struct Out {};
struct InOut {};
template <std::size_t N> struct InArray {};
template <std::size_t N> struct OutArray {};
template <std::size_t N> struct InOutArray {};
template <std::size_t N> struct OutIid {};
struct InString {};
struct OutString {};
struct InOutString {};

// One method: the member pointer and one direction per parameter.
template <auto M, typename... Directions> struct Method {};

// Specialise for each struct that crosses, listing its members in order, e.g.
//   template <> struct StructFields<HVFW_NETWORK> {
//     using type = Fields<&HVFW_NETWORK::GatewayIP, &HVFW_NETWORK::Mask,
//                         &HVFW_NETWORK::MACAddressOfGateway>;
//   };
// Members may be integers, fixed arrays of bytes or integers, wide strings (LPWSTR,
// null-terminated), and described structs.
template <auto... Members> struct Fields {};
template <typename T> struct StructFields;

// The table of interface I with base B (IUnknown or IDispatch); built once.
template <typename I, typename B, typename... Methods>
const InterfaceTable& Describe(const char* name);

}  // namespace plat::com::remoting

#include <com/remoting/interface_table_impl.h>
