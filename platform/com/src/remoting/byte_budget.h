// A cap on the bytes held for peers: one per connection, inside one for all the
// connections of a peer process, inside one for all the connections of a kind (the
// exporter's, this process's to other exporters).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace plat::com::remoting {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t cap, ByteBudget* whole = nullptr) : cap_(cap), whole_(whole) {}
  // A new cap for what is taken from now on.
  void SetCap(std::size_t cap) { cap_.store(cap, std::memory_order_relaxed); }
  ~ByteBudget();
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes `bytes` from this budget and the wholes it is part of; false (nothing taken)
  // when any would pass its cap.
  bool Take(std::size_t bytes) { return Refusing(bytes) == nullptr; }
  // As Take; the budget whose cap would pass, or null when the bytes were taken.
  const ByteBudget* Refusing(std::size_t bytes);
  void Give(std::size_t bytes);
  std::size_t Held() const { return held_.load(std::memory_order_relaxed); }
  // Called (without locks) whenever bytes come back to this budget, so that one who
  // waits for room may look again. Set before the budget is used.
  void OnGiven(std::function<void()> given) { given_ = std::move(given); }

 private:
  std::atomic<std::size_t> cap_;
  ByteBudget* const whole_;
  std::atomic<std::size_t> held_{0};
  std::function<void()> given_;
};

// Bytes held until the holder goes.
class HeldBytes {
 public:
  HeldBytes() = default;
  HeldBytes(ByteBudget& budget, std::size_t bytes) : budget_(budget.Take(bytes) ? &budget : nullptr), bytes_(bytes) {}
  HeldBytes(HeldBytes&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
  HeldBytes& operator=(HeldBytes&&) = delete;
  HeldBytes(const HeldBytes&) = delete;
  ~HeldBytes() {
    if (budget_ != nullptr) budget_->Give(bytes_);
  }
  // Whether the bytes could be taken.
  explicit operator bool() const { return budget_ != nullptr; }

 private:
  ByteBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace plat::com::remoting
