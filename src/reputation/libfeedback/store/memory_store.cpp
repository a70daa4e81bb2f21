/*
 * Keeps each store half in a heap buffer of the full capacity. Records are built in place at the
 * end of the write half, so committing one only advances the count. Reads copy out of the read
 * half's buffer after a bounds check against that half's used bytes.
 */
#include <cstdint>
#include <cstring>
#include <new>

#include "reputation/libfeedback/store/feedback_store.h"

namespace feedback {
namespace {

class MemoryStore final : public Store {
 public:
  MemoryStore(std::uint64_t capacity, std::unique_ptr<std::uint8_t[]> first, std::unique_ptr<std::uint8_t[]> second)
      : Store(capacity), buffers_{std::move(first), std::move(second)} {}

  // The room check before every record keeps it within the buffer.
  std::uint8_t* RecordSpace() override { return buffers_[WriteIndex()].get() + WriteHalf().used; }

  // Always succeeds, since the record's bytes are already in place.
  bool CommitRecord(std::size_t length) override {
    WriteHalf().used += length;
    return true;
  }

  bool ReadBack(std::uint64_t offset, std::uint8_t* into, std::size_t length) override {
    // The offset is tested first, so used - offset cannot wrap. With used 100, offset 90 and
    // length 20, the check sees 20 > 10 and refuses.
    if (offset > ReadHalf().used || length > ReadHalf().used - offset) return false;
    std::memcpy(into, buffers_[ReadIndex()].get() + offset, length);
    return true;
  }

 private:
  std::unique_ptr<std::uint8_t[]> buffers_[2];
};

}  // namespace

std::unique_ptr<std::uint8_t[]> NewBuffer(std::uint64_t size) {
  // Where size_t is 32 bits, a 64-bit size may not fit, and it yields nothing rather than a
  // wrapped smaller buffer.
  if (size > SIZE_MAX) return nullptr;
  try {
    // Zeroed now, so that the memory is the process's before events are logged into it.
    return std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<Store> NewMemoryStore(std::uint64_t capacity) {
  // If the second buffer fails, the first is freed by its unique_ptr on return.
  auto first = NewBuffer(capacity);
  if (first == nullptr) return nullptr;
  auto second = NewBuffer(capacity);
  if (second == nullptr) return nullptr;
  return std::make_unique<MemoryStore>(capacity, std::move(first), std::move(second));
}

}  // namespace feedback
