/*
 * Implements the DOM element and attribute objects over a pugixml tree, plus the factory that
 * picks an object class for a tree position. Each object holds the shared document state and a
 * Position, which is a node plus an attribute for attribute positions, and it reads and edits the
 * tree through that position. Attribute moves go through the state's DetachAttribute and
 * MoveAttribute, which park detached attributes under the state's orphans node. Node lists and
 * attribute maps call back into WrapNode for each item they hand out.
 */
#include "xml/xml_objects.h"

#include <com/variant.h>

namespace plat::com::xml {
namespace {

class ElementObject final : public NodeObject<IXMLDOMElement> {
 public:
  using NodeObject::NodeObject;

  STDMETHODIMP get_tagName(BSTR* name) override { return get_nodeName(name); }

  // A missing attribute is not an error: the caller gets a VT_NULL variant and S_FALSE. A found
  // value is widened into a new BSTR owned by the variant.
  STDMETHODIMP getAttribute(BSTR name, VARIANT* value) override {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    VariantInit(value);
    const pugi::xml_attribute attribute = Find(name);
    if (!attribute) {
      value->vt = VT_NULL;
      return S_FALSE;
    }
    value->vt = VT_BSTR;
    return GiveText(Wide(attribute.value()), &value->bstrVal);
  }

  // Any variant VariantChangeType can turn into a string is accepted, so a VT_I4 of 5 is stored as
  // the text 5. An existing attribute of that name is overwritten; otherwise a new one is appended
  // to the element.
  STDMETHODIMP setAttribute(BSTR name, VARIANT value) override {
    if (name == nullptr || SysStringLen(name) == 0) return E_INVALIDARG;
    VARIANT text;
    VariantInit(&text);
    const HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    const std::string narrow = Narrow(ViewOf(text.bstrVal));
    // The narrow copy is taken first so the converted BSTR can be freed before the tree is
    // touched, including on the E_FAIL path below.
    VariantClear(&text);
    pugi::xml_attribute attribute = Find(name);
    if (!attribute) attribute = Where().node.append_attribute(Narrow(ViewOf(name)).c_str());
    return attribute && attribute.set_value(narrow.c_str()) ? S_OK : E_FAIL;
  }

  STDMETHODIMP removeAttribute(BSTR name) override {
    if (name == nullptr) return E_INVALIDARG;
    const pugi::xml_attribute attribute = Find(name);
    if (!attribute) return S_FALSE;
    State()->DetachAttribute(Where().node, attribute);
    return S_OK;
  }

  STDMETHODIMP getAttributeNode(BSTR name, IXMLDOMAttribute** attribute) override {
    if (name == nullptr || attribute == nullptr) return E_INVALIDARG;
    *attribute = nullptr;
    const pugi::xml_attribute found = Find(name);
    if (!found) return S_FALSE;
    // Each call makes a new wrapper for this element's node paired with the found attribute.
    return WrapNode(State(), {Where().node, found}, IID_IXMLDOMAttribute, reinterpret_cast<void**>(attribute));
  }

  // Puts a detached attribute on the element (its object then stands for the element's
  // attribute); the attribute of that name it replaces is handed back detached.
  STDMETHODIMP setAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** previous) override {
    if (previous != nullptr) *previous = nullptr;
    NodeCore* core = attribute != nullptr ? CoreOf(attribute) : nullptr;
    // The attribute must share this element's document state; one from another document is
    // rejected rather than copied.
    if (core == nullptr || core->State() != State() || !core->Where().IsAttribute()) return E_INVALIDARG;
    const Position source = core->Where();
    // An attribute already on this element is left in place, and no previous attribute is
    // reported.
    if (source.node == Where().node) return S_OK;
    if (source.node.parent() != State()->orphans) return E_FAIL;  // still held by another element
    // Only a same-named attribute is replaced. Moving a detached id onto an element with id and
    // class detaches the old id and leaves class untouched.
    if (const pugi::xml_attribute old = Where().node.attribute(source.attribute.name())) {
      const Position detached = State()->DetachAttribute(Where().node, old);
      if (previous != nullptr)
        WrapNode(State(), detached, IID_IXMLDOMAttribute, reinterpret_cast<void**>(previous));
    }
    State()->MoveAttribute(source.node, source.attribute, Where().node);
    return S_OK;
  }

