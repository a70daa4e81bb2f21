// The XML DOM in the shape of MSXML 6: documents, nodes, elements, attributes, node
// lists and maps, parse errors, over pugixml.
//
// The document classes DOMDocument60, DOMDocument40, DOMDocument30, DOMDocument26 and
// DOMDocument are always registered. Their objects differ from MSXML where noted:
// - Selections are XPath 1.0 (any "SelectionLanguage" is accepted and kept).
// - A document type declaration is refused ("ProhibitDTD", true by default); with
//   "ProhibitDTD" false it is skipped. Entities other than the five predefined ones are
//   never expanded: no external entity, DTD or network resource is ever read, and load
//   of an http, https or ftp URL fails.
// - nodeTypedValue is the node's text (no data types); dataType is VT_NULL.
// - The IDispatch of the DOM objects has no type information (scripts cannot drive it).
// - A document's IStream reads the document serialized in UTF-8 (as saved); it cannot be
//   written.
#pragma once

#include <oaidl.h>
#include <objidl.h>

enum DOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12
};

struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMDocument;
struct IXMLDOMDocumentType;
struct IXMLDOMImplementation;
struct IXMLDOMElement;
struct IXMLDOMDocumentFragment;
struct IXMLDOMText;
struct IXMLDOMComment;
struct IXMLDOMCDATASection;
struct IXMLDOMProcessingInstruction;
struct IXMLDOMAttribute;
struct IXMLDOMEntityReference;
struct IXMLDOMParseError;
struct IXMLDOMSchemaCollection;

struct IXMLDOMNode : IDispatch {
  STDMETHOD(get_nodeName)(BSTR* name) PURE;
  STDMETHOD(get_nodeValue)(VARIANT* value) PURE;
  STDMETHOD(put_nodeValue)(VARIANT value) PURE;
  STDMETHOD(get_nodeType)(DOMNodeType* type) PURE;
  STDMETHOD(get_parentNode)(IXMLDOMNode** parent) PURE;
  STDMETHOD(get_childNodes)(IXMLDOMNodeList** children) PURE;
  STDMETHOD(get_firstChild)(IXMLDOMNode** child) PURE;
  STDMETHOD(get_lastChild)(IXMLDOMNode** child) PURE;
  STDMETHOD(get_previousSibling)(IXMLDOMNode** sibling) PURE;
  STDMETHOD(get_nextSibling)(IXMLDOMNode** sibling) PURE;
  STDMETHOD(get_attributes)(IXMLDOMNamedNodeMap** attributes) PURE;
  STDMETHOD(insertBefore)(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** inserted) PURE;
  STDMETHOD(replaceChild)(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** replaced) PURE;
  STDMETHOD(removeChild)(IXMLDOMNode* child, IXMLDOMNode** removed) PURE;
  STDMETHOD(appendChild)(IXMLDOMNode* newChild, IXMLDOMNode** appended) PURE;
  STDMETHOD(hasChildNodes)(VARIANT_BOOL* has) PURE;
  STDMETHOD(get_ownerDocument)(IXMLDOMDocument** document) PURE;
  STDMETHOD(cloneNode)(VARIANT_BOOL deep, IXMLDOMNode** clone) PURE;
  STDMETHOD(get_nodeTypeString)(BSTR* type) PURE;
  STDMETHOD(get_text)(BSTR* text) PURE;
  STDMETHOD(put_text)(BSTR text) PURE;
  STDMETHOD(get_specified)(VARIANT_BOOL* specified) PURE;
  STDMETHOD(get_definition)(IXMLDOMNode** definition) PURE;
  STDMETHOD(get_nodeTypedValue)(VARIANT* value) PURE;
  STDMETHOD(put_nodeTypedValue)(VARIANT value) PURE;
  STDMETHOD(get_dataType)(VARIANT* type) PURE;
  STDMETHOD(put_dataType)(BSTR type) PURE;
  STDMETHOD(get_xml)(BSTR* xml) PURE;
  STDMETHOD(transformNode)(IXMLDOMNode* stylesheet, BSTR* result) PURE;
  STDMETHOD(selectNodes)(BSTR query, IXMLDOMNodeList** nodes) PURE;
  STDMETHOD(selectSingleNode)(BSTR query, IXMLDOMNode** node) PURE;
  STDMETHOD(get_parsed)(VARIANT_BOOL* parsed) PURE;
  STDMETHOD(get_namespaceURI)(BSTR* uri) PURE;
  STDMETHOD(get_prefix)(BSTR* prefix) PURE;
  STDMETHOD(get_baseName)(BSTR* name) PURE;
  STDMETHOD(transformNodeToObject)(IXMLDOMNode* stylesheet, VARIANT output) PURE;
};
DECLARE_INTERFACE_IID(IXMLDOMNode, "2933BF80-7B36-11d2-B20E-00C04F983E60")

