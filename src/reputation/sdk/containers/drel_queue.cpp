/*
 * Keeps a std::deque of (item, user data) pairs behind a per-queue mutex. Push appends at the back
 * and pop takes from the front, giving first-in-first-out order. Each call checks the tag, then
 * locks before touching the deque.
 */
#include "reputation/sdk/containers/drel_queue.h"

#include <cstdint>
#include <deque>
#include <utility>

#include "reputation/sdk/threads/drel_lock.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace {
constexpr std::uint32_t kQueueMagic = 0x51554555;  // "QUEU"
}

struct Drel_Queue {
  std::uint32_t magic = kQueueMagic;
  drel::OwnedMutex lock;
  std::deque<std::pair<void*, void*>> pairs;  // oldest first
};

namespace {
bool ValidQueue(const Drel_Queue* queue) { return queue != nullptr && queue->magic == kQueueMagic; }
}  // namespace

extern "C" {

int Drel_QueueCreate(Drel_Queue** out_queue) noexcept { return drel::CreateLockedRecord(out_queue) ? 1 : 0; }

int Drel_QueuePush(Drel_Queue* queue, void* item, void* user_data) noexcept {
  if (!ValidQueue(queue)) return 0;
  drel::MutexGuard guard(queue->lock);
  try {
    // emplace_back may throw when memory is short; the catch keeps the exception from leaving a
    // noexcept C entry point.
    queue->pairs.emplace_back(item, user_data);
  } catch (...) {
    return 0;
  }
  return 1;
}

int Drel_QueuePop(Drel_Queue* queue, void** out_item, void** out_user_data) noexcept {
  if (!ValidQueue(queue)) return 0;
  drel::MutexGuard guard(queue->lock);
  // An empty queue hands out two nulls and still returns 1, so a pushed null item looks the same
  // as an empty queue.
  std::pair<void*, void*> oldest{nullptr, nullptr};
  if (!queue->pairs.empty()) {
    oldest = queue->pairs.front();
    queue->pairs.pop_front();
  }
  if (out_item != nullptr) *out_item = oldest.first;
  if (out_user_data != nullptr) *out_user_data = oldest.second;
  return 1;
}

int Drel_QueueCount(Drel_Queue* queue, uint32_t* out_count) noexcept {
  if (!ValidQueue(queue) || out_count == nullptr) return 0;
  drel::MutexGuard guard(queue->lock);
  *out_count = static_cast<uint32_t>(queue->pairs.size());
  return 1;
}

int Drel_QueueDestroy(Drel_Queue* queue) noexcept {
  if (!ValidQueue(queue)) return 0;
  std::unique_ptr<Drel_Queue> owned(queue);
  // guard is declared after owned, so it unlocks before owned deletes the queue.
  drel::MutexGuard guard(owned->lock);
  owned->magic = 0;
  owned->pairs.clear();
  return 1;
}

}  // extern "C"
