/*
 * Implements every IXMLDOMNode method once, as members of the NodeObject template, over the
 * pugixml position held in a NodeCore. Each method reads Where() for its node or attribute and
 * State() for the DocumentState shared by all objects of one document. Results go back to COM as
 * BSTRs through GiveText, or as node objects through GiveNode, NewNodeList and NewAttributeMap.
 * Tree changes go through DocumentState::Move and Detach rather than direct pugixml splices, so
 * node objects keep pointing at their nodes when those cross between the DOM document and the
 * orphans. The explicit instantiations at the end exist because the member definitions are only in
 * this file.
 */
#include "xml/xml_objects.h"

#include <com/bstr.h>
#include <com/variant.h>
#include <win32/text/utf.h>

#include <sstream>

namespace plat::com::xml {

// UTF-16 is the COM side and UTF-8 the pugixml side; every text crossing between them passes
// through these two functions.
std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }
std::u16string Wide(std::string_view text) { return Utf8ToUtf16(text); }
// A null BSTR reads as an empty view: SysStringLen returns 0 for null, and the u"" fallback keeps
// data() non-null.
std::u16string_view ViewOf(BSTR text) { return {text != nullptr ? text : u"", SysStringLen(text)}; }

// Copies by length, so embedded null characters survive; a null out-parameter gives E_INVALIDARG
// and a failed allocation E_OUTOFMEMORY.
HRESULT GiveText(std::u16string_view text, BSTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// dynamic_cast reaches the NodeCore base across NodeObject's multiple inheritance; an interface
// not implemented by a NodeObject gives null, which insertBefore, removeChild and replaceChild
// answer with E_INVALIDARG.
NodeCore* CoreOf(IUnknown* object) { return dynamic_cast<NodeCore*>(object); }

// Clears *out first so callers see null on every non-error path; a position with neither node nor
// attribute, such as a missing child or sibling, gives S_FALSE rather than an error.
HRESULT GiveNode(const std::shared_ptr<DocumentState>& state, Position position, IXMLDOMNode** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (!position.node && !position.attribute) return S_FALSE;
  return WrapNode(state, position, IID_IXMLDOMNode, reinterpret_cast<void**>(out));
}

// Attributes are checked first because an attribute Position also carries its element in node. The
// XML declaration counts as a processing instruction, and any other kind, a null node included,
// gives NODE_INVALID.
DOMNodeType TypeOf(const Position& position) {
  if (position.IsAttribute()) return NODE_ATTRIBUTE;
  switch (position.node.type()) {
    case pugi::node_document: return NODE_DOCUMENT;
    case pugi::node_element: return NODE_ELEMENT;
    case pugi::node_pcdata: return NODE_TEXT;
    case pugi::node_cdata: return NODE_CDATA_SECTION;
    case pugi::node_comment: return NODE_COMMENT;
    case pugi::node_pi:
    case pugi::node_declaration: return NODE_PROCESSING_INSTRUCTION;
    case pugi::node_doctype: return NODE_DOCUMENT_TYPE;
    default: return NODE_INVALID;
  }
}

namespace {

// The document, text, CDATA and comment nodes get the fixed DOM names; every other node keeps its
// pugixml name.
std::u16string NameOf(const Position& p) {
  if (p.IsAttribute()) return Wide(p.attribute.name());
  switch (TypeOf(p)) {
    case NODE_TEXT: return u"#text";
    case NODE_CDATA_SECTION: return u"#cdata-section";
    case NODE_COMMENT: return u"#comment";
    case NODE_DOCUMENT: return u"#document";
    default: return Wide(p.node.name());
  }
}

// True for the types whose content pugixml keeps as a single value; for elements, documents and
// document types get_nodeValue reports null and put_nodeValue fails.
bool HoldsValue(const Position& p) {
  const DOMNodeType type = TypeOf(p);
  return type == NODE_ATTRIBUTE || type == NODE_TEXT || type == NODE_CDATA_SECTION || type == NODE_COMMENT ||
         type == NODE_PROCESSING_INSTRUCTION;
}

// Depth-first in document order, it collects text and CDATA of all descendants and skips comments
// and processing instructions: <a>x<b>y</b><!--c-->z</a> gives "xyz".
void AppendText(pugi::xml_node node, std::string* text) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) *text += child.value();
    else if (child.type() == pugi::node_element) AppendText(child, text);
  }
}

