// Tavin::JSONFormatter: a JSON object built and read by member name, over one RapidJSON
// document of UTF-16 text whose root starts as an empty object. Everything it stores
// (names, strings, copied sub-documents) lives in its own allocator. Setting a member
// that exists removes it first (the object's last member takes its place) and appends
// it at the end. Failures are false answers; nothing is logged, nothing is locked: one
// formatter belongs to one thread at a time.
//
// A double that is not finite is stored as null (JSON has no text for it).
//
// `parse` reads text from any peer with the bounded reader: it parses iteratively and
// refuses text whose arrays and objects nest deeper than kMaxDepth, a raw U+0000 and an
// escaped half of a surrogate pair alone, so neither the parse nor the deep copy's
// recursion can run out of stack; toString writes without recursion (an empty text when
// the library finds an invariant broken).
#pragma once

#include "messagebus/json/bounded_reader.h"

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Tavin {

class JSONFormatter {
 public:
  using Encoding = rapidjson::UTF16<char16_t>;
  using Document = rapidjson::GenericDocument<Encoding>;
  using Value = rapidjson::GenericValue<Encoding>;

  // Levels of arrays and objects (the root object counts as one) that parse accepts.
  static constexpr std::size_t kMaxDepth = json::kMaxNesting;

  JSONFormatter();
  // A deep copy of the other's root in a document of its own.
  JSONFormatter(const JSONFormatter& other);
  JSONFormatter& operator=(const JSONFormatter& other);
  virtual ~JSONFormatter();

  // True when the text parses to an object, which becomes the root; any other text (an
  // array or a scalar too) leaves a null root.
  virtual bool parse(const std::u16string& text);
  // Compact JSON text of the root ("null" after a failed parse).
  virtual std::u16string toString() const;

  // Getters: false, `out` untouched, when the member is missing or of another type. The
  // array getters append what they converted before an element of the wrong type.
  virtual bool getString(const std::u16string& name, std::u16string& out) const;
  virtual bool getBool(const std::u16string& name, bool& out) const;
  virtual bool getInt(const std::u16string& name, std::int32_t& out) const;
  virtual bool getUInt(const std::u16string& name, std::uint32_t& out) const;
  virtual bool getInt64(const std::u16string& name, std::int64_t& out) const;
  virtual bool getUInt64(const std::u16string& name, std::uint64_t& out) const;
  // True only for a member stored as a double (parsed with a fraction or exponent, or set
  // as one).
  virtual bool getDouble(const std::u16string& name, double& out) const;
  virtual bool getStringArray(const std::u16string& name, std::vector<std::u16string>& out) const;
  // The member deep-copied into `out`, replacing its root.
  virtual bool getObject(const std::u16string& name, JSONFormatter& out) const;
  virtual bool getObjectArray(const std::u16string& name, std::vector<JSONFormatter>& out) const;

  virtual void setString(const std::u16string& name, const std::u16string& value);
  virtual void setBool(const std::u16string& name, bool value);
  virtual void setInt(const std::u16string& name, std::int32_t value);
  virtual void setUInt(const std::u16string& name, std::uint32_t value);
  virtual void setInt64(const std::u16string& name, std::int64_t value);
  virtual void setUInt64(const std::u16string& name, std::uint64_t value);
  virtual void setDouble(const std::u16string& name, double value);
  virtual void setStringArray(const std::u16string& name, const std::vector<std::u16string>& values);
  // Appends to the array member, which is made (empty, at the end) when missing. A member
  // that exists but is no array is left as it is and nothing is appended.
  virtual void appendString(const std::u16string& name, const std::u16string& value);
  // A deep copy of the other's root, whatever its type (null after its failed parse).
  virtual void setObject(const std::u16string& name, const JSONFormatter& value);
  virtual void setObjectArray(const std::u16string& name, const std::vector<JSONFormatter>& values);
  virtual void appendObject(const std::u16string& name, const JSONFormatter& value);
  // A deep copy of `value` under `name`, after the member of that name is removed.
  virtual void setValue(const std::u16string& name, const Value& value);

  // The module host's name for toString.
  std::u16string serialize() const { return toString(); }

 private:
  Value NameValue(const std::u16string& name);
  Value StringValue(const std::u16string& text);
  const Value* Find(const std::u16string& name) const;
  // Removes the member `name` and adds `value` (of this formatter's allocator) at the end.
  void Put(const std::u16string& name, Value&& value);
  // The array member `name`, made when missing; null when the member is no array.
  Value* ArrayFor(const std::u16string& name);

  Document m_document;
};

}  // namespace Tavin
