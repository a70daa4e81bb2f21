// Whether the suite's general settings let an alert show. Every failure to ask them
// answers "show": the settings never hide an alert by accident.
#include "engine/handler/handler_log.h"
#include "engine/handler/ptxp_api_impl.h"

#include "shared/logging/logging.h"

#include <gensettings/gensettings.h>
#include <oleauto.h>
#include <win32/text/casefold.h>

using ptx_handler::ErrorText;
using ptx_handler::kHandlerFile;

namespace {

// These are the bits of the suite's result word checked after GetAlertSettings; if any of them is
// set, the call is taken as failed and the answer is "show".
constexpr LONG kGensettingsProblemMask = 0x1FFFF;
constexpr VARTYPE kGensettingsArrayType = VT_ARRAY | VT_VARIANT;

// True only for a one-dimensional array of variants; an empty variant, a null array or an array
// with more dimensions fails it.
bool IsVariantVector(const VARIANT& value) {
  return value.vt == kGensettingsArrayType && value.parray != nullptr && SafeArrayGetDim(value.parray) == 1;
}

// The array's element at `index` as a 32-bit integer; nothing when it cannot be read so.
bool LongAt(SAFEARRAY* array, LONG index, LONG* out) {
  // The element is copied into a CComVariant, which clears it on return. ChangeType converts
  // numeric and boolean variants to VT_I4; anything that cannot convert makes the element count as
  // unreadable.
  ATL::CComVariant element;
  if (FAILED(SafeArrayGetElement(array, &index, &element))) return false;
  if (FAILED(element.ChangeType(VT_I4))) return false;
  *out = element.lVal;
  return true;
}

}  // namespace

bool CPtxpAPIImpl::ShouldShowAlert(LPCWSTR alertId, LPCWSTR displayName) {
  constexpr char16_t kFunction[] = u"CPtxpAPIImpl::ShouldShowAlert";
  ATL::CComPtr<IHvGensettings> settings;
  HRESULT hr = CoCreateInstance(CLSID_HvGensettings, nullptr, CLSCTX_ALL, IID_IHvGensettings,
                                reinterpret_cast<void**>(&settings));
  if (FAILED(hr) || settings == nullptr) {
    ETW_LOG(4, kHandlerFile, kFunction, u"Failed to create object of HvGensettings: 0x%x [%s]", hr, ErrorText(hr));
    return true;
  }
  VARIANT_BOOL informational = VARIANT_TRUE;
  settings->GetInformationalAlerts(&informational);  // its answer alone counts
  ETW_LOG(1, kHandlerFile, kFunction, u"GetAlertSettings returned %s informational alerts",
          informational == VARIANT_TRUE ? u"SHOW" : u"DON'T show");

  ATL::CComVariant id(alertId);
  ATL::CComVariant unused;
  ATL::CComVariant optionIds;
  ATL::CComVariant optionValues;
  ATL::CComVariant applicationId;
  LONG suiteResult = 0;
  hr = settings->GetAlertSettings(id, &unused, &optionIds, &optionValues, &applicationId, &suiteResult);
  // Only S_OK passes. S_FALSE or any other success code is treated like a failure, as is any set
  // bit under the mask.
  if (hr != S_OK || (suiteResult & kGensettingsProblemMask) != 0) {
    ETW_LOG(4, kHandlerFile, kFunction, u"GetAlertSettings returned error: 0x%x [%s], hverror = %d", hr,
            ErrorText(hr), suiteResult);
    return true;
  }
  if (!IsVariantVector(optionIds) || !IsVariantVector(optionValues) || applicationId.vt != VT_BSTR) {
    ETW_LOG(4, kHandlerFile, kFunction,
            u"GetAlertSettings didn't return correct data type: vntOptionIds.vt = %d (expected 8204), "
            u"vntOptionValues.vt = %d (expected 8204), vntAppId.vt = %d (expected 8)",
            static_cast<int>(optionIds.vt), static_cast<int>(optionValues.vt), static_cast<int>(applicationId.vt));
    return true;
  }
  // If the settings belong to another application (compared without case), or there is no
  // application text at all, the alert stays shown.
  if (applicationId.bstrVal == nullptr || !plat::EqualsNoCase(applicationId.bstrVal, u"PTX")) return true;

  LONG lower = 0;
  // When either bound cannot be read, upper is set below lower, so the loop runs zero times and
  // the no-value answer (show) follows.
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(optionIds.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(optionIds.parray, 1, &upper)))
    upper = lower - 1;
  for (LONG index = lower; index <= upper; ++index) {
    LONG option = 0;
    // The two arrays are read in step by index. Only the first element whose option id reads as 0
    // decides; other ids and unreadable ones are passed over.
    if (!LongAt(optionIds.parray, index, &option) || option != 0) continue;
    LONG value = 0;
    // A value that cannot be read counts as "show".
    const bool show = !LongAt(optionValues.parray, index, &value) || value == 0;
    ETW_LOG(1, kHandlerFile, kFunction, u"GetAlertSettings returned should show %s: %s", ptx_handler::TextOrEmpty(displayName),
            show ? u"Yes" : u"No");
    // The alert shows only when both the option and the informational setting allow it. For
    // example, ids [5, 0] with values [0, 1] find id 0 at index 1 with value 1, so the result is
    // false.
    return show && informational == VARIANT_TRUE;
  }
  ETW_LOG(2, kHandlerFile, kFunction, u"GetAlertSettings didn't return any value for %s",
          ptx_handler::TextOrEmpty(displayName));
  return true;
}
