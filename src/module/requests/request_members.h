// How the payload getters read and write: a member by the getter of its JSON type (a
// member of another type counts as missing and is logged with the getter's text), a
// member of an object given as a member, and the value written into the handler's
// VARIANT without changing its type. Log lines go at level 4 under the source "Requests".
#pragma once

#include "module/requests/request.h"
#include "uishim/json/json_parser.h"

#include <oleauto.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Tavin::requests {

inline constexpr char16_t kRequestsLog[] = u"Requests";
inline constexpr char16_t kNotFoundInJson[] = u"%s not found in JSON";

std::optional<std::u16string> StringMember(JSONParser& json, const char16_t* name, const char16_t* function,
                                           const char16_t* missing = kNotFoundInJson);
std::optional<std::int32_t> IntMember(JSONParser& json, const char16_t* name, const char16_t* function,
                                      const char16_t* missing = kNotFoundInJson);
std::optional<bool> BoolMember(JSONParser& json, const char16_t* name, const char16_t* function,
                               const char16_t* missing = kNotFoundInJson);

// The member `inner` of the object given as member `outer` (an object, or a string holding
// one): a missing outer or inner member is logged with its own name; outer text that does
// not parse gives nothing, without a log.
std::optional<bool> InnerBoolMember(JSONParser& json, const char16_t* outer, const char16_t* inner,
                                    const char16_t* function);
std::optional<std::u16string> InnerStringMember(JSONParser& json, const char16_t* outer, const char16_t* inner,
                                                const char16_t* function);

// "on" true, "off" false, compared ignoring case; nothing for any other text.
std::optional<bool> OnOffText(std::u16string_view text);

// An on/off text, compared ignoring case; any other text (the empty one too) is logged as
// "'<name>' is invalid value must be on/off" and gives nothing.
std::optional<bool> OnOffMember(JSONParser& json, const char16_t* name, const char16_t* function,
                                const char16_t* missing = kNotFoundInJson);

// The getters' common shape: false for a payload that did not parse or a null output;
// else the member read by `read` (nothing: false), written by `write` (false when the
// output does not take it).
template <class Read, class Write>
bool GetMember(bool parsed, VARIANT* out, Read read, Write write) {
  if (!parsed || out == nullptr) return false;
  const auto value = read();
  if (!value) return false;
  return write(out, *value);
}

// A member of its JSON type written as it is: a string as VT_BSTR, an integer as VT_I4, a
// boolean as VT_BOOL (GetMember's shape).
bool GetStringMember(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function);
bool GetIntMember(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function);
bool GetBoolMember(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function,
                   const char16_t* missing = kNotFoundInJson);
// A boolean member (or an on/off text with `onOff`) as VT_I4 1 or 0.
bool GetBoolAsI4Member(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function, bool onOff,
                       const char16_t* missing = kNotFoundInJson);

// A text mapped to its number; nothing for a text not in the table (compared exactly).
std::optional<std::int32_t> NumberFor(const std::u16string& text,
                                      std::initializer_list<std::pair<std::u16string_view, std::int32_t>> table);
// A number kept when it is one of `allowed`.
std::optional<std::int32_t> OneOf(std::optional<std::int32_t> number, std::initializer_list<std::int32_t> allowed);

// The value part of the handler's VARIANT; its type stays as the handler set it, an empty
// VARIANT takes the value's type. False, and the VARIANT untouched, for one of another
// type (or a BSTR that cannot be made).
bool WriteBool(VARIANT* out, bool value);
bool WriteI4(VARIANT* out, std::int32_t value);
// A new BSTR of the text (embedded U+0000 kept); a BSTR the VARIANT held is freed first.
bool WriteBstr(VARIANT* out, const std::u16string& text);

}  // namespace Tavin::requests
