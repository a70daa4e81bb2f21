// One settings document in memory, parsed by the parser the XML document base stands on
// (pugixml) under the same rules: no document type declaration, so no entity of the
// document's own is ever expanded; an element that names one attribute twice refuses
// the document; exactly one root element. The settings come from files and from other
// processes, so a text is refused beyond kXmlFileMaxBody bytes, or when it could hold
// more than kMaxSettingsItems elements and attributes together.
#pragma once

#include <windows.h>

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// Twice the elements and attributes of 100,000 program rules and 100,000 IP rules.
inline constexpr std::size_t kMaxSettingsItems = 8u << 20;

class CSettingsDocument {
 public:
  // XML text in UTF-8 or UTF-16: 0, or 87 (and an empty document) when it is no
  // document these rules accept.
  DWORD Load(std::string_view text);
  DWORD Load(std::u16string_view text);
  // The same for a UTF-8 text given away: kept to be handed on by TakeText, without a
  // copy.
  DWORD LoadOwned(std::string text);
  // The deciphered body of a settings file, in the encoding its start shows (a byte
  // order mark or the declaration; UTF-8 without either): 0, or 13 (and an empty
  // document).
  DWORD LoadFileBody(std::string body);

  // The root element; null when nothing is loaded.
  pugi::xml_node Root() const { return document_.document_element(); }
  // The whole document as UTF-8 text, without a declaration.
  std::string Text() const;
  // The same, taking the text the document was loaded from when that already is such a
  // text (UTF-8, starting with an element, without any declaration or processing
  // instruction), which is then given away; else as Text.
  std::string TakeText();

 private:
  bool Parse(const void* text, std::size_t bytes, pugi::xml_encoding encoding);
  // Parses `text`, kept to be handed on when it is plain; `refused` when it is refused.
  DWORD LoadKept(std::string text, pugi::xml_encoding encoding, DWORD refused);

  pugi::xml_document document_;
  std::string source_;  // the text of the last load when TakeText may hand it on
};

// The text of a node and everything below it, UTF-8, without a declaration.
std::string XmlTextOf(pugi::xml_node node);