// pugixml prints an attribute only as part of an element, so it is copied onto a scratch element
// and that element's markup is cut down to the escaped attribute.
std::u16string EscapedAttribute(const pugi::xml_attribute& attribute) {
  pugi::xml_document scratch;
  scratch.append_child("a").append_copy(attribute);
  StringWriter writer;
  scratch.first_child().print(writer, "", pugi::format_raw);
  const std::string& t = writer.text;  // <a name="value"/>
  // Drops the 3 characters of "<a " and the 2 of "/>": for <a id="x"/>, size 11, substr(3, 6)
  // gives id="x".
  return Wide(std::string_view(t).substr(3, t.size() - 5));
}

// "x:item" gives "x"; a name without a colon gives an empty prefix.
std::u16string_view Prefix(std::u16string_view name) {
  const auto colon = name.find(u':');
  return colon == std::u16string_view::npos ? std::u16string_view() : name.substr(0, colon);
}

std::u16string_view BaseName(std::u16string_view name) {
  const auto colon = name.find(u':');
  return colon == std::u16string_view::npos ? name : name.substr(colon + 1);
}

// The namespace a prefix stands for at a node (the default namespace for none).
std::u16string NamespaceOf(pugi::xml_node node, std::u16string_view prefix) {
  // The xml and xmlns prefixes are bound by the XML namespace rules and never declared, so they
  // are answered without a search.
  if (prefix == u"xml") return u"http://www.w3.org/XML/1998/namespace";
  if (prefix == u"xmlns") return u"http://www.w3.org/2000/xmlns/";
  // An empty prefix looks up the default declaration xmlns, prefix p looks up xmlns:p; the nearest
  // declaring ancestor wins, and with none the result is empty.
  const std::string attribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + Narrow(prefix);
  for (pugi::xml_node n = node; n; n = n.parent())
    if (pugi::xml_attribute a = n.attribute(attribute.c_str())) return Wide(a.value());
  return {};
}

// Walks from node to the root; insertBefore uses it to refuse making a node a child of itself or
// of one of its own descendants.
bool IsAncestorOrSelf(pugi::xml_node candidate, pugi::xml_node node) {
  for (pugi::xml_node n = node; n; n = n.parent())
    if (n == candidate) return true;
  return false;
}

}  // namespace

// Attributes and value-holding nodes give their own value; elements and documents give the joined
// text of their descendants.
std::u16string TextOf(const Position& p) {
  if (p.IsAttribute()) return Wide(p.attribute.value());
  if (HoldsValue(p)) return Wide(p.node.value());
  std::string text;
  AppendText(p.node, &text);
  return Wide(text);
}

// format_raw prints without indentation or added newlines, so the result is the markup as stored.
std::u16string XmlOf(const Position& p) {
  if (p.IsAttribute()) return EscapedAttribute(p.attribute);
  StringWriter writer;
  p.node.print(writer, "", pugi::format_raw);
  return Wide(writer.text);
}

// Expands to the template header and the NodeObject<Primary, Others...>:: qualifier, so each
// definition below reads as one member of the class template.
#define NODE_METHOD(type) template <class Primary, class... Others> type NodeObject<Primary, Others...>::

// IXMLDOMNode and IDispatch both resolve to Primary, which derives from IXMLDOMNode; other
// interfaces go to the virtual AnswerMore, which gives null unless overridden.
NODE_METHOD(void*) Answer(REFIID riid) {
  if (riid == IID_IXMLDOMNode || riid == IID_IDispatch) return static_cast<Primary*>(this);
  return AnswerMore(riid);
}

NODE_METHOD(HRESULT) get_nodeName(BSTR* name) { return GiveText(NameOf(Where()), name); }

NODE_METHOD(HRESULT) get_nodeValue(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  VariantInit(value);
  if (!HoldsValue(Where())) {
    value->vt = VT_NULL;
    return S_FALSE;
  }
  value->vt = VT_BSTR;
  return GiveText(TextOf(Where()), &value->bstrVal);
}

