/*
 * Parses settings text into one pugixml document and refuses texts that are too large, or that
 * hold a document type declaration, more than one root element or an element naming an attribute
 * twice. All Load variants end in Parse, and the UTF-16, owned and file-body loads pass through
 * LoadKept. LoadKept keeps the loaded text in source_ when IsPlainText allows, so TakeText can
 * hand it on instead of printing the document again. Each load clears source_ first, so TakeText
 * never returns the text of an earlier load.
 */
#include "shared/settings/settings_document.h"

#include "shared/settings/xml_file_image.h"

#include <win32/text/utf.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// parse_doctype turns a declaration into a node that IsAcceptable can see and refuse; without it
// the declaration would be skipped unseen.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_doctype | pugi::parse_pi | pugi::parse_comments;

struct StringWriter : pugi::xml_writer {
  std::string* text;
  void write(const void* data, std::size_t size) override { text->append(static_cast<const char*>(data), size); }
};

// An upper bound of the elements and attributes a text can hold: each element starts
// with "<" and each attribute holds "=".
std::size_t MostItemsIn(const void* text, std::size_t bytes) {
  const auto* begin = static_cast<const char*>(text);
  std::size_t items = 0;
  // Closing tags count too, so the count is an upper bound: "<a b=1></a>" gives 3 for 2 items. It
  // runs before parsing, so an oversized text builds no tree.
  for (std::size_t i = 0; i < bytes; ++i) items += (begin[i] == '<') | (begin[i] == '=');  // one pass, no branch
  return items;
}

// `names` is scratch storage reused across elements so its capacity carries over; it holds
// pointers into the document, valid only while the document is unchanged.
bool NamesAnAttributeTwice(pugi::xml_node element, std::vector<const char*>& names) {
  pugi::xml_attribute first = element.first_attribute();
  if (!first || !first.next_attribute()) return false;
  // Written documents hold their attributes in order: one pass tells.
  bool ordered = true;
  // Strictly ascending names are all distinct, so no sort is needed; names b, a, b fail this
  // check, sort to a, b, b and then show the pair b, b.
  for (pugi::xml_attribute a = first, b = first.next_attribute(); b && ordered; a = b, b = b.next_attribute())
    ordered = std::strcmp(a.name(), b.name()) < 0;
  if (ordered) return false;
  names.clear();
  for (pugi::xml_attribute a = first; a; a = a.next_attribute()) names.push_back(a.name());
  std::sort(names.begin(), names.end(), [](const char* x, const char* y) { return std::strcmp(x, y) < 0; });
  return std::adjacent_find(names.begin(), names.end(),
                            [](const char* x, const char* y) { return std::strcmp(x, y) == 0; }) != names.end();
}

// The node after `node` in document order below `top`, or null: without recursion, for
// documents of any depth.
pugi::xml_node NextBelow(pugi::xml_node node, pugi::xml_node top) {
  if (pugi::xml_node child = node.first_child()) return child;
  // Climbs until an ancestor has a next sibling; stopping at `top` keeps the walk from leaving the
  // subtree.
  for (; node && node != top; node = node.parent())
    if (pugi::xml_node sibling = node.next_sibling()) return sibling;
  return {};
}

bool IsAcceptable(const pugi::xml_document& document) {
  int elements = 0;
  // Only the document's own children are checked, where pugixml places a declaration.
  for (pugi::xml_node child : document.children()) {
    if (child.type() == pugi::node_doctype) return false;
    if (child.type() == pugi::node_element) ++elements;
  }
  if (elements != 1) return false;
  std::vector<const char*> names;
  for (pugi::xml_node node = document.document_element(); node; node = NextBelow(node, document))
    if (node.type() == pugi::node_element && NamesAnAttributeTwice(node, names)) return false;
  return true;
}

// A text the parser would write back alike, but for blanks and the quotes it uses.
bool IsPlainText(const std::string& text) {
  // Starting with '<' rules out a byte order mark or leading blanks, "<?" rules out a declaration
  // or processing instruction, and a zero byte would end the text early.
  return text.starts_with('<') && text.find("<?") == std::string::npos && text.find('\0') == std::string::npos;
}

}  // namespace

bool CSettingsDocument::Parse(const void* text, std::size_t bytes, pugi::xml_encoding encoding) {
  // Reset first, so a refused text leaves an empty document behind.
  document_.reset();
  if (bytes > kXmlFileMaxBody || MostItemsIn(text, bytes) > kMaxSettingsItems) return false;
  if (document_.load_buffer(text, bytes, kParseFlags, encoding) && IsAcceptable(document_)) return true;
  // The load succeeded but the rules refused the document, so the tree is dropped.
  document_.reset();
  return false;
}

DWORD CSettingsDocument::Load(std::string_view text) {
  source_.clear();
  return Parse(text.data(), text.size(), pugi::encoding_utf8) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

DWORD CSettingsDocument::Load(std::u16string_view text) {
  // Checked on UTF-16 code units before converting, so a huge text is never converted; Parse
  // checks the UTF-8 bytes again.
  if (text.size() > kXmlFileMaxBody) {
    source_.clear();
    document_.reset();
    return ERROR_INVALID_PARAMETER;
  }
  return LoadKept(plat::Utf16ToUtf8(text), pugi::encoding_utf8, ERROR_INVALID_PARAMETER);
}

DWORD CSettingsDocument::LoadOwned(std::string text) {
  return LoadKept(std::move(text), pugi::encoding_utf8, ERROR_INVALID_PARAMETER);
}

// Such a body (no byte order mark, no zero byte) is parsed as UTF-8.
DWORD CSettingsDocument::LoadFileBody(std::string body) {
  return LoadKept(std::move(body), pugi::encoding_auto, ERROR_INVALID_DATA);
}

DWORD CSettingsDocument::LoadKept(std::string text, pugi::xml_encoding encoding, DWORD refused) {
  source_.clear();
  if (!Parse(text.data(), text.size(), encoding)) return refused;
  if (IsPlainText(text)) source_ = std::move(text);
  return ERROR_SUCCESS;
}

std::string CSettingsDocument::Text() const { return XmlTextOf(document_); }

std::string CSettingsDocument::TakeText() {
  if (source_.empty()) return Text();
  // Leaves source_ empty, so a second call prints the document instead.
  return std::exchange(source_, std::string());
}

std::string XmlTextOf(pugi::xml_node node) {
  std::string text;
  StringWriter writer;
  writer.text = &text;
  node.print(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return text;
}
