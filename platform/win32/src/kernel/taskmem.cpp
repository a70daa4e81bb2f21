#include <win32/kernel/taskmem.h>

#include <atomic>
#include <cstdlib>

namespace {

// Allocations left before the one that fails; 0: none fails.
std::atomic<unsigned> gAllocationsBeforeFailure{0};

// Whether this allocation is the one a test asked to fail.
bool FailsNow() {
  unsigned left = gAllocationsBeforeFailure.load();
  while (left != 0) {
    if (gAllocationsBeforeFailure.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

}  // namespace

void plat::FailTaskAllocationAt(unsigned n) { gAllocationsBeforeFailure = n; }

// Blocks of size 0 are real blocks, as at home.
LPVOID CoTaskMemAlloc(SIZE_T size) {
  if (FailsNow()) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
  if (block == nullptr) return CoTaskMemAlloc(size);
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  if (FailsNow()) return nullptr;
  return std::realloc(block, size);
}

void CoTaskMemFree(LPVOID block) { std::free(block); }
