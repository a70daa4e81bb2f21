/*
 * Creates the scanner's COM object and reads its state, logging each outcome. A failed creation, a
 * failed call or any set failure bit in the result returns FALSE; otherwise bit 0 of the state
 * word decides.
 */
#include "shared/util/oas_state.h"

#include "shared/logging/logging.h"

#include <atlbase.h>

namespace {

constexpr WCHAR kOasStateLog[] = u"..\\Shared\\OasState";
constexpr WCHAR kFunction[] = u"IsOasOn";
constexpr LONG kFailureBits = 0x1FFFF;

}  // namespace

BOOL IsOasOn() {
  ATL::CComPtr<IHvQvAnn> scanner;
  HRESULT hr = scanner.CoCreateInstance(CLSID_HvQvAnn, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) {
    ETW_LOG(1, kOasStateLog, kFunction, u"Failed to create IHvQvAnn interface. hr=0x%x", hr);
    return FALSE;
  }
  ULONG states = 0;
  LONG result = 0;
  hr = scanner->GetOasStates(&states, &result);
  if (FAILED(hr) || (result & kFailureBits) != 0) {
    ETW_LOG(2, kOasStateLog, kFunction, u"Failed to get OAS states. hr=0x%x, lResult=0x%x", hr, result);
    return FALSE;
  }
  if ((states & 1) != 0) {
    ETW_LOG(1, kOasStateLog, kFunction, u"OAS is on");
    return TRUE;
  }
  ETW_LOG(1, kOasStateLog, kFunction, u"OAS is off");
  return FALSE;
}
