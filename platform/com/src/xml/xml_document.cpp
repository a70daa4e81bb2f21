/*
 * Implements the DOM document class on top of a pugixml document kept in a shared DocumentState,
 * and maps five document class IDs to its class object. Loading from a path, a file URL, a stream
 * or a byte array all goes through Parse, which empties the document, parses it, rejects duplicate
 * attributes and DTDs, and records a ParseErrorInfo with line and column. New nodes are made
 * detached, in the state's orphan area or its attribute holder, and are wrapped by the NodeObject
 * helpers. The document can also be read as an IStream of its serialized text, through a
 * memory-stream snapshot that is rebuilt whenever reading restarts at position zero.
 */
#include "runtime/function_factory.h"
#include "runtime/platform_classes.h"
#include "runtime/stream_stat.h"
#include "xml/xml_objects.h"

#include <com/safearray.h>
#include <com/variant.h>
#include <win32/text/casefold.h>
#include <win32/files/path.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace plat::com::xml {
namespace {

constexpr LONG kResourceNotFound = static_cast<LONG>(0x800C0005);
constexpr LONG kDtdProhibited = static_cast<LONG>(0xC00CE5FB);
constexpr LONG kDuplicateAttribute = static_cast<LONG>(0xC00CE578);

// Links a parser status to the code and reason text that Parse records in the parse error.
struct ParseFailure {
  pugi::xml_parse_status status;
  LONG code;
  const char16_t* reason;
};

// Any status not listed here falls back to E_FAIL with "Unspecified error." in Parse.
// File-not-found and I/O errors share one code and one text.
constexpr ParseFailure kFailures[] = {
    {pugi::status_file_not_found, kResourceNotFound, u"The system cannot locate the object specified."},
    {pugi::status_io_error, kResourceNotFound, u"The system cannot locate the object specified."},
    {pugi::status_out_of_memory, static_cast<LONG>(E_OUTOFMEMORY), u"Not enough storage is available."},
    {pugi::status_unrecognized_tag, static_cast<LONG>(0xC00CE501), u"A name contained an invalid character."},
    {pugi::status_bad_pi, static_cast<LONG>(0xC00CE502), u"Invalid syntax for a processing instruction."},
    {pugi::status_bad_comment, static_cast<LONG>(0xC00CE503), u"Incorrect syntax was used in a comment."},
    {pugi::status_bad_cdata, static_cast<LONG>(0xC00CE504), u"Invalid syntax in a CDATA section."},
    {pugi::status_bad_doctype, static_cast<LONG>(0xC00CE505), u"Invalid DOCTYPE declaration."},
    {pugi::status_bad_pcdata, static_cast<LONG>(0xC00CE506), u"Invalid character found in text content."},
    {pugi::status_bad_start_element, static_cast<LONG>(0xC00CE507), u"Invalid start tag."},
    {pugi::status_bad_attribute, static_cast<LONG>(0xC00CE508), u"Invalid syntax in an attribute."},
    {pugi::status_bad_end_element, static_cast<LONG>(0xC00CE509), u"End tag was not expected at this location."},
    {pugi::status_end_element_mismatch, static_cast<LONG>(0xC00CE56D), u"End tag does not match the start tag."},
    {pugi::status_append_invalid_root, static_cast<LONG>(0xC00CE556),
     u"Only one top level element is allowed in an XML document."},
    {pugi::status_no_document_element, static_cast<LONG>(0xC00CE558), u"XML document must have a top level element."},
};

ParseErrorInfo FailureAt(LONG code, std::u16string reason, std::string_view source, std::size_t offset) {
  ParseErrorInfo error;
  error.code = code;
  error.reason = std::move(reason);
  // Offsets past the end, including npos from a failed find, are clamped to the length of the
  // source.
  offset = std::min(offset, source.size());
  // The search starts just before the offset, so an error sitting on a newline belongs to the line
  // that newline ends. Offset 0 is handled separately so the subtraction does not underflow.
  const std::size_t lineStart = source.rfind('\n', offset == 0 ? 0 : offset - 1);
  const std::size_t start = lineStart == std::string_view::npos || offset == 0 ? 0 : lineStart + 1;
  const std::size_t end = source.find('\n', start);
  error.line = static_cast<LONG>(std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(start), '\n')) + 1;
  error.linePosition = static_cast<LONG>(offset - start) + 1;
  error.filePosition = static_cast<LONG>(offset);
  // When there is no later newline, npos is passed as the count, which takes the rest of the
  // source.
  std::string_view line = source.substr(start, end == std::string_view::npos ? end : end - start);
  // A trailing carriage return from CRLF line endings is dropped from the reported text.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  error.sourceText = Wide(line);
  return error;
}

