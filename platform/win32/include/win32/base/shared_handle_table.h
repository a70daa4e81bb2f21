// A process-wide table of shared objects by handle value: values from kFirst in steps of
// kStep, wrapping below 2^30 and skipping any still in use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace plat {

template <class T, std::uintptr_t kFirst, std::uintptr_t kStep>
class SharedHandleTable {
 public:
  std::uintptr_t Insert(std::shared_ptr<T> object) {
    std::lock_guard guard(lock_);
    std::uintptr_t value;
    do {
      value = next_;
      next_ += kStep;
      if (next_ >= (std::uintptr_t{1} << 30)) next_ = kFirst;
    } while (objects_.count(value) != 0);
    objects_.emplace(value, std::move(object));
    return value;
  }

  std::shared_ptr<T> Find(std::uintptr_t value) {
    std::lock_guard guard(lock_);
    const auto it = objects_.find(value);
    return it == objects_.end() ? nullptr : it->second;
  }

  // The object taken out of the table, so that the caller releases it outside the lock.
  std::shared_ptr<T> Take(std::uintptr_t value) {
    std::lock_guard guard(lock_);
    const auto it = objects_.find(value);
    if (it == objects_.end()) return nullptr;
    auto taken = std::move(it->second);
    objects_.erase(it);
    return taken;
  }

 private:
  std::mutex lock_;
  std::uintptr_t next_ = kFirst;
  std::unordered_map<std::uintptr_t, std::shared_ptr<T>> objects_;
};

}  // namespace plat
