// IDispatch::Invoke's DISPPARAMS and EXCEPINFO on the wire (the layout is described in
// value_wire.h).
#include <com/bstr.h>
#include <com/remoting/value_wire.h>
#include <com/variant.h>
#include <win32/kernel/taskmem.h>

#include <cstring>

namespace plat::com::remoting {

// Writes the argument count, then each VARIANTARG through WriteVariant, then the named-argument
// count and each DISPID as its 32-bit pattern. Inconsistent params (a count with a null array, or
// more named arguments than arguments) get E_INVALIDARG before anything is written. A variant that
// fails to write stops it with that HRESULT, and the writer is left partly filled.
HRESULT WriteDispParams(WireWriter& out, const DISPPARAMS& params, ObjectMarshaller& marshaller) {
  if ((params.cArgs != 0 && params.rgvarg == nullptr) ||
      (params.cNamedArgs != 0 && params.rgdispidNamedArgs == nullptr) || params.cNamedArgs > params.cArgs)
    return E_INVALIDARG;
  out.U32(params.cArgs);
  for (UINT i = 0; i < params.cArgs; ++i) {
    const HRESULT hr = WriteVariant(out, params.rgvarg[i], marshaller);
    if (FAILED(hr)) return hr;
  }
  out.U32(params.cNamedArgs);
  for (UINT i = 0; i < params.cNamedArgs; ++i) out.U32(static_cast<std::uint32_t>(params.rgdispidNamedArgs[i]));
  return S_OK;
}

void ReadDispParams(WireReader& in, DISPPARAMS& params, ObjectMarshaller& marshaller) {
  // On every early return, params is left as reset here or partly filled, with counts that match
  // its arrays.
  params = DISPPARAMS{};
  std::uint32_t count = 0;
  if (!in.Count(count, sizeof(VARTYPE))) return;
  if (count != 0) {
    params.rgvarg = static_cast<VARIANTARG*>(CoTaskMemAlloc(count * sizeof(VARIANTARG)));
    if (params.rgvarg == nullptr) {
      in.Fail();
      return;
    }
    // Every slot is initialised before any is read, because cArgs is set to the full count.
    // FreeDispParams can then clear all of them even when reading stops partway.
    for (std::uint32_t i = 0; i < count; ++i) VariantInit(&params.rgvarg[i]);
    params.cArgs = count;
  }
  // Stops at the first failure; the slots not yet read stay empty.
  for (std::uint32_t i = 0; i < count && in.Ok(); ++i) ReadVariant(in, params.rgvarg[i], marshaller);
  std::uint32_t named = 0;
  if (!in.Count(named, sizeof(DISPID))) return;
  // A message with more named arguments than arguments is failed; WriteDispParams refuses to send
  // one.
  if (named > count) {
    in.Fail();
    return;
  }
  if (named != 0) {
    params.rgdispidNamedArgs = static_cast<DISPID*>(CoTaskMemAlloc(named * sizeof(DISPID)));
    if (params.rgdispidNamedArgs == nullptr) {
      in.Fail();
      return;
    }
    for (std::uint32_t i = 0; i < named; ++i) {
      std::uint32_t id = 0;
      in.U32(id);
      params.rgdispidNamedArgs[i] = static_cast<DISPID>(id);
    }
    // The count is set only once the array is filled, so a failed allocation leaves a null array
    // with a count of 0.
    params.cNamedArgs = named;
  }
}

// Frees what ReadDispParams allocated and leaves params empty, so a second call finds nothing to
// free.
void FreeDispParams(DISPPARAMS& params) {
  for (UINT i = 0; params.rgvarg != nullptr && i < params.cArgs; ++i) VariantClear(&params.rgvarg[i]);
  CoTaskMemFree(params.rgvarg);
  CoTaskMemFree(params.rgdispidNamedArgs);
  params = DISPPARAMS{};
}

// Runs the deferred fill-in at most once; the pointer is cleared before the call, so the callback
// receives info already marked as filled.
void CompleteExcepInfo(EXCEPINFO& info) {
  if (info.pfnDeferredFillIn == nullptr) return;
  auto fill = info.pfnDeferredFillIn;
  info.pfnDeferredFillIn = nullptr;
  fill(&info);
}

// Only these six fields travel. The reserved fields and a deferred fill-in do not, so strings that
// a fill-in not yet run by CompleteExcepInfo would supply are not sent.
void WriteExcepInfo(WireWriter& out, const EXCEPINFO& info) {
  out.U16(info.wCode);
  WriteBstr(out, info.bstrSource);
  WriteBstr(out, info.bstrDescription);
  WriteBstr(out, info.bstrHelpFile);
  out.U32(info.dwHelpContext);
  out.U32(static_cast<std::uint32_t>(info.scode));
}

void ReadExcepInfo(WireReader& in, EXCEPINFO& info) {
  // Zeroed first, so the fields not on the wire, including the fill-in pointer, come back null.
  info = EXCEPINFO{};
  std::uint32_t scode = 0;
  in.U16(info.wCode);
  ReadBstr(in, info.bstrSource);
  ReadBstr(in, info.bstrDescription);
  ReadBstr(in, info.bstrHelpFile);
  in.U32(info.dwHelpContext);
  in.U32(scode);
  info.scode = static_cast<SCODE>(scode);
}

// Frees the three strings ReadExcepInfo made and zeroes info.
void FreeExcepInfo(EXCEPINFO& info) {
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  info = EXCEPINFO{};
}

}  // namespace plat::com::remoting