// The first element that names one attribute twice (the parser itself lets it pass).
pugi::xml_node FirstDuplicateAttribute(const pugi::xml_node& root) {
  // Walks depth-first in document order, comparing each attribute with every later one on the same
  // element. strcmp compares exactly, so names that differ only in case are not duplicates.
  for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
      for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
        if (std::strcmp(a.name(), b.name()) == 0) return node;
    if (const pugi::xml_node inner = FirstDuplicateAttribute(node)) return inner;
  }
  return {};
}

// A loose check: it rejects an empty name, a leading digit, hyphen or dot, and any whitespace or
// listed markup character anywhere. All other characters pass, a leading colon included.
bool IsXmlName(std::u16string_view name) {
  if (name.empty()) return false;
  const char16_t first = name.front();
  if ((first >= u'0' && first <= u'9') || first == u'-' || first == u'.') return false;
  return name.find_first_of(u" \t\r\n<>&'\"/=!?") == std::u16string_view::npos;
}

// Takes the encoding attribute of the first declaration, and is empty when there is no declaration
// or no encoding.
std::u16string DeclaredEncoding(const pugi::xml_document& document) {
  for (pugi::xml_node child : document.children())
    if (child.type() == pugi::node_declaration) return Wide(child.attribute("encoding").value());
  return {};
}

HRESULT ReadStream(IUnknown* object, std::string* bytes) {
  ISequentialStream* stream = nullptr;
  // IStream derives from ISequentialStream, so the fallback pointer can be used through the same
  // variable.
  if (FAILED(object->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&stream))) &&
      FAILED(object->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))))
    return E_INVALIDARG;
  char chunk[4096];
  HRESULT hr = S_OK;
  for (;;) {
    ULONG read = 0;
    hr = stream->Read(chunk, sizeof chunk, &read);
    // Reading stops at the first failure or at a read of zero bytes. Bytes read before a failure
    // stay appended.
    if (FAILED(hr) || read == 0) break;
    bytes->append(chunk, read);
  }
  stream->Release();
  // Success codes such as S_FALSE from the last read are reported as S_OK.
  return FAILED(hr) ? hr : S_OK;
}

class DocumentObject final : public NodeObject<IXMLDOMDocument2, IStream> {
 public:
  // The document's own node core points at the pugixml document node and has no attribute.
  explicit DocumentObject(std::shared_ptr<DocumentState> state)
      : NodeObject(state, {state->document, {}}) {}
  ~DocumentObject() override {
    // snapshot_ holds one reference, which is released here or when Snapshot replaces it.
    if (snapshot_ != nullptr) snapshot_->Release();
  }

