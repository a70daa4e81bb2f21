// The inputs of a scripted method, each converted to its documented type before the
// method reads it (script_inputs.h); one that cannot be ends the method with the failure
// report (DISP_E_TYPEMISMATCH, product result 0x06020001) before anything is written.
#pragma once

#include <atlbase.h>

#include <initializer_list>

namespace uishim {

struct MethodInput {
  const VARIANT& value;
  VARTYPE type;
  ATL::CComVariant& out;
};

// True when every input converted; else the failure is reported for `functionId`.
bool TakeInputs(ULONG functionId, std::initializer_list<MethodInput> inputs, const VARIANT& vtDisp, LONG* plResult);

// True when a call of the API succeeded (`hr` and the product result `*plResult`); else its
// failure is reported for `functionId`.
bool CallSucceeded(HRESULT hr, ULONG functionId, const VARIANT& vtDisp, LONG* plResult);

// An input or a stored value outside its table: logged at level 4 under `function` with
// `format` (formatted with `value`), and reported for `functionId` with `hr` and the product
// result HVERROR_FAILED.
void ReportInvalid(ULONG functionId, HRESULT hr, const char16_t* function, const char16_t* format, LONG value,
                   const VARIANT& vtDisp, LONG* plResult);

}  // namespace uishim
