// The document's life, loading from text or a path, and the typed attribute readers.
#include "shared/settings/hv_xml_base.h"

#include <objbase.h>
#include <oleauto.h>

#include <new>

namespace {

// The parser classes, newest first.
constexpr const WCHAR* kDocumentClasses[] = {
    u"{88d96a05-f192-11d4-a65f-0040963251e5}",  // DOMDocument 6.0
    u"{88d969c0-f192-11d4-a65f-0040963251e5}",  // DOMDocument 4.0
    u"{f5078f32-c551-11d3-89b9-0000f81fe221}",  // DOMDocument 3.0
    u"{f6d90f11-9c73-11d3-b32e-00c04f990bb4}",  // DOMDocument
};

// The classes are tried in table order, and the first that can be created in process is returned;
// the result is null when none can be.
CComPtr<IXMLDOMDocument> NewDocument() {
  for (const WCHAR* text : kDocumentClasses) {
    CLSID clsid;
    CComPtr<IXMLDOMDocument> document;
    if (SUCCEEDED(CLSIDFromString(text, &clsid)) && SUCCEEDED(document.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER)))
      return document;
  }
  return {};
}

// The value of an attribute coerced to `type`.
template <class T>
HRESULT ReadAttribute(IXMLDOMElement* element, const WCHAR* name, VARTYPE type, T* value,
                      T (*take)(const VARIANT&)) {
  // Any exception becomes E_FAIL, so the readers never throw.
  try {
    if (element == nullptr || value == nullptr) return E_INVALIDARG;
    CComVariant read;
    const HRESULT hr = element->getAttribute(CComBSTR(name), &read);
    // S_FALSE, which the parser gives for a missing attribute, passes this check and fails at the
    // coercion.
    if (FAILED(hr)) return hr;
    CComVariant coerced;
    // The text "42" coerced to VT_UI1 gives 42; "300" overflows it and gives E_FAIL.
    if (FAILED(VariantChangeType(&coerced, &read, 0, type))) return E_FAIL;
    *value = take(coerced);
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace

bool CHvXMLBase::Create(CHvXMLBase** document) {
  if (document == nullptr) return false;
  *document = nullptr;
  // The allocation does not throw. The AddRef makes the reference the caller will own, and a
  // failed Init releases that single reference.
  auto* created = new (std::nothrow) CHvXMLBase;
  if (created == nullptr) return false;
  created->AddRef();
  if (!created->Init(nullptr)) {
    created->Release();
    return false;
  }
  *document = created;
  return true;
}

bool CHvXMLBase::Init(IXMLDOMNode* node) {
  // COM is joined once per object: the destructor leaves it once, also after a second Init.
  if (!comInitialised_) {
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE lets the object go on in the thread's existing apartment without counting
    // a join. S_FALSE, the join of an apartment already joined, does count, because it too must be
    // balanced by CoUninitialize.
    if (FAILED(joined) && joined != RPC_E_CHANGED_MODE) return false;
    comInitialised_ = SUCCEEDED(joined);
  }

  if (node != nullptr) {
    // The root is set before the owner document is fetched, so a failure there leaves the root set
    // and the document null.
    root_ = node;
    if (FAILED(node->get_ownerDocument(&document_)) || !document_) return false;
  } else {
    document_ = NewDocument();
    if (!document_) return false;
  }
  // These settings apply to given and new documents alike; with async off, a load returns only
  // once parsing has finished.
  document_->put_validateOnParse(VARIANT_TRUE);
  document_->put_resolveExternals(VARIANT_FALSE);
  document_->put_async(VARIANT_FALSE);
  if (CComQIPtr<IXMLDOMDocument2> document2(document_); document2) {
    document2->setProperty(CComBSTR(u"SelectionLanguage"), CComVariant(u"XPath"));
    // Settings files are untrusted input: never a document type declaration, whatever
    // the class's default.
    document2->setProperty(CComBSTR(u"ProhibitDTD"), CComVariant(true));
  }
  return true;
}

CHvXMLBase::~CHvXMLBase() {
  // Both interfaces are released before leaving COM, which they still need while they are
  // released.
  root_.Release();
  document_.Release();
  if (comInitialised_) CoUninitialize();
}

DWORD CHvXMLBase::TakeDocumentElement(DWORD failure) {
  CComPtr<IXMLDOMElement> element;
  if (FAILED(document_->get_documentElement(&element)) || !element) return failure;
  root_ = static_cast<IXMLDOMNode*>(element);
  return ERROR_SUCCESS;
}

DWORD CHvXMLBase::Load(const WCHAR* text, bool fromPath) {
  if (!document_) return ERROR_INVALID_DATA;
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // load takes a path in a VARIANT, loadXML takes text in a BSTR. A parse error gives S_FALSE,
  // which the test against S_OK rejects along with every failure.
  const HRESULT hr = fromPath ? document_->load(CComVariant(text), &loaded) : document_->loadXML(CComBSTR(text), &loaded);
  if (hr != S_OK || loaded == VARIANT_FALSE) return ERROR_INVALID_PARAMETER;
  return TakeDocumentElement(ERROR_INVALID_PARAMETER);
}

HRESULT CHvXMLBase::GetAttrByte(IXMLDOMElement* element, const WCHAR* name, BYTE* value) {
  // The lambdas capture nothing, so each converts to the plain function pointer ReadAttribute
  // takes.
  return ReadAttribute<BYTE>(element, name, VT_UI1, value, [](const VARIANT& v) { return v.bVal; });
}

HRESULT CHvXMLBase::GetAttrUShort(IXMLDOMElement* element, const WCHAR* name, USHORT* value) {
  return ReadAttribute<USHORT>(element, name, VT_UI2, value, [](const VARIANT& v) { return v.uiVal; });
}

HRESULT CHvXMLBase::GetAttrInt(IXMLDOMElement* element, const WCHAR* name, INT* value) {
  return ReadAttribute<INT>(element, name, VT_I4, value, [](const VARIANT& v) { return v.lVal; });
}

HRESULT CHvXMLBase::GetAttrInt64(IXMLDOMElement* element, const WCHAR* name, INT64* value) {
  return ReadAttribute<INT64>(element, name, VT_I8, value, [](const VARIANT& v) { return v.llVal; });
}

HRESULT CHvXMLBase::GetAttrBool(IXMLDOMElement* element, const WCHAR* name, bool* value) {
  // Any nonzero boolVal reads as true, not only VARIANT_TRUE.
  return ReadAttribute<bool>(element, name, VT_BOOL, value, [](const VARIANT& v) { return v.boolVal != VARIANT_FALSE; });
}

DWORD CHvXMLBase::ToUIntOrDefault(const VARIANT& value, DWORD defaultValue) {
  CComVariant coerced;
  // The text "17" gives 17; text that cannot be coerced, such as "abc", gives defaultValue.
  return SUCCEEDED(VariantChangeType(&coerced, &value, 0, VT_UI4)) ? coerced.ulVal : defaultValue;
}
