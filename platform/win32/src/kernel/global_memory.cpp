/*
 * Emulates Windows global memory handles on top of the C heap. Each allocation gets a Block
 * record, and one process-wide map keyed by handle holds all of them under a single mutex. A fixed
 * block's handle is its data address, and a movable block's handle is the address of its record.
 * The calls that take a handle look it up in that map under the lock. An unknown handle gives
 * ERROR_INVALID_HANDLE, except in GlobalFlags, which returns GMEM_INVALID_HANDLE instead.
 */
#include <win32/kernel/global_memory.h>
#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  // Counts GlobalLock calls on a movable block, up to GMEM_LOCKCOUNT; it stays zero for a fixed
  // block.
  UINT locks = 0;
  bool movable = false;
};

// Fixed blocks are keyed by their address (their handle); movable ones by the address
// of their record, which no fixed block can share while the record lives.
struct Heap {
  std::mutex lock;
  std::map<HGLOBAL, std::unique_ptr<Block>> blocks;
};

Heap& TheHeap() {
  static Heap heap;
  return heap;
}

Block* Find(Heap& heap, HGLOBAL memory) {
  auto it = heap.blocks.find(memory);
  return it == heap.blocks.end() ? nullptr : it->second.get();
}

// Runs `use` on the block under the heap's lock; an unknown handle gives `unknown` with
// ERROR_INVALID_HANDLE.
template <class Result, class Use>
Result WithBlock(HGLOBAL memory, Result unknown, Use use) {
  auto& heap = TheHeap();
  std::lock_guard guard(heap.lock);
  Block* block = Find(heap, memory);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return unknown;
  }
  return use(*block);
}

void* Allocate(SIZE_T bytes, bool zero) {
  // A request for zero bytes still gets one byte, so a successful allocation gives a non-null
  // address that can serve as a key, while the block's size stays 0.
  const SIZE_T size = bytes != 0 ? bytes : 1;
  return zero ? std::calloc(size, 1) : std::malloc(size);
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto block = std::make_unique<Block>();
  block->movable = (flags & GMEM_MOVEABLE) != 0;
  block->size = bytes;
  block->data = Allocate(bytes, (flags & GMEM_ZEROINIT) != 0);
  if (block->data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HGLOBAL handle = block->movable ? static_cast<HGLOBAL>(block.get()) : block->data;
  auto& heap = TheHeap();
  std::lock_guard guard(heap.lock);
  heap.blocks.emplace(handle, std::move(block));
  return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  auto& heap = TheHeap();
  std::lock_guard guard(heap.lock);
  Block* block = Find(heap, memory);
  if (block == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (flags & GMEM_MODIFY) return memory;  // attribute changes only: nothing to do here
  // A movable block may move only while nobody has it locked, and a fixed one only when the caller
  // passes GMEM_MOVEABLE. For example, a movable 16-byte block locked twice cannot grow to 32
  // bytes, but it may shrink to 8.
  const bool mayMove = block->movable ? block->locks == 0 : (flags & GMEM_MOVEABLE) != 0;
  if (!mayMove && bytes > block->size) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* data = std::realloc(block->data, bytes != 0 ? bytes : 1);
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Only the grown tail is cleared: growing from 16 to 32 bytes with GMEM_ZEROINIT zeroes bytes 16
  // to 31, and realloc keeps the first 16.
  if ((flags & GMEM_ZEROINIT) && bytes > block->size)
    std::memset(static_cast<BYTE*>(data) + block->size, 0, bytes - block->size);
  block->size = bytes;
  // A movable handle is the address of its record, which realloc never moves, so the handle stays
  // the same.
  if (block->movable || data == block->data) {
    block->data = data;
    return memory;
  }
  // A fixed block that moved changes its handle.
  auto node = heap.blocks.extract(memory);
  // Re-keying the extracted node keeps the same Block record. Afterwards the old handle is unknown
  // to every call.
  node.key() = data;
  node.mapped()->data = data;
  heap.blocks.insert(std::move(node));
  return data;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  // A null handle is neither looked up nor reported as an error.
  if (memory == nullptr) return nullptr;
  auto& heap = TheHeap();
  std::lock_guard guard(heap.lock);
  auto it = heap.blocks.find(memory);
  if (it == heap.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    // On failure the handle itself is returned; on success the result is null.
    return memory;
  }
  std::free(it->second->data);
  heap.blocks.erase(it);
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL memory) {
  return WithBlock(memory, LPVOID{nullptr}, [](Block& block) -> LPVOID {
    if (!block.movable) return block.data;
    // A movable block resized to zero bytes gives no pointer and takes no lock.
    if (block.size == 0) return nullptr;
    if (block.locks < GMEM_LOCKCOUNT) ++block.locks;
    return block.data;
  });
}

BOOL GlobalUnlock(HGLOBAL memory) {
  return WithBlock(memory, BOOL{FALSE}, [](Block& block) -> BOOL {
    if (!block.movable || block.locks == 0) {
      SetLastError(ERROR_NOT_LOCKED);
      return FALSE;
    }
    // While locks remain the result is TRUE. The last unlock returns FALSE with the last error
    // NO_ERROR, which separates it from the ERROR_NOT_LOCKED failure.
    if (--block.locks != 0) return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
  });
}

SIZE_T GlobalSize(HGLOBAL memory) {
  return WithBlock(memory, SIZE_T{0}, [](Block& block) { return block.size; });
}

HGLOBAL GlobalHandle(LPCVOID address) {
  auto& heap = TheHeap();
  std::lock_guard guard(heap.lock);
  // This scans every block by its data address, so the cost grows with the number of live blocks.
  for (const auto& [handle, block] : heap.blocks)
    if (block->data == address) return handle;
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

UINT GlobalFlags(HGLOBAL memory) {
  auto& heap = TheHeap();
  std::lock_guard guard(heap.lock);
  Block* block = Find(heap, memory);
  // The flags hold nothing but the lock count, which is always zero for fixed blocks.
  return block == nullptr ? GMEM_INVALID_HANDLE : block->locks;
}
