// Objects behind security handles: a handle carries a number the table gave out and the
// kind of object, so a stale or foreign handle is refused instead of followed.
#pragma once

#include <sspi.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace sspi {

template <class T, ULONG_PTR Kind>
class HandleTable {
 public:
  SecHandle Add(std::shared_ptr<T> object) {
    std::lock_guard guard(lock_);
    const ULONG_PTR id = next_++;
    objects_.emplace(id, std::move(object));
    return {id, Kind};
  }
  std::shared_ptr<T> Find(const SecHandle* handle) const {
    if (handle == nullptr || handle->dwUpper != Kind) return nullptr;
    std::lock_guard guard(lock_);
    const auto it = objects_.find(handle->dwLower);
    return it == objects_.end() ? nullptr : it->second;
  }
  std::shared_ptr<T> Remove(const SecHandle* handle) {
    if (handle == nullptr || handle->dwUpper != Kind) return nullptr;
    std::lock_guard guard(lock_);
    const auto it = objects_.find(handle->dwLower);
    if (it == objects_.end()) return nullptr;
    auto object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<ULONG_PTR, std::shared_ptr<T>> objects_;
  ULONG_PTR next_ = 1;
};

}  // namespace sspi