  // ---- IXMLDOMDocument -----------------------------------------------------------------
  STDMETHODIMP get_doctype(IXMLDOMDocumentType** type) override { return NoObject(type); }
  STDMETHODIMP get_implementation(IXMLDOMImplementation** implementation) override {
    NoObject(implementation);
    return E_NOTIMPL;
  }
  STDMETHODIMP get_documentElement(IXMLDOMElement** element) override {
    if (element == nullptr) return E_INVALIDARG;
    *element = nullptr;
    const pugi::xml_node root = State()->document.document_element();
    // An empty document reports S_FALSE with a null element.
    if (!root) return S_FALSE;
    return WrapNode(State(), {root, {}}, IID_IXMLDOMElement, reinterpret_cast<void**>(element));
  }
  STDMETHODIMP putref_documentElement(IXMLDOMElement* element) override {
    NodeCore* core = element != nullptr ? CoreOf(element) : nullptr;
    // The element must be an element node wrapped for this same document state; objects without a
    // NodeCore are refused.
    if (core == nullptr || core->State() != State() || TypeOf(core->Where()) != NODE_ELEMENT) return E_INVALIDARG;
    const pugi::xml_node old = State()->document.document_element();
    // Setting the current root again changes nothing.
    if (old == core->Where().node) return S_OK;
    // The previous root is detached before the new element is moved in, and the document keeps at
    // most one element at top level.
    if (old) State()->Detach(old);
    return State()->Move(core->Where().node, State()->document, pugi::xml_node()) ? S_OK : E_FAIL;
  }
  STDMETHODIMP createElement(BSTR tagName, IXMLDOMElement** element) override {
    if (element == nullptr) return E_INVALIDARG;
    *element = nullptr;
    // An invalid name fails with E_FAIL, not E_INVALIDARG.
    if (!IsXmlName(ViewOf(tagName))) return E_FAIL;
    // The new element stays detached in the orphan area until it is inserted somewhere.
    const pugi::xml_node created = State()->orphans.append_child(Narrow(ViewOf(tagName)).c_str());
    return WrapNode(State(), {created, {}}, IID_IXMLDOMElement, reinterpret_cast<void**>(element));
  }
  STDMETHODIMP createDocumentFragment(IXMLDOMDocumentFragment** fragment) override { return NotMade(fragment); }
  STDMETHODIMP createTextNode(BSTR, IXMLDOMText** text) override { return NotMade(text); }
  STDMETHODIMP createComment(BSTR, IXMLDOMComment** comment) override { return NotMade(comment); }
  STDMETHODIMP createCDATASection(BSTR, IXMLDOMCDATASection** section) override { return NotMade(section); }
  STDMETHODIMP createProcessingInstruction(BSTR, BSTR, IXMLDOMProcessingInstruction** instruction) override {
    return NotMade(instruction);
  }
  STDMETHODIMP createAttribute(BSTR name, IXMLDOMAttribute** attribute) override {
    if (attribute == nullptr) return E_INVALIDARG;
    *attribute = nullptr;
    if (!IsXmlName(ViewOf(name))) return E_FAIL;
    // A new attribute sits on the shared holder node until it is attached to an element.
    pugi::xml_node holder = State()->AttributeHolder();
    const pugi::xml_attribute created = holder.append_attribute(Narrow(ViewOf(name)).c_str());
    return WrapNode(State(), {holder, created}, IID_IXMLDOMAttribute, reinterpret_cast<void**>(attribute));
  }
  STDMETHODIMP createEntityReference(BSTR, IXMLDOMEntityReference** reference) override { return NotMade(reference); }
  STDMETHODIMP getElementsByTagName(BSTR name, IXMLDOMNodeList** elements) override {
    return ElementsByTagName(State(), State()->document, name, elements);
  }

