/*
 * Parses text into one RapidJSON document shared by every copy of the wrapper, finds members by
 * name and implements the scalar and string getters and setters. Every setter ends in Put, which
 * makes the root an object, drops the first member of the name and appends the new one, so a
 * replaced member ends up last. Getters go through Find, a linear walk that returns the first
 * match and answers null for a non-object root. Parsed and built values live in the document's own
 * pool, which keeps their strings valid inside the root.
 */
#include "uishim/json/json_parser.h"

#include "messagebus/json/bounded_reader.h"
#include "uishim/json/src/compact_text.h"

#include <cmath>
#include <utility>

namespace Tavin {
// A null allocator lets RapidJSON give the document a pool it owns; the fresh document is null,
// and it is freed when the last wrapper copy holding the shared_ptr goes.
JSONParser::JSONParser()
    : m_document(std::make_shared<Document>(nullptr, kParseStackCapacity)) {}

JSONParser::~JSONParser() = default;

// ---- reading text -------------------------------------------------------------------

// A raw U+0000 is never JSON (in a string it is written \u0000): the bounded reader refuses
// text holding one rather than read up to it, so nothing after it passes unseen.
bool JSONParser::ParseText(std::u16string_view text) {
  // Nulled first, so text the reader refuses leaves a null root, not the old one: {"old":1}
  // followed by a failed parse serializes as null.
  m_document->SetNull();
  // The scratch document allocates from the root's pool, so what it parses stays valid after it is
  // moved and destroyed; only its parse stack is its own.
  Document parsed(&m_document->GetAllocator(), kParseStackCapacity);
  if (!json::ParseBounded(parsed, text)) return false;
  // RapidJSON assignment moves: the root takes the parsed value and the scratch document is left
  // null, with nothing copied.
  static_cast<Value&>(*m_document) = static_cast<Value&>(parsed);
  return true;
}

bool JSONParser::ParseValue(const char16_t* text, Value& out) {
  // A null text, like a failed parse, returns false with out as it was.
  if (text == nullptr) return false;
  Document parsed(&m_document->GetAllocator(), kParseStackCapacity);
  if (!json::ParseBounded(parsed, text)) return false;
  out = static_cast<Value&>(parsed);
  return true;
}

bool JSONParser::parse(const std::u16string& text) { return ParseText(text); }
// A null pointer returns false before ParseText, so unlike a failed parse it leaves the root as it
// was.
bool JSONParser::parse(const char16_t* text) { return text != nullptr && ParseText(text); }

std::u16string JSONParser::serialize() { return json_text::Compact(*m_document); }

// ---- finding and replacing members ------------------------------------------------------

const JSONParser::Value* JSONParser::Find(std::u16string_view name) const {
  // Null, array and scalar roots have no members, so every getter answers false.
  if (!m_document->IsObject()) return nullptr;
  for (auto it = m_document->MemberBegin(); it != m_document->MemberEnd(); ++it) {
    const Value& key = it->name;
    if (std::u16string_view(key.GetString(), key.GetStringLength()) == name) return &it->value;
  }
  return nullptr;
}

void JSONParser::MakeObject() {
  // An array or scalar root is discarded here; an object keeps its members.
  if (!m_document->IsObject()) m_document->SetObject();
}

JSONParser::Value JSONParser::Text(std::u16string_view text) {
  // Copies the units, with their length, into the document's pool; a default view has a null data
  // pointer, so an empty literal is passed for it with length 0.
  return Value(text.data() != nullptr ? text.data() : u"", static_cast<rapidjson::SizeType>(text.size()),
               m_document->GetAllocator());
}

void JSONParser::Put(std::u16string_view name, Value& value) {
  // Only the first member of the name is removed. Example: members a, b, c and a new a: removing a
  // moves c into slot 0, giving c, b; appending gives c, b, a.
  MakeObject();
  for (auto it = m_document->MemberBegin(); it != m_document->MemberEnd(); ++it) {
    if (std::u16string_view(it->name.GetString(), it->name.GetStringLength()) == name) {
      m_document->RemoveMember(it);  // the last member moves into its place
      break;
    }
  }
  // AddMember moves key and value, leaving the caller's value null; value must come from this
  // pool, as its strings are not copied.
  Value key = Text(name);
  m_document->AddMember(key, value, m_document->GetAllocator());
}

JSONParser::Value* JSONParser::ArrayMember(std::u16string_view name) {
  MakeObject();
  // Created empty only when no member has the name; an existing member of another kind is kept and
  // yields null, so callers add nothing.
  if (Find(name) == nullptr) {
    Value empty(rapidjson::kArrayType);
    Put(name, empty);
  }
  // Looked up again because Put returns no pointer and may move members.
  Value* member = const_cast<Value*>(Find(name));
  return member != nullptr && member->IsArray() ? member : nullptr;
}

// ---- getters ----------------------------------------------------------------------------

template <class Out>
bool JSONParser::GetScalar(std::u16string_view name, Out& out) {
  const Value* value = Find(name);
  // Is<Out> and Get<Out> follow RapidJSON's range checks: 5 passes getInt, getUint and both 64-bit
  // getters; -3 fails getUint; 3.5 passes only getDouble, which 3 fails.
  if (value == nullptr || !value->template Is<Out>()) return false;
  out = value->template Get<Out>();
  return true;
}

bool JSONParser::GetString(std::u16string_view name, std::u16string& out) {
  const Value* value = Find(name);
  if (value == nullptr || !value->IsString()) return false;
  // Assigned with its length, so an embedded U+0000 is kept.
  out.assign(value->GetString(), value->GetStringLength());
  return true;
}

bool JSONParser::getBool(const std::u16string& name, bool& out) { return GetScalar(name, out); }
bool JSONParser::getBool(const char16_t* name, bool& out) { return name != nullptr && GetScalar(json_text::View(name), out); }
bool JSONParser::getString(const std::u16string& name, std::u16string& out) { return GetString(name, out); }
bool JSONParser::getString(const char16_t* name, std::u16string& out) {
  return name != nullptr && GetString(json_text::View(name), out);
}
bool JSONParser::getInt(const std::u16string& name, std::int32_t& out) { return GetScalar(name, out); }
bool JSONParser::getInt(const char16_t* name, std::int32_t& out) { return name != nullptr && GetScalar(json_text::View(name), out); }
bool JSONParser::getInt64(const std::u16string& name, std::int64_t& out) { return GetScalar(name, out); }
bool JSONParser::getInt64(const char16_t* name, std::int64_t& out) {
  return name != nullptr && GetScalar(json_text::View(name), out);
}
bool JSONParser::getUint(const std::u16string& name, std::uint32_t& out) { return GetScalar(name, out); }
bool JSONParser::getUint(const char16_t* name, std::uint32_t& out) {
  return name != nullptr && GetScalar(json_text::View(name), out);
}
bool JSONParser::getUint64(const std::u16string& name, std::uint64_t& out) { return GetScalar(name, out); }
bool JSONParser::getUint64(const char16_t* name, std::uint64_t& out) {
  return name != nullptr && GetScalar(json_text::View(name), out);
}
bool JSONParser::getDouble(const std::u16string& name, double& out) { return GetScalar(name, out); }
bool JSONParser::getDouble(const char16_t* name, double& out) {
  return name != nullptr && GetScalar(json_text::View(name), out);
}

bool JSONParser::GetValueAsString(std::u16string_view name, std::u16string& out) {
  const Value* value = Find(name);
  if (value == nullptr) return false;
  // A string comes back unquoted, so the string "5" and the number 5 both read as 5.
  if (value->IsString())
    out.assign(value->GetString(), value->GetStringLength());
  else if (value->IsNull())
    out.clear();
  else
    out = json_text::Compact(*value);
  return true;
}

bool JSONParser::getValueAsString(const std::u16string& name, std::u16string& out) {
  return GetValueAsString(name, out);
}
bool JSONParser::getValueAsString(const char16_t* name, std::u16string& out) {
  return name != nullptr && GetValueAsString(json_text::View(name), out);
}

// ---- setters ----------------------------------------------------------------------------

void JSONParser::SetValue(std::u16string_view name, Value value) { Put(name, value); }

void JSONParser::SetString(std::u16string_view name, std::u16string_view value) { SetValue(name, Text(value)); }

void JSONParser::setBool(const std::u16string& name, bool value) { SetValue(name, Value(value)); }
void JSONParser::setBool(const char16_t* name, bool value) {
  if (name != nullptr) SetValue(json_text::View(name), Value(value));
}
void JSONParser::setString(const std::u16string& name, const std::u16string& value) { SetString(name, value); }
void JSONParser::setString(const std::u16string& name, const char16_t* value) { SetString(name, json_text::View(value)); }
void JSONParser::setString(const char16_t* name, const std::u16string& value) {
  if (name != nullptr) SetString(json_text::View(name), value);
}
void JSONParser::setString(const char16_t* name, const char16_t* value) {
  if (name != nullptr) SetString(json_text::View(name), json_text::View(value));
}
void JSONParser::setInt(const std::u16string& name, std::int32_t value) { SetValue(name, Value(value)); }
void JSONParser::setInt(const char16_t* name, std::int32_t value) {
  if (name != nullptr) SetValue(json_text::View(name), Value(value));
}
void JSONParser::setInt64(const std::u16string& name, std::int64_t value) { SetValue(name, Value(value)); }
void JSONParser::setInt64(const char16_t* name, std::int64_t value) {
  if (name != nullptr) SetValue(json_text::View(name), Value(value));
}
void JSONParser::setUint(const std::u16string& name, std::uint32_t value) { SetValue(name, Value(value)); }
void JSONParser::setUint(const char16_t* name, std::uint32_t value) {
  if (name != nullptr) SetValue(json_text::View(name), Value(value));
}
void JSONParser::setUint64(const std::u16string& name, std::uint64_t value) { SetValue(name, Value(value)); }
void JSONParser::setUint64(const char16_t* name, std::uint64_t value) {
  if (name != nullptr) SetValue(json_text::View(name), Value(value));
}
// JSON has no text for NaN or infinity (the writer would stop inside the document).
void JSONParser::setDouble(const std::u16string& name, double value) {
  // Example: setDouble(u"r", NAN) stores r as null, which getValueAsString reads as empty and
  // getDouble as false.
  SetValue(name, std::isfinite(value) ? Value(value) : Value());
}
void JSONParser::setDouble(const char16_t* name, double value) {
  if (name != nullptr) setDouble(std::u16string(json_text::View(name)), value);
}

void JSONParser::SetStrings(std::u16string_view name, const std::vector<std::u16string_view>& values) {
  Value array(rapidjson::kArrayType);
  for (const std::u16string_view text : values) array.PushBack(Text(text), m_document->GetAllocator());
  Put(name, array);
}

void JSONParser::setStringArray(const std::u16string& name, const std::vector<std::u16string>& values) {
  // Views of std::u16string keep their full length, embedded U+0000 included, whereas the pointer
  // form's views end at the first U+0000.
  std::vector<std::u16string_view> views(values.begin(), values.end());
  SetStrings(name, views);
}
void JSONParser::setStringArray(const char16_t* name, const std::vector<std::u16string>& values) {
  if (name != nullptr) setStringArray(std::u16string(json_text::View(name)), values);
}
void JSONParser::setStringArray(const char16_t* name, const std::vector<const char16_t*>& values) {
  if (name == nullptr) return;
  std::vector<std::u16string_view> views;
  for (const char16_t* text : values)
    if (text != nullptr) views.emplace_back(text);
  SetStrings(json_text::View(name), views);
}

void JSONParser::AddArrayItem(std::u16string_view array, std::u16string_view key, std::u16string_view value) {
  Value* target = ArrayMember(array);
  if (target == nullptr) return;
  // An empty value is treated as none: addArrayItem(u"rows", u"k", u"") pushes "k", while value
  // u"v" pushes {"k":"v"}.
  if (value.empty()) {
    target->PushBack(Text(key), m_document->GetAllocator());
    return;
  }
  Value item(rapidjson::kObjectType);
  Value itemKey = Text(key);
  Value itemValue = Text(value);
  item.AddMember(itemKey, itemValue, m_document->GetAllocator());
  target->PushBack(item, m_document->GetAllocator());
}

void JSONParser::addArrayItem(const std::u16string& array, const std::u16string& key, const std::u16string& value) {
  AddArrayItem(array, key, value);
}
void JSONParser::addArrayItem(const char16_t* array, const char16_t* key, const char16_t* value) {
  // array and key must be non-null; a null value views as empty and pushes the bare key.
  if (array != nullptr && key != nullptr) AddArrayItem(json_text::View(array), json_text::View(key), json_text::View(value));
}

void JSONParser::SetJSON(std::u16string_view name, const char16_t* text) {
  Value parsed;
  // Parsing comes first, so text that is no JSON leaves the member and the root untouched.
  if (ParseValue(text, parsed)) Put(name, parsed);
}

void JSONParser::AppendJSON(std::u16string_view array, const char16_t* text) {
  Value parsed;
  // Parsed before ArrayMember, so text that is no JSON does not create an empty array.
  if (!ParseValue(text, parsed)) return;
  if (Value* target = ArrayMember(array)) target->PushBack(parsed, m_document->GetAllocator());
}

void JSONParser::setJSON(const std::u16string& name, const std::u16string& text) { SetJSON(name, text.c_str()); }
void JSONParser::setJSON(const char16_t* name, const char16_t* text) {
  if (name != nullptr) SetJSON(json_text::View(name), text);
}
void JSONParser::appendJSON(const std::u16string& array, const std::u16string& text) {
  AppendJSON(array, text.c_str());
}
void JSONParser::appendJSON(const char16_t* array, const char16_t* text) {
  if (array != nullptr) AppendJSON(json_text::View(array), text);
}

void JSONParser::clear() {
  // A null, array or scalar root is kept: clear on a fresh wrapper still serializes as null.
  if (m_document->IsObject()) m_document->RemoveAllMembers();
}

// True also for null, array and scalar roots, since they have no members: a root of [1] counts as
// empty.
bool JSONParser::isEmpty() { return !m_document->IsObject() || m_document->MemberCount() == 0; }

}  // namespace Tavin
