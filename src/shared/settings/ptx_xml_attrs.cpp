#include "shared/settings/ptx_xml_attrs.h"

#include <comdef.h>
#include <oleauto.h>
#include <win32/text/utf.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace {

VARTYPE VarTypeOf(AttributeType type) {
  switch (type) {
    case AttributeType::UInt8: return VT_UI1;
    case AttributeType::UInt16: return VT_UI2;
    case AttributeType::Int32: return VT_I4;
    case AttributeType::UInt32: return VT_UI4;
    case AttributeType::Int64: return VT_I8;
    case AttributeType::UInt64: return VT_UI8;
    case AttributeType::Double: return VT_R8;
    case AttributeType::Bool: return VT_BOOL;
    case AttributeType::Text: return VT_BSTR;
  }
  return VT_EMPTY;
}

// The field's own type for each attribute type.
template <AttributeType Type>
struct FieldType;
template <> struct FieldType<AttributeType::UInt8> { using T = BYTE; };
template <> struct FieldType<AttributeType::UInt16> { using T = USHORT; };
template <> struct FieldType<AttributeType::Int32> { using T = LONG; };
template <> struct FieldType<AttributeType::UInt32> { using T = DWORD; };
template <> struct FieldType<AttributeType::Int64> { using T = LONGLONG; };
template <> struct FieldType<AttributeType::UInt64> { using T = ULONGLONG; };

// Calls `use` with the field as its integer type; false for the other types.
template <class Use>
bool WithInteger(const KnownAttribute& known, void* field, Use use) {
  switch (known.type) {
    case AttributeType::UInt8: use(*static_cast<FieldType<AttributeType::UInt8>::T*>(field)); return true;
    case AttributeType::UInt16: use(*static_cast<FieldType<AttributeType::UInt16>::T*>(field)); return true;
    case AttributeType::Int32: use(*static_cast<FieldType<AttributeType::Int32>::T*>(field)); return true;
    case AttributeType::UInt32: use(*static_cast<FieldType<AttributeType::UInt32>::T*>(field)); return true;
    case AttributeType::Int64: use(*static_cast<FieldType<AttributeType::Int64>::T*>(field)); return true;
    case AttributeType::UInt64: use(*static_cast<FieldType<AttributeType::UInt64>::T*>(field)); return true;
    default: return false;
  }
}

// Plain decimal text (a sign only for signed types) that fits the type: the value, as
// automation coercion would give it. Anything else is left to the coercion itself.
template <class T>
bool ReadPlainDecimal(std::string_view text, T& value) {
  if (text.empty() || (text.front() == '-' && !std::is_signed_v<T>) || text.front() == '+') return false;
  T parsed{};  // the field changes only when the whole text is a number
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = parsed;
  return true;
}

