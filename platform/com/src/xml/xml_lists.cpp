/*
 * Builds the DOM collection objects: node lists, VARIANT enumerators, attribute maps and
 * parse-error records. Node lists and enumerators keep a fixed set of node references in a Nodes
 * value and have their own cursor for nextNode or Next. The attribute map instead keeps a
 * reference to its element object and reads that element's current attributes from the tree on
 * every call. It routes lookups, additions and removals through the element's attribute-node
 * methods. Each factory returns a new object through an out pointer, and gives E_INVALIDARG when
 * that pointer is null.
 */
#include "xml/xml_objects.h"

#include <com/variant.h>

namespace plat::com::xml {
namespace {

// Holds one reference to each node.
class Nodes {
 public:
  Nodes() = default;
  // Adopts the references the caller's pointers already hold, adding none; the destructor releases
  // them. This lets NewNodeList drop partly built results through a temporary Nodes.
  explicit Nodes(std::vector<IXMLDOMNode*> items) : items_(std::move(items)) {}
  // Copying adds one reference per item so each copy releases its own; assignment is deleted.
  Nodes(const Nodes& other) : items_(other.items_) {
    for (IXMLDOMNode* n : items_) n->AddRef();
  }
  Nodes& operator=(const Nodes&) = delete;
  ~Nodes() {
    for (IXMLDOMNode* n : items_) n->Release();
  }
  std::size_t size() const { return items_.size(); }
  IXMLDOMNode* operator[](std::size_t i) const { return items_[i]; }

 private:
  std::vector<IXMLDOMNode*> items_;
};

// Hands out a new reference, or null with S_FALSE; out-of-range list reads are reported this way.
HRESULT Give(IXMLDOMNode* node, IXMLDOMNode** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = node;
  if (node == nullptr) return S_FALSE;
  node->AddRef();
  return S_OK;
}

class NodeEnumerator final : public ComObject<IEnumVARIANT> {
 public:
  NodeEnumerator(Nodes nodes, std::size_t cursor) : nodes_(std::move(nodes)), cursor_(cursor) {}

  // Each filled VARIANT holds the node as VT_DISPATCH with its own added reference. With three
  // nodes, cursor 1 and count 5, two are filled, fetched is 2 and the result is S_FALSE.
  STDMETHODIMP Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    if (items == nullptr) return E_INVALIDARG;
    ULONG filled = 0;
    for (; filled < count && cursor_ < nodes_.size(); ++filled, ++cursor_) {
      VariantInit(&items[filled]);
      items[filled].vt = VT_DISPATCH;
      items[filled].pdispVal = nodes_[cursor_];
      nodes_[cursor_]->AddRef();
    }
    if (fetched != nullptr) *fetched = filled;
    return filled == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // Skipping clamps at the end. With three nodes at cursor 2, Skip(4) moves one step and returns
    // S_FALSE.
    const std::size_t left = nodes_.size() - cursor_;
    cursor_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    cursor_ = 0;
    return S_OK;
  }
  // The clone copies the node set, adding references, and the current cursor, so the two
  // enumerators then advance separately.
  STDMETHODIMP Clone(IEnumVARIANT** clone) override {
    if (clone == nullptr) return E_INVALIDARG;
    *clone = NewObject<NodeEnumerator>(nodes_, cursor_);
    return S_OK;
  }

 private:
  void* Answer(REFIID riid) override {
    return riid == IID_IEnumVARIANT ? static_cast<IEnumVARIANT*>(this) : nullptr;
  }

  const Nodes nodes_;
  std::size_t cursor_;
};

HRESULT Enumerate(const Nodes& nodes, IUnknown** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = static_cast<IEnumVARIANT*>(NewObject<NodeEnumerator>(nodes, 0));
  return S_OK;
}

class NodeList final : public NoTypeInfo<ComObject<IXMLDOMNodeList>> {
 public:
  explicit NodeList(std::vector<IXMLDOMNode*> items) : nodes_(std::move(items)) {}

  // Negative or too-large indexes give a null item and S_FALSE, not an error.
  STDMETHODIMP get_item(LONG index, IXMLDOMNode** item) override {
    return Give(index >= 0 && static_cast<std::size_t>(index) < nodes_.size() ? nodes_[static_cast<std::size_t>(index)]
                                                                             : nullptr,
                item);
  }
  STDMETHODIMP get_length(LONG* length) override {
    if (length == nullptr) return E_INVALIDARG;
    *length = static_cast<LONG>(nodes_.size());
    return S_OK;
  }
  // nextNode has its own cursor, separate from get_item. Past the last item it keeps returning
  // null with S_FALSE until reset.
  STDMETHODIMP nextNode(IXMLDOMNode** next) override {
    return Give(cursor_ < nodes_.size() ? nodes_[cursor_++] : nullptr, next);
  }
  STDMETHODIMP reset() override {
    cursor_ = 0;
    return S_OK;
  }
  STDMETHODIMP get__newEnum(IUnknown** enumerator) override { return Enumerate(nodes_, enumerator); }

