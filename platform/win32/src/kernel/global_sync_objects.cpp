/*
 * Gives events and mutexes their behaviour on the state shared through the object file. Every
 * member takes the state lock through StateLock and changes nothing when it cannot be had. A
 * change that can end a wait goes through AnnounceLocked, which wakes waiters in every process. A
 * mutex records its owner as a process id, a process start time and a thread id, with a count for
 * taking it again.
 */
#include "kernel/global_sync_objects.h"

#include "kernel/process_mark.h"

namespace plat::detail {
namespace {

void SetOwner(SharedObjectState& state, DWORD threadId) {
  const ProcessMark self = ThisProcess();
  state.ownerProcess = self.id;
  state.ownerStart = self.start;
  state.ownerThread = threadId;
  // A new owner holds the mutex once.
  state.count = 1;
}

// Whether the owner is a thread of this process. Thread ids repeat in every process, and
// the system gives the id of an ended process to a later one: only the id and the start
// time together name this process.
bool OwnedHere(const SharedObjectState& state) {
  const ProcessMark self = ThisProcess();
  return state.ownerProcess == self.id && state.ownerStart == self.start;
}

void ClearOwner(SharedObjectState& state) {
  state.ownerProcess = 0;
  state.ownerStart = 0;
  state.ownerThread = 0;
  state.count = 0;
}

}  // namespace

void GlobalEventObject::Init(SharedObjectState& state, bool manualReset, bool signalled) {
  state.manualReset = manualReset ? 1 : 0;
  state.signalled = signalled ? 1 : 0;
}

// Events ignore the waiting thread: any thread sees the same signalled state.
bool GlobalEventObject::IsSignalledLocked(DWORD) {
  const StateLock lock(State());
  return lock.Held() && State().signalled != 0;
}

// An auto-reset event is consumed by the wait that takes it, while a manual-reset one stays
// signalled. The result is always false.
bool GlobalEventObject::AcquireLocked(DWORD) {
  const StateLock lock(State());
  if (lock.Held() && State().manualReset == 0) State().signalled = 0;
  return false;
}

void GlobalEventObject::SetLocked() {
  const StateLock lock(State());
  if (!lock.Held()) return;
  State().signalled = 1;
  AnnounceLocked();
}

void GlobalEventObject::ResetLocked() {
  const StateLock lock(State());
  // Resetting cannot end a wait, so nobody is woken.
  if (lock.Held()) State().signalled = 0;
}

void GlobalMutexObject::InitOwned(SharedObjectState& state) { SetOwner(state, CurrentThread().id); }

bool GlobalMutexObject::OwnedByLocked(DWORD threadId) const {
  const auto& state = State();
  // A count of zero means the mutex is free, whatever the owner fields hold.
  return state.count != 0 && OwnedHere(state) && state.ownerThread == threadId;
}

void GlobalMutexObject::LetGoOfEndedOwnerLocked() {
  auto& state = State();
  if (state.count == 0 || OwnedHere(state)) return;
  // An owner in another process that still runs keeps the mutex.
  if (StillRuns(ProcessMark{state.ownerProcess, state.ownerStart})) return;
  // For example, if the owning process has ended with a count of 3, the mutex becomes free, is
  // marked abandoned and wakes its waiters.
  ClearOwner(state);
  state.abandoned = 1;
  AnnounceLocked();
}

bool GlobalMutexObject::IsSignalledLocked(DWORD threadId) {
  const StateLock lock(State());
  if (!lock.Held()) return false;
  LetGoOfEndedOwnerLocked();
  return State().count == 0 || OwnedByLocked(threadId);
}

bool GlobalMutexObject::AcquireLocked(DWORD threadId) {
  // The wait saw the mutex free or its own under the same state lock.
  const StateLock lock(State());
  if (!lock.Held()) return false;
  auto& state = State();
  if (OwnedByLocked(threadId)) {
    // Taking the mutex again raises the count, for example from 1 to 2, and wakes nobody because
    // nothing was freed.
    ++state.count;
    return false;
  }
  SetOwner(state, threadId);
  RememberOwnedLocked();
  const bool abandoned = state.abandoned != 0;
  state.abandoned = 0;
  // Only the first owner after an abandonment is told, because the flag is cleared as it is taken.
  return abandoned;
}

bool GlobalMutexObject::ReleaseLocked(DWORD threadId) {
  const StateLock lock(State());
  if (!lock.Held() || !OwnedByLocked(threadId)) return false;
  // Each release undoes one take; only the release that brings the count to zero frees the mutex
  // and wakes waiters.
  if (--State().count == 0) {
    ClearOwner(State());
    ForgetOwnedLocked();
    AnnounceLocked();
  }
  return true;
}

// This frees the mutex whatever its count and marks it abandoned for the next owner.
void GlobalMutexObject::AbandonLocked(DWORD threadId) {
  const StateLock lock(State());
  if (!lock.Held() || !OwnedByLocked(threadId)) return;
  ClearOwner(State());
  State().abandoned = 1;
  AnnounceLocked();
}

bool GlobalMutexObject::WatchLocked(std::vector<SharedWord>& words) {
  GlobalObject::WatchLocked(words);
  const StateLock lock(State());
  // True when another process owns the mutex: that process ending moves no word, so the waiter has
  // to look again now and then.
  return lock.Held() && State().count != 0 && !OwnedHere(State());
}

}  // namespace plat::detail
