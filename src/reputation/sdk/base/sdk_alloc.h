// Allocation for the C surface: an allocation failure is an error result there, never an
// exception.
#pragma once

#include <memory>
#include <cstddef>
#include <new>
#include <utility>

namespace drel {

template <class T, class... Args>
std::unique_ptr<T> MakeNoThrow(Args&&... args) noexcept {
  try {
    return std::make_unique<T>(std::forward<Args>(args)...);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace drel

namespace drel {

// An uninitialised byte block, or null when memory is short.
inline std::unique_ptr<unsigned char[]> MakeBytesNoThrow(std::size_t size) noexcept {
  try {
    return std::make_unique_for_overwrite<unsigned char[]>(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace drel

namespace drel {

// Creates a record that carries its own lock and hands it out through `out`; false when
// `out` is null, memory is short or the lock could not be made.
template <class T>
bool CreateLockedRecord(T** out) noexcept {
  if (out == nullptr) return false;
  auto record = MakeNoThrow<T>();
  if (!record || !record->lock.created()) return false;
  *out = record.release();
  return true;
}

}  // namespace drel