  // Elements, attributes, texts, CDATA sections, comments and processing instructions.
  STDMETHODIMP createNode(VARIANT type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) override {
    if (node == nullptr) return E_INVALIDARG;
    *node = nullptr;
    VARIANT number;
    VariantInit(&number);
    // The type is converted to VT_I4, so a VT_I2 value or a BSTR holding "1" both select
    // NODE_ELEMENT. A VT_I4 result owns no memory, so no VariantClear is needed.
    if (FAILED(VariantChangeType(&number, &type, 0, VT_I4))) return E_INVALIDARG;
    const std::string text = Narrow(ViewOf(name));
    pugi::xml_node created;
    switch (number.lVal) {
      case NODE_ELEMENT:
        if (!IsXmlName(ViewOf(name))) return E_FAIL;
        created = State()->orphans.append_child(text.c_str());
        // A namespace URI adds a declaration named after the prefix. For example, "x:item" with a
        // URI gets xmlns:x="URI", and "item" gets xmlns="URI".
        if (SysStringLen(namespaceURI) != 0) {
          const auto colon = text.find(':');
          const std::string declaration = colon == std::string::npos ? "xmlns" : "xmlns:" + text.substr(0, colon);
          created.append_attribute(declaration.c_str()).set_value(Narrow(ViewOf(namespaceURI)).c_str());
        }
        break;
      case NODE_ATTRIBUTE: {
        if (!IsXmlName(ViewOf(name))) return E_FAIL;
        pugi::xml_node holder = State()->AttributeHolder();
        // An attribute is returned straight away, and any namespace URI is ignored for it.
        return GiveNode(State(), {holder, holder.append_attribute(text.c_str())}, node);
      }
      // Text, CDATA and comment nodes start with no content, and the name is ignored for them.
      case NODE_TEXT: created = State()->orphans.append_child(pugi::node_pcdata); break;
      case NODE_CDATA_SECTION: created = State()->orphans.append_child(pugi::node_cdata); break;
      case NODE_COMMENT: created = State()->orphans.append_child(pugi::node_comment); break;
      case NODE_PROCESSING_INSTRUCTION:
        created = State()->orphans.append_child(pugi::node_pi);
        // The name becomes the processing instruction's target.
        created.set_name(text.c_str());
        break;
      default:
        // Any other node type, such as a document or a fragment, is refused.
        return E_INVALIDARG;
    }
    return GiveNode(State(), {created, {}}, node);
  }
  STDMETHODIMP nodeFromID(BSTR, IXMLDOMNode** node) override { return NoObject(node); }

