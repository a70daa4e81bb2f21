#include "remoting/byte_budget.h"

namespace plat::com::remoting {

ByteBudget::~ByteBudget() {
  if (whole_ != nullptr) whole_->Give(held_.load(std::memory_order_relaxed));
}

bool ByteBudget::Take(std::size_t bytes) {
  if (bytes == 0) return true;
  const std::size_t cap = cap_.load(std::memory_order_relaxed);
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    if (bytes > cap || held > cap - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  if (whole_ == nullptr || whole_->Take(bytes)) return true;
  held_.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

void ByteBudget::Give(std::size_t bytes) {
  if (bytes == 0) return;
  held_.fetch_sub(bytes, std::memory_order_relaxed);
  if (whole_ != nullptr) whole_->Give(bytes);
}

}  // namespace plat::com::remoting
