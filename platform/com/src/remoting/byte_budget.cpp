/*
 * Takes bytes level by level up a chain of budgets, each against its own cap. A refusal higher up
 * undoes the lower take.
 */
#include "remoting/byte_budget.h"

namespace plat::com::remoting {

ByteBudget::~ByteBudget() {
  if (whole_ != nullptr) whole_->Give(held_.load(std::memory_order_relaxed));
}

const ByteBudget* ByteBudget::Refusing(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  const std::size_t cap = cap_.load(std::memory_order_relaxed);
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    // Checking bytes > cap first keeps cap - bytes from wrapping, and comparing held with it keeps
    // held + bytes from overflowing.
    if (bytes > cap || held > cap - bytes) return this;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  if (whole_ == nullptr) return nullptr;
  const ByteBudget* refusing = whole_->Refusing(bytes);
  if (refusing != nullptr) held_.fetch_sub(bytes, std::memory_order_relaxed);
  return refusing;
}

void ByteBudget::Give(std::size_t bytes) {
  if (bytes == 0) return;
  held_.fetch_sub(bytes, std::memory_order_relaxed);
  if (whole_ != nullptr) whole_->Give(bytes);
  if (given_) given_();
}

}  // namespace plat::com::remoting
