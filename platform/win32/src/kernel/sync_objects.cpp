/*
 * Implements the state changes of the in-process sync objects, each called with the sync lock
 * held. Events can be mirrored into an eventfd counter. Mutexes are recursive and abandonable, and
 * list themselves in the owning thread's record. Thread objects keep an exit code and a suspend
 * count. Any change that can satisfy a wait ends by waking the waiters.
 */
#include "kernel/sync_objects.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace plat::detail {

bool EventObject::AcquireLocked(DWORD) {
  // The waiter that takes an auto-reset event consumes its signal, while a manual-reset event
  // stays signalled.
  if (!manualReset_) signalled_ = false;
  return false;
}

void EventObject::SetLocked() {
  // The eventfd is written only on the change from unsignalled to signalled and drained only on
  // the reverse, so its counter stays 0 or 1 in step with signalled_.
  if (!signalled_ && descriptor_.Valid()) {
    const std::uint64_t one = 1;
    static_cast<void>(::write(descriptor_.Get(), &one, sizeof one));
  }
  signalled_ = true;
  WakeWaitersLocked();
}

void EventObject::ResetLocked() {
  if (signalled_ && descriptor_.Valid()) {
    std::uint64_t count = 0;
    static_cast<void>(::read(descriptor_.Get(), &count, sizeof count));
  }
  signalled_ = false;
}

int EventObject::DescriptorLocked() {
  if (!descriptor_.Valid()) {
    // A forked child never shares its parent's: the state it shows is its own event's.
    descriptor_ = ForkClosedFd::Open([this] {
      // Made on first use and started at 1 if the event is already signalled, so the descriptor
      // agrees with the event from the start.
      return ::eventfd(signalled_ ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    });
  }
  return descriptor_.Get();
}

void MutexBase::RememberOwnedLocked() { CurrentThread().ownedMutexes.push_back(weak_from_this()); }

void MutexBase::ForgetOwnedLocked() {
  std::erase_if(CurrentThread().ownedMutexes, [this](const auto& weak) {
    const auto owned = weak.lock();
    return owned == nullptr || owned.get() == this;
  });
}

bool MutexObject::AcquireLocked(DWORD threadId) {
  if (owner_ == threadId) {
    ++count_;
    return false;
  }
  owner_ = threadId;
  count_ = 1;
  RememberOwnedLocked();
  // A new owner learns once that the previous owner abandoned the mutex; the flag is cleared as it
  // is reported.
  return std::exchange(abandoned_, false);
}

bool MutexObject::ReleaseLocked(DWORD threadId) {
  if (owner_ != threadId || count_ == 0) return false;
  if (--count_ == 0) {
    owner_ = 0;
    ForgetOwnedLocked();
    WakeWaitersLocked();
  }
  return true;
}

void MutexObject::AbandonLocked(DWORD) {
  if (owner_ == 0) return;
  owner_ = 0;
  count_ = 0;
  abandoned_ = true;
  WakeWaitersLocked();
}

void ThreadObject::EndLocked(DWORD exitCode) {
  if (ended_) return;
  ended_ = true;
  exitCode_ = exitCode;
  WakeWaitersLocked();
}

DWORD ThreadObject::ResumeLocked() {
  const DWORD before = suspendCount_;
  // Returns the count from before the call; reaching zero wakes the waiters, and a count already
  // at zero stays there.
  if (suspendCount_ > 0 && --suspendCount_ == 0) WakeWaitersLocked();
  return before;
}

}  // namespace plat::detail
