// Whether the anti-virus on-access scanner is on, asked of the scanner's COM object (an
// outside component, absent unless the anti-virus product is installed).
#pragma once

#include <objbase.h>

struct IHvQvAnn : IUnknown {
  // The scanner's state word (bit 0: on-access scanning on) and a suite result code
  // whose low 17 bits set mean failure.
  STDMETHOD(GetOasStates)(ULONG* states, LONG* result) PURE;
};
DECLARE_INTERFACE_IID(IHvQvAnn, "1363FF65-F4D7-4A35-8DFD-BA9AFAAE6855")

class HvQvAnn;
DECLARE_CLASS_CLSID(HvQvAnn, "DC7EF8E1-824F-4110-AB43-1604DA9B4F40")

// True when the scanner reports on-access scanning on; every failure reads as off. COM
// must be initialised on the calling thread.
BOOL IsOasOn();
