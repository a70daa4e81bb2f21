// The suite's protection-status object: a product raises and clears the problems of its
// protection type there. Only the problem methods (slots 9 and 10 of the table, counting
// QueryInterface as 0) are used by the product; the six before them belong to the suite.
#pragma once

#include <objbase.h>
#include <unknwn.h>

struct IHvProtectionStatus : IUnknown {
  // The suite's own methods, which the product never calls.
  STDMETHOD(SuiteMethod3)() PURE;
  STDMETHOD(SuiteMethod4)() PURE;
  STDMETHOD(SuiteMethod5)() PURE;
  STDMETHOD(SuiteMethod6)() PURE;
  STDMETHOD(SuiteMethod7)() PURE;
  STDMETHOD(SuiteMethod8)() PURE;
  // Raises `problem` of the protection type (its GUID as text) with a product value.
  STDMETHOD(SetProblem)(LPCWSTR protectionType, ULONG problem, ULONG value) PURE;
  // Clears `problem` of the protection type.
  STDMETHOD(ClearProblem)(LPCWSTR protectionType, ULONG problem) PURE;
};
DECLARE_INTERFACE_IID(IHvProtectionStatus, "18DD13D1-A66F-467C-949A-E09746F22B1D")

class HvProtectionStatus;
DECLARE_CLASS_CLSID(HvProtectionStatus, "AD6E7ABF-E06F-4FF6-B734-D04F22DAE042")
