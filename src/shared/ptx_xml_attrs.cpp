/*
 * Keeps an element's attributes as a map from name to variant, filled by a read from the DOM and
 * copied back by a write. ReadAttributes fills the map, derived records read and set it through
 * the typed getters and setters, and WriteAttributes copies every entry onto an element. Typed
 * reads go through Coerced, which converts with the variant's ChangeType and throws when that
 * fails. CreateChildElement makes the element that such a write then fills.
 */
#include "shared/ptx_xml_attrs.h"

#include <comdef.h>
#include <oleauto.h>

HRESULT CPTXXMLAttrs::ReadAttributes(IXMLDOMNode* element) {
  // Cleared before the argument check, so even a failed read leaves none of an earlier element's
  // attributes behind.
  attributes_.clear();
  if (element == nullptr) return E_INVALIDARG;
  CComPtr<IXMLDOMNamedNodeMap> map;
  HRESULT hr = element->get_attributes(&map);
  // A node that succeeds but gives no attribute map (a text node, say) yields S_FALSE rather than
  // an error.
  if (FAILED(hr) || !map) return FAILED(hr) ? hr : S_FALSE;
  for (;;) {
    CComPtr<IXMLDOMNode> attribute;
    hr = map->nextNode(&attribute);
    // Past the last attribute, nextNode gives S_FALSE with no node, which ends the walk with S_OK.
    if (hr != S_OK || !attribute) return FAILED(hr) ? hr : S_OK;
    CComBSTR name;
    CComVariant value;
    if (FAILED(hr = attribute->get_nodeName(&name)) || FAILED(hr = attribute->get_nodeTypedValue(&value))) return hr;
    // When a name repeats, the value read last stays.
    attributes_.insert_or_assign(std::u16string(name.View()), std::move(value));
  }
}

CComVariant CPTXXMLAttrs::GetAttribute(std::u16string_view name, const VARIANT& defaultValue) const {
  const auto found = attributes_.find(name);
  return found != attributes_.end() ? found->second : CComVariant(defaultValue);
}

void CPTXXMLAttrs::SetAttribute(std::u16string_view name, const VARIANT& value) {
  const auto found = attributes_.find(name);
  if (found != attributes_.end())
    found->second = value;
  else
    attributes_.emplace(std::u16string(name), CComVariant(value));
}

HRESULT CPTXXMLAttrs::WriteAttributes(IXMLDOMNode* node) const {
  CComQIPtr<IXMLDOMElement> element(node);
  // A node that is not an element, such as a comment, is left untouched and the call still
  // succeeds.
  if (!element || attributes_.empty()) return S_OK;
  for (const auto& [name, value] : attributes_) {
    const HRESULT hr = element->setAttribute(CComBSTR(name.c_str()), value);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

CComVariant CPTXXMLAttrs::Coerced(std::u16string_view name, const CComVariant& absent, VARTYPE type) const {
  CComVariant value = GetAttribute(name, absent);
  // A stored "abc" read as VT_I4 fails here and throws. The `absent` default goes through the same
  // conversion, so it must suit the type too.
  if (const HRESULT hr = value.ChangeType(type); FAILED(hr)) _com_issue_error(hr);
  return value;
}

bool CPTXXMLAttrs::GetBool(std::u16string_view name, bool absent) const {
  return Coerced(name, CComVariant(absent), VT_BOOL).boolVal != VARIANT_FALSE;
}

std::u16string CPTXXMLAttrs::GetText(std::u16string_view name) const {
  const CComVariant text = Coerced(name, CComVariant(u""), VT_BSTR);
  // A null BSTR stands for empty text; SysStringLen gives 0 for it, so the length still matches.
  return std::u16string(text.bstrVal != nullptr ? text.bstrVal : u"", SysStringLen(text.bstrVal));
}

double CPTXXMLAttrs::GetDouble(std::u16string_view name) const {
  const std::u16string text = GetText(name);
  // Parsing stops at the first character that cannot belong to a number, so "2.5px" gives 2.5.
  return wcstod(text.c_str(), nullptr);
}

void CPTXXMLAttrs::SetText(std::u16string_view name, const std::u16string& text) {
  SetAttribute(name, CComVariant(text.c_str()));
}

HRESULT CreateChildElement(IXMLDOMNode* parent, const WCHAR* name, bool replace, IXMLDOMElement** element) {
  if (element == nullptr) return E_POINTER;
  *element = nullptr;
  if (parent == nullptr || name == nullptr) return E_INVALIDARG;
  const CComBSTR tag(name);
  HRESULT hr = S_OK;
  if (replace) {
    CComPtr<IXMLDOMNode> old;
    hr = parent->selectSingleNode(tag, &old);
    // selectSingleNode gives S_FALSE when no child matches; nothing is removed then, and hr is not
    // a failure.
    if (hr == S_OK && old) {
      CComPtr<IXMLDOMNode> removed;
      hr = parent->removeChild(old, &removed);
    }
    if (FAILED(hr)) return hr;
  }
  CComPtr<IXMLDOMDocument> document;
  // The new element has to come from the document that owns the parent before it can be appended
  // there.
  if (FAILED(hr = parent->get_ownerDocument(&document)) || !document) return FAILED(hr) ? hr : E_FAIL;
  CComPtr<IXMLDOMElement> created;
  if (FAILED(hr = document->createElement(tag, &created))) return hr;
  CComPtr<IXMLDOMNode> appended;
  // `created` keeps its reference until the append succeeds, so a failure releases it; on success
  // Detach hands that reference to the caller.
  if (FAILED(hr = parent->appendChild(created, &appended))) return hr;
  *element = created.Detach();
  return hr;
}
