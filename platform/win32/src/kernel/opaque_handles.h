// Handles that are not kernel objects (CloseHandle does not know them): each names one
// value of a process-wide table until it is removed.
#pragma once

#include <win32/base/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace plat::detail {

template <class T>
class OpaqueHandles {
 public:
  HANDLE Insert(T value) {
    std::lock_guard guard(lock_);
    const std::uintptr_t id = next_++;
    entries_.emplace(id, std::move(value));
    return reinterpret_cast<HANDLE>(id * 4 + 2);  // never a kernel handle (multiples of 4)
  }

  std::optional<T> Find(HANDLE handle) {
    std::lock_guard guard(lock_);
    const auto entry = entries_.find(IdOf(handle));
    if (entry == entries_.end()) return std::nullopt;
    return entry->second;
  }

  bool Remove(HANDLE handle) {
    std::lock_guard guard(lock_);
    return entries_.erase(IdOf(handle)) != 0;
  }

 private:
  static std::uintptr_t IdOf(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    return value % 4 == 2 ? value / 4 : 0;
  }

  std::mutex lock_;
  std::map<std::uintptr_t, T> entries_;
  std::uintptr_t next_ = 1;
};

}  // namespace plat::detail
