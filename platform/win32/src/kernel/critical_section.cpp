/*
 * Implements critical sections as an owner word holding a thread id, plus a recursion count. A
 * thread takes the word by compare-and-swap from 0 and waits with atomic wait while another thread
 * holds it. Only the owning thread changes RecursionCount, and the last Leave clears the owner and
 * wakes one waiter. SpinCount is only stored.
 */
#include <win32/kernel/critical_section.h>
#include <win32/kernel/sync.h>

#include <atomic>

namespace {

std::atomic_ref<DWORD> Owner(LPCRITICAL_SECTION section) { return std::atomic_ref<DWORD>(section->OwningThread); }

// Takes the section for `self` (again, when it already owns it); otherwise `seen` gets
// the owner found.
bool TryTake(LPCRITICAL_SECTION section, DWORD self, DWORD& seen) {
  seen = 0;
  // Acquire pairs with the release store in LeaveCriticalSection, so the previous owner's writes
  // are visible to the new owner.
  if (Owner(section).compare_exchange_strong(seen, self, std::memory_order_acquire)) {
    section->RecursionCount = 1;
    return true;
  }
  // On failure compare_exchange leaves the current owner in seen. This lets the owner re-enter,
  // and lets EnterCriticalSection wait on that exact value.
  if (seen != self) return false;
  ++section->RecursionCount;
  return true;
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) { InitializeCriticalSectionEx(section, 0, 0); }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  return InitializeCriticalSectionEx(section, spinCount, 0);
}

BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD spinCount, DWORD) {
  section->OwningThread = 0;
  section->RecursionCount = 0;
  section->SpinCount = spinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  const DWORD self = GetCurrentThreadId();
  // wait returns once the owner word differs from seen; TryTake then tries again, and a spurious
  // return simply loops.
  DWORD seen = 0;
  while (!TryTake(section, self, seen)) Owner(section).wait(seen, std::memory_order_relaxed);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  DWORD seen = 0;
  return TryTake(section, GetCurrentThreadId(), seen) ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  auto owner = Owner(section);
  if (owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) return;  // not ours to leave
  // Each Enter by the owner adds one, so only the Leave that matches the first Enter releases the
  // owner word.
  if (--section->RecursionCount > 0) return;
  owner.store(0, std::memory_order_release);
  owner.notify_one();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  section->OwningThread = 0;
  section->RecursionCount = 0;
}
