/*
 * Keeps the in-memory key tree: sub-keys sit in a case-insensitive map and are shared by pointer,
 * and values sit in a vector searched case-insensitively. Removing a key takes its whole subtree
 * out and flags each key deleted, so anyone still holding a shared pointer sees a key that is no
 * longer in the tree. BytesOf and TextOf convert between UTF-16 text and the little-endian bytes
 * that values store.
 */
#include "registry/registry_tree.h"

#include <algorithm>

namespace plat::reg {

std::shared_ptr<Key> Key::Find(std::u16string_view name) const {
  const auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second;
}

void Key::Adopt(std::shared_ptr<Key> child) {
  child->parent_ = this;
  // The name is copied to a local before `child` is moved into the map, so the map key never
  // depends on reading a moved-from pointer.
  auto name = child->name_;
  children_[std::move(name)] = std::move(child);
}

void Key::Remove(std::u16string_view name) {
  const auto it = children_.find(name);
  if (it == children_.end()) return;
  // The subtree is marked while the map still holds its reference; if no handle shares the key,
  // the erase below frees it.
  it->second->MarkDeleted();
  children_.erase(it);
}

void Key::MarkDeleted() {
  deleted_ = true;
  parent_ = nullptr;
  for (auto& [childName, child] : children_) child->MarkDeleted();
  // Dropping the map's references leaves each sub-key alive only while some handle still shares
  // it.
  children_.clear();
}

const Value* Key::FindValue(std::u16string_view name) const {
  const auto it =
      std::find_if(values_.begin(), values_.end(), [&](const Value& v) { return EqualsNoCase(v.name, name); });
  return it == values_.end() ? nullptr : &*it;
}

void Key::SetValue(Value value) {
  const auto it =
      std::find_if(values_.begin(), values_.end(), [&](const Value& v) { return EqualsNoCase(v.name, value.name); });
  if (it == values_.end()) {
    // A name not matched case-insensitively goes to the end, which keeps the first-set order.
    values_.push_back(std::move(value));
    return;
  }
  // The name keeps the spelling it was created with.
  it->type = value.type;
  it->data = std::move(value.data);
}

bool Key::EraseValue(std::u16string_view name) {
  // Removes every value whose name matches case-insensitively and reports whether any went.
  return std::erase_if(values_, [&](const Value& v) { return EqualsNoCase(v.name, name); }) != 0;
}

std::vector<BYTE> BytesOf(std::u16string_view text) {
  std::vector<BYTE> bytes;
  // Each unit becomes low byte then high byte; for example u'A' (0x0041) gives 41 00.
  bytes.reserve(text.size() * 2);
  for (const char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

std::u16string TextOf(const std::vector<BYTE>& bytes) {
  // Integer division drops a trailing odd byte: 5 bytes give 2 characters.
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return text;
}

bool IsAtOrBelow(const Key* key, const Key* ancestor) {
  // A deleted key has no parent, so it is at or below only itself.
  for (; key != nullptr; key = key->Parent())
    if (key == ancestor) return true;
  return false;
}

}  // namespace plat::reg