// Any variant convertible to a string is accepted: a VT_I4 of 42 is stored as "42". The converted
// BSTR is narrowed and freed before the value is set.
NODE_METHOD(HRESULT) put_nodeValue(VARIANT value) {
  if (!HoldsValue(Where())) return E_FAIL;
  VARIANT text;
  VariantInit(&text);
  HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  const std::string narrow = Narrow(ViewOf(text.bstrVal));
  VariantClear(&text);
  const bool done = Where().IsAttribute() ? Where().attribute.set_value(narrow.c_str())
                                          : Where().node.set_value(narrow.c_str());
  return done ? S_OK : E_FAIL;
}

NODE_METHOD(HRESULT) get_nodeType(DOMNodeType* type) {
  if (type == nullptr) return E_INVALIDARG;
  *type = TypeOf(Where());
  return S_OK;
}

// Attributes and the document have no parent here, and nodes whose pugixml parent is the orphans
// root are reported parentless, since they are out of the DOM tree.
NODE_METHOD(HRESULT) get_parentNode(IXMLDOMNode** parent) {
  if (parent == nullptr) return E_INVALIDARG;
  *parent = nullptr;
  if (Where().IsAttribute()) return S_FALSE;
  pugi::xml_node up = Where().node.parent();
  if (!up || up == State()->orphans) return S_FALSE;
  return GiveNode(State(), {up, {}}, parent);
}

// The list is a snapshot of the children at this call; attributes give an empty list.
NODE_METHOD(HRESULT) get_childNodes(IXMLDOMNodeList** children) {
  if (children == nullptr) return E_INVALIDARG;
  std::vector<Position> items;
  if (!Where().IsAttribute())
    for (pugi::xml_node child : Where().node.children()) items.push_back({child, {}});
  return NewNodeList(State(), items, children);
}

NODE_METHOD(HRESULT) get_firstChild(IXMLDOMNode** child) {
  return GiveNode(State(), {Where().IsAttribute() ? pugi::xml_node() : Where().node.first_child(), {}}, child);
}

NODE_METHOD(HRESULT) get_lastChild(IXMLDOMNode** child) {
  return GiveNode(State(), {Where().IsAttribute() ? pugi::xml_node() : Where().node.last_child(), {}}, child);
}

// All orphans share the orphans root as pugixml parent, so without this check a detached node
// would see other detached nodes as its siblings.
NODE_METHOD(HRESULT) get_previousSibling(IXMLDOMNode** sibling) {
  const bool detached = Where().IsAttribute() || Where().node.parent() == State()->orphans;
  return GiveNode(State(), {detached ? pugi::xml_node() : Where().node.previous_sibling(), {}}, sibling);
}

NODE_METHOD(HRESULT) get_nextSibling(IXMLDOMNode** sibling) {
  const bool detached = Where().IsAttribute() || Where().node.parent() == State()->orphans;
  return GiveNode(State(), {detached ? pugi::xml_node() : Where().node.next_sibling(), {}}, sibling);
}

NODE_METHOD(HRESULT) get_attributes(IXMLDOMNamedNodeMap** attributes) {
  if (attributes == nullptr) return E_INVALIDARG;
  *attributes = nullptr;
  if (TypeOf(Where()) != NODE_ELEMENT) return S_FALSE;
  return NewAttributeMap(State(), Where().node, attributes);
}

