// What the client's two data files share: an owned XML document of the enciphered
// container, and the reading of attribute texts and addresses.
#pragma once

#include "shared/settings/hv_xml_base.h"

#include <hvxfire/hvxfire.h>
#include <msxml6.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

using SolviqueXmlDocument = CHvXMLBasePtr;

// A new document, or null when none can be made.
SolviqueXmlDocument CreateSolviqueXml();

// The attribute's text; nothing when it is missing or not a text.
std::optional<std::u16string> GetAttrText(IXMLDOMElement* element, const WCHAR* name);
// A numeric IPv4 or IPv6 text (never a name) as an address: false otherwise.
bool ParseSolviqueAddress(const std::u16string& text, FireAddress& address);
// The attribute as an address: S_OK, E_INVALIDARG when it is no address text, E_FAIL when
// it cannot be read.
HRESULT GetAttrAddress(IXMLDOMElement* element, const WCHAR* name, FireAddress& address);

// Calls `visit` for each child element of `root` named `name`.
template <typename Visit>
void ForEachChildElement(IXMLDOMNode* root, const WCHAR* name, Visit&& visit) {
  CComPtr<IXMLDOMNode> child;
  if (root == nullptr || FAILED(root->get_firstChild(&child))) return;
  while (child != nullptr) {
    CComBSTR nodeName;
    CComQIPtr<IXMLDOMElement> element(child);
    if (element != nullptr && SUCCEEDED(child->get_nodeName(&nodeName)) && nodeName.m_str != nullptr &&
        std::u16string_view(nodeName.m_str) == name)
      visit(element.p);
    CComPtr<IXMLDOMNode> next;
    if (FAILED(child->get_nextSibling(&next))) break;
    child = next;
  }
}
