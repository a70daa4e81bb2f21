// A kernel handle closed at the end of its owner's life.
#pragma once

#include <windows.h>

#include <utility>

namespace Fennrock {

class CScopedHandle {
 public:
  CScopedHandle() = default;
  explicit CScopedHandle(HANDLE handle) : m_handle(handle) {}
  ~CScopedHandle() { Reset(); }
  CScopedHandle(CScopedHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  CScopedHandle& operator=(CScopedHandle&& other) noexcept {
    Reset(std::exchange(other.m_handle, nullptr));
    return *this;
  }
  CScopedHandle(const CScopedHandle&) = delete;
  CScopedHandle& operator=(const CScopedHandle&) = delete;

  HANDLE Get() const { return m_handle; }
  // Null and INVALID_HANDLE_VALUE hold nothing.
  bool Valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE handle = nullptr) {
    if (Valid()) CloseHandle(m_handle);
    m_handle = handle;
  }

 private:
  HANDLE m_handle = nullptr;
};

}  // namespace Fennrock
