#include "shared/registry_value.h"

// The security functions come from advapi32, which this platform does not provide yet:
// the step fails as it does at home when the library or one of its functions is missing.
DWORD CRegHelperKey::ApplyKeySecurity(bool /*recursive*/) {
  if (state_ != ERROR_SUCCESS) return state_;
  return ERROR_FILE_NOT_FOUND;
}
