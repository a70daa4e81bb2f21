/*
 * Delivers an operation's argument array either to a method of the script's IDispatch callback,
 * looked up by name, or, when there is no callback, to the message bus as a response.
 */
#include "uishim/tasks/callback_call.h"

namespace uishim {

HRESULT InvokeCallbackMethod(IDispatch* callback, LPCOLESTR name, std::vector<ATL::CComVariant>& arguments) {
  const ATL::CComPtr<IDispatch> held(callback);
  if (held == nullptr) return E_POINTER;
  DISPID id = DISPID_UNKNOWN;
  auto* names = const_cast<LPOLESTR>(name);
  HRESULT hr = held->GetIDsOfNames(IID_NULL, &names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS parameters{};
  parameters.rgvarg = arguments.empty() ? nullptr : static_cast<VARIANT*>(arguments.data());
  parameters.cArgs = static_cast<UINT>(arguments.size());
  // No result or exception details are requested; the vector is passed in its own order, which
  // IDispatch reads as the parameters reversed.
  hr = held->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr);
  return hr;
}

ULONG CallOut(IDispatch* callback, LPCOLESTR name, ShimBusResponse bus, std::vector<ATL::CComVariant>& arguments) {
  // The HRESULT is returned as its bit pattern, so a failure such as E_POINTER becomes a large
  // ULONG; publishing always reports 0.
  if (callback != nullptr) return static_cast<ULONG>(InvokeCallbackMethod(callback, name, arguments));
  PublishResponse(bus, arguments);
  return 0;
}

}  // namespace uishim
