// A settings document written straight as text: elements and attributes appended to a
// string, each value escaped so that any XML parser reads it back unchanged; nodes of a
// parsed document are printed by the parser itself.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

class CXmlTextWriter {
 public:
  explicit CXmlTextWriter(std::string& text) : text_(text) {}
  CXmlTextWriter(const CXmlTextWriter&) = delete;
  CXmlTextWriter& operator=(const CXmlTextWriter&) = delete;

  // "<name"; then Attribute any number of times, then EndStartTag or EndEmptyElement.
  void StartElement(std::string_view name);
  // ' name="value"' with the value escaped. The name must be an XML name.
  void Attribute(std::string_view name, std::string_view value);
  void EndStartTag() { text_ += '>'; }
  void EndEmptyElement() { text_ += "/>"; }
  // "</name>".
  void EndElement(std::string_view name);
  // A node of a parsed document with everything below it.
  void Node(pugi::xml_node node);

 private:
  std::string& text_;
};

// Whether a name can stand as an element's or attribute's name in the text.
bool IsXmlName(std::string_view name);
