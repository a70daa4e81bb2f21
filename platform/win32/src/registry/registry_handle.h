// Open registry keys: what a registry handle (HKEY) holds, and opening, creating and
// reading keys through one, with the merged view of HKEY_CLASSES_ROOT.
#pragma once

#include <win32/kernel/handle.h>

#include "registry/registry_paths.h"

namespace plat::reg {

class KeyObject final : public KernelObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::RegistryKey; }
  Key& Target() const { return *layers.front(); }

  Root root = Root::LocalMachine;
  Path logical;  // as the caller named it, below the root
  REGSAM access = 0;
  bool view32 = false;
  // The keys found, most important first (the user's before the machine's for
  // HKEY_CLASSES_ROOT); never empty. Changes go to the first.
  std::vector<std::shared_ptr<Key>> layers;
};

// The rights a handle opened with `desired` holds, generic rights mapped.
REGSAM GrantedAccess(REGSAM desired);

// The open key behind `key` (a predefined root, which has every right, or a handle),
// holding the rights `needed`: ERROR_INVALID_HANDLE, ERROR_KEY_DELETED,
// ERROR_ACCESS_DENIED otherwise.
LONG Bind(Session& session, HKEY key, REGSAM needed, std::shared_ptr<KeyObject>& out);

// Whether the process may open `key` with the rights `desired` by the DACL of the
// security set on it (a key whose security was never set lets the process do
// anything): ERROR_ACCESS_DENIED otherwise, ERROR_REGISTRY_CORRUPT when the key's
// security is damaged. With MAXIMUM_ALLOWED, `granted` becomes what the DACL allows.
LONG CheckKeyAccess(Session& session, const Key& key, REGSAM desired, REGSAM& granted);

// Opens `subKey` below `parent` (an empty name: the same key again), when the key's
// security lets the process. The view is the one `desired` asks for, else the parent's.
LONG OpenBelow(Session& session, const KeyObject& parent, std::u16string_view subKey, REGSAM desired,
               std::shared_ptr<KeyObject>& out);

// Opens `subKey` or, when it does not exist, makes it and the keys missing above it.
LONG CreateBelow(Session& session, const KeyObject& parent, std::u16string_view subKey, REGSAM desired, DWORD options,
                 std::u16string_view className, std::shared_ptr<KeyObject>& out, DWORD& disposition);

// The merged view: the first layer's value of a name wins; sub-keys by name.
const Value* FindValue(const KeyObject& key, std::u16string_view name);
std::vector<const Value*> ValuesOf(const KeyObject& key);
std::vector<std::shared_ptr<Key>> SubKeysOf(const KeyObject& key);

// The time of a change, as the registry keeps it.
std::uint64_t Now();

}  // namespace plat::reg
