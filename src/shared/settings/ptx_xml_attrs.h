// The attributes of one XML element of the settings: those a record knows live in its
// typed fields, every other one is kept in a map as it was read, so that attributes
// this version does not know are written back unchanged. Written, both come out
// together in ascending ordinal order of their names (UTF-16 code units, a name before
// the longer names it begins; names are case-sensitive).
#pragma once

#include <atlbase.h>
#include <windows.h>

#include <pugixml.hpp>

#include "shared/settings/xml_text_writer.h"

#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class CPTXXMLAttrs;

// The types of the fields that attributes carry.
enum class AttributeType : BYTE { UInt8, UInt16, Int32, UInt32, Int64, UInt64, Double, Bool, Text };

// One attribute a record knows: its name (ASCII), the type of its field, the value a
// missing attribute gives (numbers and booleans; texts are empty and doubles 0), and
// the field itself. A record's attributes form a table sorted by name.
struct KnownAttribute {
  const char* name = nullptr;
  AttributeType type = AttributeType::UInt32;
  ULONGLONG absent = 0;
  void* (*field)(CPTXXMLAttrs& record) = nullptr;
};

namespace attrs_detail {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};

template <auto Member>
void* FieldOf(CPTXXMLAttrs& record) {
  using Class = typename MemberOf<decltype(Member)>::Class;
  return &(static_cast<Class&>(record).*Member);
}

template <class T>
constexpr AttributeType TypeOf() {
  if constexpr (std::is_same_v<T, bool>) return AttributeType::Bool;
  else if constexpr (std::is_same_v<T, double>) return AttributeType::Double;
  else if constexpr (std::is_same_v<T, std::u16string>) return AttributeType::Text;
  else {
    static_assert(std::is_integral_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
    static_assert(std::is_unsigned_v<T> || sizeof(T) == 4 || sizeof(T) == 8, "no signed 8- or 16-bit fields");
    if constexpr (sizeof(T) == 1) return AttributeType::UInt8;
    else if constexpr (sizeof(T) == 2) return AttributeType::UInt16;
    else if constexpr (sizeof(T) == 4) return std::is_signed_v<T> ? AttributeType::Int32 : AttributeType::UInt32;
    else return std::is_signed_v<T> ? AttributeType::Int64 : AttributeType::UInt64;
  }
}

constexpr bool Before(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

}  // namespace attrs_detail

// The table entry of a record's field `Member`, carried by attribute `name`.
template <auto Member>
constexpr KnownAttribute Known(const char* name, ULONGLONG absent = 0) {
  using Type = typename attrs_detail::MemberOf<decltype(Member)>::Type;
  return {name, attrs_detail::TypeOf<Type>(), absent, &attrs_detail::FieldOf<Member>};
}

// Whether a table is sorted by name, each name once.
template <std::size_t N>
constexpr bool IsSortedByName(const KnownAttribute (&table)[N]) {
  for (std::size_t i = 1; i < N; ++i)
    if (!attrs_detail::Before(table[i - 1].name, table[i].name)) return false;
  return true;
}

// The index of `name` in a table (the table's size when it is not there).
template <std::size_t N>
constexpr std::size_t IndexOf(const KnownAttribute (&table)[N], const char* name) {
  for (std::size_t i = 0; i < N; ++i)
    if (!attrs_detail::Before(table[i].name, name) && !attrs_detail::Before(name, table[i].name)) return i;
  return N;
}

class CPTXXMLAttrs {
 public:
  // The attributes this version does not know, by name.
  using AttributeMap = std::map<std::u16string, CComVariant, std::less<>>;

  virtual ~CPTXXMLAttrs() = default;

  // Takes every attribute of the element: a known one into its field, any other into
  // the map (emptied first); a known attribute the element lacks gives its field the
  // absent value. Only the known fields whose bit (1 << index in the table) is set in
  // `take` change. A value that cannot be coerced to its field's type raises a
  // _com_error carrying the coercion's HRESULT; the fields before it stay set. The
  // bits of the known attributes the element holds.
  ULONGLONG ReadAttributes(pugi::xml_node element, ULONGLONG take = ~0ull);
  // Writes every known field and every attribute of the map as attributes of the element
  // the writer has started, in order (an attribute of the map whose name is no XML name,
  // or whose value has no text, is left out).
  void WriteAttributes(CXmlTextWriter& writer) const;

  // A known name gives its field's value (typed), another the map's value, or a copy of
  // `defaultValue` when the map lacks it.
  CComVariant GetAttribute(std::u16string_view name, const VARIANT& defaultValue) const;
  // A known name sets its field (a value that cannot be coerced raises a _com_error);
  // another is stored in the map or replaces its value there.
  void SetAttribute(std::u16string_view name, const VARIANT& value);

  const AttributeMap& Attributes() const { return attributes_; }

 protected:
  CPTXXMLAttrs() = default;
  CPTXXMLAttrs(const CPTXXMLAttrs&) = default;
  CPTXXMLAttrs& operator=(const CPTXXMLAttrs&) = default;

  // The record's table, sorted by name.
  virtual std::span<const KnownAttribute> KnownAttributes() const = 0;

  // Forgets the attributes kept from the element last read.
  void ClearAttributes() { attributes_.clear(); }

 private:
  const KnownAttribute* FindKnown(std::u16string_view name) const;

  AttributeMap attributes_;
};

// The first child element of `parent` named `name`; null when there is none.
pugi::xml_node FirstChildElement(pugi::xml_node parent, const char* name);
// Calls `visit` with each child element of `parent` named `name`, in document order.
template <class Visit>
void ForEachChildElement(pugi::xml_node parent, const char* name, Visit visit) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && std::strcmp(child.name(), name) == 0) visit(child);
}