struct IXMLDOMNodeList : IDispatch {
  STDMETHOD(get_item)(LONG index, IXMLDOMNode** item) PURE;
  STDMETHOD(get_length)(LONG* length) PURE;
  STDMETHOD(nextNode)(IXMLDOMNode** next) PURE;
  STDMETHOD(reset)() PURE;
  STDMETHOD(get__newEnum)(IUnknown** enumerator) PURE;
};
DECLARE_INTERFACE_IID(IXMLDOMNodeList, "2933BF82-7B36-11d2-B20E-00C04F983E60")

struct IXMLDOMNamedNodeMap : IDispatch {
  STDMETHOD(getNamedItem)(BSTR name, IXMLDOMNode** item) PURE;
  STDMETHOD(setNamedItem)(IXMLDOMNode* item, IXMLDOMNode** added) PURE;
  STDMETHOD(removeNamedItem)(BSTR name, IXMLDOMNode** removed) PURE;
  STDMETHOD(get_item)(LONG index, IXMLDOMNode** item) PURE;
  STDMETHOD(get_length)(LONG* length) PURE;
  STDMETHOD(getQualifiedItem)(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** item) PURE;
  STDMETHOD(removeQualifiedItem)(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** removed) PURE;
  STDMETHOD(nextNode)(IXMLDOMNode** next) PURE;
  STDMETHOD(reset)() PURE;
  STDMETHOD(get__newEnum)(IUnknown** enumerator) PURE;
};
DECLARE_INTERFACE_IID(IXMLDOMNamedNodeMap, "2933BF83-7B36-11d2-B20E-00C04F983E60")

struct IXMLDOMAttribute : IXMLDOMNode {
  STDMETHOD(get_name)(BSTR* name) PURE;
  STDMETHOD(get_value)(VARIANT* value) PURE;
  STDMETHOD(put_value)(VARIANT value) PURE;
};
DECLARE_INTERFACE_IID(IXMLDOMAttribute, "2933BF85-7B36-11d2-B20E-00C04F983E60")

struct IXMLDOMElement : IXMLDOMNode {
  STDMETHOD(get_tagName)(BSTR* name) PURE;
  // VT_BSTR, or VT_NULL with S_FALSE when the element has no such attribute.
  STDMETHOD(getAttribute)(BSTR name, VARIANT* value) PURE;
  // Any value that converts to a text (VariantChangeType to VT_BSTR).
  STDMETHOD(setAttribute)(BSTR name, VARIANT value) PURE;
  STDMETHOD(removeAttribute)(BSTR name) PURE;
  STDMETHOD(getAttributeNode)(BSTR name, IXMLDOMAttribute** attribute) PURE;
  STDMETHOD(setAttributeNode)(IXMLDOMAttribute* attribute, IXMLDOMAttribute** previous) PURE;
  STDMETHOD(removeAttributeNode)(IXMLDOMAttribute* attribute, IXMLDOMAttribute** removed) PURE;
  STDMETHOD(getElementsByTagName)(BSTR name, IXMLDOMNodeList** elements) PURE;
  STDMETHOD(normalize)() PURE;
};
DECLARE_INTERFACE_IID(IXMLDOMElement, "2933BF86-7B36-11d2-B20E-00C04F983E60")

struct IXMLDOMParseError : IDispatch {
  STDMETHOD(get_errorCode)(LONG* code) PURE;
  STDMETHOD(get_url)(BSTR* url) PURE;
  STDMETHOD(get_reason)(BSTR* reason) PURE;
  STDMETHOD(get_srcText)(BSTR* text) PURE;
  STDMETHOD(get_line)(LONG* line) PURE;
  STDMETHOD(get_linepos)(LONG* position) PURE;
  STDMETHOD(get_filepos)(LONG* position) PURE;
};
DECLARE_INTERFACE_IID(IXMLDOMParseError, "3efaa426-272f-11d2-836f-0000f87a7782")