 private:
  void* Answer(REFIID riid) override {
    return riid == IID_IXMLDOMNodeList || riid == IID_IDispatch ? static_cast<IXMLDOMNodeList*>(this) : nullptr;
  }

  const Nodes nodes_;
  std::size_t cursor_ = 0;
};

class AttributeMap final : public NoTypeInfo<ComObject<IXMLDOMNamedNodeMap>> {
 public:
  // Takes over the reference passed in and releases it in the destructor. NewAttributeMap passes
  // one straight from WrapNode.
  explicit AttributeMap(IXMLDOMElement* element) : element_(element) {}
  ~AttributeMap() override { element_->Release(); }

  STDMETHODIMP getNamedItem(BSTR name, IXMLDOMNode** item) override {
    if (name == nullptr || item == nullptr) return E_INVALIDARG;
    *item = nullptr;
    IXMLDOMAttribute* attribute = nullptr;
    // The reference from getAttributeNode goes straight to the caller; a missing name gives
    // S_FALSE and null.
    const HRESULT hr = element_->getAttributeNode(name, &attribute);
    *item = attribute;
    return hr;
  }
  STDMETHODIMP setNamedItem(IXMLDOMNode* item, IXMLDOMNode** added) override {
    if (added != nullptr) *added = nullptr;
    IXMLDOMAttribute* attribute = nullptr;
    // The QueryInterface reference is released below once setAttributeNode has run, and added gets
    // its own reference. Any attribute the element replaces is not reported back.
    if (item == nullptr || FAILED(item->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(&attribute))))
      return E_INVALIDARG;
    const HRESULT hr = element_->setAttributeNode(attribute, nullptr);
    if (SUCCEEDED(hr) && added != nullptr) {
      *added = attribute;
      attribute->AddRef();
    }
    attribute->Release();
    return hr;
  }
  STDMETHODIMP removeNamedItem(BSTR name, IXMLDOMNode** removed) override {
    if (removed != nullptr) *removed = nullptr;
    IXMLDOMAttribute* attribute = nullptr;
    HRESULT hr = element_->getAttributeNode(name, &attribute);
    // S_FALSE for a missing name is passed through, with removed left null.
    if (hr != S_OK) return hr;
    hr = element_->removeAttributeNode(attribute, nullptr);
    // On success the lookup's reference becomes the caller's; otherwise it is released.
    if (SUCCEEDED(hr) && removed != nullptr) *removed = attribute;
    else attribute->Release();
    return hr;
  }
  STDMETHODIMP get_item(LONG index, IXMLDOMNode** item) override {
    if (item == nullptr) return E_INVALIDARG;
    *item = nullptr;
    // The element's position is read on each call, so indexes follow the tree's current attribute
    // order. A negative index never matches and gives S_FALSE.
    NodeCore* core = CoreOf(element_);
    LONG i = 0;
    for (pugi::xml_attribute a : core->Where().node.attributes())
      if (i++ == index) return GiveNode(core->State(), {core->Where().node, a}, item);
    return S_FALSE;
  }
  STDMETHODIMP get_length(LONG* length) override {
    if (length == nullptr) return E_INVALIDARG;
    *length = 0;
    for ([[maybe_unused]] pugi::xml_attribute a : CoreOf(element_)->Where().node.attributes()) ++*length;
    return S_OK;
  }
  STDMETHODIMP getQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** item) override {
    if (baseName == nullptr || item == nullptr) return E_INVALIDARG;
    *item = nullptr;
    LONG count = 0;
    get_length(&count);
    // A linear scan compares each attribute's base name and namespace URI with the requested pair.
    // The first match keeps the reference from get_item, and every non-matching candidate is
    // released.
    for (LONG i = 0; i < count; ++i) {
      IXMLDOMNode* candidate = nullptr;
      get_item(i, &candidate);
      BSTR base = nullptr;
      BSTR ns = nullptr;
      candidate->get_baseName(&base);
      candidate->get_namespaceURI(&ns);
      const bool match = ViewOf(base) == ViewOf(baseName) && ViewOf(ns) == ViewOf(namespaceURI);
      SysFreeString(base);
      SysFreeString(ns);
      if (match) {
        *item = candidate;
        return S_OK;
      }
      candidate->Release();
    }
    return S_FALSE;
  }
  STDMETHODIMP removeQualifiedItem(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** removed) override {
    if (removed != nullptr) *removed = nullptr;
    IXMLDOMNode* item = nullptr;
    HRESULT hr = getQualifiedItem(baseName, namespaceURI, &item);
    if (hr != S_OK) return hr;
    IXMLDOMAttribute* attribute = nullptr;
    item->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(&attribute));
    hr = element_->removeAttributeNode(attribute, nullptr);
    attribute->Release();
    if (SUCCEEDED(hr) && removed != nullptr) *removed = item;
    else item->Release();
    return hr;
  }
  STDMETHODIMP nextNode(IXMLDOMNode** next) override {
    // The cursor advances only on S_OK, so past the end it stays put. Attributes added or removed
    // in between shift what it reaches next.
    const HRESULT hr = get_item(cursor_, next);
    if (hr == S_OK) ++cursor_;
    return hr;
  }
  STDMETHODIMP reset() override {
    cursor_ = 0;
    return S_OK;
  }
  STDMETHODIMP get__newEnum(IUnknown** enumerator) override {
    // Unlike the other methods, this takes a snapshot: the current attributes are wrapped now and
    // Nodes adopts their references. Later changes to the element do not reach the enumerator.
    std::vector<IXMLDOMNode*> items;
    LONG count = 0;
    get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      IXMLDOMNode* item = nullptr;
      get_item(i, &item);
      items.push_back(item);
    }
    return Enumerate(Nodes(std::move(items)), enumerator);
  }

 private:
  void* Answer(REFIID riid) override {
    return riid == IID_IXMLDOMNamedNodeMap || riid == IID_IDispatch ? static_cast<IXMLDOMNamedNodeMap*>(this)
                                                                      : nullptr;
  }

  IXMLDOMElement* element_;  // held: it follows its element wherever it moves
  LONG cursor_ = 0;
};

