// Tavin::JSONParser: the JSON document of a message-bus payload, read and built by the
// name of a member of its root object. One RapidJSON document of UTF-16 text (64 KB pool
// chunks, a parse stack of 1024 bytes), shared by the wrapper's copies; what it stores
// (names, strings, parsed values) lives in the document's pool until the document goes.
//
// A fresh wrapper's root is null. Members are found by a walk over the root's members in
// their order, comparing UTF-16 units; the first of a name wins. Getters answer false and
// leave their output as it was when the root is no object, the member is missing or of
// another kind; setters replace a member by removing it (the last member takes its
// place) and appending the new one. Nothing throws for a missing member, a wrong type or
// text that is no JSON.
//
// Text is read by the bounded reader of the message bus: iteratively, and refused when
// its arrays and objects nest deeper than 128 levels or a string escapes half a surrogate
// pair alone, so hostile payloads can neither exhaust the stack while read nor end the
// process; values are written back without recursion. Strings keep an embedded U+0000
// and their length. A null text is the empty string for setString and does nothing for
// setJSON and appendJSON; a member of an array's name that is no array makes addArrayItem
// and appendJSON do nothing; a null stream makes parseFile false and serializeToFile do
// nothing. A double that is not finite is stored as null (JSON has no text for it).
//
// Each operation taking null-terminated strings comes after an overload taking
// std::u16string; a null pointer as a name makes a getter false and a setter do nothing.
// No locking: one wrapper belongs to one thread at a time.
#pragma once

#include <ptxjson/rapidjson.h>

#include <rapidjson/allocators.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tavin {

class JSONParser {
 public:
  using Encoding = rapidjson::UTF16<char16_t>;
  using Allocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
  using Document = rapidjson::GenericDocument<Encoding, Allocator, rapidjson::CrtAllocator>;
  using Value = rapidjson::GenericValue<Encoding, Allocator>;

  static constexpr std::size_t kChunkCapacity = 64 * 1024;
  static constexpr std::size_t kParseStackCapacity = 1024;

  JSONParser();
  virtual ~JSONParser();

  // The root replaced by the text's one value (any kind); false, root null, when the
  // text is no JSON or nests too deeply. A null text is false and changes nothing.
  virtual bool parse(const std::u16string& text);
  virtual bool parse(const char16_t* text);
  // The same from an open stream of UTF-16LE units (a leading FF FE skipped), read through
  // a 256-byte buffer; the stream stays open.
  virtual bool parseFile(std::FILE* stream);
  // Compact JSON text of the root: "null" for a fresh wrapper, "{}" for a cleared one.
  virtual std::u16string serialize();
  // FF FE, then the compact text as UTF-16LE units; the stream stays open.
  virtual void serializeToFile(std::FILE* stream);

  virtual bool getBool(const std::u16string& name, bool& out);
  virtual bool getBool(const char16_t* name, bool& out);
  virtual bool getString(const std::u16string& name, std::u16string& out);
  virtual bool getString(const char16_t* name, std::u16string& out);
  virtual bool getInt(const std::u16string& name, std::int32_t& out);
  virtual bool getInt(const char16_t* name, std::int32_t& out);
  virtual bool getInt64(const std::u16string& name, std::int64_t& out);
  virtual bool getInt64(const char16_t* name, std::int64_t& out);
  virtual bool getUint(const std::u16string& name, std::uint32_t& out);
  virtual bool getUint(const char16_t* name, std::uint32_t& out);
  virtual bool getUint64(const std::u16string& name, std::uint64_t& out);
  virtual bool getUint64(const char16_t* name, std::uint64_t& out);
  // A number written with a fraction or an exponent (or beyond 64 bits) only.
  virtual bool getDouble(const std::u16string& name, double& out);
  virtual bool getDouble(const char16_t* name, double& out);
  // Appends each element (without a member name: the element itself; with one: that
  // member of the element object) while they are strings; false at the first that is not,
  // what was appended staying.
  virtual bool getStringArray(const std::u16string& name, std::vector<std::u16string>& out,
                              const std::u16string& member);
  virtual bool getStringArray(const char16_t* name, std::vector<std::u16string>& out, const char16_t* member);
  // Appends each element object's compact text, rebuilt member by member; false at the
  // first element that is no object.
  virtual bool getObjectArray(const std::u16string& name, std::vector<std::u16string>& out);
  virtual bool getObjectArray(const char16_t* name, std::vector<std::u16string>& out);
  // As getStringArray, for signed 32-bit numbers.
  virtual bool getIntArray(const std::u16string& name, std::vector<std::int32_t>& out, const std::u16string& member);
  virtual bool getIntArray(const char16_t* name, std::vector<std::int32_t>& out, const char16_t* member);
  // A string's text, "" for null, else the member's compact JSON text.
  virtual bool getValueAsString(const std::u16string& name, std::u16string& out);
  virtual bool getValueAsString(const char16_t* name, std::u16string& out);

