// The URL concern's memory: blocks that grow by whole multiples of 128 bytes, the result
// arrays its callers free with free(), and a test's way to make an allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace sqsdk::url {

struct FreeBlock {
  void operator()(void* block) const noexcept { std::free(block); }
};
using Block = std::unique_ptr<char[], FreeBlock>;

// The smallest multiple of 128 that is at least `size`.
constexpr std::size_t RoundUp128(std::size_t size) { return (size + 127) / 128 * 128; }

// False when the allocation about to be made must fail (a test asked for it).
bool AllocationAllowed() noexcept;

// A zeroed block of `size` bytes, or null when memory is short.
Block AllocateBlock(std::size_t size) noexcept;
// Resizes `block` (of `size` bytes, or null) to `newSize` bytes, zeroing the bytes added;
// false when memory is short, the block then unchanged.
bool ResizeBlock(Block& block, std::size_t size, std::size_t newSize) noexcept;
// A copy of the text with its terminator, or null when memory is short.
Block DuplicateText(const char* text, std::size_t length) noexcept;

// For tests: the n-th allocation of the URL concern from now on fails (n = 0: none does).
// Not for use while another thread allocates URLs.
void FailAllocationAfter(std::uint32_t n) noexcept;

}  // namespace sqsdk::url