  STDMETHODIMP load(VARIANT source, VARIANT_BOOL* loaded) override {
    if (loaded != nullptr) *loaded = VARIANT_FALSE;
    // One level of VT_BYREF | VT_VARIANT is unwrapped, so a variant passed by reference is read
    // through its pointer.
    const VARIANT* from = source.vt == (VT_BYREF | VT_VARIANT) ? source.pvarVal : &source;
    std::string bytes;
    std::u16string url;
    switch (from->vt) {
      case VT_BSTR: {
        url = std::u16string(ViewOf(from->bstrVal));
        const HRESULT read = ReadFile(url, &bytes);
        // ReadFile's S_FALSE (a refused URL or a missing file) is returned as it is, with loaded
        // still false and the parse error already set.
        if (read != S_OK) return read;
        break;
      }
      case VT_UNKNOWN:
      case VT_DISPATCH: {
        if (from->punkVal == nullptr) return E_INVALIDARG;
        // Any object that exposes ISequentialStream or IStream is read to its end.
        const HRESULT hr = ReadStream(from->punkVal, &bytes);
        if (FAILED(hr)) return hr;
        break;
      }
      case VT_ARRAY | VT_UI1: {
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(from->parray, &data))) return E_INVALIDARG;
        // The byte count comes from the first dimension's element count.
        bytes.assign(static_cast<const char*>(data), from->parray->rgsabound[0].cElements);
        SafeArrayUnaccessData(from->parray);
        break;
      }
      default:
        return E_INVALIDARG;
    }
    // With encoding_auto, pugixml takes the encoding from the bytes themselves.
    return Parse(bytes, pugi::encoding_auto, url, loaded);
  }

  STDMETHODIMP get_readyState(LONG* state) override {
    if (state == nullptr) return E_INVALIDARG;
    *state = 4;  // complete
    return S_OK;
  }
  STDMETHODIMP get_parseError(IXMLDOMParseError** error) override { return NewParseError(State()->error, error); }
  STDMETHODIMP get_url(BSTR* url) override {
    if (url == nullptr) return E_INVALIDARG;
    *url = nullptr;
    // With no recorded URL, this returns S_FALSE and a null string; loadXML records an empty URL.
    return State()->url.empty() ? S_FALSE : GiveText(State()->url, url);
  }
  STDMETHODIMP get_async(VARIANT_BOOL* async) override { return GetFlag(State()->async, async); }
  STDMETHODIMP put_async(VARIANT_BOOL async) override { return PutFlag(State()->async, async); }
  // Loading never runs in the background, so there is nothing to abort.
  STDMETHODIMP abort() override { return S_OK; }

  STDMETHODIMP loadXML(BSTR xml, VARIANT_BOOL* loaded) override {
    if (loaded != nullptr) *loaded = VARIANT_FALSE;
    // The string is converted to UTF-8 and parsed as UTF-8, whatever encoding its declaration
    // names. The document's URL becomes empty.
    return Parse(Narrow(ViewOf(xml)), pugi::encoding_utf8, u"", loaded);
  }

  STDMETHODIMP save(VARIANT destination) override {
    const VARIANT* to = destination.vt == (VT_BYREF | VT_VARIANT) ? destination.pvarVal : &destination;
    // The text is serialized once, before the destination is examined.
    const std::string bytes = Serialized();
    if (to->vt == VT_BSTR) {
      DWORD error = 0;
      // A path that cannot be mapped to a host path returns the Win32 error that HostPathOf
      // reports.
      const auto host = HostPathOf(ViewOf(to->bstrVal), &error);
      if (!host) return HRESULT_FROM_WIN32(error);
      std::ofstream out(*host, std::ios::binary | std::ios::trunc);
      // A failed open is explained by its parent: an existing directory means access was denied,
      // otherwise the path was not found.
      if (!out) return std::filesystem::is_directory(host->parent_path()) ? E_ACCESSDENIED
                                                                          : HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // A write error after a successful open returns E_FAIL.
      return out ? S_OK : E_FAIL;
    }
    if ((to->vt == VT_UNKNOWN || to->vt == VT_DISPATCH) && to->punkVal != nullptr) {
      IStream* stream = nullptr;
      // The destination object must expose IStream; the text is written at that stream's current
      // position.
      if (FAILED(to->punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)))) return E_INVALIDARG;
      ULONG written = 0;
      const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
      stream->Release();
      return hr;
    }
    return E_INVALIDARG;
  }

  STDMETHODIMP get_validateOnParse(VARIANT_BOOL* validate) override { return GetFlag(State()->validateOnParse, validate); }
  STDMETHODIMP put_validateOnParse(VARIANT_BOOL validate) override { return PutFlag(State()->validateOnParse, validate); }
  STDMETHODIMP get_resolveExternals(VARIANT_BOOL* resolve) override { return GetFlag(State()->resolveExternals, resolve); }
  STDMETHODIMP put_resolveExternals(VARIANT_BOOL resolve) override { return PutFlag(State()->resolveExternals, resolve); }
  STDMETHODIMP get_preserveWhiteSpace(VARIANT_BOOL* preserve) override {
    return GetFlag(State()->preserveWhiteSpace, preserve);
  }
  STDMETHODIMP put_preserveWhiteSpace(VARIANT_BOOL preserve) override {
    return PutFlag(State()->preserveWhiteSpace, preserve);
  }
  // Event handlers are accepted and then dropped.
  STDMETHODIMP put_onreadystatechange(VARIANT) override { return S_OK; }
  STDMETHODIMP put_ondataavailable(VARIANT) override { return S_OK; }
  STDMETHODIMP put_ontransformnode(VARIANT) override { return S_OK; }

  // ---- IXMLDOMDocument2 ----------------------------------------------------------------
  STDMETHODIMP get_namespaces(IXMLDOMSchemaCollection** namespaces) override {
    NoObject(namespaces);
    return E_NOTIMPL;
  }
  STDMETHODIMP get_schemas(VARIANT* schemas) override {
    if (schemas == nullptr) return E_INVALIDARG;
    VariantInit(schemas);
    // There is no schema collection, so the result is VT_NULL with S_FALSE.
    schemas->vt = VT_NULL;
    return S_FALSE;
  }
  STDMETHODIMP putref_schemas(VARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP validate(IXMLDOMParseError** error) override {
    NoObject(error);
    return E_NOTIMPL;
  }

  STDMETHODIMP setProperty(BSTR name, VARIANT value) override {
    const std::u16string_view key = ViewOf(name);
    bool* flag = FlagProperty(key);
    if (flag != nullptr) {
      VARIANT converted;
      VariantInit(&converted);
      // Values are converted to VT_BOOL, so 0 becomes false and any other integer becomes true.
      if (FAILED(VariantChangeType(&converted, &value, 0, VT_BOOL))) return E_INVALIDARG;
      *flag = converted.boolVal != VARIANT_FALSE;
      return S_OK;
    }
    // Text properties are accepted only from the fixed list and are stored without being
    // interpreted here; unknown names get E_INVALIDARG.
    if (!IsTextProperty(key)) return E_INVALIDARG;
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) return E_INVALIDARG;
    // The key is lowercased, so "SelectionLanguage" and "selectionlanguage" share one entry.
    State()->properties[ToLower(key)] = std::u16string(ViewOf(text.bstrVal));
    // The converted BSTR is freed after its text has been copied.
    VariantClear(&text);
    return S_OK;
  }

  STDMETHODIMP getProperty(BSTR name, VARIANT* value) override {
    if (value == nullptr) return E_INVALIDARG;
    VariantInit(value);
    const std::u16string_view key = ViewOf(name);
    if (bool* flag = FlagProperty(key)) {
      value->vt = VT_BOOL;
      value->boolVal = *flag ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    if (!IsTextProperty(key)) return E_INVALIDARG;
    auto it = State()->properties.find(ToLower(key));
    // An unset SelectionLanguage reads as "XPath"; any other unset text property reads as an empty
    // string.
    const std::u16string text = it != State()->properties.end() ? it->second
                                : EqualsNoCase(key, u"SelectionLanguage") ? u"XPath"
                                                                         : u"";
    value->vt = VT_BSTR;
    return GiveText(text, &value->bstrVal);
  }

  // ---- IStream: the serialized document, taken afresh whenever reading starts over ----
  STDMETHODIMP Read(void* buffer, ULONG size, ULONG* read) override { return Snapshot()->Read(buffer, size, read); }
  STDMETHODIMP Write(const void*, ULONG, ULONG* written) override {
    if (written != nullptr) *written = 0;
    // The stream view is read-only, and a refused write reports zero bytes written.
    return STG_E_ACCESSDENIED;
  }
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    // Seeking back to 0 takes effect on the current snapshot; the next Read then finds position 0
    // and rebuilds it. For example, SEEK_SET to 0 from position 100 keeps the old snapshot until
    // that Read.
    return Snapshot()->Seek(move, origin, position);
  }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return Snapshot()->CopyTo(target, size, read, written);
  }
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  // The size comes from a fresh serialization, not from the current snapshot.
  STDMETHODIMP Stat(STATSTG* stat, DWORD) override { return DescribeStream(stat, Serialized().size(), STGM_READ); }
  STDMETHODIMP Clone(IStream** clone) override {
    if (clone != nullptr) *clone = nullptr;
    // Cloning the stream view is not supported, and the output is set to null.
    return E_NOTIMPL;
  }

 private:
  // Adds the document and stream interfaces to those the node base answers.
  void* AnswerMore(REFIID riid) override {
    if (riid == IID_IXMLDOMDocument || riid == IID_IXMLDOMDocument2) return static_cast<IXMLDOMDocument2*>(this);
    if (riid == IID_IStream || riid == IID_ISequentialStream) return static_cast<IStream*>(this);
    return nullptr;
  }

  // Sets the output to null and reports S_FALSE, or E_INVALIDARG for a null output pointer.
  template <class T>
  static HRESULT NoObject(T** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    return S_FALSE;
  }
  template <class T>
  static HRESULT NotMade(T** out) {
    NoObject(out);
    return E_NOTIMPL;  // createNode makes these
  }
  static HRESULT GetFlag(bool flag, VARIANT_BOOL* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  static HRESULT PutFlag(bool& flag, VARIANT_BOOL value) {
    // Any non-zero VARIANT_BOOL counts as true, not only VARIANT_TRUE.
    flag = value != VARIANT_FALSE;
    return S_OK;
  }

  // Matches names without regard to case. ValidateOnParse and ResolveExternals share their storage
  // with the put_/get_ accessors, while ProhibitDTD is reachable only through setProperty and
  // getProperty.
  bool* FlagProperty(std::u16string_view name) {
    if (EqualsNoCase(name, u"ProhibitDTD")) return &State()->prohibitDtd;
    if (EqualsNoCase(name, u"ResolveExternals")) return &State()->resolveExternals;
    if (EqualsNoCase(name, u"ValidateOnParse")) return &State()->validateOnParse;
    return nullptr;
  }
  // The names are compared without regard to case.
  static bool IsTextProperty(std::u16string_view name) {
    static const char16_t* const kNames[] = {u"SelectionLanguage", u"SelectionNamespaces", u"NewParser",
                                             u"AllowDocumentFunction", u"AllowXsltScript", u"ServerHTTPRequest",
                                             u"MaxElementDepth", u"MaxXMLSize", u"MultipleErrorMessages",
                                             u"ForcedResync", u"UseInlineSchema"};
    return std::any_of(std::begin(kNames), std::end(kNames), [name](const char16_t* n) { return EqualsNoCase(name, n); });
  }

  // A path or a "file:" URL read whole; other URLs are refused (no network).
  HRESULT ReadFile(std::u16string_view url, std::string* bytes) {
    std::u16string path(url);
    // Network schemes are refused without any attempt to fetch them: access denied is recorded as
    // the parse error and S_FALSE keeps loaded false.
    for (const char16_t* scheme : {u"http:", u"https:", u"ftp:"})
      if (path.size() >= std::u16string_view(scheme).size() &&
          EqualsNoCase(std::u16string_view(path).substr(0, std::u16string_view(scheme).size()), scheme)) {
        State()->error = {static_cast<LONG>(E_ACCESSDENIED), u"Access is denied.", {}, path, 0, 0, 0};
        return S_FALSE;
      }
    if (path.size() > 5 && EqualsNoCase(std::u16string_view(path).substr(0, 5), u"file:")) {
      path.erase(0, 5);
      while (path.size() > 1 && path[0] == u'/') path.erase(0, 1);
      std::replace(path.begin(), path.end(), u'/', u'\\');
    }
    // When no host path can be found, an empty path is opened, which fails.
    const auto host = HostPathOf(path);
    std::ifstream in(host.value_or(std::filesystem::path()), std::ios::binary);
    // An unmapped path, a failed open and a directory are all reported as not found.
    if (!host || !in || std::filesystem::is_directory(*host)) {
      State()->error = {kResourceNotFound, u"The system cannot locate the object specified.", {}, std::u16string(url),
                        0, 0, 0};
      return S_FALSE;
    }
    // The whole file is read byte for byte, with no newline translation.
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return S_OK;
  }

  // Replaces the document's content; on failure the document is left empty with the
  // parse error.
  HRESULT Parse(const std::string& bytes, pugi::xml_encoding encoding, std::u16string url, VARIANT_BOOL* loaded) {
    DocumentState& state = *State();
    while (pugi::xml_node child = state.document.first_child()) state.Detach(child);
    // Declarations, doctypes, processing instructions and comments are kept in the tree so the
    // checks below and DeclaredEncoding can see them.
    unsigned flags = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype | pugi::parse_pi |
                     pugi::parse_comments;
    // Whitespace-only text is kept only when preserveWhiteSpace is set.
    if (state.preserveWhiteSpace) flags |= pugi::parse_ws_pcdata;
    const pugi::xml_parse_result result = state.document.load_buffer(bytes.data(), bytes.size(), flags, encoding);
    ParseErrorInfo error;
    if (!result) {
      // The parser's status is looked up in kFailures to find the reported code and reason.
      const auto* failure = std::find_if(std::begin(kFailures), std::end(kFailures),
                                         [&](const ParseFailure& f) { return f.status == result.status; });
      error = failure != std::end(kFailures)
                  ? FailureAt(failure->code, failure->reason, bytes, static_cast<std::size_t>(result.offset))
                  : FailureAt(static_cast<LONG>(E_FAIL), u"Unspecified error.", bytes,
                              static_cast<std::size_t>(result.offset));
    } else if (const pugi::xml_node twice = FirstDuplicateAttribute(state.document)) {
      // offset_debug gives -1 when no offset is known, so the offset is clamped to 0.
      error = FailureAt(kDuplicateAttribute, u"Duplicate attribute.", bytes,
                        static_cast<std::size_t>(std::max<std::ptrdiff_t>(twice.offset_debug(), 0)));
    } else if (pugi::xml_node doctype = state.document.find_child(
                   [](pugi::xml_node n) { return n.type() == pugi::node_doctype; })) {
      if (state.prohibitDtd) {
        // The error position is the first literal "<!DOCTYPE" in the bytes.
        error = FailureAt(kDtdProhibited, u"DTD is prohibited.", bytes, bytes.find("<!DOCTYPE"));
      } else {
        state.document.remove_child(doctype);  // kept out: its entities are never expanded
      }
    }
    // The URL is recorded on the error on every path, and a code of 0 is what marks success.
    error.url = url;
    state.error = error;
    // On failure the document is reset, state.url keeps its earlier value, and S_FALSE keeps
    // loaded false.
    if (error.code != 0) {
      state.document.reset();
      return S_FALSE;
    }
    state.url = std::move(url);
    if (loaded != nullptr) *loaded = VARIANT_TRUE;
    return S_OK;
  }

  std::string Serialized() const {
    StringWriter writer;
    // The comparison ignores case, so encoding="utf-16" selects UTF-16 output.
    const bool wide = EqualsNoCase(DeclaredEncoding(State()->document), u"UTF-16");
    // Output is raw, with no declaration: UTF-16LE with a byte-order mark when UTF-16 was
    // declared, and UTF-8 otherwise.
    State()->document.save(writer, "", pugi::format_raw | pugi::format_no_declaration | (wide ? pugi::format_write_bom : 0),
                           wide ? pugi::encoding_utf16_le : pugi::encoding_utf8);
    return writer.text;
  }

  // The serialized document as a stream, taken again while its position is 0.
  IStream* Snapshot() {
    ULARGE_INTEGER position{};
    // With no snapshot yet, position stays 0 and a snapshot is built below.
    if (snapshot_ != nullptr) snapshot_->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position);
    // Rebuilding only at position 0 means a reader that starts over sees the current document,
    // while a read already in progress keeps a stable copy.
    if (snapshot_ == nullptr || position.QuadPart == 0) {
      const std::string bytes = Serialized();
      IStream* fresh = nullptr;
      CreateStreamOnHGlobal(nullptr, TRUE, &fresh);
      fresh->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
      // The new stream is rewound after being filled, so reading starts at the first byte.
      fresh->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
      // The old snapshot is released only after its replacement exists.
      if (snapshot_ != nullptr) snapshot_->Release();
      snapshot_ = fresh;
    }
    return snapshot_;
  }

  IStream* snapshot_ = nullptr;
};

// Each instance made through the class object gets a new, empty state.
HRESULT CreateDocument(REFIID riid, void** object) { return NewDocument(nullptr, riid, object); }

HRESULT DocumentClassObject(REFIID riid, void** object) { return ServeClassObject(&CreateDocument, riid, object); }

}  // namespace

// Wraps a document object around a state. Passing an existing state makes another document object
// over the same content.
HRESULT NewDocument(std::shared_ptr<DocumentState> state, REFIID riid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (!state) state = std::make_shared<DocumentState>();
  return HandOut(NewObject<DocumentObject>(std::move(state)), riid, out);
}

}  // namespace plat::com::xml

namespace plat::com {

// Five document class IDs all map to the same class object getter; any other class ID gives null.
ClassObjectGetter XmlDocumentClassObjectGetter(REFCLSID clsid) {
  for (const CLSID* known : {&CLSID_DOMDocument60, &CLSID_DOMDocument40, &CLSID_DOMDocument30, &CLSID_DOMDocument26,
                             &CLSID_DOMDocument})
    if (*known == clsid) return &xml::DocumentClassObject;
  return nullptr;
}

}  // namespace plat::com