struct IXMLDOMDocument : IXMLDOMNode {
  STDMETHOD(get_doctype)(IXMLDOMDocumentType** type) PURE;
  STDMETHOD(get_implementation)(IXMLDOMImplementation** implementation) PURE;
  STDMETHOD(get_documentElement)(IXMLDOMElement** element) PURE;
  STDMETHOD(putref_documentElement)(IXMLDOMElement* element) PURE;
  STDMETHOD(createElement)(BSTR tagName, IXMLDOMElement** element) PURE;
  STDMETHOD(createDocumentFragment)(IXMLDOMDocumentFragment** fragment) PURE;
  STDMETHOD(createTextNode)(BSTR data, IXMLDOMText** text) PURE;
  STDMETHOD(createComment)(BSTR data, IXMLDOMComment** comment) PURE;
  STDMETHOD(createCDATASection)(BSTR data, IXMLDOMCDATASection** section) PURE;
  STDMETHOD(createProcessingInstruction)(BSTR target, BSTR data, IXMLDOMProcessingInstruction** instruction) PURE;
  STDMETHOD(createAttribute)(BSTR name, IXMLDOMAttribute** attribute) PURE;
  STDMETHOD(createEntityReference)(BSTR name, IXMLDOMEntityReference** reference) PURE;
  STDMETHOD(getElementsByTagName)(BSTR name, IXMLDOMNodeList** elements) PURE;
  STDMETHOD(createNode)(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) PURE;
  STDMETHOD(nodeFromID)(BSTR id, IXMLDOMNode** node) PURE;
  // From a path (Windows path, "file:" URL) or an IStream; S_FALSE when it does not parse.
  STDMETHOD(load)(VARIANT source, VARIANT_BOOL* loaded) PURE;
  STDMETHOD(get_readyState)(LONG* state) PURE;
  STDMETHOD(get_parseError)(IXMLDOMParseError** error) PURE;
  STDMETHOD(get_url)(BSTR* url) PURE;
  STDMETHOD(get_async)(VARIANT_BOOL* async) PURE;
  STDMETHOD(put_async)(VARIANT_BOOL async) PURE;
  STDMETHOD(abort)() PURE;
  STDMETHOD(loadXML)(BSTR xml, VARIANT_BOOL* loaded) PURE;
  // To a path or an IStream, in the declaration's encoding (UTF-8 unless it says UTF-16).
  STDMETHOD(save)(VARIANT destination) PURE;
  STDMETHOD(get_validateOnParse)(VARIANT_BOOL* validate) PURE;
  STDMETHOD(put_validateOnParse)(VARIANT_BOOL validate) PURE;
  STDMETHOD(get_resolveExternals)(VARIANT_BOOL* resolve) PURE;
  STDMETHOD(put_resolveExternals)(VARIANT_BOOL resolve) PURE;
  STDMETHOD(get_preserveWhiteSpace)(VARIANT_BOOL* preserve) PURE;
  STDMETHOD(put_preserveWhiteSpace)(VARIANT_BOOL preserve) PURE;
  STDMETHOD(put_onreadystatechange)(VARIANT handler) PURE;
  STDMETHOD(put_ondataavailable)(VARIANT handler) PURE;
  STDMETHOD(put_ontransformnode)(VARIANT handler) PURE;
};
DECLARE_INTERFACE_IID(IXMLDOMDocument, "2933BF81-7B36-11d2-B20E-00C04F983E60")

struct IXMLDOMDocument2 : IXMLDOMDocument {
  STDMETHOD(get_namespaces)(IXMLDOMSchemaCollection** namespaces) PURE;
  STDMETHOD(get_schemas)(VARIANT* schemas) PURE;
  STDMETHOD(putref_schemas)(VARIANT schemas) PURE;
  STDMETHOD(validate)(IXMLDOMParseError** error) PURE;
  // "SelectionLanguage", "SelectionNamespaces", "ProhibitDTD", "NewParser",
  // "AllowDocumentFunction", "AllowXsltScript", "ServerHTTPRequest", "ResolveExternals",
  // "ValidateOnParse", "MaxElementDepth"; another name gives E_INVALIDARG.
  STDMETHOD(setProperty)(BSTR name, VARIANT value) PURE;
  STDMETHOD(getProperty)(BSTR name, VARIANT* value) PURE;
};
DECLARE_INTERFACE_IID(IXMLDOMDocument2, "2933BF95-7B36-11d2-B20E-00C04F983E60")

class DOMDocument60;
class DOMDocument40;
class DOMDocument30;
class DOMDocument26;
class DOMDocument;
DECLARE_CLASS_CLSID(DOMDocument60, "88d96a05-f192-11d4-a65f-0040963251e5")
DECLARE_CLASS_CLSID(DOMDocument40, "88d969c0-f192-11d4-a65f-0040963251e5")
DECLARE_CLASS_CLSID(DOMDocument30, "f5078f32-c551-11d3-89b9-0000f81fe221")
DECLARE_CLASS_CLSID(DOMDocument26, "f5078f1b-c551-11d3-89b9-0000f81fe221")
DECLARE_CLASS_CLSID(DOMDocument, "f6d90f11-9c73-11d3-b32e-00c04f990bb4")
