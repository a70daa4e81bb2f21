// The part of CApplicationInfo that asks the firewall service.
#include "shared/util/application_info.h"

#include "shared/util/ptx_util.h"

#include <atlbase.h>
#include <oleauto.h>

#include <string>

namespace {

constexpr LONG kPathElement = 0;
constexpr LONG kCompanyElement = 1;
constexpr LONG kDescriptionElement = 2;
constexpr LONG kIconElement = 4;

// The text of an element of the service's answer; empty when it holds none.
std::u16string ElementText(SAFEARRAY* array, LONG index) {
  ATL::CComVariant element;
  // A failed fetch, an element that is not a string, or a null string each gives empty text, so a
  // short or ill-typed answer never stops the caller.
  if (FAILED(SafeArrayGetElement(array, &index, &element)) || element.vt != VT_BSTR || element.bstrVal == nullptr) {
    return {};
  }
  return std::u16string(element.bstrVal, SysStringLen(element.bstrVal));
}

}  // namespace

CApplicationInfo::CApplicationInfo(LPCWSTR path, bool wantIcon) {
  Load(path, wantIcon);
  if (m_needsService) AskService(wantIcon);
}

void CApplicationInfo::AskService(bool wantIcon) {
  ATL::CComVariant answer;  // released in every case
  if (FAILED(CPTXUtil::GetApplicationInfoFromService(m_path.c_str(), wantIcon ? TRUE : FALSE, &answer))) return;
  // Only an array of variants is read. Any other answer leaves the fields from Load, and m_exists,
  // untouched.
  if (answer.vt != (VT_ARRAY | VT_VARIANT) || answer.parray == nullptr) return;
  SAFEARRAY* array = answer.parray;
  // An empty element keeps what Load found; a non-empty one overrides it.
  if (std::u16string path = ElementText(array, kPathElement); !path.empty()) m_path = std::move(path);
  if (std::u16string company = ElementText(array, kCompanyElement); !company.empty()) m_company = std::move(company);
  if (std::u16string description = ElementText(array, kDescriptionElement); !description.empty()) {
    m_description = std::move(description);
  }
  // Unlike the other fields, the icon text is replaced even when the element is empty.
  if (wantIcon) m_iconText = ElementText(array, kIconElement);
  m_exists = true;
}