class ParseError final : public NoTypeInfo<ComObject<IXMLDOMParseError>> {
 public:
  explicit ParseError(ParseErrorInfo info) : info_(std::move(info)) {}

  STDMETHODIMP get_errorCode(LONG* code) override { return Number(info_.code, code); }
  STDMETHODIMP get_url(BSTR* url) override { return GiveText(info_.url, url); }
  STDMETHODIMP get_reason(BSTR* reason) override { return GiveText(info_.reason, reason); }
  STDMETHODIMP get_srcText(BSTR* text) override { return GiveText(info_.sourceText, text); }
  STDMETHODIMP get_line(LONG* line) override { return Number(info_.line, line); }
  STDMETHODIMP get_linepos(LONG* position) override { return Number(info_.linePosition, position); }
  STDMETHODIMP get_filepos(LONG* position) override { return Number(info_.filePosition, position); }

 private:
  void* Answer(REFIID riid) override {
    return riid == IID_IXMLDOMParseError || riid == IID_IDispatch ? static_cast<IXMLDOMParseError*>(this) : nullptr;
  }
  static HRESULT Number(LONG value, LONG* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = value;
    return S_OK;
  }

  const ParseErrorInfo info_;
};

}  // namespace

// Wraps each position in order, and the list adopts the references from WrapNode. If any wrap
// fails, the nodes made so far are released and no list is returned.
HRESULT NewNodeList(const std::shared_ptr<DocumentState>& state, const std::vector<Position>& items,
                    IXMLDOMNodeList** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  std::vector<IXMLDOMNode*> nodes;
  for (const Position& p : items) {
    IXMLDOMNode* node = nullptr;
    const HRESULT hr = WrapNode(state, p, IID_IXMLDOMNode, reinterpret_cast<void**>(&node));
    if (FAILED(hr)) {
      Nodes release(std::move(nodes));
      return hr;
    }
    nodes.push_back(node);
  }
  *out = NewObject<NodeList>(std::move(nodes));
  return S_OK;
}

// The map holds a new element object made here for the node, not any caller's object.
HRESULT NewAttributeMap(const std::shared_ptr<DocumentState>& state, pugi::xml_node element,
                        IXMLDOMNamedNodeMap** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  IXMLDOMElement* holder = nullptr;
  const HRESULT hr = WrapNode(state, {element, {}}, IID_IXMLDOMElement, reinterpret_cast<void**>(&holder));
  if (FAILED(hr)) return hr;
  *out = NewObject<AttributeMap>(holder);
  return S_OK;
}

HRESULT NewParseError(const ParseErrorInfo& error, IXMLDOMParseError** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = NewObject<ParseError>(error);
  return S_OK;
}

}  // namespace plat::com::xml
