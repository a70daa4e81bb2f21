// A reference count for objects handed around and freed by their last user.
#pragma once

#include <windows.h>

class CHvRefCount {
 public:
  CHvRefCount(const CHvRefCount&) = delete;
  CHvRefCount& operator=(const CHvRefCount&) = delete;

  // The counts after the change. The object deletes itself when a release brings the
  // count to 0; the last release may come from any thread.
  LONG AddRef();
  LONG Release();

 protected:
  // A new object starts at 0: its creator takes the first reference.
  CHvRefCount() = default;
  virtual ~CHvRefCount() = default;

 private:
  LONG refCount_ = 0;
};
