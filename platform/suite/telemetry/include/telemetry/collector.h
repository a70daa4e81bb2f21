// The suite's telemetry collector as the product reaches it through COM: one object per
// record, whose first method takes the record as flat JSON text between two texts the
// product always leaves empty.
#pragma once

#include <objbase.h>
#include <oleauto.h>
#include <unknwn.h>
#include <windows.h>

class TelemetryCollector;
DECLARE_CLASS_CLSID(TelemetryCollector, "E782BE15-9936-4A7F-8DF9-9AB95D229DF1")

struct ITelemetryCollector : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Record(BSTR context, BSTR json, BSTR options) = 0;
};
DECLARE_INTERFACE_IID(ITelemetryCollector, "AC29BAF7-7EFF-4A82-8B29-76B1A3E27A6D")
