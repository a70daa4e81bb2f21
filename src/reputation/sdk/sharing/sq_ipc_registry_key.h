// The registry key of a pipe-name location.
#pragma once

#include <windows.h>
#include <win32/registry/unique_key.h>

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

}  // namespace sharing
