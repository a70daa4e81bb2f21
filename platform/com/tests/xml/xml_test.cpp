/*
 * Tests of the XML 6.0 DOM document: XPath queries, attribute values as variants, DTD and entity
 * handling, parse errors, tree edits, saving and loading, and properties. The Xml fixture declares
 * com_ before document_. The apartment is therefore joined before the document is created and left
 * only after the document is released. The helpers return texts or objects for one-line checks.
 */
#include "test_interfaces.h"

#include <msxml6.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// A settings document with two app entries and one extra element. Several tests load it.
constexpr const char16_t* kSettings =
    u"<?xml version=\"1.0\"?>\r\n"
    u"<ptx version=\"18.8.128\" module=\"PtxEvt.dll\">\r\n"
    u"  <settings dirty=\"0\" enablefirewall=\"1\"/>\r\n"
    u"  <apps><app path=\"C:\\a.exe\" permission=\"2\"/><app path=\"C:\\b.exe\" permission=\"0\"/></apps>\r\n"
    u"  <other keep=\"yes\"/>\r\n"
    u"</ptx>";

class Xml : public ptxtest::MachineTest {
 protected:
  // Runs after com_ is constructed, so the thread is already in the MTA.
  Xml() {
    EXPECT_EQ(document_.CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  }

  void Load(const char16_t* text) {
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // A failed ASSERT here ends only this helper. The calling test then continues with whatever
    // the document holds.
    ASSERT_EQ(document_->loadXML(ATL::CComBSTR(text), &loaded), S_OK);
    ASSERT_EQ(loaded, VARIANT_TRUE);
  }
  ATL::CComPtr<IXMLDOMElement> Root() {
    ATL::CComPtr<IXMLDOMElement> root;
    EXPECT_EQ(document_->get_documentElement(&root), S_OK);
    return root;
  }
  // The result of get_nodeName is not checked. The same holds for get_text and get_xml in the next
  // helpers.
  static std::u16string NameOf(IXMLDOMNode* node) {
    ATL::CComBSTR name;
    node->get_nodeName(&name);
    return std::u16string(name.View());
  }
  static std::u16string TextOf(IXMLDOMNode* node) {
    ATL::CComBSTR text;
    node->get_text(&text);
    return std::u16string(text.View());
  }
  std::u16string Xml16() {
    ATL::CComBSTR xml;
    document_->get_xml(&xml);
    return std::u16string(xml.View());
  }
  ATL::CComPtr<IXMLDOMParseError> Error() {
    ATL::CComPtr<IXMLDOMParseError> error;
    document_->get_parseError(&error);
    return error;
  }

  ComScope com_;
  ATL::CComPtr<IXMLDOMDocument2> document_;
};

TEST_F(Xml, XPathQueriesRunRelativeToTheirNode) {
  Load(kSettings);
  ATL::CComPtr<IXMLDOMElement> root = Root();
  ATL::CComPtr<IXMLDOMNodeList> apps;
  // The query runs relative to the root, so "apps/app" finds both app elements.
  ASSERT_EQ(root->selectNodes(ATL::CComBSTR(u"apps/app"), &apps), S_OK);
  LONG count = 0;
  apps->get_length(&count);
  ASSERT_EQ(count, 2);
  ATL::CComPtr<IXMLDOMNode> second;
  // Items are numbered from zero, so index 1 is the second app.
  ASSERT_EQ(apps->get_item(1, &second), S_OK);
  ATL::CComPtr<IXMLDOMNode> path;
  ASSERT_EQ(second->selectSingleNode(ATL::CComBSTR(u"@path"), &path), S_OK);
  EXPECT_EQ(TextOf(path), u"C:\\b.exe");
  ATL::CComPtr<IXMLDOMNode> parent;
  // ".." from an app leads back to its parent, apps.
  ASSERT_EQ(second->selectSingleNode(ATL::CComBSTR(u".."), &parent), S_OK);
  EXPECT_EQ(NameOf(parent), u"apps");

  ATL::CComPtr<IXMLDOMNode> version;
  // A query starting with "/" runs from the document and can return an attribute node.
  ASSERT_EQ(document_->selectSingleNode(ATL::CComBSTR(u"/ptx/@version"), &version), S_OK);
  EXPECT_EQ(TextOf(version), u"18.8.128");
  DOMNodeType type = NODE_INVALID;
  version->get_nodeType(&type);
  EXPECT_EQ(type, NODE_ATTRIBUTE);

  ATL::CComPtr<IXMLDOMNode> none;
  // No match gives S_FALSE and a null node. A malformed expression gives E_FAIL.
  EXPECT_EQ(root->selectSingleNode(ATL::CComBSTR(u"ips/ip"), &none), S_FALSE);
  EXPECT_EQ(none, nullptr);
  ATL::CComPtr<IXMLDOMNodeList> bad;
  EXPECT_EQ(root->selectNodes(ATL::CComBSTR(u"apps[["), &bad), E_FAIL);
}

TEST_F(Xml, AttributeValuesRoundTripAsVariants) {
  Load(u"<ptx><ip/></ptx>");
  ATL::CComPtr<IXMLDOMNode> node;
  ASSERT_EQ(Root()->selectSingleNode(ATL::CComBSTR(u"ip"), &node), S_OK);
  ATL::CComQIPtr<IXMLDOMElement> ip(node);
  ASSERT_NE(ip, nullptr);

  // Covers the largest unsigned 64-bit value, a negative, a fraction, a bool, and text with a
  // backslash and a space.
  const ATL::CComVariant values[] = {ATL::CComVariant(ULONGLONG{18446744073709551615ull}), ATL::CComVariant(LONG{-5}),
                                     ATL::CComVariant(44197.25), ATL::CComVariant(true), ATL::CComVariant(u"C:\\x y")};
  for (const ATL::CComVariant& value : values) {
    ASSERT_EQ(ip->setAttribute(ATL::CComBSTR(u"value"), value), S_OK);
    ATL::CComVariant read;
    ASSERT_EQ(ip->getAttribute(ATL::CComBSTR(u"value"), &read), S_OK);
    // Whatever was set, the attribute is read back as text. Converting that text to the original
    // type must give the original value.
    ASSERT_EQ(read.vt, VT_BSTR);
    ASSERT_EQ(read.ChangeType(value.vt), S_OK);
    EXPECT_TRUE(read == value) << value.vt;
  }

  ATL::CComVariant missing(7);
  // Cleared to VT_EMPTY, so the VT_NULL that follows comes from getAttribute.
  missing.Clear();
  EXPECT_EQ(ip->getAttribute(ATL::CComBSTR(u"absent"), &missing), S_FALSE);
  EXPECT_EQ(missing.vt, VT_NULL);  // which no number can be made of
  EXPECT_NE(missing.ChangeType(VT_I4), S_OK);
  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  // A null value is refused, so the attribute keeps the last string set in the loop.
  EXPECT_EQ(ip->setAttribute(ATL::CComBSTR(u"value"), null), DISP_E_TYPEMISMATCH);

  ATL::CComPtr<IXMLDOMAttribute> attribute;
  ASSERT_EQ(ip->getAttributeNode(ATL::CComBSTR(u"value"), &attribute), S_OK);
  ATL::CComVariant typed;
  // An attribute without a declared type gives its typed value as plain text.
  ASSERT_EQ(attribute->get_nodeTypedValue(&typed), S_OK);
  EXPECT_EQ(typed.vt, VT_BSTR);
  EXPECT_EQ(ATL::CComBSTR(typed.bstrVal), u"C:\\x y");
}

TEST_F(Xml, DocumentTypesAreRefusedAndEntitiesNeverResolved) {
  // Puts a file where the entity's URL points. A resolved entity would bring "secret" into the
  // document.
  std::filesystem::create_directories(HostPath("C/Secrets"));
  std::ofstream(HostPath("C/Secrets/key.txt")) << "secret";
  const char16_t* withEntity =
      u"<?xml version=\"1.0\"?><!DOCTYPE ptx [<!ENTITY xxe SYSTEM \"file:///C:/Secrets/key.txt\">]>"
      u"<ptx><settings note=\"&xxe;\">&xxe;</settings></ptx>";
  VARIANT_BOOL loaded = VARIANT_TRUE;
  // DTDs are refused by default, so the load fails and reports why.
  EXPECT_EQ(document_->loadXML(ATL::CComBSTR(withEntity), &loaded), S_FALSE);
  EXPECT_EQ(loaded, VARIANT_FALSE);
  ATL::CComBSTR reason;
  Error()->get_reason(&reason);
  EXPECT_EQ(reason, u"DTD is prohibited.");

  // With DTDs allowed the document loads. The secret still never appears, the DOCTYPE is dropped
  // from the output, and the entity reference stays as written.
  ASSERT_EQ(document_->setProperty(ATL::CComBSTR(u"ProhibitDTD"), ATL::CComVariant(false)), S_OK);
  Load(withEntity);
  EXPECT_EQ(Xml16().find(u"secret"), std::u16string::npos);
  EXPECT_EQ(Xml16().find(u"DOCTYPE"), std::u16string::npos);
  ATL::CComPtr<IXMLDOMNode> settings;
  ASSERT_EQ(Root()->selectSingleNode(ATL::CComBSTR(u"settings"), &settings), S_OK);
  EXPECT_EQ(TextOf(settings), u"&xxe;");  // left as written

  // A URL names nothing the parser will fetch.
  EXPECT_EQ(document_->load(ATL::CComVariant(u"http://example.com/settings.xml"), &loaded), S_FALSE);
  // The refused URL load reports E_ACCESSDENIED.
  LONG code = 0;
  Error()->get_errorCode(&code);
  EXPECT_EQ(code, E_ACCESSDENIED);
}

TEST_F(Xml, AParseErrorTellsWhatAndWhere) {
  struct Case {
    const char16_t* text;
    const char16_t* reason;
    LONG line;
  };
  const Case cases[] = {{u"<ptx>\n  <a></b>\n</ptx>", u"End tag does not match the start tag.", 2},
                        {u"", u"XML document must have a top level element.", 1},
                        {u"<ptx>\n<a b='1' b='2'/></ptx>", u"Duplicate attribute.", 2}};
  // A good document is loaded first, so each failed load is shown to empty a document that had
  // content.
  Load(kSettings);
  for (const Case& c : cases) {
    VARIANT_BOOL loaded = VARIANT_TRUE;
    EXPECT_EQ(document_->loadXML(ATL::CComBSTR(c.text), &loaded), S_FALSE);
    ATL::CComPtr<IXMLDOMParseError> error = Error();
    LONG code = 0;
    LONG line = 0;
    ATL::CComBSTR reason;
    error->get_errorCode(&code);
    error->get_line(&line);
    error->get_reason(&reason);
    EXPECT_LT(code, 0);
    EXPECT_GT(reason.Length(), 0u);
    if (c.reason != nullptr) {
      EXPECT_EQ(reason, c.reason);
    }
    EXPECT_EQ(line, c.line);
    ATL::CComPtr<IXMLDOMElement> root;
    EXPECT_EQ(document_->get_documentElement(&root), S_FALSE);  // a failed load empties the document
  }
  // A successful load resets the error code to 0.
  Load(kSettings);
  LONG code = -1;
  Error()->get_errorCode(&code);
  EXPECT_EQ(code, 0);
}

TEST_F(Xml, ElementsAreCreatedMovedAndRemovedKeepingTheirObjectsUsable) {
  Load(kSettings);
  ATL::CComPtr<IXMLDOMElement> root = Root();
  // Replace a section the way the settings writer does: remove the old, append a new.
  ATL::CComPtr<IXMLDOMNode> old;
  ASSERT_EQ(root->selectSingleNode(ATL::CComBSTR(u"apps"), &old), S_OK);
  ATL::CComPtr<IXMLDOMNode> removed;
  // The removed subtree keeps its children and has no parent.
  ASSERT_EQ(root->removeChild(old, &removed), S_OK);
  EXPECT_EQ(NameOf(removed), u"apps");
  ATL::CComPtr<IXMLDOMNodeList> stillThere;
  removed->selectNodes(ATL::CComBSTR(u"app"), &stillThere);
  LONG count = 0;
  stillThere->get_length(&count);
  EXPECT_EQ(count, 2);  // the removed subtree lives on, detached
  ATL::CComPtr<IXMLDOMNode> parent;
  EXPECT_EQ(removed->get_parentNode(&parent), S_FALSE);

  ATL::CComPtr<IXMLDOMElement> apps;
  ASSERT_EQ(document_->createElement(ATL::CComBSTR(u"apps"), &apps), S_OK);
  ATL::CComPtr<IXMLDOMElement> app;
  ASSERT_EQ(document_->createElement(ATL::CComBSTR(u"app"), &app), S_OK);
  app->setAttribute(ATL::CComBSTR(u"path"), ATL::CComVariant(u"C:\\c.exe"));
  // A null out pointer is accepted when the caller does not want the appended node.
  ASSERT_EQ(apps->appendChild(app, nullptr), S_OK);
  ATL::CComPtr<IXMLDOMNode> appended;
  ASSERT_EQ(root->appendChild(apps, &appended), S_OK);
  app->setAttribute(ATL::CComBSTR(u"permission"), ATL::CComVariant(1));  // the object followed its element
  // The new apps is appended after other, so it ends the document. It carries the permission set
  // after it was attached.
  EXPECT_NE(Xml16().find(u"<other keep=\"yes\"/><apps><app path=\"C:\\c.exe\" permission=\"1\"/></apps></ptx>"),
            std::u16string::npos);

  // A removed node can come back; a node cannot hold itself; one document element.
  ASSERT_EQ(root->appendChild(removed, nullptr), S_OK);
  // The root cannot go under its own descendant app.
  EXPECT_EQ(app->appendChild(root, nullptr), E_FAIL);
  ATL::CComPtr<IXMLDOMElement> second;
  document_->createElement(ATL::CComBSTR(u"second"), &second);
  // The document already has its one element.
  EXPECT_EQ(document_->appendChild(second, nullptr), E_FAIL);
  ATL::CComPtr<IXMLDOMElement> badName;
  // An element name with a space is refused.
  EXPECT_EQ(document_->createElement(ATL::CComBSTR(u"bad name"), &badName), E_FAIL);
}

TEST_F(Xml, DocumentsLoadAndSaveThroughPathsAndStreams) {
  Load(kSettings);
  // Creates on the host side the directory that "C:\ProgramData\Halvex" names.
  std::filesystem::create_directories(HostPath("C/ProgramData/Halvex"));
  ASSERT_EQ(document_->save(ATL::CComVariant(u"C:\\ProgramData\\Halvex\\ptx.xml")), S_OK);
  // Saving into a missing directory reports path not found.
  EXPECT_EQ(document_->save(ATL::CComVariant(u"C:\\Missing\\ptx.xml")), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));

