/*
 * Keeps one notification sink with a reference of its own. Register and Unregister swap it under
 * the mutex and release the old sink after unlocking, and Acquire hands out an extra reference.
 */
#include "sink_slot.h"

namespace hvxfwctl {

void SinkSlot::Register(HvxFire::IPointProductNotify* sink, const GUID& owner) {
  sink->AddRef();
  HvxFire::IPointProductNotify* previous;
  {
    std::lock_guard guard(lock_);
    previous = sink_;
    sink_ = sink;
    owner_ = owner;
  }
  // The sink's code may call the core again: never under the lock.
  if (previous != nullptr) previous->Release();
}

void SinkSlot::Unregister(const GUID* owner) {
  HvxFire::IPointProductNotify* previous = nullptr;
  {
    std::lock_guard guard(lock_);
    // A null owner removes whatever sink is held.
    if (owner == nullptr || *owner == owner_) std::swap(previous, sink_);
  }
  if (previous != nullptr) previous->Release();
}

HvxFire::IPointProductNotify* SinkSlot::Acquire() {
  std::lock_guard guard(lock_);
  if (sink_ != nullptr) sink_->AddRef();
  return sink_;
}

}  // namespace hvxfwctl
