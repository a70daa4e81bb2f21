/*
 * Builds and resolves the KeyObject behind an HKEY: binding a handle or predefined root, opening
 * and creating keys below it, and reading the layered view. A KeyObject records the root, the path
 * as named, the granted rights, the view flag and, in Locate's order, the keys that exist at each
 * location. OpenBelow checks depth and the DACL before any handle exists. CreateBelow builds
 * missing keys only when that open reports the key missing.
 */
#include "registry/registry_handle.h"

#include <win32/threads/clock.h>
#include <win32/registry/registry.h>
#include <winerror.h>

#include <algorithm>

namespace plat::reg {
namespace {

// An explicit flag wins over the parent's view, and the 32-bit flag wins when both are set.
bool View32(REGSAM desired, bool inherited) {
  if ((desired & KEY_WOW64_32KEY) != 0) return true;
  if ((desired & KEY_WOW64_64KEY) != 0) return false;
  return inherited;
}

// The key object for `path` below the parent's root, with the keys that exist.
std::shared_ptr<KeyObject> Prepare(Session& session, const KeyObject& parent, Path path, REGSAM desired) {
  auto object = std::make_shared<KeyObject>();
  object->root = parent.root;
  object->logical = std::move(path);
  object->access = GrantedAccess(desired);
  object->view32 = View32(desired, parent.view32);
  // Locations whose key does not exist are skipped, so layers can come back empty; every caller
  // checks for that.
  for (const auto& location : Locate(object->root, object->logical, object->view32, session.UserSid()))
    if (auto key = Walk(session, location)) object->layers.push_back(std::move(key));
  return object;
}

}  // namespace

std::uint64_t Now() { return GetClock().SystemTimeTicks(); }

REGSAM GrantedAccess(REGSAM desired) {
  // Generic bits and MAXIMUM_ALLOWED are stripped and mapped: GENERIC_READ | KEY_SET_VALUE gives
  // KEY_SET_VALUE | KEY_READ.
  REGSAM granted = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if ((desired & (GENERIC_READ | GENERIC_EXECUTE)) != 0) granted |= KEY_READ;
  if ((desired & GENERIC_WRITE) != 0) granted |= KEY_WRITE;
  // MAXIMUM_ALLOWED starts as every key right; CheckKeyAccess may replace it with what the DACL
  // allows.
  if ((desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) granted |= KEY_ALL_ACCESS;
  return granted;
}

LONG Bind(Session& session, HKEY key, REGSAM needed, std::shared_ptr<KeyObject>& out) {
  // A predefined root is never in the handle table; a fresh object with all rights is built on
  // each call, and no rights check is made.
  if (const auto root = PredefinedRoot(key)) {
    KeyObject top;
    top.root = *root;
    out = Prepare(session, top, {}, KEY_ALL_ACCESS);
    return out->layers.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
  }
  out = LookupHandleAs<KeyObject>(key);
  if (!out) return ERROR_INVALID_HANDLE;
  if (out->Target().Deleted()) return ERROR_KEY_DELETED;
  // Every bit of `needed` must be held, so a `needed` of 0 always passes.
  if ((out->access & needed) != needed) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

LONG OpenBelow(Session& session, const KeyObject& parent, std::u16string_view subKey, REGSAM desired,
               std::shared_ptr<KeyObject>& out) {
  Path path = parent.logical;
  if (const LONG error = AppendPath(subKey, path); error != ERROR_SUCCESS) return error;
  // Depth is checked on the path as named and again on each hive location.
  if (path.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  // Counted in the hive, where a key below HKEY_CURRENT_USER lies a level deeper.
  for (const auto& location : Locate(parent.root, path, View32(desired, parent.view32), session.UserSid()))
    if (location.path.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  out = Prepare(session, parent, std::move(path), desired);
  if (out->layers.empty()) return ERROR_FILE_NOT_FOUND;
  // Only the first layer's DACL is checked; out->access is replaced only when MAXIMUM_ALLOWED is
  // asked for.
  return CheckKeyAccess(session, out->Target(), desired, out->access);
}

LONG CreateBelow(Session& session, const KeyObject& parent, std::u16string_view subKey, REGSAM desired, DWORD options,
                 std::u16string_view className, std::shared_ptr<KeyObject>& out, DWORD& disposition) {
  if (const LONG error = OpenBelow(session, parent, subKey, desired, out); error != ERROR_FILE_NOT_FOUND) {
    disposition = REG_OPENED_EXISTING_KEY;
    return error;
  }
  // The parent's create right is checked only when something must actually be made.
  if ((parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
  const bool makeVolatile = (options & REG_OPTION_VOLATILE) != 0;
  // Missing keys are made at the last location Locate lists, and nowhere else.
  const auto where = Locate(out->root, out->logical, out->view32, session.UserSid()).back();
  auto key = session.Root(where.hive);
  for (const auto& name : where.path) {
    // Existing levels are reused as they are, whatever their volatility.
    if (auto child = key->Find(name)) {
      key = std::move(child);
      continue;
    }
    // Each missing level is checked on its own: a non-volatile key cannot go below a volatile one.
    if (key->isVolatile && !makeVolatile) return ERROR_CHILD_MUST_BE_VOLATILE;
    auto child = std::make_shared<Key>(name);
    child->isVolatile = makeVolatile;
    child->lastWrite = Now();
    key->Adopt(child);
    key->lastWrite = Now();
    session.Changed(*key, REG_NOTIFY_CHANGE_NAME);
    key = std::move(child);
  }
  key->className = className;
  // The object now holds just the new key; its access stays as GrantedAccess gave it, with no DACL
  // check.
  out->layers = {std::move(key)};
  disposition = REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

const Value* FindValue(const KeyObject& key, std::u16string_view name) {
  // The first layer that has the name wins.
  for (const auto& layer : key.layers)
    if (const auto* value = layer->FindValue(name)) return value;
  return nullptr;
}

std::vector<const Value*> ValuesOf(const KeyObject& key) {
  std::vector<const Value*> values;
  for (const auto& layer : key.layers)
    for (const auto& value : layer->Values())
      if (FindValue(key, value.name) == &value) values.push_back(&value);
  return values;
}

std::vector<std::shared_ptr<Key>> SubKeysOf(const KeyObject& key) {
  Key::Children merged;
  // Layers are walked last to first so that earlier layers overwrite later ones by name.
  // Enumeration indexes follow Children's iteration order.
  for (auto layer = key.layers.rbegin(); layer != key.layers.rend(); ++layer)
    for (const auto& [name, child] : (*layer)->SubKeys()) merged[name] = child;
  std::vector<std::shared_ptr<Key>> keys;
  for (auto& [name, child] : merged) keys.push_back(std::move(child));
  return keys;
}

}  // namespace plat::reg
