/*
 * Appends XML text to a caller's string, which must outlive the writer. Calls run StartElement,
 * then Attribute, then EndStartTag or EndEmptyElement, then EndElement; nothing checks that the
 * nesting matches.
 */
#include "shared/settings/xml_text_writer.h"

#include "shared/settings/settings_document.h"

#include <algorithm>

namespace {

bool NeedsEscape(char c) {
  // The cast keeps bytes of 0x80 and above, such as UTF-8 sequences, out of the control range when
  // char is signed, so they pass through unchanged.
  return c == '&' || c == '<' || c == '>' || c == '"' || static_cast<unsigned char>(c) < 0x20;
}

}  // namespace

void CXmlTextWriter::StartElement(std::string_view name) {
  text_ += '<';
  text_ += name;
}

void CXmlTextWriter::Attribute(std::string_view name, std::string_view value) {
  text_ += ' ';
  text_ += name;
  text_ += "=\"";
  // A single quote needs no escape, because values are always written between double quotes.
  if (std::none_of(value.begin(), value.end(), NeedsEscape)) {
    text_ += value;
  } else {
    for (const char c : value) {
      switch (c) {
        case '&': text_ += "&amp;"; break;
        case '<': text_ += "&lt;"; break;
        case '>': text_ += "&gt;"; break;
        case '"': text_ += "&quot;"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            // Line ends and tabs would be read back as blanks.
            text_ += "&#";
            // A tab becomes "&#9;" and a line feed becomes "&#10;".
            text_ += std::to_string(static_cast<unsigned char>(c));
            text_ += ';';
          } else {
            text_ += c;
          }
      }
    }
  }
  text_ += '"';
}

void CXmlTextWriter::EndElement(std::string_view name) {
  text_ += "</";
  text_ += name;
  text_ += '>';
}

void CXmlTextWriter::Node(pugi::xml_node node) { text_ += XmlTextOf(node); }

bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  const char first = name.front();
  // Only a leading digit, hyphen or period and the listed characters are refused; every other
  // character passes.
  if ((first >= '0' && first <= '9') || first == '-' || first == '.') return false;
  return name.find_first_of(" \t\r\n<>&'\"/=!?") == std::string_view::npos;
}