NODE_METHOD(HRESULT) insertBefore(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** inserted) {
  if (inserted != nullptr) *inserted = nullptr;
  NodeCore* child = newChild != nullptr ? CoreOf(newChild) : nullptr;
  // Positions only mean something within one DocumentState, so a child from another document is
  // refused.
  if (child == nullptr || child->State() != State()) return E_INVALIDARG;
  const DOMNodeType parentType = TypeOf(Where());
  const DOMNodeType childType = TypeOf(child->Where());
  if (parentType != NODE_ELEMENT && parentType != NODE_DOCUMENT) return E_FAIL;
  if (childType == NODE_ATTRIBUTE || childType == NODE_DOCUMENT || childType == NODE_INVALID) return E_FAIL;
  pugi::xml_node before;
  // A reference passed as VT_BYREF|VT_VARIANT is unwrapped one level.
  const VARIANT* ref = refChild.vt == (VT_BYREF | VT_VARIANT) ? refChild.pvarVal : &refChild;
  // A null object, VT_EMPTY or VT_NULL means append last; a node object must be a child of this
  // node, and any other variant type is refused.
  if (ref->vt == VT_DISPATCH || ref->vt == VT_UNKNOWN) {
    if (ref->punkVal != nullptr) {
      NodeCore* reference = CoreOf(ref->punkVal);
      if (reference == nullptr || reference->Where().IsAttribute() || reference->Where().node.parent() != Where().node)
        return E_INVALIDARG;
      before = reference->Where().node;
    }
  } else if (ref->vt != VT_EMPTY && ref->vt != VT_NULL) {
    return E_INVALIDARG;
  }
  const pugi::xml_node moving = child->Where().node;
  if (IsAncestorOrSelf(moving, Where().node)) return E_FAIL;  // a node cannot hold itself
  // A document takes no text or CDATA children and at most one element; moving its existing
  // document element again is allowed.
  if (parentType == NODE_DOCUMENT) {
    if (childType == NODE_TEXT || childType == NODE_CDATA_SECTION) return E_FAIL;
    pugi::xml_node root;
    for (pugi::xml_node n : Where().node.children())
      if (n.type() == pugi::node_element) root = n;
    if (childType == NODE_ELEMENT && root && root != moving) return E_FAIL;  // one document element
  }
  // Inserting a node before itself leaves the tree as it is.
  if (moving == before) return S_OK;
  // When the child comes from the orphans, Move copies it and remaps its objects, so newChild
  // still refers to the node in its new place.
  if (!State()->Move(moving, Where().node, before)) return E_FAIL;
  if (inserted != nullptr) {
    *inserted = newChild;
    newChild->AddRef();
  }
  return S_OK;
}

NODE_METHOD(HRESULT) appendChild(IXMLDOMNode* newChild, IXMLDOMNode** appended) {
  VARIANT none;
  VariantInit(&none);
  return insertBefore(newChild, none, appended);
}

// The child must be a direct child; it is moved to the orphans, not destroyed, so the returned
// object stays usable and can be inserted again.
NODE_METHOD(HRESULT) removeChild(IXMLDOMNode* child, IXMLDOMNode** removed) {
  if (removed != nullptr) *removed = nullptr;
  NodeCore* core = child != nullptr ? CoreOf(child) : nullptr;
  if (core == nullptr || core->State() != State() || core->Where().IsAttribute() || Where().IsAttribute() ||
      core->Where().node.parent() != Where().node)
    return E_INVALIDARG;
  State()->Detach(core->Where().node);
  if (removed != nullptr) {
    *removed = child;
    child->AddRef();
  }
  return S_OK;
}

// Inserts the new child before the old one, then removes the old one; a failed insert leaves the
// tree unchanged and its error is returned.
NODE_METHOD(HRESULT) replaceChild(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** replaced) {
  if (replaced != nullptr) *replaced = nullptr;
  NodeCore* old = oldChild != nullptr ? CoreOf(oldChild) : nullptr;
  if (old == nullptr || old->Where().IsAttribute() || old->Where().node.parent() != Where().node) return E_INVALIDARG;
  VARIANT before;
  VariantInit(&before);
  before.vt = VT_UNKNOWN;
  before.punkVal = oldChild;
  HRESULT hr = insertBefore(newChild, before, nullptr);
  if (SUCCEEDED(hr)) hr = removeChild(oldChild, replaced);
  return hr;
}

NODE_METHOD(HRESULT) hasChildNodes(VARIANT_BOOL* has) {
  if (has == nullptr) return E_INVALIDARG;
  const bool any = !Where().IsAttribute() && Where().node.first_child();
  *has = any ? VARIANT_TRUE : VARIANT_FALSE;
  return any ? S_OK : S_FALSE;
}

// Every node but the document gets a new document object over the same shared state.
NODE_METHOD(HRESULT) get_ownerDocument(IXMLDOMDocument** document) {
  if (document == nullptr) return E_INVALIDARG;
  *document = nullptr;
  if (TypeOf(Where()) == NODE_DOCUMENT) return S_FALSE;
  return NewDocument(State(), IID_IXMLDOMDocument, reinterpret_cast<void**>(document));
}

