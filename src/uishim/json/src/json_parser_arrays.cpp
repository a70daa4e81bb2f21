// The array getters of the JSON document wrapper.
#include "uishim/json/json_parser.h"
#include "uishim/json/src/compact_text.h"

namespace Tavin {
namespace {

// The reference argument only selects the overload by element type: strings for string vectors,
// numbers fitting a signed 32-bit int for int vectors, so 2147483648 or 1.5 fails.
bool ArrayElementFits(const JSONParser::Value& value, std::u16string&) { return value.IsString(); }
bool ArrayElementFits(const JSONParser::Value& value, std::int32_t&) { return value.IsInt(); }
void TakeArrayElement(const JSONParser::Value& value, std::vector<std::u16string>& out) {
  out.emplace_back(value.GetString(), value.GetStringLength());
}
void TakeArrayElement(const JSONParser::Value& value, std::vector<std::int32_t>& out) { out.push_back(value.GetInt()); }

// The element itself without a member name, else that member of an element object.
const JSONParser::Value* PickArrayElement(const JSONParser::Value& element, std::u16string_view member) {
  // An empty member name, as a null pointer views, picks the element itself.
  if (member.empty()) return &element;
  // A non-object element yields null when a member is asked for, which stops GetArray.
  if (!element.IsObject()) return nullptr;
  for (auto it = element.MemberBegin(); it != element.MemberEnd(); ++it)
    if (std::u16string_view(it->name.GetString(), it->name.GetStringLength()) == member) return &it->value;
  return nullptr;
}

}  // namespace

// out is appended to and never cleared: with member "n", [{"n":"a"},{"m":1}] appends "a", then
// answers false at the second element.
template <class Out>
bool JSONParser::GetArray(std::u16string_view name, std::vector<Out>& out, std::u16string_view member) {
  const Value* array = Find(name);
  if (array == nullptr || !array->IsArray()) return false;
  for (const Value& element : array->GetArray()) {
    const Value* picked = PickArrayElement(element, member);
    // Value-initialized only to pick the ArrayElementFits overload.
    Out kind{};
    if (picked == nullptr || !ArrayElementFits(*picked, kind)) return false;
    TakeArrayElement(*picked, out);
  }
  return true;
}

bool JSONParser::GetObjectArray(std::u16string_view name, std::vector<std::u16string>& out) {
  const Value* array = Find(name);
  if (array == nullptr || !array->IsArray()) return false;
  for (const Value& element : array->GetArray()) {
    if (!element.IsObject()) return false;
    // Each element is rebuilt in a wrapper of its own, member by member through setString and
    // setJSON.
    JSONParser rebuilt;
    rebuilt.MakeObject();  // an empty element stays an object ("{}"), not a null root
    for (auto it = element.MemberBegin(); it != element.MemberEnd(); ++it) {
      const std::u16string key(it->name.GetString(), it->name.GetStringLength());
      // Strings are set directly; any other value is written as compact text and parsed back
      // through the bounded reader.
      if (it->value.IsString())
        rebuilt.setString(key, std::u16string(it->value.GetString(), it->value.GetStringLength()));
      else
        rebuilt.setJSON(key, json_text::Compact(it->value));
    }
    // Put keeps the order of distinct names, but a repeated name collapses: {"a":1,"b":2,"a":3}
    // rebuilds as {"b":2,"a":3}.
    out.push_back(rebuilt.serialize());
  }
  return true;
}

bool JSONParser::getStringArray(const std::u16string& name, std::vector<std::u16string>& out,
                                const std::u16string& member) {
  return GetArray(name, out, member);
}
bool JSONParser::getStringArray(const char16_t* name, std::vector<std::u16string>& out, const char16_t* member) {
  return name != nullptr && GetArray(json_text::View(name), out, json_text::View(member));
}
bool JSONParser::getIntArray(const std::u16string& name, std::vector<std::int32_t>& out,
                             const std::u16string& member) {
  return GetArray(name, out, member);
}
bool JSONParser::getIntArray(const char16_t* name, std::vector<std::int32_t>& out, const char16_t* member) {
  return name != nullptr && GetArray(json_text::View(name), out, json_text::View(member));
}
bool JSONParser::getObjectArray(const std::u16string& name, std::vector<std::u16string>& out) {
  return GetObjectArray(name, out);
}
bool JSONParser::getObjectArray(const char16_t* name, std::vector<std::u16string>& out) {
  return name != nullptr && GetObjectArray(json_text::View(name), out);
}

}  // namespace Tavin
