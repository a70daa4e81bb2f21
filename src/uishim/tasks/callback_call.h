// Calling the script's callback: a method chosen by name, with an argument array that
// IDispatch takes in reverse (element 0 reaches the script as its last parameter).
#pragma once

#include "uishim/responses/bus_publication.h"

#include <atlbase.h>

#include <vector>

namespace uishim {

// GetIDsOfNames for `name`, then Invoke as a method with `arguments` and no result; the
// HRESULT of the call that failed, or of Invoke. One extra reference on the callback is
// held for the call.
HRESULT InvokeCallbackMethod(IDispatch* callback, LPCOLESTR name, std::vector<ATL::CComVariant>& arguments);

// An operation's result told: to the callback's method `name` when there is a callback,
// else published as the response `bus` (None: nobody is told). The call's status, else 0.
ULONG CallOut(IDispatch* callback, LPCOLESTR name, ShimBusResponse bus, std::vector<ATL::CComVariant>& arguments);

}  // namespace uishim
