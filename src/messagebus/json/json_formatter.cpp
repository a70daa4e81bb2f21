/*
 * Implements JSONFormatter over one RapidJSON UTF-16 document. Readers look a member up with Find
 * and convert it only when its type fits. Writers build a value in the formatter's own allocator
 * and hand it to Put, which replaces the member. parse and toString go through the bounded reader
 * and writer. Values taken from another formatter or document are deep-copied into the receiving
 * allocator.
 */
#include "messagebus/json/json_formatter.h"

#include "messagebus/json/bounded_reader.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>

namespace Tavin {
namespace {

// `out` = the value when it is of the type `is` checks.
template <class Json, class Out, class Result>
bool ReadScalar(const Json* value, Out& out, bool (Json::*is)() const, Result (Json::*get)() const) {
  // IsInt with GetInt, for example, accepts a number only when it fits an int32; `out` is written
  // only after the check passes.
  if (value == nullptr || !(value->*is)()) return false;
  out = (value->*get)();
  return true;
}

}  // namespace

JSONFormatter::JSONFormatter() { m_document.SetObject(); }

JSONFormatter::JSONFormatter(const JSONFormatter& other) {
  m_document.CopyFrom(other.m_document, m_document.GetAllocator());
}

JSONFormatter& JSONFormatter::operator=(const JSONFormatter& other) {
  if (this != &other) {
    // The root is copied into a fresh document and swapped in, so the old root and its allocator
    // go away with `copy` at the end of the block.
    Document copy;
    copy.CopyFrom(other.m_document, copy.GetAllocator());
    m_document.Swap(copy);
  }
  return *this;
}

JSONFormatter::~JSONFormatter() = default;

bool JSONFormatter::parse(const std::u16string& text) {
  // The root is nulled first, so any failure, of the parse or of the object check, leaves the null
  // root that the getters then refuse.
  m_document.SetNull();
  Document parsed;
  if (json::ParseBounded(parsed, std::u16string_view(text)) && parsed.IsObject()) m_document.Swap(parsed);
  return m_document.IsObject();
}

std::u16string JSONFormatter::toString() const {
  rapidjson::GenericStringBuffer<Encoding> buffer;
  rapidjson::Writer<rapidjson::GenericStringBuffer<Encoding>, Encoding, Encoding> writer(buffer);
  if (!json::WriteValue(m_document, writer)) return {};
  // GetSize counts bytes: the text {} is 4 bytes and so 2 code units.
  return std::u16string(buffer.GetString(), buffer.GetSize() / sizeof(char16_t));
}

const JSONFormatter::Value* JSONFormatter::Find(const std::u16string& name) const {
  if (!m_document.IsObject()) return nullptr;
  const Value key(rapidjson::StringRef(name.c_str(), static_cast<rapidjson::SizeType>(name.size())));
  const auto member = m_document.FindMember(key);
  return member != m_document.MemberEnd() ? &member->value : nullptr;
}

bool JSONFormatter::getString(const std::u16string& name, std::u16string& out) const {
  const Value* value = Find(name);
  if (value == nullptr || !value->IsString()) return false;
  // The string is assigned with its length, so an escaped U+0000 inside it is kept.
  out.assign(value->GetString(), value->GetStringLength());
  return true;
}

bool JSONFormatter::getBool(const std::u16string& name, bool& out) const {
  return ReadScalar(Find(name), out, &Value::IsBool, &Value::GetBool);
}
bool JSONFormatter::getInt(const std::u16string& name, std::int32_t& out) const {
  return ReadScalar(Find(name), out, &Value::IsInt, &Value::GetInt);
}
bool JSONFormatter::getUInt(const std::u16string& name, std::uint32_t& out) const {
  return ReadScalar(Find(name), out, &Value::IsUint, &Value::GetUint);
}
bool JSONFormatter::getInt64(const std::u16string& name, std::int64_t& out) const {
  return ReadScalar(Find(name), out, &Value::IsInt64, &Value::GetInt64);
}
bool JSONFormatter::getUInt64(const std::u16string& name, std::uint64_t& out) const {
  return ReadScalar(Find(name), out, &Value::IsUint64, &Value::GetUint64);
}
bool JSONFormatter::getDouble(const std::u16string& name, double& out) const {
  return ReadScalar(Find(name), out, &Value::IsDouble, &Value::GetDouble);
}

bool JSONFormatter::getStringArray(const std::u16string& name, std::vector<std::u16string>& out) const {
  const Value* value = Find(name);
  if (value == nullptr || !value->IsArray()) return false;
  for (const Value& element : value->GetArray()) {
    if (!element.IsString()) return false;
    // Elements before the first non-string stay appended: ["a",1] adds "a" and then returns false.
    out.emplace_back(element.GetString(), element.GetStringLength());
  }
  return true;
}

bool JSONFormatter::getObject(const std::u16string& name, JSONFormatter& out) const {
  const Value* value = Find(name);
  if (value == nullptr || !value->IsObject()) return false;
  Document copy;
  // The copy is made before `out` changes, so reading a member of `out` into `out` itself still
  // works.
  copy.CopyFrom(*value, copy.GetAllocator());
  out.m_document.Swap(copy);
  return true;
}

bool JSONFormatter::getObjectArray(const std::u16string& name, std::vector<JSONFormatter>& out) const {
  const Value* value = Find(name);
  if (value == nullptr || !value->IsArray()) return false;
  for (const Value& element : value->GetArray()) {
    if (!element.IsObject()) return false;
    // Each element is emplaced first and then filled in place; a later non-object element returns
    // false, with the earlier ones kept.
    JSONFormatter& copy = out.emplace_back();
    copy.m_document.CopyFrom(element, copy.m_document.GetAllocator());
  }
  return true;
}

JSONFormatter::Value JSONFormatter::NameValue(const std::u16string& name) { return StringValue(name); }

JSONFormatter::Value JSONFormatter::StringValue(const std::u16string& text) {
  // This constructor copies the text into the document's allocator, so the value outlives `text`.
  return Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), m_document.GetAllocator());
}

