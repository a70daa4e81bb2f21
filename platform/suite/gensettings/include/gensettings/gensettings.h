// The suite's general-settings object as the product reaches it through COM: whether
// informational alerts are shown, and the options the user chose for one alert. The
// interface's other methods are not called by the product; their places are kept so that
// the two it calls stand at vtable positions 10 and 13 (QueryInterface counted as 0).
#pragma once

#include <oaidl.h>
#include <objbase.h>
#include <unknwn.h>
#include <windows.h>

class HvGensettings;
DECLARE_CLASS_CLSID(HvGensettings, "BF1A6196-0201-41FF-9024-EBDCA65A2D85")

struct IHvGensettings : IUnknown {
  STDMETHOD(Unused3)() PURE;
  STDMETHOD(Unused4)() PURE;
  STDMETHOD(Unused5)() PURE;
  STDMETHOD(Unused6)() PURE;
  STDMETHOD(Unused7)() PURE;
  STDMETHOD(Unused8)() PURE;
  STDMETHOD(Unused9)() PURE;
  // VARIANT_TRUE when informational alerts are shown.
  STDMETHOD(GetInformationalAlerts)(VARIANT_BOOL* shown) PURE;
  STDMETHOD(Unused11)() PURE;
  STDMETHOD(Unused12)() PURE;
  // The alert's options: two parallel arrays (VT_ARRAY | VT_VARIANT) of option ids and
  // values, and the id of the application the alert belongs to (VT_BSTR). `reserved` is
  // not filled. `result` is the suite's result code (a problem when any of the low 17
  // bits is set).
  STDMETHOD(GetAlertSettings)(VARIANT alertId, VARIANT* reserved, VARIANT* optionIds, VARIANT* optionValues,
                              VARIANT* applicationId, LONG* result) PURE;
};
DECLARE_INTERFACE_IID(IHvGensettings, "2C026D52-3200-44EF-A616-C6437A53AE45")
