/*
 * Reads the elements of a harness request by converting each stored VARIANT to the type asked for
 * with CComVariant::ChangeType, into a separate variant so the stored element stays as it was. An
 * index past the end or a failed conversion gives false.
 */
#include "firecore/simulator/mock_request.h"

#include "shared/base/variant_array.h"

CMockRequest::CMockRequest(const VARIANT& request) : m_elements(VariantArrayElements(request)) {}

bool CMockRequest::Convert(std::size_t index, VARTYPE type, ATL::CComVariant& value) const {
  if (index >= m_elements.size()) return false;
  return SUCCEEDED(value.ChangeType(type, &m_elements[index]));
}

bool CMockRequest::GetInt(std::size_t index, LONG& value) const {
  ATL::CComVariant converted;
  if (!Convert(index, VT_I4, converted)) return false;
  value = converted.lVal;
  return true;
}

bool CMockRequest::GetUInt(std::size_t index, ULONG& value) const {
  ATL::CComVariant converted;
  if (!Convert(index, VT_UI4, converted)) return false;
  value = converted.ulVal;
  return true;
}

bool CMockRequest::GetText(std::size_t index, std::u16string& value) const {
  ATL::CComVariant converted;
  if (!Convert(index, VT_BSTR, converted)) return false;
  // A null BSTR reads as empty text. The length comes from SysStringLen, so embedded null
  // characters are kept.
  value = converted.bstrVal != nullptr ? std::u16string(converted.bstrVal, SysStringLen(converted.bstrVal)) : u"";
  return true;
}
