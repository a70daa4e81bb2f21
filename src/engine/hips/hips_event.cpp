// Parsing the HIPS engine's detection events. The text comes from outside the product: it
// is bounded in size, parsed without document types or entities (the XML base never reads
// them), and its number is taken only when it is one.
#include "engine/hips/hips.h"

#include "shared/settings/hv_xml_base.h"
#include "shared/base/init_com.h"

#include <atlbase.h>

#include <charconv>
#include <memory>
#include <string>

namespace {

// The text of the child element `name` of `parent`; empty when there is none.
std::u16string ChildText(IXMLDOMNode* parent, const WCHAR* name) {
  CComPtr<IXMLDOMNode> child;
  if (parent->selectSingleNode(CComBSTR(name), &child) != S_OK || child == nullptr) return {};
  CComBSTR text;
  if (FAILED(child->get_text(&text)) || text == nullptr) return {};
  return std::u16string(text, text.Length());
}

// A field of the event's data: the HIPS engine writes its fields as attributes of
// "EventData"; a child element of the name is read when there is no such attribute.
std::u16string FieldText(IXMLDOMNode* data, const WCHAR* name) {
  CComQIPtr<IXMLDOMElement> element(data);
  CComVariant value;
  if (element != nullptr && element->getAttribute(CComBSTR(name), &value) == S_OK && value.vt == VT_BSTR &&
      value.bstrVal != nullptr)
    return std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
  return ChildText(data, name);
}

// A decimal 32-bit number, optionally signed and surrounded by blanks; 0 otherwise.
LONG ToSignatureId(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) {
    if (c > 0x7F) return 0;
    narrow.push_back(static_cast<char>(c));
  }
  const auto first = narrow.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return 0;
  const auto last = narrow.find_last_not_of(" \t\r\n");
  const char* begin = narrow.data() + first;
  const char* end = narrow.data() + last + 1;
  if (*begin == '+') ++begin;
  int value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  return error == std::errc() && stop == end ? value : 0;
}

}  // namespace

HRESULT CHips::ParseEvent(LPCWSTR text, CHipsEvent& event) {
  CInitCom com;
  event = CHipsEvent{};
  const std::u16string_view view = text != nullptr ? std::u16string_view(text) : std::u16string_view();
  HRESULT result = E_INVALIDARG;
  CHvXMLBasePtr document;
  if (view.size() <= kMaxEventText) {
    CHvXMLBase* created = nullptr;
    result = E_OUTOFMEMORY;
    if (CHvXMLBase::Create(&created)) {
      document.reset(created);
      const DWORD loaded = document->Init(nullptr) ? document->Load(text, false) : ERROR_INVALID_DATA;
      result = loaded == 0 ? S_OK : HRESULT_FROM_WIN32(loaded);
    }
  }
  if (FAILED(result)) {
    Log(4, u"[HIPS] Failed to parse xml from event:\r\n%s\r\n", std::u16string(view.substr(0, kMaxEventText)));
    return result;
  }
  CComPtr<IXMLDOMNode> data;
  if (document->GetRoot()->selectSingleNode(CComBSTR(u"EventData"), &data) != S_OK || data == nullptr) {
    Log(4, u"[HIPS] Failed to select node EventData from event xml");
    return S_OK;
  }
  event.signatureId = ToSignatureId(FieldText(data, u"SignatureID"));
  event.signatureName = FieldText(data, u"SignatureName");
  if (event.signatureName.empty()) event.signatureName = FieldText(data, u"SigRuleClass");
  event.process = FieldText(data, u"Process");
  Log(3, u"[HIPS] Event received with signature = %d(%s) and process = %s", event.signatureId, event.signatureName,
      event.process);
  return S_OK;
}