NODE_METHOD(HRESULT) cloneNode(VARIANT_BOOL deep, IXMLDOMNode** clone) {
  if (clone == nullptr) return E_INVALIDARG;
  *clone = nullptr;
  Position p = Where();
  // An attribute copy needs an element to live on, so a fresh holder element is appended to the
  // orphans for it.
  if (p.IsAttribute()) {
    pugi::xml_node holder = State()->AttributeHolder();
    return GiveNode(State(), {holder, holder.append_copy(p.attribute)}, clone);
  }
  // A deep clone copies the whole pugixml document into a new state; a shallow one gives an empty
  // document. Either way url, error and the flags start from their defaults.
  if (TypeOf(p) == NODE_DOCUMENT) {
    auto copy = std::make_shared<DocumentState>();
    if (deep) copy->document.reset(State()->document);
    return NewDocument(std::move(copy), IID_IXMLDOMNode, reinterpret_cast<void**>(clone));
  }
  pugi::xml_node copy;
  // A shallow element copy keeps the name and attributes but no children; other kinds are copied
  // whole.
  if (deep || TypeOf(p) != NODE_ELEMENT) {
    copy = State()->orphans.append_copy(p.node);
  } else {
    copy = State()->orphans.append_child(p.node.name());
    for (pugi::xml_attribute a : p.node.attributes()) copy.append_copy(a);
  }
  return GiveNode(State(), {copy, {}}, clone);
}

NODE_METHOD(HRESULT) get_nodeTypeString(BSTR* type) {
  // Indexed by the DOMNodeType value, NODE_INVALID (0) through NODE_NOTATION (12), so the order
  // must follow that enumeration.
  static const char16_t* const kNames[] = {u"",        u"element",     u"attribute",   u"text",
                                           u"cdatasection", u"entityreference", u"entity", u"processinginstruction",
                                           u"comment", u"document",    u"documenttype", u"documentfragment",
                                           u"notation"};
  return GiveText(kNames[TypeOf(Where())], type);
}

NODE_METHOD(HRESULT) get_text(BSTR* text) { return GiveText(TextOf(Where()), text); }

// On an element every child is detached to the orphans, so objects held for them stay valid, and
// one text child replaces them; empty text leaves the element empty. Documents and other types
// fail.
NODE_METHOD(HRESULT) put_text(BSTR text) {
  const std::string narrow = Narrow(ViewOf(text));
  Position p = Where();
  if (p.IsAttribute()) return p.attribute.set_value(narrow.c_str()) ? S_OK : E_FAIL;
  if (HoldsValue(p)) return p.node.set_value(narrow.c_str()) ? S_OK : E_FAIL;
  if (TypeOf(p) != NODE_ELEMENT) return E_FAIL;
  while (pugi::xml_node child = p.node.first_child()) State()->Detach(child);
  if (!narrow.empty()) p.node.append_child(pugi::node_pcdata).set_value(narrow.c_str());
  return S_OK;
}

NODE_METHOD(HRESULT) get_specified(VARIANT_BOOL* specified) {
  if (specified == nullptr) return E_INVALIDARG;
  *specified = VARIANT_TRUE;
  return S_OK;
}

NODE_METHOD(HRESULT) get_definition(IXMLDOMNode** definition) {
  if (definition == nullptr) return E_INVALIDARG;
  *definition = nullptr;
  return S_FALSE;
}

NODE_METHOD(HRESULT) get_nodeTypedValue(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  VariantInit(value);
  if (TypeOf(Where()) == NODE_DOCUMENT) {
    value->vt = VT_NULL;
    return S_FALSE;
  }
  value->vt = VT_BSTR;
  return GiveText(TextOf(Where()), &value->bstrVal);
}

// The variant is converted to a string and stored through put_text, so on an element it replaces
// the children.
NODE_METHOD(HRESULT) put_nodeTypedValue(VARIANT value) {
  VARIANT text;
  VariantInit(&text);
  HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
  if (SUCCEEDED(hr)) hr = put_text(text.bstrVal);
  VariantClear(&text);
  return hr;
}

NODE_METHOD(HRESULT) get_dataType(VARIANT* type) {
  if (type == nullptr) return E_INVALIDARG;
  VariantInit(type);
  type->vt = VT_NULL;
  return S_FALSE;
}

// Only "string" is accepted, and it changes nothing, since every value is kept as text.
NODE_METHOD(HRESULT) put_dataType(BSTR type) { return ViewOf(type) == u"string" ? S_OK : E_FAIL; }

NODE_METHOD(HRESULT) get_xml(BSTR* xml) { return GiveText(XmlOf(Where()), xml); }

NODE_METHOD(HRESULT) transformNode(IXMLDOMNode*, BSTR* result) {
  if (result != nullptr) *result = nullptr;
  return E_NOTIMPL;
}

