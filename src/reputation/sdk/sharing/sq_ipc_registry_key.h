// The registry key of a pipe-name location, and an owner for the keys opened on the way.
#pragma once

#include <windows.h>

#include "reputation/sdk/sharing/sq_ipc_pipename.h"

namespace sharing {

// A location with the default filled in: a location without a root key or subkey is the
// default one as a whole, key security included.
struct RegistryPlace {
  HKEY root;
  const char* subkey;
  const SECURITY_ATTRIBUTES* security;
};

inline RegistryPlace PlaceOf(const sq_ipc_registry_location* location) {
  if (location == nullptr || location->root_key == nullptr || location->subkey == nullptr)
    return {HKEY_LOCAL_MACHINE, SQ_IPC_PIPENAME_DEFAULT_SUBKEY, nullptr};
  return {static_cast<HKEY>(location->root_key), location->subkey,
          static_cast<const SECURITY_ATTRIBUTES*>(location->key_security)};
}

class OpenedKey {
 public:
  OpenedKey() = default;
  ~OpenedKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;

  HKEY* put() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace sharing
