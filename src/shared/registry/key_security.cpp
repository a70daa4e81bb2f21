#include "shared/registry/reg_key_impl.h"
#include "shared/registry/registry_value.h"

// The grant is the core library key wrapper's, run on this key's handle: the same
// advapi32 functions, the same Everyone entry, the same walk of the keys below.
DWORD CRegHelperKey::ApplyKeySecurity(bool recursive) {
  if (state_ != ERROR_SUCCESS) return state_;
  Fennrock::internal::CRegKeyImpl key;
  key.Attach(key_.get());
  const LONG result = key.GrantKeyAccess(recursive);
  key.Detach();
  return static_cast<DWORD>(result);
}
