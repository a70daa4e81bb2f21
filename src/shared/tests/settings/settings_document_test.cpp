// What a settings document accepts: the rules of the XML document base, and bounds for
// texts from other processes.
#include "shared/settings/settings_document.h"

#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a ptx root holding depth nested n elements. For example, depth 2 gives
// <ptx><n><n></n></n></ptx>.
std::u16string Nested(int depth) {
  std::u16string text;
  for (int i = 0; i < depth; ++i) text += u"<n>";
  for (int i = 0; i < depth; ++i) text += u"</n>";
  return u"<ptx>" + text + u"</ptx>";
}

// Each case loads into a fresh document. An accepted text must return 0 and leave a root; a
// rejected one must return 87 and leave no root behind.
TEST(SettingsDocument, TextsAreAcceptedOnlyAsWellFormedDocumentsWithoutADtd) {
  const struct {
    const char* what;
    std::u16string text;
    bool accepted;
  } cases[] = {
      {"a document", u"<ptx version=\"1\"><apps/></ptx>", true},
      {"comments and instructions around the root", u"<!-- a --><ptx/><?pi x?>", true},
      {"deep nesting", Nested(100000), true},
      {"an unknown entity stays text", u"<ptx a=\"&x;\"/>", true},
      {"nothing", u"", false},
      {"no root", u"<!-- a -->", false},
      {"unclosed", u"<ptx>", false},
      {"two roots", u"<ptx/><ptx/>", false},
      {"a DTD", u"<!DOCTYPE ptx [<!ENTITY a \"aaaa\">]><ptx a=\"&a;\"/>", false},
      {"an attribute twice on the root", u"<ptx a=\"1\" a=\"2\"/>", false},
      {"an attribute twice out of order", u"<ptx><apps><app z=\"1\" b=\"1\" z=\"2\"/></apps></ptx>", false},
      {"an attribute twice deep down", u"<ptx><x><y><z q=\"1\" r=\"1\" q=\"1\"/></y></x></ptx>", false},
      {"more items than any settings document",
       u"<ptx a=\"" + std::u16string(kMaxSettingsItems, u'=') + u"\"/>", false},
  };
  // The last row's attribute value alone is kMaxSettingsItems characters long, so a text that long
  // is refused even though it is well formed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CSettingsDocument document;
    EXPECT_EQ(document.Load(std::u16string_view(c.text)), c.accepted ? 0u : 87u);
    EXPECT_EQ(static_cast<bool>(document.Root()), c.accepted);
  }
}

// The same text is given as UTF-8, as UTF-8 after a byte order mark, as UTF-16 little-endian after
// FF FE, and as UTF-8 after an XML declaration. LoadFileBody must tell these apart from the bytes
// alone.
TEST(SettingsDocument, FileBodiesAreReadInTheEncodingTheyShow) {
  const std::u16string text = u"<ptx a=\"\u00e4\u20ac\"/>";
  const std::string utf8 = plat::Utf16ToUtf8(text);
  std::string utf16le = "\xFF\xFE";
  // Each UTF-16 unit is written low byte first; for example, the unit 0x20AC becomes the bytes
  // 0xAC then 0x20.
  for (const char16_t unit : text) {
    utf16le += static_cast<char>(unit & 0xFF);
    utf16le += static_cast<char>(unit >> 8);
  }
  const struct {
    const char* what;
    std::string body;
    DWORD code;
  } cases[] = {
      {"UTF-8", utf8, 0},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + utf8, 0},
      {"UTF-16 with a byte order mark", utf16le, 0},
      {"a declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + utf8, 0},
      {"no document", "\x01\x02garbage", ERROR_INVALID_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CSettingsDocument document;
    // ASSERT ends the whole test on a wrong code, so Root() is never read from a document that
    // failed to load.
    ASSERT_EQ(document.LoadFileBody(c.body), c.code);
    if (c.code != 0) continue;
    EXPECT_EQ(plat::Utf8ToUtf16(document.Root().attribute("a").value()), u"\u00e4\u20ac");
    // The text handed on is UTF-8 without any declaration, whatever the file held.
    EXPECT_EQ(document.TakeText(), utf8);
  }
}

}  // namespace