  STDMETHODIMP removeAttributeNode(IXMLDOMAttribute* attribute, IXMLDOMAttribute** removed) override {
    if (removed != nullptr) *removed = nullptr;
    NodeCore* core = attribute != nullptr ? CoreOf(attribute) : nullptr;
    // Only an attribute object currently positioned on this element can be removed; any other gets
    // E_INVALIDARG. The caller's own object is handed back.
    if (core == nullptr || !core->Where().IsAttribute() || core->Where().node != Where().node) return E_INVALIDARG;
    State()->DetachAttribute(Where().node, core->Where().attribute);
    if (removed != nullptr) {
      *removed = attribute;
      attribute->AddRef();
    }
    return S_OK;
  }

  STDMETHODIMP getElementsByTagName(BSTR name, IXMLDOMNodeList** elements) override {
    return ElementsByTagName(State(), Where().node, name, elements);
  }

  STDMETHODIMP normalize() override { return S_OK; }

 private:
  void* AnswerMore(REFIID riid) override {
    return riid == IID_IXMLDOMElement ? static_cast<IXMLDOMElement*>(this) : nullptr;
  }

  // Returns the first attribute with exactly the narrowed name, or an empty handle that tests
  // false.
  pugi::xml_attribute Find(BSTR name) const { return Where().node.attribute(Narrow(ViewOf(name)).c_str()); }
};

}  // namespace

// Collects matching descendant elements in document order. pugixml's traverse does not pass from
// itself to for_each, so the starting element never matches. The name * matches every element.
HRESULT ElementsByTagName(const std::shared_ptr<DocumentState>& state, pugi::xml_node from, BSTR name,
                          IXMLDOMNodeList** elements) {
  if (name == nullptr || elements == nullptr) return E_INVALIDARG;
  const std::string wanted = Narrow(ViewOf(name));
  std::vector<Position> found;
  // The walker reaches its results through pointers because traverse takes only a
  // pugi::xml_tree_walker. Returning true keeps the walk going over the whole subtree.
  struct Walker : pugi::xml_tree_walker {
    const std::string* wanted;
    std::vector<Position>* found;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element && (*wanted == "*" || *wanted == node.name())) found->push_back({node, {}});
      return true;
    }
  } walker;
  walker.wanted = &wanted;
  walker.found = &found;
  from.traverse(walker);
  return NewNodeList(state, found, elements);
}

namespace {

class AttributeObject final : public NodeObject<IXMLDOMAttribute> {
 public:
  using NodeObject::NodeObject;

  STDMETHODIMP get_name(BSTR* name) override { return get_nodeName(name); }
  STDMETHODIMP get_value(VARIANT* value) override { return get_nodeValue(value); }
  STDMETHODIMP put_value(VARIANT value) override { return put_nodeValue(value); }

 private:
  void* AnswerMore(REFIID riid) override {
    return riid == IID_IXMLDOMAttribute ? static_cast<IXMLDOMAttribute*>(this) : nullptr;
  }
};

class PlainNodeObject final : public NodeObject<IXMLDOMNode> {
 public:
  using NodeObject::NodeObject;
};

}  // namespace

HRESULT WrapNode(const std::shared_ptr<DocumentState>& state, Position position, REFIID riid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  // Document positions go to NewDocument with the shared state instead of a new node object. Any
  // type other than attribute, element or document gets the plain node object.
  switch (TypeOf(position)) {
    case NODE_ATTRIBUTE:
      return HandOut(NewObject<AttributeObject>(state, position), riid, out);
    case NODE_ELEMENT:
      return HandOut(NewObject<ElementObject>(state, position), riid, out);
    case NODE_DOCUMENT:
      return NewDocument(state, riid, out);
    default:
      return HandOut(NewObject<PlainNodeObject>(state, position), riid, out);
  }
}

}  // namespace plat::com::xml
