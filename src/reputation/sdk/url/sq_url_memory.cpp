/*
 * Allocates, resizes and copies the URL concern's blocks with calloc and realloc, each attempt
 * first passing one shared countdown that a test sets to make a chosen allocation fail.
 */
#include "reputation/sdk/url/sq_url_memory.h"

#include <atomic>
#include <cstring>

namespace sqsdk::url {
namespace {

std::atomic<std::uint32_t> failCountdown{0};

}  // namespace

bool AllocationAllowed() noexcept {
  std::uint32_t left = failCountdown.load(std::memory_order_relaxed);
  while (left != 0) {
    // On success left holds the old value, so only the call that turns 1 into 0 fails: after
    // FailAllocationAfter(2) the next call passes, the one after it fails, and later calls pass. A
    // spurious exchange failure reloads left and retries.
    if (failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left != 1;
  }
  return true;
}

void FailAllocationAfter(std::uint32_t n) noexcept { failCountdown.store(n, std::memory_order_relaxed); }

Block AllocateBlock(std::size_t size) noexcept {
  // A size of 0 returns null without taking a step of the countdown.
  if (size == 0 || !AllocationAllowed()) return nullptr;
  return Block(static_cast<char*>(std::calloc(size, 1)));
}

bool ResizeBlock(Block& block, std::size_t size, std::size_t newSize) noexcept {
  if (!AllocationAllowed()) return false;
  auto* grown = static_cast<char*>(std::realloc(block.get(), newSize));
  if (grown == nullptr) return false;
  (void)block.release();
  block.reset(grown);
  if (newSize > size) std::memset(grown + size, 0, newSize - size);
  return true;
}

Block DuplicateText(const char* text, std::size_t length) noexcept {
  Block copy = AllocateBlock(length + 1);
  if (copy) std::memcpy(copy.get(), text, length);
  return copy;
}

}  // namespace sqsdk::url
