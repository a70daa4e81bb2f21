// The reference counting of the stand-in's objects: one count per object, the object
// deleted by its last Release, every core object counted while it lives.
#pragma once

#include "library.h"

#include <windows.h>

#include <atomic>
#include <memory>

namespace hvxfwctl {

template <class Interface>
class RefCounted : public Interface {
 public:
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // `coreObject` false for objects that are not the core's (the test control).
  explicit RefCounted(bool coreObject = true) : coreObject_(coreObject) {
    if (coreObject_) CoreObjectBorn();
  }
  virtual ~RefCounted() {
    if (coreObject_) CoreObjectDied();
  }
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

 private:
  const bool coreObject_;
  std::atomic<ULONG> refs_{1};
};

// Gives back a reference when the last owner lets go.
struct Releaser {
  template <class Interface>
  void operator()(Interface* object) const {
    object->Release();
  }
};

// Shares one reference between owners (the threads of one callback batch, say).
template <class Interface>
std::shared_ptr<Interface> Shared(Interface* referenced) {
  return std::shared_ptr<Interface>(referenced, Releaser{});
}

}  // namespace hvxfwctl
