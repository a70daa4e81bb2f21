/*
 * Interlocked count changes; the release that reaches zero deletes the object.
 */
#include "shared/base/hv_ref_count.h"

LONG CHvRefCount::AddRef() { return InterlockedIncrement(&refCount_); }

LONG CHvRefCount::Release() {
  const LONG count = InterlockedDecrement(&refCount_);
  if (count == 0) delete this;
  return count;
}
