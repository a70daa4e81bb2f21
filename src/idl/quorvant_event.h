// The suite's community-service event, which the engine library's handler takes beside the
// firewall's events. Its handler reads none of the event's arguments.
#pragma once

#include <oaidl.h>
#include <objbase.h>
#include <unknwn.h>

struct IHvQuorvantEvent : IUnknown {
  STDMETHOD(OnQuorvantEvent)(VARIANT* parameters) PURE;
};
DECLARE_INTERFACE_IID(IHvQuorvantEvent, "86E89D22-C79D-4604-8961-208343B74092")
