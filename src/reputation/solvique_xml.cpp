/*
 * Makes the owned XML document that the client's data files load into, and reads element
 * attributes as optional texts or as numeric addresses.
 */
#include "reputation/solvique_xml.h"

#include "shared/net/fire_address.h"
#include "shared/net/net_address.h"

SolviqueXmlDocument CreateSolviqueXml() {
  CHvXMLBase* document = nullptr;
  if (!CHvXMLBase::Create(&document)) return nullptr;
  return SolviqueXmlDocument(document);
}

std::optional<std::u16string> GetAttrText(IXMLDOMElement* element, const WCHAR* name) {
  CComVariant value;
  if (element == nullptr || element->getAttribute(CComBSTR(name), &value) != S_OK || value.vt != VT_BSTR)
    return std::nullopt;
  // A string attribute with a null BSTR counts as present and empty, unlike a missing one.
  return std::u16string(value.bstrVal != nullptr ? value.bstrVal : u"");
}

bool ParseSolviqueAddress(const std::u16string& text, FireAddress& address) {
  AddressRecord record{};
  return ResolveHostAddress(text.c_str(), false, &record) && SockAddrToFireAddress(&record, &address);
}

HRESULT GetAttrAddress(IXMLDOMElement* element, const WCHAR* name, FireAddress& address) {
  const std::optional<std::u16string> text = GetAttrText(element, name);
  if (!text) return E_FAIL;
  return ParseSolviqueAddress(*text, address) ? S_OK : E_INVALIDARG;
}