NODE_METHOD(HRESULT) transformNodeToObject(IXMLDOMNode*, VARIANT) { return E_NOTIMPL; }

// An attribute context carries its owning element, and attribute hits become attribute positions
// on their parent. With first, only the first hit in document order is kept; otherwise the set is
// sorted into document order. A query that does not compile throws xpath_exception, which gives
// E_FAIL.
NODE_METHOD(HRESULT) Select(BSTR query, std::vector<Position>* found, bool first) {
  if (query == nullptr) return E_INVALIDARG;
  try {
    const pugi::xpath_query compiled(Narrow(ViewOf(query)).c_str());
    const pugi::xpath_node context =
        Where().IsAttribute() ? pugi::xpath_node(Where().attribute, Where().node) : pugi::xpath_node(Where().node);
    auto add = [found](const pugi::xpath_node& hit) {
      if (hit.attribute()) found->push_back({hit.parent(), hit.attribute()});
      else if (hit.node()) found->push_back({hit.node(), {}});
    };
    if (first) {
      // No hit yields an empty xpath_node, which add skips, so found stays empty.
      add(compiled.evaluate_node(context));
    } else {
      pugi::xpath_node_set set = compiled.evaluate_node_set(context);
      set.sort();
      for (const pugi::xpath_node& hit : set) add(hit);
    }
  } catch (const pugi::xpath_exception&) {
    return E_FAIL;
  }
  return S_OK;
}

NODE_METHOD(HRESULT) selectNodes(BSTR query, IXMLDOMNodeList** nodes) {
  if (nodes == nullptr) return E_INVALIDARG;
  *nodes = nullptr;
  std::vector<Position> found;
  const HRESULT hr = Select(query, &found, false);
  return FAILED(hr) ? hr : NewNodeList(State(), found, nodes);
}

NODE_METHOD(HRESULT) selectSingleNode(BSTR query, IXMLDOMNode** node) {
  if (node == nullptr) return E_INVALIDARG;
  *node = nullptr;
  std::vector<Position> found;
  const HRESULT hr = Select(query, &found, true);
  if (FAILED(hr)) return hr;
  // No hit gives S_FALSE with a null node, as GiveNode does for a missing node.
  return found.empty() ? S_FALSE : GiveNode(State(), found.front(), node);
}

NODE_METHOD(HRESULT) get_parsed(VARIANT_BOOL* parsed) {
  if (parsed == nullptr) return E_INVALIDARG;
  *parsed = VARIANT_TRUE;
  return S_OK;
}

// Elements resolve through their prefix or the default namespace; attributes only when prefixed or
// named xmlns, as unprefixed attributes have no namespace. The lookup starts at the attribute's
// owning element. Other types and undeclared prefixes give an empty string.
NODE_METHOD(HRESULT) get_namespaceURI(BSTR* uri) {
  Position p = Where();
  const std::u16string name = NameOf(p);
  const DOMNodeType type = TypeOf(p);
  std::u16string ns;
  if (type == NODE_ELEMENT) ns = NamespaceOf(p.node, Prefix(name));
  else if (type == NODE_ATTRIBUTE && (!Prefix(name).empty() || name == u"xmlns"))
    ns = NamespaceOf(p.node, name == u"xmlns" ? u"xmlns" : Prefix(name));
  return GiveText(ns, uri);
}

// Other types give an empty string even though NameOf gives them names like "#text".
NODE_METHOD(HRESULT) get_prefix(BSTR* prefix) {
  const DOMNodeType type = TypeOf(Where());
  const std::u16string name = NameOf(Where());
  return GiveText(type == NODE_ELEMENT || type == NODE_ATTRIBUTE ? Prefix(name) : u"", prefix);
}

NODE_METHOD(HRESULT) get_baseName(BSTR* name) {
  const DOMNodeType type = TypeOf(Where());
  const std::u16string full = NameOf(Where());
  return GiveText(type == NODE_ELEMENT || type == NODE_ATTRIBUTE ? BaseName(full) : u"", name);
}

#undef NODE_METHOD

// Explicit instantiation of the four node object kinds, whose members are defined only in this
// file.
template class NodeObject<IXMLDOMNode>;
template class NodeObject<IXMLDOMElement>;
template class NodeObject<IXMLDOMAttribute>;
template class NodeObject<IXMLDOMDocument2, IStream>;

}  // namespace plat::com::xml
