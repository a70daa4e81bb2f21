// The attributes of one XML element of the settings, kept whole beside the record's typed
// fields, so that attributes this version does not know are written back unchanged.
#pragma once

#include <atlbase.h>
#include <msxml6.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

// A record's field carried by an attribute, with its value when the attribute is absent
// (texts: empty).
template <class Record, class T>
struct AttributeField {
  const WCHAR* name;
  T Record::*member;
  T absent{};
};
template <class Record>
using TextField = AttributeField<Record, std::u16string>;

class CPTXXMLAttrs {
 public:
  // Names in ordinal order of their UTF-16 code units, a prefix before the longer name;
  // names are case-sensitive.
  using AttributeMap = std::map<std::u16string, CComVariant, std::less<>>;

  CPTXXMLAttrs() = default;
  virtual ~CPTXXMLAttrs() = default;

  // Empties the map and stores every attribute of the element (name and typed value).
  // The HRESULT of the first step of the DOM that fails; S_FALSE for a node without
  // attributes.
  HRESULT ReadAttributes(IXMLDOMNode* element);
  // A copy of the stored value, or of `defaultValue` when the name is not in the map.
  CComVariant GetAttribute(std::u16string_view name, const VARIANT& defaultValue) const;
  // Stores or replaces.
  void SetAttribute(std::u16string_view name, const VARIANT& value);
  // When the node is an element and the map is not empty, sets every entry as an
  // attribute of the node, in map order: the first failing HRESULT, else S_OK.
  HRESULT WriteAttributes(IXMLDOMNode* node) const;

  const AttributeMap& Attributes() const { return attributes_; }

 protected:
  CPTXXMLAttrs(const CPTXXMLAttrs&) = default;
  CPTXXMLAttrs& operator=(const CPTXXMLAttrs&) = default;

  // Typed reads of a stored attribute, or of `absent` when it is missing. A value that
  // cannot be coerced to the type raises a _com_error carrying the coercion's HRESULT.
  // T is an integer type of the automation values (BYTE, USHORT, LONG, DWORD, LONGLONG,
  // ULONGLONG).
  template <class T>
  T GetNumber(std::u16string_view name, T absent) const {
    const CComVariant value = Coerced(name, CComVariant(absent), VarTypeOf<T>());
    T number;
    std::memcpy(&number, &value.bVal, sizeof(T));  // every member of the union starts there
    return number;
  }
  bool GetBool(std::u16string_view name, bool absent) const;
  // The text of the attribute; empty when it is missing.
  std::u16string GetText(std::u16string_view name) const;
  // The text read as a decimal number with "." (the C library's reading); 0.0 when it is
  // missing or holds no number.
  double GetDouble(std::u16string_view name) const;

  void SetText(std::u16string_view name, const std::u16string& text);

  // Reads every field of the table from the map into `record`.
  template <class Record, class T, std::size_t N>
  void ReadFields(Record& record, const AttributeField<Record, T> (&fields)[N]) const {
    for (const auto& f : fields) {
      if constexpr (std::is_same_v<T, std::u16string>)
        record.*f.member = GetText(f.name);
      else
        record.*f.member = GetNumber<T>(f.name, f.absent);
    }
  }
  // Puts every field of the table into the map, as a value of the field's type.
  template <class Record, class T, std::size_t N>
  void WriteFields(const Record& record, const AttributeField<Record, T> (&fields)[N]) {
    for (const auto& f : fields) {
      if constexpr (std::is_same_v<T, std::u16string>)
        SetText(f.name, record.*f.member);
      else
        SetAttribute(f.name, CComVariant(record.*f.member));
    }
  }

 private:
  CComVariant Coerced(std::u16string_view name, const CComVariant& absent, VARTYPE type) const;

  template <class T>
  static constexpr VARTYPE VarTypeOf() {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8);
    constexpr VARTYPE kSigned[] = {VT_I1, VT_I2, VT_EMPTY, VT_I4, VT_EMPTY, VT_EMPTY, VT_EMPTY, VT_I8};
    constexpr VARTYPE kUnsigned[] = {VT_UI1, VT_UI2, VT_EMPTY, VT_UI4, VT_EMPTY, VT_EMPTY, VT_EMPTY, VT_UI8};
    return std::is_signed_v<T> ? kSigned[sizeof(T) - 1] : kUnsigned[sizeof(T) - 1];
  }

  AttributeMap attributes_;
};

// Appends a new element `name` as the last child of `parent`. With `replace`, the first
// child element of that name is removed first. The element, or null with the HRESULT of
// the step that failed.
HRESULT CreateChildElement(IXMLDOMNode* parent, const WCHAR* name, bool replace, IXMLDOMElement** element);
