// The owner of one resource (a kernel handle, a registry key, a host descriptor): it gives
// the resource back when it goes, and moves but never copies. `Traits` says what it holds:
//   using Value = ...;                  the type of the resource
//   static Value Invalid();             what an owner of nothing holds
//   static bool Holds(Value value);     whether a value is a resource to give back
//   static bool Close(Value value);     gives it back; false when that failed
#pragma once

#include <utility>

namespace plat {

template <class Traits>
class UniqueOwner {
 public:
  using Value = typename Traits::Value;

  UniqueOwner() = default;
  explicit UniqueOwner(Value value) noexcept : value_(value) {}
  ~UniqueOwner() { reset(); }
  UniqueOwner(UniqueOwner&& other) noexcept : value_(other.release()) {}
  UniqueOwner& operator=(UniqueOwner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueOwner(const UniqueOwner&) = delete;
  UniqueOwner& operator=(const UniqueOwner&) = delete;

  Value get() const noexcept { return value_; }
  bool valid() const noexcept { return Traits::Holds(value_); }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the resource up without giving it back.
  Value release() noexcept { return std::exchange(value_, Traits::Invalid()); }
  // Holds `value` instead, and gives back what was held.
  void reset(Value value = Traits::Invalid()) noexcept {
    const Value old = std::exchange(value_, value);
    if (Traits::Holds(old)) Traits::Close(old);
  }
  // Gives back what is held now; false when that failed (holding nothing is no failure).
  bool close() noexcept {
    const Value old = release();
    return !Traits::Holds(old) || Traits::Close(old);
  }
  // Gives back what is held and hands out the slot an opening call fills.
  Value* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Value value_ = Traits::Invalid();
};

}  // namespace plat
