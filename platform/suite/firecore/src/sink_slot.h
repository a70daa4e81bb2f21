// The point product's notification sink, held with a reference while it is registered.
#pragma once

#include <hvxfire/hvxfire.h>

#include <mutex>

namespace hvxfwctl {

class SinkSlot {
 public:
  // Takes a reference to `sink` (for the point product `owner`) and lets the previous one go.
  void Register(HvxFire::IPointProductNotify* sink, const GUID& owner);
  // Lets the sink go; only when `owner` registered it, if one is given.
  void Unregister(const GUID* owner = nullptr);
  // The sink with a reference for the caller, or null.
  HvxFire::IPointProductNotify* Acquire();

 private:
  std::mutex lock_;
  HvxFire::IPointProductNotify* sink_ = nullptr;
  GUID owner_{};
};

}  // namespace hvxfwctl
