// A kernel handle (event, pipe) owned by a scope or a record.
#pragma once

#include <windows.h>

#include <utility>

namespace sharing {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { Close(); }
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return handle_; }
  // Gives the handle up without closing it.
  HANDLE release() { return std::exchange(handle_, nullptr); }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Closes the handle; false when closing failed.
  bool Close() {
    if (!valid()) return true;
    const BOOL closed = CloseHandle(std::exchange(handle_, nullptr));
    return closed != FALSE;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A manual-reset event, signalled or not at first; not valid when it cannot be made.
inline OwnedHandle ManualResetEvent(bool signalled) {
  return OwnedHandle(CreateEventW(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
}

}  // namespace sharing