  virtual void setBool(const std::u16string& name, bool value);
  virtual void setBool(const char16_t* name, bool value);
  virtual void setString(const std::u16string& name, const std::u16string& value);
  virtual void setString(const std::u16string& name, const char16_t* value);
  virtual void setString(const char16_t* name, const std::u16string& value);
  virtual void setString(const char16_t* name, const char16_t* value);
  virtual void setInt(const std::u16string& name, std::int32_t value);
  virtual void setInt(const char16_t* name, std::int32_t value);
  virtual void setInt64(const std::u16string& name, std::int64_t value);
  virtual void setInt64(const char16_t* name, std::int64_t value);
  virtual void setUint(const std::u16string& name, std::uint32_t value);
  virtual void setUint(const char16_t* name, std::uint32_t value);
  virtual void setUint64(const std::u16string& name, std::uint64_t value);
  virtual void setUint64(const char16_t* name, std::uint64_t value);
  virtual void setDouble(const std::u16string& name, double value);
  virtual void setDouble(const char16_t* name, double value);
  // An array of the strings (null entries of the last form skipped).
  virtual void setStringArray(const std::u16string& name, const std::vector<std::u16string>& values);
  virtual void setStringArray(const char16_t* name, const std::vector<std::u16string>& values);
  virtual void setStringArray(const char16_t* name, const std::vector<const char16_t*>& values);
  // Appends {key: value} to the array member, or the bare key when value is empty or
  // null; the array is made (at the end) when missing.
  virtual void addArrayItem(const std::u16string& array, const std::u16string& key, const std::u16string& value);
  virtual void addArrayItem(const char16_t* array, const char16_t* key, const char16_t* value);
  // The member set to the text's parsed value; text that is no JSON changes nothing.
  virtual void setJSON(const std::u16string& name, const std::u16string& text);
  virtual void setJSON(const char16_t* name, const char16_t* text);
  // The text's parsed value appended to the array member (made when missing).
  virtual void appendJSON(const std::u16string& array, const std::u16string& text);
  virtual void appendJSON(const char16_t* array, const char16_t* text);
  // Every member removed when the root is an object.
  virtual void clear();
  // False only for an object root with at least one member.
  virtual bool isEmpty();

 private:
  const Value* Find(std::u16string_view name) const;
  // The root made an object (dropping what it held) when it is none.
  void MakeObject();
  // Removes the member `name` and appends `value` (of this document's pool).
  void Put(std::u16string_view name, Value& value);
  // The array member, appended empty when missing; null when the member is no array.
  Value* ArrayMember(std::u16string_view name);
  Value Text(std::u16string_view text);
  // The text's value in this document's pool; false when it is no JSON.
  bool ParseValue(const char16_t* text, Value& out);
  // The whole text as the root; text the bounded reader refuses (a raw U+0000 among it)
  // leaves the root null.
  bool ParseText(std::u16string_view text);

  template <class Out>
  bool GetScalar(std::u16string_view name, Out& out);
  bool GetString(std::u16string_view name, std::u16string& out);
  template <class Out>
  bool GetArray(std::u16string_view name, std::vector<Out>& out, std::u16string_view member);
  bool GetObjectArray(std::u16string_view name, std::vector<std::u16string>& out);
  bool GetValueAsString(std::u16string_view name, std::u16string& out);
  void SetString(std::u16string_view name, std::u16string_view value);
  void SetValue(std::u16string_view name, Value value);
  void SetStrings(std::u16string_view name, const std::vector<std::u16string_view>& values);
  void AddArrayItem(std::u16string_view array, std::u16string_view key, std::u16string_view value);
  void SetJSON(std::u16string_view name, const char16_t* text);
  void AppendJSON(std::u16string_view array, const char16_t* text);

  std::shared_ptr<Document> m_document;
};

}  // namespace Tavin
