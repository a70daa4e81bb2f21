/*
 * Keeps the process error mode in one atomic. SetErrorMode returns the previous mode and never
 * clears SEM_NOALIGNMENTFAULTEXCEPT once it has been set.
 */
#include <win32/kernel/error_mode.h>

#include <atomic>

namespace {

std::atomic<UINT> processErrorMode{0};

}  // namespace

UINT SetErrorMode(UINT mode) {
  UINT previous = processErrorMode.load();
  while (!processErrorMode.compare_exchange_weak(previous, mode | (previous & SEM_NOALIGNMENTFAULTEXCEPT))) {
  }
  return previous;
}

UINT GetErrorMode() { return processErrorMode.load(); }