// The automation coercion of `value` to the field's type, stored in the field.
void Assign(const KnownAttribute& known, void* field, const VARIANT& value) {
  CComVariant coerced;
  if (const HRESULT hr = coerced.ChangeType(VarTypeOf(known.type), &value); FAILED(hr)) _com_issue_error(hr);
  switch (known.type) {
    case AttributeType::Double: *static_cast<double*>(field) = coerced.dblVal; return;
    case AttributeType::Bool: *static_cast<bool*>(field) = coerced.boolVal != VARIANT_FALSE; return;
    case AttributeType::Text:
      static_cast<std::u16string*>(field)->assign(coerced.bstrVal != nullptr ? coerced.bstrVal : u"",
                                                  SysStringLen(coerced.bstrVal));
      return;
    default:
      WithInteger(known, field, [&](auto& number) {
        using T = std::remove_reference_t<decltype(number)>;
        std::memcpy(&number, &coerced.bVal, sizeof(T));  // each integer member starts there
      });
  }
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A text variant of UTF-8 text: plain ASCII widened straight into the string it holds.
CComVariant TextVariant(const char* utf8) {
  const std::string_view text(utf8);
  if (!IsAscii(text)) return CComVariant(plat::Utf8ToUtf16(text).c_str());
  CComVariant value;
  value.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
  if (value.bstrVal == nullptr) _com_issue_error(E_OUTOFMEMORY);
  value.vt = VT_BSTR;
  std::copy(text.begin(), text.end(), value.bstrVal);
  return value;
}

// UTF-8 text into a text field: plain ASCII widened in place, in the room it has.
void AssignText(std::u16string& field, const char* utf8) {
  const std::string_view text(utf8);
  if (IsAscii(text)) {
    // (assigning another character type through iterators would build a temporary)
    field.resize(text.size());
    std::copy(text.begin(), text.end(), field.begin());
  } else {
    field = plat::Utf8ToUtf16(text);
  }
}

void ReadText(const KnownAttribute& known, void* field, const char* text) {
  switch (known.type) {
    case AttributeType::Text: AssignText(*static_cast<std::u16string*>(field), text); return;
    // Read with the C library, as the attribute has always been.
    case AttributeType::Double: *static_cast<double*>(field) = std::strtod(text, nullptr); return;
    case AttributeType::Bool:
      if (std::strcmp(text, "0") == 0 || std::strcmp(text, "-1") == 0 || std::strcmp(text, "1") == 0)
        *static_cast<bool*>(field) = text[0] != '0';
      else
        Assign(known, field, TextVariant(text));
      return;
    default: {
      bool plain = false;
      WithInteger(known, field, [&](auto& number) { plain = ReadPlainDecimal(text, number); });
      if (!plain) Assign(known, field, TextVariant(text));
    }
  }
}

void SetAbsent(const KnownAttribute& known, void* field) {
  switch (known.type) {
    case AttributeType::Text: static_cast<std::u16string*>(field)->clear(); return;
    case AttributeType::Double: *static_cast<double*>(field) = 0.0; return;
    case AttributeType::Bool: *static_cast<bool*>(field) = known.absent != 0; return;
    default:
      WithInteger(known, field, [&](auto& number) {
        number = static_cast<std::remove_reference_t<decltype(number)>>(known.absent);
      });
  }
}

CComVariant ValueOf(const KnownAttribute& known, void* field) {
  switch (known.type) {
    case AttributeType::Text: return CComVariant(static_cast<const std::u16string*>(field)->c_str());
    case AttributeType::Double: return CComVariant(*static_cast<const double*>(field));
    case AttributeType::Bool: return CComVariant(*static_cast<const bool*>(field));
    default: {
      CComVariant value;
      WithInteger(known, field, [&](auto& number) { value = CComVariant(number); });
      return value;
    }
  }
}

// Appends UTF-16 text as UTF-8; plain ASCII without a detour.
void AppendUtf8(std::u16string_view text, std::string& out) {
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
    const std::size_t at = out.size();
    out.resize(at + text.size());
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    out += plat::Utf16ToUtf8(text);
  }
}

// The text an attribute of the field is written with, into `out`.
void WriteText(const KnownAttribute& known, void* field, std::string& out) {
  out.clear();
  switch (known.type) {
    case AttributeType::Text: AppendUtf8(*static_cast<const std::u16string*>(field), out); return;
    // The texts automation gives these types.
    case AttributeType::Bool: out = *static_cast<const bool*>(field) ? "-1" : "0"; return;
    case AttributeType::Double: {
      // As automation gives it: 15 significant digits, an exponent after "E".
      char digits[32];
      const auto result = std::to_chars(std::begin(digits), std::end(digits), *static_cast<const double*>(field),
                                        std::chars_format::general, 15);
      for (const char* c = digits; c != result.ptr; ++c) out += *c == 'e' ? 'E' : *c;
      return;
    }
    default:
      WithInteger(known, field, [&](auto& number) {
        char digits[24];
        const auto result = std::to_chars(std::begin(digits), std::end(digits), number);
        out.assign(digits, result.ptr);
      });
  }
}

// The ordinal order of a known (ASCII) name and another name.
int Compare(const char* ascii, std::u16string_view name) {
  std::size_t i = 0;
  for (; ascii[i] != '\0' && i < name.size(); ++i)
    if (static_cast<char16_t>(static_cast<unsigned char>(ascii[i])) != name[i])
      return static_cast<unsigned char>(ascii[i]) < name[i] ? -1 : 1;
  if (ascii[i] == '\0') return i == name.size() ? 0 : -1;
  return 1;
}