  // The document's stream holds exactly the saved bytes.
  std::ifstream file(HostPath("C/ProgramData/Halvex/ptx.xml"), std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The document's IStream has the saved file's size and bytes.
  ATL::CComQIPtr<IStream> serialized(document_);
  ASSERT_NE(serialized, nullptr);
  STATSTG stat{};
  ASSERT_EQ(serialized->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, saved.size());
  std::string read(saved.size(), '\0');
  ULONG got = 0;
  ASSERT_EQ(serialized->Read(read.data(), static_cast<ULONG>(read.size()), &got), S_OK);
  EXPECT_EQ(read, saved);

  ATL::CComPtr<IXMLDOMDocument2> copy;
  // A version 3.0 document reads the saved file through a file URL.
  ASSERT_EQ(copy.CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ASSERT_EQ(copy->load(ATL::CComVariant(u"file:///C:/ProgramData/Halvex/ptx.xml"), &loaded), S_OK);
  EXPECT_EQ(loaded, VARIANT_TRUE);

  // From a stream of UTF-16 text with its byte-order mark.
  const std::u16string wide = u"\uFEFF<ptx version=\"1\"/>";
  ATL::CComPtr<IStream> stream;
  // TRUE frees the memory with the stream. Each UTF-16 unit is 2 bytes, and the seek back to the
  // start lets load read what was written.
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  stream->Write(wide.data(), static_cast<ULONG>(wide.size() * 2), nullptr);
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  // A variant holding IUnknown makes load read from the stream.
  ATL::CComVariant source(static_cast<IUnknown*>(stream));
  ASSERT_EQ(copy->load(source, &loaded), S_OK);
  ATL::CComPtr<IXMLDOMElement> root;
  copy->get_documentElement(&root);
  ATL::CComVariant version;
  root->getAttribute(ATL::CComBSTR(u"version"), &version);
  EXPECT_EQ(ATL::CComBSTR(version.bstrVal), u"1");

  // A missing file makes load return S_FALSE, with the failure in the parse error.
  EXPECT_EQ(copy->load(ATL::CComVariant(u"C:\\ProgramData\\none.xml"), &loaded), S_FALSE);
  ATL::CComPtr<IXMLDOMParseError> error;
  copy->get_parseError(&error);
  LONG code = 0;
  error->get_errorCode(&code);
  EXPECT_EQ(code, static_cast<LONG>(0x800C0005));
}

TEST_F(Xml, PropertiesAreKnownByName) {
  EXPECT_EQ(document_->setProperty(ATL::CComBSTR(u"SelectionLanguage"), ATL::CComVariant(u"XPath")), S_OK);
  ATL::CComVariant value;
  // Property names match regardless of case.
  ASSERT_EQ(document_->getProperty(ATL::CComBSTR(u"selectionlanguage"), &value), S_OK);
  EXPECT_EQ(ATL::CComBSTR(value.bstrVal), u"XPath");
  value.Clear();
  ASSERT_EQ(document_->getProperty(ATL::CComBSTR(u"ProhibitDTD"), &value), S_OK);
  // ProhibitDTD is on by default, which is why the DTD test first saw its load refused.
  EXPECT_EQ(value.boolVal, VARIANT_TRUE);
  // An unknown property name gives E_INVALIDARG.
  EXPECT_EQ(document_->setProperty(ATL::CComBSTR(u"NoSuchProperty"), ATL::CComVariant(1)), E_INVALIDARG);

  // The document answers for its plain document interface but not as an element.
  ATL::CComQIPtr<IXMLDOMDocument> plain(document_);
  EXPECT_NE(plain, nullptr);
  ATL::CComQIPtr<IXMLDOMElement> notAnElement(document_);
  EXPECT_EQ(notAnElement, nullptr);
}

}  // namespace
