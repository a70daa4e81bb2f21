/*
 * Turns a VARIANT into the one-line text the runner prints. Shown dispatches on the type: integers
 * print in decimal, with hex added for large 32-bit values, texts are quoted, and objects print as
 * a script object's properties in braces or as "[object Type]". One-dimensional arrays print
 * element by element. Other types are converted to text by VariantChangeType. `depth` grows with
 * each nested array or script object, and beyond kDeepest their contents print as "...".
 */
#include "value_text.h"

#include "script_object.h"

#include <atlbase.h>
#include <win32/text/utf.h>

#include <cinttypes>
#include <cstdio>

namespace scripthost {
namespace {

constexpr int kDeepest = 4;  // arrays in arrays (in script objects) shown this deep


// Adds hex only for 32-bit types beyond ±0xFFFF. For example, 100794368 gives "100794368
// (0x06020000)" and 42 gives "42".
std::string Number(std::int64_t value, bool thirtyTwoBits) {
  std::string text = std::to_string(value);
  if (thirtyTwoBits && (value >= 0x10000 || value < -0xFFFF)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, " (0x%08" PRIX32 ")", static_cast<std::uint32_t>(value));
    text += hex;
  }
  return text;
}

std::string Unsigned(std::uint64_t value, bool thirtyTwoBits) {
  // Values above INT64_MAX are printed in decimal only.
  if (value <= static_cast<std::uint64_t>(INT64_MAX)) return Number(static_cast<std::int64_t>(value), thirtyTwoBits);
  return std::to_string(value);
}

std::string ObjectText(IUnknown* object, int depth);
std::string Shown(const VARIANT& value, int depth);

std::string TypeName(IDispatch* object) {
  ATL::CComPtr<ITypeInfo> info;
  UINT count = 0;
  if (FAILED(object->GetTypeInfoCount(&count)) || count == 0 || FAILED(object->GetTypeInfo(0, 0, &info)) || !info)
    return {};
  BSTR name = nullptr;
  if (FAILED(info->GetDocumentation(DISPID_UNKNOWN /* the type itself */, &name, nullptr, nullptr, nullptr)) || name == nullptr) return {};
  const std::string text = plat::Utf16ToUtf8(name);
  SysFreeString(name);
  return text;
}

std::string ObjectText(IUnknown* object, int depth) {
  if (object == nullptr) return "nothing";
  ATL::CComPtr<IDispatch> dispatch;
  // An object without IDispatch can be neither a script object nor named.
  if (FAILED(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) return "[object]";
  const auto properties = ScriptObjectProperties(dispatch);
  // Only a script object has properties here. An empty one falls through to the type name.
  if (!properties.empty()) {
    std::string text = "{";
    for (const auto& [name, value] : properties) {
      if (text.size() > 1) text += ", ";
      text += plat::Utf16ToUtf8(name) + ": " + (depth < kDeepest ? Shown(value, depth + 1) : "...");
    }
    return text + "}";
  }
  const std::string type = TypeName(dispatch);
  return type.empty() ? "[object]" : "[object " + type + "]";
}

std::string ArrayText(const VARIANT& value, int depth) {
  // Handles arrays held by reference as well.
  SAFEARRAY* array = (value.vt & VT_BYREF) != 0 ? *value.pparray : value.parray;
  if (array == nullptr) return "[]";
  if (SafeArrayGetDim(array) != 1) return "[an array of " + std::to_string(SafeArrayGetDim(array)) + " dimensions]";
  LONG lower = 0, upper = -1;
  // If a bound cannot be read, lower 0 and upper -1 are left, and the array prints as "[]".
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  const VARTYPE element = static_cast<VARTYPE>(value.vt & ~(VT_ARRAY | VT_BYREF));
  std::string text = "[";
  for (LONG i = lower; i <= upper; ++i) {
    if (i > lower) text += ", ";
    // After kShownElements elements, or at depth kDeepest, only the total count is printed.
    if (static_cast<std::size_t>(i - lower) >= kShownElements || depth >= kDeepest) {
      text += "... (" + std::to_string(upper - lower + 1) + " in all)";
      break;
    }
    ATL::CComVariant item;
    HRESULT hr = E_FAIL;
    if (element == VT_VARIANT) {
      hr = SafeArrayGetElement(array, &i, &item);
    } else if (element != VT_DECIMAL && element != VT_RECORD) {
      // The element is written at the start of the value storage, and its type is set only after
      // the read succeeds.
      hr = SafeArrayGetElement(array, &i, &item.llVal);
      if (SUCCEEDED(hr)) item.vt = element;
    }
    text += SUCCEEDED(hr) ? Shown(item, depth + 1) : "?";
  }
  return text + "]";
}

std::string Shown(const VARIANT& given, int depth) {
  ATL::CComVariant value;
  // Arrays are handled before the copy, so they are read where they are.
  if ((given.vt & VT_ARRAY) != 0) return ArrayText(given, depth);
  // VariantCopyInd dereferences by-reference values, so a variable passed by reference prints its
  // value.
  if (FAILED(VariantCopyInd(&value, &given))) return "[a value that cannot be read]";
  switch (value.vt) {
    case VT_EMPTY: return "empty";
    case VT_NULL: return "null";
    case VT_BOOL: return value.boolVal != VARIANT_FALSE ? "true" : "false";
    case VT_I1: return Number(value.cVal, false);
    case VT_I2: return Number(value.iVal, false);
    case VT_I4:
    case VT_INT: return Number(value.lVal, true);
    case VT_ERROR: return Number(value.scode, true);
    case VT_I8: return Number(value.llVal, false);
    case VT_UI1: return Unsigned(value.bVal, false);
    case VT_UI2: return Unsigned(value.uiVal, false);
    case VT_UI4:
    case VT_UINT: return Unsigned(value.ulVal, true);
    case VT_UI8: return Unsigned(value.ullVal, false);
    // A null BSTR prints as "".
    case VT_BSTR: return "\"" + plat::Utf16ToUtf8(value.bstrVal != nullptr ? value.bstrVal : u"") + "\"";
    case VT_DISPATCH:
    case VT_UNKNOWN: return ObjectText(value.punkVal, depth);
    default: break;
  }
  ATL::CComVariant text;
  // Other types, such as reals, dates and currency, print as VariantChangeType renders them, or
  // else with their VARTYPE number.
  if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.bstrVal != nullptr)
    return plat::Utf16ToUtf8(text.bstrVal);
  return "[a value of type " + std::to_string(value.vt) + "]";
}

}  // namespace

std::string ValueText(const VARIANT& value) { return Shown(value, 0); }

}  // namespace scripthost
