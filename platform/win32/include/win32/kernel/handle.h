// The process's handle table: every HANDLE the platform hands out names one
// reference-counted kernel object (file, find search, event, thread, ...).
#pragma once

#include <win32/base/types.h>

#include <memory>

namespace plat {

enum class ObjectKind {
  File,
  FindSearch,
  Event,
  Mutex,
  Semaphore,
  Thread,
  Process,
  Timer,
  TimerQueue,
  TimerQueueTimer,
  RegistryKey,
  Pipe,
  Other
};

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  virtual ObjectKind Kind() const = 0;
};

// Inserts an object and returns its new handle (a multiple of 4, never null or
// INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null for an unknown handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes a handle; the object lives on while other handles or users hold it.
// False for an unknown handle.
bool RemoveHandle(HANDLE handle);

}  // namespace plat
