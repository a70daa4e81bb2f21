/*
 * Hands out a host descriptor for a manual-reset event, read under the sync lock. Any other handle
 * gets ERROR_INVALID_HANDLE and -1; a descriptor that cannot be made sets
 * ERROR_TOO_MANY_OPEN_FILES.
 */
#include <win32/kernel/event_descriptor.h>
#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include "kernel/sync_objects.h"

namespace plat {

int EventDescriptor(HANDLE event) {
  const auto object = LookupHandleAs<detail::EventObject>(event);
  if (!object || !object->ManualReset()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  auto lock = LockSync();
  const int descriptor = object->DescriptorLocked();
  if (descriptor < 0) SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  return descriptor;
}

}  // namespace plat
