// The registry's keys and values in memory. Guarded by the registry lock.
#pragma once

#include <win32/text/casefold.h>
#include <win32/base/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat::reg {

struct Value {
  std::u16string name;  // empty: the key's default value
  DWORD type = 0;
  std::vector<BYTE> data;

  bool operator==(const Value&) const = default;
};

// One key. A key owns its sub-keys; open handles share it, so a deleted key lives on,
// marked deleted, for as long as a handle names it.
class Key {
 public:
  using Children = std::map<std::u16string, std::shared_ptr<Key>, LessNoCase>;

  explicit Key(std::u16string name = {}) : name_(std::move(name)) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  const std::u16string& Name() const { return name_; }
  Key* Parent() const { return parent_; }
  bool Deleted() const { return deleted_; }
  const Children& SubKeys() const { return children_; }

  std::shared_ptr<Key> Find(std::u16string_view name) const;
  // Adds `child` (which has no parent yet) below this key.
  void Adopt(std::shared_ptr<Key> child);
  // Takes the sub-key out of the tree and marks it and everything below it deleted.
  void Remove(std::u16string_view name);
  // Marks this key and everything below it deleted (for a key that leaves the tree
  // with its parent, or a tree that is dropped whole).
  void MarkDeleted();

  // Values, in the order they were first set.
  const std::vector<Value>& Values() const { return values_; }
  const Value* FindValue(std::u16string_view name) const;
  void SetValue(Value value);
  bool EraseValue(std::u16string_view name);
  void ReplaceValues(std::vector<Value> values) { values_ = std::move(values); }

  bool isVolatile = false;
  std::uint64_t lastWrite = 0;  // FILETIME ticks
  std::u16string className;
  std::vector<BYTE> security;  // a self-relative descriptor; empty: the default one

 private:
  std::u16string name_;
  Key* parent_ = nullptr;
  bool deleted_ = false;
  Children children_;
  std::vector<Value> values_;
};

// The bytes of UTF-16 text, little-endian, and back (a stray odd byte is dropped).
std::vector<BYTE> BytesOf(std::u16string_view text);
std::u16string TextOf(const std::vector<BYTE>& bytes);

// True when `ancestor` is `key` or above it.
bool IsAtOrBelow(const Key* key, const Key* ancestor);

}  // namespace plat::reg