bool IsBefore(const KnownAttribute& known, const char* name) { return std::strcmp(known.name, name) < 0; }

}  // namespace

ULONGLONG CPTXXMLAttrs::ReadAttributes(pugi::xml_node element, ULONGLONG take) {
  const std::span<const KnownAttribute> known = KnownAttributes();
  attributes_.clear();
  ULONGLONG present = 0;
  std::size_t next = 0;  // written documents hold the known names in table order
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute()) {
    const char* name = attribute.name();
    std::size_t index = next;
    if (index >= known.size() || std::strcmp(known[index].name, name) != 0) {
      const auto found = std::lower_bound(known.begin(), known.end(), name, IsBefore);
      index = found != known.end() && std::strcmp(found->name, name) == 0 ? static_cast<std::size_t>(found - known.begin())
                                                                          : known.size();
    }
    if (index == known.size()) {
      attributes_.insert_or_assign(plat::Utf8ToUtf16(name), TextVariant(attribute.value()));
      continue;
    }
    next = index + 1;
    present |= 1ull << index;
    if ((take & (1ull << index)) != 0) ReadText(known[index], known[index].field(*this), attribute.value());
  }
  for (std::size_t i = 0; i < known.size(); ++i)
    if ((take & ~present & (1ull << i)) != 0) SetAbsent(known[i], known[i].field(*this));
  return present;
}

void CPTXXMLAttrs::WriteAttributes(CXmlTextWriter& writer) const {
  const std::span<const KnownAttribute> known = KnownAttributes();
  auto& self = const_cast<CPTXXMLAttrs&>(*this);  // the fields are only read
  // Room kept by the thread from record to record.
  thread_local std::string text;
  thread_local std::string name;
  auto extra = attributes_.begin();
  for (std::size_t i = 0; i < known.size() || extra != attributes_.end();) {
    if (i < known.size() && (extra == attributes_.end() || Compare(known[i].name, extra->first) < 0)) {
      WriteText(known[i], known[i].field(self), text);
      writer.Attribute(known[i].name, text);
      ++i;
      continue;
    }
    name.clear();
    AppendUtf8(extra->first, name);
    if (IsXmlName(name)) {
      // The texts read from the element are written as they are; other values as text.
      const VARIANT& value = extra->second;
      CComVariant converted;
      if (value.vt == VT_BSTR || SUCCEEDED(converted.ChangeType(VT_BSTR, &value))) {
        const BSTR written = value.vt == VT_BSTR ? value.bstrVal : converted.bstrVal;
        text.clear();
        AppendUtf8(std::u16string_view(written, SysStringLen(written)), text);
        writer.Attribute(name, text);
      }
    }
    ++extra;
  }
}

const KnownAttribute* CPTXXMLAttrs::FindKnown(std::u16string_view name) const {
  for (const KnownAttribute& known : KnownAttributes())
    if (Compare(known.name, name) == 0) return &known;
  return nullptr;
}

CComVariant CPTXXMLAttrs::GetAttribute(std::u16string_view name, const VARIANT& defaultValue) const {
  if (const KnownAttribute* known = FindKnown(name)) return ValueOf(*known, known->field(const_cast<CPTXXMLAttrs&>(*this)));
  const auto found = attributes_.find(name);
  return found != attributes_.end() ? found->second : CComVariant(defaultValue);
}

void CPTXXMLAttrs::SetAttribute(std::u16string_view name, const VARIANT& value) {
  if (const KnownAttribute* known = FindKnown(name)) return Assign(*known, known->field(*this), value);
  const auto found = attributes_.find(name);
  if (found != attributes_.end())
    found->second = value;
  else
    attributes_.emplace(std::u16string(name), CComVariant(value));
}

pugi::xml_node FirstChildElement(pugi::xml_node parent, const char* name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && std::strcmp(child.name(), name) == 0) return child;
  return {};
}

