/*
 * Shared readers and writers behind the payload getters. Typed reads go through one template that
 * calls the parser's getter for the C++ type and logs the given missing text with the member name.
 * Nested reads fetch the outer member as text and parse it with a second parser. The Get*Member
 * helpers plug a reader and a writer into GetMember, and the Write* functions fill the VARIANT
 * only when its type matches or it is empty.
 */
#include "module/requests/request_members.h"

#include "shared/logging/logging.h"

#include <com/bstr.h>

namespace Tavin::requests {
namespace {

// The overloads pick the parser getter from the type of `out`, so TypedMember needs no branch for
// each type.
bool ReadTyped(JSONParser& json, const char16_t* name, std::u16string& out) { return json.getString(name, out); }
bool ReadTyped(JSONParser& json, const char16_t* name, std::int32_t& out) { return json.getInt(name, out); }
bool ReadTyped(JSONParser& json, const char16_t* name, bool& out) { return json.getBool(name, out); }

template <class T>
std::optional<T> TypedMember(JSONParser& json, const char16_t* name, const char16_t* function,
                             const char16_t* missing) {
  // Value-initialized before the read, and returned only when the parser reports the member found
  // with this type.
  T value{};
  if (ReadTyped(json, name, value)) return value;
  // The member name is the format argument of `missing`. With the default text, member "enabled"
  // logs "enabled not found in JSON".
  ETW_LOG(4, kRequestsLog, function, missing, name);
  return std::nullopt;
}

template <class T>
std::optional<T> InnerMember(JSONParser& json, const char16_t* outer, const char16_t* inner,
                             const char16_t* function) {
  std::u16string text;
  // A missing outer member is logged with the outer name, not the inner one.
  if (!json.getValueAsString(outer, text)) {
    ETW_LOG(4, kRequestsLog, function, kNotFoundInJson, outer);
    return std::nullopt;
  }
  JSONParser object;
  if (!object.parse(text)) return std::nullopt;
  return TypedMember<T>(object, inner, function, kNotFoundInJson);
}

// Only ASCII A–Z in `text` are folded, so `lower` must already be lowercase. For example, "OFF"
// matches "off", but nothing matches "Off" after folding. Texts of different lengths fail at once.
bool AsciiEqualIgnoringCase(std::u16string_view text, std::u16string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::u16string> StringMember(JSONParser& json, const char16_t* name, const char16_t* function,
                                           const char16_t* missing) {
  return TypedMember<std::u16string>(json, name, function, missing);
}
std::optional<std::int32_t> IntMember(JSONParser& json, const char16_t* name, const char16_t* function,
                                      const char16_t* missing) {
  return TypedMember<std::int32_t>(json, name, function, missing);
}
std::optional<bool> BoolMember(JSONParser& json, const char16_t* name, const char16_t* function,
                               const char16_t* missing) {
  return TypedMember<bool>(json, name, function, missing);
}

std::optional<bool> InnerBoolMember(JSONParser& json, const char16_t* outer, const char16_t* inner,
                                    const char16_t* function) {
  return InnerMember<bool>(json, outer, inner, function);
}
std::optional<std::u16string> InnerStringMember(JSONParser& json, const char16_t* outer, const char16_t* inner,
                                                const char16_t* function) {
  return InnerMember<std::u16string>(json, outer, inner, function);
}

std::optional<bool> OnOffText(std::u16string_view text) {
  if (AsciiEqualIgnoringCase(text, u"on")) return true;
  if (AsciiEqualIgnoringCase(text, u"off")) return false;
  return std::nullopt;
}

std::optional<bool> OnOffMember(JSONParser& json, const char16_t* name, const char16_t* function,
                                const char16_t* missing) {
  const auto text = StringMember(json, name, function, missing);
  if (!text) return std::nullopt;
  // A text that is found but is not on or off, such as "yes" or "", logs the invalid-value line. A
  // missing member has already logged `missing`.
  if (const auto on = OnOffText(*text)) return on;
  ETW_LOG(4, kRequestsLog, function, u"'%s' is invalid value must be on/off", name);
  return std::nullopt;
}

// Searches the table in order, so the first exact match wins and a duplicated name keeps its first
// number.
std::optional<std::int32_t> NumberFor(const std::u16string& text,
                                      std::initializer_list<std::pair<std::u16string_view, std::int32_t>> table) {
  for (const auto& [name, number] : table)
    if (text == name) return number;
  return std::nullopt;
}

// Returns the input number itself when it matches, otherwise nothing.
std::optional<std::int32_t> OneOf(std::optional<std::int32_t> number, std::initializer_list<std::int32_t> allowed) {
  if (!number) return std::nullopt;
  for (const std::int32_t value : allowed)
    if (*number == value) return number;
  return std::nullopt;
}

bool GetStringMember(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function) {
  return GetMember(payload.m_parsed, out, [&] { return StringMember(payload, name, function); }, WriteBstr);
}

bool GetIntMember(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function) {
  return GetMember(payload.m_parsed, out, [&] { return IntMember(payload, name, function); }, WriteI4);
}

bool GetBoolMember(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function,
                   const char16_t* missing) {
  return GetMember(payload.m_parsed, out, [&] { return BoolMember(payload, name, function, missing); }, WriteBool);
}

// `onOff` chooses the reader at call time: an on/off text or a JSON boolean. Either way, true is
// written as 1 and false as 0 into a VT_I4.
bool GetBoolAsI4Member(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function, bool onOff,
                       const char16_t* missing) {
  return GetMember(
      payload.m_parsed, out,
      [&] { return onOff ? OnOffMember(payload, name, function, missing) : BoolMember(payload, name, function, missing); },
      [](VARIANT* target, bool on) { return WriteI4(target, on ? 1 : 0); });
}

namespace {

// Whether the handler's VARIANT takes a value of `type`: one of that type keeps its type,
// an empty one becomes of it; any other is left alone, so a number never lands in a BSTR's
// pointer and no BSTR goes where nobody frees it.
bool TakesType(VARIANT* out, VARTYPE type) {
  if (out->vt == type) return true;
  if (out->vt != VT_EMPTY) return false;
  out->vt = type;
  return true;
}

}  // namespace

bool WriteBool(VARIANT* out, bool value) {
  if (!TakesType(out, VT_BOOL)) return false;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return true;
}

bool WriteI4(VARIANT* out, std::int32_t value) {
  if (!TakesType(out, VT_I4)) return false;
  out->lVal = value;
  return true;
}

// Checks the type here instead of using TakesType, because the new BSTR must exist before vt
// changes. If SysAllocStringLen fails, the VARIANT keeps its old type and string.
bool WriteBstr(VARIANT* out, const std::u16string& text) {
  if (out->vt != VT_BSTR && out->vt != VT_EMPTY) return false;
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) return false;
  // The old string is freed only after the copy succeeded, so the VARIANT then owns just the new
  // copy.
  if (out->vt == VT_BSTR && out->bstrVal != nullptr) SysFreeString(out->bstrVal);
  out->vt = VT_BSTR;
  out->bstrVal = copy;
  return true;
}

}  // namespace Tavin::requests
