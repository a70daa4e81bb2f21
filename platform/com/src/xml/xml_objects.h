// The COM objects of the XML DOM (msxml6.h) over a DocumentState.
#pragma once

#include "runtime/com_object.h"
#include "xml/xml_state.h"

#include <com/bstr.h>
#include <com/no_late_binding.h>

#include <msxml6.h>

#include <string>
#include <string_view>
#include <vector>

namespace plat::com::xml {

// ---- Texts ---------------------------------------------------------------------------
std::string Narrow(std::u16string_view text);
std::u16string Wide(std::string_view text);
std::u16string_view ViewOf(BSTR text);
HRESULT GiveText(std::u16string_view text, BSTR* out);

// ---- Node objects --------------------------------------------------------------------
// A node object as the interface asked for: an element, an attribute or another node.
HRESULT WrapNode(const std::shared_ptr<DocumentState>& state, Position position, REFIID riid, void** out);
// The same for an out-parameter of type IXMLDOMNode**: S_FALSE and null for no node.
HRESULT GiveNode(const std::shared_ptr<DocumentState>& state, Position position, IXMLDOMNode** out);
// A new document object over a state (a fresh one when null).
HRESULT NewDocument(std::shared_ptr<DocumentState> state, REFIID riid, void** out);
// The node object behind an interface of this layer, or null.
NodeCore* CoreOf(IUnknown* object);

// A list of the nodes at the positions (each held by its own node object).
HRESULT NewNodeList(const std::shared_ptr<DocumentState>& state, const std::vector<Position>& items,
                    IXMLDOMNodeList** out);
// The attributes of an element, read afresh at each call.
HRESULT NewAttributeMap(const std::shared_ptr<DocumentState>& state, pugi::xml_node element,
                        IXMLDOMNamedNodeMap** out);
// The elements named `name` ("*": every element) below `from`, in document order.
HRESULT ElementsByTagName(const std::shared_ptr<DocumentState>& state, pugi::xml_node from, BSTR name,
                          IXMLDOMNodeList** elements);
HRESULT NewParseError(const ParseErrorInfo& error, IXMLDOMParseError** out);

// Without type information: scripts cannot call these objects.
template <class Base>
using NoTypeInfo = NoLateBinding<Base>;

// Every IXMLDOMNode method, for a node object whose first interface is `Primary`.
template <class Primary, class... Others>
class NodeObject : public NoTypeInfo<ComObject<Primary, Others...>>, public NodeCore {
 public:
  NodeObject(std::shared_ptr<DocumentState> state, Position position) : NodeCore(std::move(state), position) {}

  STDMETHODIMP get_nodeName(BSTR* name) override;
  STDMETHODIMP get_nodeValue(VARIANT* value) override;
  STDMETHODIMP put_nodeValue(VARIANT value) override;
  STDMETHODIMP get_nodeType(DOMNodeType* type) override;
  STDMETHODIMP get_parentNode(IXMLDOMNode** parent) override;
  STDMETHODIMP get_childNodes(IXMLDOMNodeList** children) override;
  STDMETHODIMP get_firstChild(IXMLDOMNode** child) override;
  STDMETHODIMP get_lastChild(IXMLDOMNode** child) override;
  STDMETHODIMP get_previousSibling(IXMLDOMNode** sibling) override;
  STDMETHODIMP get_nextSibling(IXMLDOMNode** sibling) override;
  STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** attributes) override;
  STDMETHODIMP insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** inserted) override;
  STDMETHODIMP replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** replaced) override;
  STDMETHODIMP removeChild(IXMLDOMNode* child, IXMLDOMNode** removed) override;
  STDMETHODIMP appendChild(IXMLDOMNode* newChild, IXMLDOMNode** appended) override;
  STDMETHODIMP hasChildNodes(VARIANT_BOOL* has) override;
  STDMETHODIMP get_ownerDocument(IXMLDOMDocument** document) override;
  STDMETHODIMP cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone) override;
  STDMETHODIMP get_nodeTypeString(BSTR* type) override;
  STDMETHODIMP get_text(BSTR* text) override;
  STDMETHODIMP put_text(BSTR text) override;
  STDMETHODIMP get_specified(VARIANT_BOOL* specified) override;
  STDMETHODIMP get_definition(IXMLDOMNode** definition) override;
  STDMETHODIMP get_nodeTypedValue(VARIANT* value) override;
  STDMETHODIMP put_nodeTypedValue(VARIANT value) override;
  STDMETHODIMP get_dataType(VARIANT* type) override;
  STDMETHODIMP put_dataType(BSTR type) override;
  STDMETHODIMP get_xml(BSTR* xml) override;
  STDMETHODIMP transformNode(IXMLDOMNode*, BSTR* result) override;
  STDMETHODIMP selectNodes(BSTR query, IXMLDOMNodeList** nodes) override;
  STDMETHODIMP selectSingleNode(BSTR query, IXMLDOMNode** node) override;
  STDMETHODIMP get_parsed(VARIANT_BOOL* parsed) override;
  STDMETHODIMP get_namespaceURI(BSTR* uri) override;
  STDMETHODIMP get_prefix(BSTR* prefix) override;
  STDMETHODIMP get_baseName(BSTR* name) override;
  STDMETHODIMP transformNodeToObject(IXMLDOMNode*, VARIANT) override;

 protected:
  void* Answer(REFIID riid) override;
  // The answer for the interfaces beyond IXMLDOMNode.
  virtual void* AnswerMore(REFIID) { return nullptr; }

  HRESULT Select(BSTR query, std::vector<Position>* found, bool first);
};

// Collects what pugixml writes as UTF-8 text.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// The node types of this layer's objects.
DOMNodeType TypeOf(const Position& position);
// The text of a node: an attribute's value, a text's data, an element's descendant text.
std::u16string TextOf(const Position& position);
// Serialized XML of a node (UTF-16).
std::u16string XmlOf(const Position& position);

}  // namespace plat::com::xml
