#include <windows.h>

#include "reputation/sdk/transport/sq_pipe_settings.h"

using sqsdk::SqPipeKeyLocation;

namespace {

// Query and set access, and the right to create the sub-key the name is published in (without
// it no name could be published below a key that does not have its sub-key yet).
constexpr REGSAM kKeyAccess = KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

bool Predefined(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS || key == HKEY_CURRENT_CONFIG;
}

}  // namespace

int sq_pipekey_init(SqPipeKeyLocation* location) noexcept {
  if (location == nullptr) return 0;
  *location = SqPipeKeyLocation{};
  return 1;
}

int sq_pipekey_release(SqPipeKeyLocation* location, std::uint32_t parts) noexcept {
  if (location == nullptr) return 0;
  if ((parts & kPipeKeyReleaseKey) != 0 && location->opened) {
    location->opened.reset();
    location->key = nullptr;
  }
  if ((parts & kPipeKeyReleaseSubKey) != 0) location->subKey.clear();
  if ((parts & kPipeKeyReleaseSecurity) != 0) location->securityAttributes = sqsdk::SqSecurityAttributesCopy{};
  return 1;
}

int sq_pipekey_reopen(SqPipeKeyLocation* location) noexcept {
  if (location == nullptr) return 0;
  const auto given = static_cast<HKEY>(location->key);
  if (given == nullptr) return 0;
  if (Predefined(given)) {
    location->opened.reset();
    return 1;
  }
  HKEY opened = nullptr;
  const LSTATUS status = given == HKEY_CURRENT_USER ? RegOpenCurrentUser(kKeyAccess, &opened)
                                                    : RegOpenKeyExA(given, "", 0, kKeyAccess, &opened);
  if (status != ERROR_SUCCESS) return 0;
  try {
    location->opened = std::shared_ptr<void>(opened, [](void* key) { RegCloseKey(static_cast<HKEY>(key)); });
  } catch (...) {
    RegCloseKey(opened);
    return 0;
  }
  location->key = opened;
  return 1;
}
