// Owns an open registry key: closes it when it goes out of scope.
#pragma once

#include <winreg.h>

#include <utility>

namespace plat {

class UniqueKey {
 public:
  UniqueKey() = default;
  explicit UniqueKey(HKEY key) : key_(key) {}
  ~UniqueKey() { reset(); }
  UniqueKey(UniqueKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  UniqueKey& operator=(UniqueKey&& other) noexcept {
    reset(std::exchange(other.key_, nullptr));
    return *this;
  }

  HKEY get() const { return key_; }
  // Closes the key held and gives the slot an opening call fills.
  HKEY* put() {
    reset();
    return &key_;
  }
  explicit operator bool() const { return key_ != nullptr; }
  void reset(HKEY key = nullptr) {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = key;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace plat