void JSONFormatter::Put(const std::u16string& name, Value&& value) {
  // A root left null by a failed parse becomes an empty object here, so the setters work after any
  // parse.
  if (!m_document.IsObject()) m_document.SetObject();
  const Value key(rapidjson::StringRef(name.c_str(), static_cast<rapidjson::SizeType>(name.size())));
  // Removing before adding keeps member names unique; `key` refers to `name` only for this lookup.
  m_document.RemoveMember(key);
  // AddMember takes `value` by move, which leaves the caller's value null; NameValue copies the
  // name.
  m_document.AddMember(NameValue(name), value, m_document.GetAllocator());
}

void JSONFormatter::setValue(const std::u16string& name, const Value& value) {
  // Deep-copied with this allocator, so `value` may belong to any document.
  Put(name, Value(value, m_document.GetAllocator()));
}

void JSONFormatter::setString(const std::u16string& name, const std::u16string& value) {
  Put(name, StringValue(value));
}
void JSONFormatter::setBool(const std::u16string& name, bool value) { Put(name, Value(value)); }
void JSONFormatter::setInt(const std::u16string& name, std::int32_t value) { Put(name, Value(value)); }
void JSONFormatter::setUInt(const std::u16string& name, std::uint32_t value) { Put(name, Value(value)); }
void JSONFormatter::setInt64(const std::u16string& name, std::int64_t value) { Put(name, Value(value)); }
void JSONFormatter::setUInt64(const std::u16string& name, std::uint64_t value) { Put(name, Value(value)); }
// JSON has no text for NaN or infinity; the writer would stop in the middle of the
// document, so such a number is stored as null.
void JSONFormatter::setDouble(const std::u16string& name, double value) {
  Put(name, std::isfinite(value) ? Value(value) : Value());
}

void JSONFormatter::setStringArray(const std::u16string& name, const std::vector<std::u16string>& values) {
  Value array(rapidjson::kArrayType);
  for (const std::u16string& text : values) array.PushBack(StringValue(text), m_document.GetAllocator());
  Put(name, std::move(array));
}

void JSONFormatter::setObject(const std::u16string& name, const JSONFormatter& value) {
  Put(name, Value(value.m_document, m_document.GetAllocator()));
}

void JSONFormatter::setObjectArray(const std::u16string& name, const std::vector<JSONFormatter>& values) {
  Value array(rapidjson::kArrayType);
  // Each element's root is deep-copied; a formatter left null by a failed parse adds a null
  // element.
  for (const JSONFormatter& element : values)
    array.PushBack(Value(element.m_document, m_document.GetAllocator()), m_document.GetAllocator());
  Put(name, std::move(array));
}

JSONFormatter::Value* JSONFormatter::ArrayFor(const std::u16string& name) {
  // Looked up again after Put, so the member, new or old, is found by name and not through a
  // pointer taken before the object changed.
  if (Find(name) == nullptr) Put(name, Value(rapidjson::kArrayType));
  Value* member = const_cast<Value*>(Find(name));
  return member != nullptr && member->IsArray() ? member : nullptr;
}

void JSONFormatter::appendString(const std::u16string& name, const std::u16string& value) {
  // Nothing is appended when `name` holds a non-array, and the call gives no sign of it.
  if (Value* array = ArrayFor(name)) array->PushBack(StringValue(value), m_document.GetAllocator());
}

void JSONFormatter::appendObject(const std::u16string& name, const JSONFormatter& value) {
  // Copied first: `value` may be this formatter.
  Value copy(value.m_document, m_document.GetAllocator());
  // With root {"x":1}, appendObject("a", *this) stores {"x":1,"a":[{"x":1}]}, because the copy is
  // taken before ArrayFor adds "a".
  if (Value* array = ArrayFor(name)) array->PushBack(copy, m_document.GetAllocator());
}

}  // namespace Tavin
