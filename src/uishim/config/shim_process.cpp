/*
 * Keeps the process-wide guest flag as a relaxed atomic and a locked count of live library
 * objects, running the caller's action when the count falls back to zero.
 */
#include "uishim/config/shim_process.h"

#include <atomic>
#include <mutex>

namespace uishim {
namespace {

std::atomic<bool> guestProcess{false};
std::mutex liveObjectsLock;
long liveObjects = 0;  // guarded by liveObjectsLock

}  // namespace

void SetGuestProcess(bool guest) { guestProcess.store(guest, std::memory_order_relaxed); }
bool IsGuestProcess() { return guestProcess.load(std::memory_order_relaxed); }

void EnterLibraryObject() {
  std::lock_guard guard(liveObjectsLock);
  ++liveObjects;
}

void LeaveLibraryObject(const std::function<void()>& whenLast) {
  std::lock_guard guard(liveObjectsLock);
  // Two enters then two leaves run whenLast once, on the second leave.
  if (--liveObjects == 0) whenLast();
}

}  // namespace uishim
